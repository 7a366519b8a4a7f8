// Feeds arbitrary bytes to everything that reads what a server sends: the
// repository decoder (one object and a list), the version answer and the
// mapping of an unsuccessful answer to a message. Besides the sanitizers'
// findings, it stops on any broken promise of those readers: a decoding
// message longer than one line, a token inside a message, or an error
// message that disagrees with the full JSON reader about the body.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "gitea/connection.hpp"
#include "gitea/repos.hpp"

namespace vesk::platform {

// The real client is never used here: every connection gets the fake below.
std::expected<std::unique_ptr<HttpClient>, HttpFailure> openHttpClient() {
  return std::unexpected(HttpFailure{HttpFailure::Kind::unavailable, "not in the fuzzer"});
}

}  // namespace vesk::platform

namespace {

using namespace vesk;
using Json = nlohmann::json;

constexpr std::string_view kToken = "fuzz-7c2e91-token";
constexpr std::string_view kStatusText = "500 Internal Server Error";

// Answers the version request with `version`, then every other request with
// status 500 and `body`.
class ReplayClient final : public platform::HttpClient {
public:
  ReplayClient(std::string version, std::string body)
      : version_(std::move(version)), body_(std::move(body)) {}

  std::expected<platform::HttpResponse, platform::HttpFailure> send(
      const platform::HttpRequest& request) override {
    if (request.url.ends_with("/version")) return platform::HttpResponse{200, "200 OK", version_};
    return platform::HttpResponse{500, std::string(kStatusText), body_};
  }

private:
  std::string version_;
  std::string body_;
};

[[noreturn]] void broken(const char* promise, std::string_view message) {
  std::fprintf(stderr, "broken promise: %s\nmessage: %.*s\n", promise,
               static_cast<int>(message.size()), message.data());
  std::abort();
}

void checkDecodingMessage(const Error& error) {
  const std::string& m = error.message();
  if (!m.starts_with("json: ")) broken("decoding messages start with \"json: \"", m);
  if (m.find('\n') != std::string::npos) broken("decoding messages are one line", m);
}

void checkNoToken(std::string_view message) {
  if (message.find(kToken) != std::string_view::npos) broken("no message holds the token", message);
}

// What the error mapping must say about `body`, from the full reader.
void checkErrorMessage(std::string_view body, const std::string& message) {
  if (body.find(kToken) != std::string_view::npos) return;  // masked on purpose
  const Json doc = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (doc.is_object() && doc.contains("message")) {
    const Json& value = doc["message"];
    if (value.is_string()) {
      if (message != value.get_ref<const std::string&>())
        broken("a string message is unchanged", message);
      return;
    }
    const Json again = Json::parse(message, nullptr, false);
    if (again.is_discarded() || again != value)
      broken("any other message is its JSON text", message);
    return;
  }
  const std::string plain = std::string(kStatusText) + ": " + std::string(body);
  if (doc.is_object() || doc.is_null()) {
    if (message != plain)
      broken("an object without message, or null, gives the status text", message);
    return;
  }
  if (!message.starts_with("Unknown API Error: 500\nRequest: '/api/v1/x' with 'GET' method and '"))
    broken("anything else gives the unknown-error form", message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);

  if (auto repo = gitea::decodeRepository(input); !repo) checkDecodingMessage(repo.error());
  if (auto list = gitea::decodeRepositoryList(input); !list) checkDecodingMessage(list.error());

  // The input as the version answer.
  {
    auto connection = gitea::connectGitea("https://u:p@git.example.com/", kToken,
                                          std::make_unique<ReplayClient>(input, ""));
    if (!connection) checkNoToken(connection.error().message());
  }

  // The input as the body of an unsuccessful answer.
  auto connection = gitea::connectGitea(
      "https://git.example.com", kToken,
      std::make_unique<ReplayClient>(R"({"version":"1.22.0"})", input));
  if (!connection) broken("a good version opens the connection", connection.error().message());
  const auto result = gitea::callApi(*connection, "GET", "/x");
  if (result) broken("status 500 is an error", *result);
  checkNoToken(result.error().message());
  checkErrorMessage(input, result.error().message());
  return 0;
}
