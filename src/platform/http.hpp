// HTTP transport: one small interface, so that the Gitea layer can be tested
// against an in-memory fake and the real client is loaded only by commands
// that talk to a server.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk::platform {

struct HttpRequest {
  std::string_view method;  // "GET" or "POST"
  std::string_view url;     // absolute; sent as given, escapes not decoded
  // Sent as given. An "Authorization" header is never sent to a host other
  // than the one in `url`, also not after a redirect.
  std::vector<std::pair<std::string, std::string>> headers;
  // Sent whole with its length declared; no body at all when empty.
  std::optional<std::string_view> body;
};

struct HttpResponse {
  int status = 0;
  // The status code, a blank and the reason phrase as the server sent it, or
  // the standard phrase of the code when the protocol carries none (HTTP/2).
  std::string statusText;
  std::string body;
};

// Why no answer arrived.
struct HttpFailure {
  enum class Kind {
    badUrl,        // the URL could not be parsed
    transport,     // no answer: connection, TLS, timeout, ...
    unavailable,   // the HTTP library could not be loaded
  };
  Kind kind;
  std::string cause;  // one line, in the HTTP library's words
};

class HttpClient {
public:
  virtual ~HttpClient() = default;
  // Sends one request and reads the whole answer, whatever its status.
  // Requests made through one client reuse its connection.
  virtual std::expected<HttpResponse, HttpFailure> send(const HttpRequest& request) = 0;
};

// The system's HTTP client library, loaded on first use.
std::expected<std::unique_ptr<HttpClient>, HttpFailure> openHttpClient();

}  // namespace vesk::platform
