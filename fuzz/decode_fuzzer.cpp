// Feeds arbitrary bytes to everything that reads what a server sends: the
// repository decoder (one object and a list), the version answer, the
// reason phrase and the mapping of an unsuccessful answer to a message.
// Besides the sanitizers' findings, it stops on any broken promise of those
// readers: a decoding message longer than one line, a token inside a
// message, an error message that disagrees with the full JSON reader about
// the body, or server text that reaches a message or a shown field with
// anything in it that could act on a terminal, or unbounded.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/quote.hpp"
#include "base/unicode.hpp"
#include "gitea/connection.hpp"
#include "gitea/repos.hpp"
#include "gitea/text.hpp"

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
// `statusText` (a 500) and `body`.
class ReplayClient final : public platform::HttpClient {
public:
  ReplayClient(std::string version, std::string body,
               std::string statusText = std::string(kStatusText))
      : version_(std::move(version)), body_(std::move(body)), statusText_(std::move(statusText)) {}

  std::expected<platform::HttpResponse, platform::HttpFailure> send(
      const platform::HttpRequest& request) override {
    if (request.url.ends_with("/version")) return platform::HttpResponse{200, "200 OK", version_};
    return platform::HttpResponse{500, statusText_, body_};
  }

private:
  std::string version_;
  std::string body_;
  std::string statusText_;
};

[[noreturn]] void broken(const char* promise, std::string_view message) {
  std::fprintf(stderr, "broken promise: %s\nmessage: %.*s\n", promise,
               static_cast<int>(message.size()), message.data());
  std::abort();
}

// Nothing that moves the cursor, rewrites the screen or reorders text:
// valid UTF-8 of printable characters and Unicode spaces, and in a message
// also line feeds, tabs and a carriage return before a line feed.
void checkShowable(std::string_view text, bool lines) {
  for (std::size_t pos = 0; pos < text.size();) {
    const DecodedRune d = decodeRune(text, pos);
    const bool layout = d.rune == U'\n' || d.rune == U'\t' ||
                        (d.rune == U'\r' && text.substr(pos + 1).starts_with('\n'));
    const bool space = d.rune == 0xA0 || d.rune == 0x1680 ||
                       (d.rune >= 0x2000 && d.rune <= 0x200A) || d.rune == 0x202F ||
                       d.rune == 0x205F || d.rune == 0x3000;
    if (!isPrintable(d.rune) && !space && !(lines && layout))
      broken(lines ? "messages hold only printable text and line breaks"
                   : "shown fields hold only printable text",
             text);
    pos += d.length;
  }
}

// Server text in a message is cut short: however long the input, a message
// is no longer than a few times the text limit (escapes grow a byte to at
// most four characters).
void checkBounded(std::string_view message) {
  if (message.size() > 4 * gitea::kServerTextBytes + 200)
    broken("server text in a message is cut short", message);
}

void checkDecodingMessage(const Error& error) {
  const std::string& m = error.message();
  if (!m.starts_with("json: ")) broken("decoding messages start with \"json: \"", m);
  if (m.find('\n') != std::string::npos) broken("decoding messages are one line", m);
  checkShowable(m, false);
}

void checkShownFields(const gitea::Repository& repo) {
  checkShowable(repo.Name, false);
  checkShowable(repo.HTMLURL, false);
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
      if (message != gitea::serverText(value.get_ref<const std::string&>()))
        broken("a string message is the server's text, escaped and cut short", message);
      return;
    }
    const Json again = Json::parse(message, nullptr, false);
    if (again.is_discarded() || again != value)
      broken("any other message is its JSON text", message);
    return;
  }
  const std::string plain = std::string(kStatusText) + ": " + gitea::serverText(body);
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

  if (auto repo = gitea::decodeRepository(input); !repo)
    checkDecodingMessage(repo.error());
  else
    checkShownFields(*repo);
  if (auto list = gitea::decodeRepositoryList(input); !list) {
    checkDecodingMessage(list.error());
  } else {
    for (const gitea::Repository& repo : *list) checkShownFields(repo);
  }

  // The input as the version answer.
  {
    auto connection = gitea::connectGitea("https://u:p@git.example.com/", kToken,
                                          std::make_unique<ReplayClient>(input, ""));
    if (!connection) {
      checkNoToken(connection.error().message());
      checkShowable(connection.error().message(), true);
      checkBounded(connection.error().message());
    }
  }

  // The input as the reason phrase of an answer without a message.
  {
    auto connection = gitea::connectGitea(
        "https://git.example.com", kToken,
        std::make_unique<ReplayClient>(R"({"version":"1.22.0"})", "null", "500 " + input));
    if (!connection) broken("a good version opens the connection", connection.error().message());
    const auto result = gitea::callApi(*connection, platform::HttpMethod::get, "/x");
    if (result) broken("status 500 is an error", *result);
    checkShowable(result.error().message(), true);
    checkBounded(result.error().message());
  }

  // The input as the body of an unsuccessful answer.
  auto connection = gitea::connectGitea(
      "https://git.example.com", kToken,
      std::make_unique<ReplayClient>(R"({"version":"1.22.0"})", input));
  if (!connection) broken("a good version opens the connection", connection.error().message());
  const auto result = gitea::callApi(*connection, platform::HttpMethod::get, "/x");
  if (result) broken("status 500 is an error", *result);
  checkNoToken(result.error().message());
  checkShowable(result.error().message(), true);
  checkBounded(result.error().message());
  checkErrorMessage(input, result.error().message());
  return 0;
}
