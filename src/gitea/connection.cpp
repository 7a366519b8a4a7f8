#include "gitea/connection.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_write.hpp"
#include "base/quote.hpp"
#include "base/secret.hpp"
#include "base/unicode.hpp"
#include "base/url.hpp"
#include "gitea/json.hpp"
#include "gitea/text.hpp"

namespace vesk::gitea {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kApiPrefix = "/api/v1";

// What an unsuccessful answer's body is, for the error mapping. Read from the
// reader's events with a stack of its own, so that no nesting depth in a
// body can exhaust the call stack; the "message" value is kept as it arrives.
class ErrorBody {
public:
  enum class Shape : unsigned char { notJson, object, null, otherJson };

  static ErrorBody read(std::string_view body) {
    ErrorBody reader;
    const bool ok = Json::sax_parse(body.begin(), body.end(), &reader, Json::input_format_t::json,
                                    /*strict=*/true, /*ignore_comments=*/false);
    if (!ok) reader.shape_ = Shape::notJson;
    return reader;
  }

  Shape shape() const { return shape_; }
  // The value of the top-level key "message", when there is one: a string's
  // text, or any other value as compact JSON. Of two "message" keys the later
  // wins, as every other JSON reader of vesk has it.
  const std::optional<std::string>& message() const { return message_; }

  bool null() { return scalar("null"); }
  bool boolean(bool b) { return scalar(b ? "true" : "false"); }
  bool number_integer(Json::number_integer_t n) { return scalar(std::to_string(n)); }
  bool number_unsigned(Json::number_unsigned_t n) { return scalar(std::to_string(n)); }
  bool number_float(Json::number_float_t, const Json::string_t& literal) {
    return scalar(literal);
  }
  bool string(Json::string_t& s) {
    if (capturing_ && open_.empty()) {
      message_ = std::move(s);
      capturing_ = false;
      return true;
    }
    std::string quoted;
    appendJsonString(quoted, s);
    return scalar(quoted);
  }
  bool binary(Json::binary_t&) { return true; }  // JSON text has none
  bool start_object(std::size_t) { return open('{', Shape::object); }
  bool start_array(std::size_t) { return open('[', Shape::otherJson); }
  bool end_object() { return close('}'); }
  bool end_array() { return close(']'); }
  bool key(Json::string_t& k) {
    if (depth_ == 1) {
      capturing_ = k == "message";
      if (capturing_) message_.emplace();
    } else if (capturing_) {
      separate();
      appendJsonString(*message_, k);
      *message_ += ':';
      afterKey_ = true;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

private:
  bool scalar(std::string_view text) {
    if (depth_ == 0) {
      shape_ = text == "null" ? Shape::null : Shape::otherJson;
    } else if (capturing_) {
      separate();
      *message_ += text;
      if (open_.empty()) capturing_ = false;
    }
    return true;
  }

  bool open(char bracket, Shape asWhole) {
    if (depth_ == 0) shape_ = asWhole;
    if (capturing_) {
      separate();
      *message_ += bracket;
      open_.push_back(true);
    }
    ++depth_;
    return true;
  }

  bool close(char bracket) {
    --depth_;
    if (capturing_) {
      *message_ += bracket;
      open_.pop_back();
      if (open_.empty()) capturing_ = false;
    }
    return true;
  }

  // The comma before a value or key inside the captured value.
  void separate() {
    if (open_.empty()) return;
    if (afterKey_) {
      afterKey_ = false;
      return;
    }
    if (!open_.back()) *message_ += ',';
    open_.back() = false;
  }

  Shape shape_ = Shape::notJson;
  std::size_t depth_ = 0;
  bool capturing_ = false;   // inside the value of the top-level "message"
  std::vector<bool> open_;   // containers open inside it: still empty?
  bool afterKey_ = false;
  std::optional<std::string> message_;
};

// "Get", "Post", "Delete": how a failed request is named.
std::string methodWord(platform::HttpMethod method) {
  const std::string_view name = platform::methodName(method);
  return std::string(name.substr(0, 1)) + toLower(name.substr(1));
}

// The path of `url` with percent escapes resolved: what follows the
// authority, up to "?" or "#". A "%" that does not start an escape stays.
std::string decodedPath(std::string_view url) {
  std::size_t start = 0;
  const std::size_t scheme = url.find("://");
  if (scheme != std::string_view::npos && scheme < url.find_first_of("/?#")) start = scheme + 3;
  const std::size_t pathStart = std::min(url.find_first_of("/?#", start), url.size());
  const std::size_t pathEnd = std::min(url.find_first_of("?#", pathStart), url.size());
  return percentDecode(url.substr(pathStart, pathEnd - pathStart));
}

std::string transportFailure(platform::HttpMethod method, std::string_view url,
                             std::string_view cause, bool badUrl = false) {
  const std::string word = badUrl ? "parse" : methodWord(method);
  return word + " \"" + maskUrlPassword(url) + "\": " + std::string(cause);
}

// The library's words may quote what a server sent (a redirect's target).
std::string transportFailure(platform::HttpMethod method, std::string_view url,
                             const platform::HttpFailure& failure, std::string_view token) {
  return transportFailure(method, url, printable(maskSecret(failure.cause, token)),
                          failure.kind == platform::HttpFailure::Kind::badUrl);
}

// "4 MiB" rather than a count of bytes nobody reads.
std::string sizeText(std::size_t bytes) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  if (bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// Every piece of the answer enters the message through serverText(), the
// token masked first: cut short, an echoed token could otherwise show in
// part, where no mask finds it.
std::string unsuccessful(const platform::HttpResponse& response, platform::HttpMethod method,
                         std::string_view url, std::string_view token) {
  const auto shown = [token](std::string_view text, bool moreUnread = false) {
    return serverText(maskSecret(text, token), moreUnread);
  };
  const ErrorBody body = ErrorBody::read(response.body);
  switch (body.shape()) {
    case ErrorBody::Shape::object:
      if (body.message()) return shown(*body.message());
      [[fallthrough]];
    case ErrorBody::Shape::null:
      return shown(response.statusText) + ": " + shown(response.body);
    case ErrorBody::Shape::notJson:
    case ErrorBody::Shape::otherJson:
      break;
  }
  return "Unknown API Error: " + std::to_string(response.status) + "\nRequest: '" +
         decodedPath(url) + "' with '" + std::string(platform::methodName(method)) + "' method and '" +
         shown(response.body, response.truncated) + "' body";
}

struct VersionAnswer {
  std::string version;
};
constexpr JsonField kVersionFields[] = {keepField<&VersionAnswer::version>("version")};
constexpr JsonRecord kVersionAnswer{kVersionFields};

std::string withoutTrailingSlash(std::string_view url) {
  if (url.ends_with('/')) url.remove_suffix(1);
  return std::string(url);
}

}  // namespace

Result<GiteaConnection> connectGitea(std::string_view url, std::string_view token,
                                     VersionRequest how) {
  auto client = platform::openHttpClient();
  if (!client) {
    // Reported as the version request that could not be made, the first
    // thing the user asked for.
    const std::string versionUrl = withoutTrailingSlash(url) + std::string(kApiPrefix) + "/version";
    return fail(maskSecret(transportFailure(platform::HttpMethod::get, versionUrl, client.error(), token), token));
  }
  return connectGitea(url, token, std::move(*client), how);
}

Result<GiteaConnection> connectGitea(std::string_view url, std::string_view token,
                                     std::unique_ptr<platform::HttpClient> client,
                                     VersionRequest how) {
  // An empty token sends no Authorization header.
  GiteaConnection connection(
      withoutTrailingSlash(url),
      how == VersionRequest::withToken ? std::string(token) : std::string(), std::move(client));
  auto asked = callApi(connection, platform::HttpMethod::get, "/version");
  // Masked with the token also when it was not sent: the address may carry it.
  if (!asked) return fail(maskSecret(asked.error().message(), token));
  const std::string body = std::move(*asked);
  connection.token_ = std::string(token);
  auto answer = decodeJson<VersionAnswer>(body, kVersionAnswer);
  if (!answer) return fail(maskSecret(answer.error().message(), token));
  // Masked before the check cuts a long text short, for the reason above.
  auto version = checkServerVersion(maskSecret(answer->version, token), connection.baseUrl_);
  if (!version) return fail(maskSecret(version.error().message(), token));
  connection.serverVersion_ = std::move(*version);
  return connection;
}

Result<std::string> callApi(GiteaConnection& connection, platform::HttpMethod method,
                            std::string_view path, std::optional<std::string_view> body) {
  auto answer = connection.exchange(method, path, body, /*missingIsAnswer=*/false);
  if (!answer) return fail(std::move(answer).error());
  return std::move(**answer);
}

Result<std::optional<std::string>> callApiUnlessMissing(GiteaConnection& connection,
                                                        platform::HttpMethod method,
                                                        std::string_view path) {
  return connection.exchange(method, path, std::nullopt, /*missingIsAnswer=*/true);
}

Result<std::optional<std::string>> GiteaConnection::exchange(platform::HttpMethod method,
                                                             std::string_view path,
                                                             std::optional<std::string_view> body,
                                                             bool missingIsAnswer) {
  const std::string url = baseUrl_ + std::string(kApiPrefix) + std::string(path);
  platform::HttpRequest request{.method = method, .url = url, .headers = {}, .body = body};
  if (!token_.empty())
    request.headers.emplace_back("Authorization", "token " + token_);
  if (body) request.headers.emplace_back("content-type", "application/json");

  auto response = client_->send(request);
  if (!response)
    return fail(maskSecret(transportFailure(method, url, response.error(), token_),
                           token_));
  if (missingIsAnswer && response->status == 404) return std::optional<std::string>();
  const bool success = response->status >= 200 && response->status <= 299;
  // Half an answer would decode as a broken one, or worse as a shorter one.
  if (success && response->truncated)
    return fail(maskSecret(transportFailure(method, url,
                                            "answer body larger than " +
                                                sizeText(request.maxBodyBytes)),
                           token_));
  if (success) return std::optional<std::string>(std::move(response->body));
  return fail(
      maskSecret(unsuccessful(*response, method, url, token_), token_));
}

}  // namespace vesk::gitea
