// HTTP transport: one small interface, so that the Gitea layer can be tested
// against an in-memory fake and the real client is loaded only by commands
// that talk to a server.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk::platform {

// `del` is DELETE, a word C++ keeps for itself.
enum class HttpMethod { get, post, del };

// The method's word as it goes on the wire and into messages.
constexpr std::string_view methodName(HttpMethod method) {
  switch (method) {
    case HttpMethod::post: return "POST";
    case HttpMethod::del: return "DELETE";
    case HttpMethod::get: break;
  }
  return "GET";
}

struct HttpRequest {
  // The largest real answer, a page of 50 repositories, is a few hundred
  // KiB; ten times that still leaves memory use small whatever a server
  // sends.
  static constexpr std::size_t kMaxBodyBytes = std::size_t{4} << 20;
  // Long enough for a connection attempt and a whole stall to run out first,
  // with their own messages, and for any real answer even over a slow link
  // (the largest takes under a minute at 64 kbit/s); short enough that a
  // server that trickles without end is given up on rather than waited for.
  static constexpr std::chrono::milliseconds kTimeLimit = std::chrono::minutes(5);

  HttpMethod method = HttpMethod::get;
  std::string_view url;     // absolute; sent as given, escapes not decoded
  // Sent as given. An "Authorization" header is never sent to a host other
  // than the one in `url`, also not after a redirect.
  std::vector<std::pair<std::string, std::string>> headers;
  // Sent whole with its length declared; no body at all when empty.
  std::optional<std::string_view> body;
  // The most of an answer's body that is read; the rest is left unread and
  // HttpResponse::truncated says so.
  std::size_t maxBodyBytes = kMaxBodyBytes;
  // How long the whole exchange may take, redirects included; past it the
  // request fails as a transport failure. Besides this, connecting gives up
  // after 30 seconds, and a transfer that stalls below 1 byte per second for
  // 60 seconds is ended.
  std::chrono::milliseconds timeLimit = kTimeLimit;
};

struct HttpResponse {
  int status = 0;
  // The status code, a blank and the reason phrase as the server sent it, or
  // the standard phrase of the code when the protocol carries none (HTTP/2).
  std::string statusText;
  std::string body;
  // The body stopped at HttpRequest::maxBodyBytes: the server had more to
  // send, which was not read.
  bool truncated = false;
};

// Why no answer arrived.
struct HttpFailure {
  enum class Kind {
    badUrl,        // the URL could not be parsed
    transport,     // no answer: connection, timeout, ... (none of the two below)
    unresolved,    // no answer: the server's name does not resolve here
    tls,           // no answer: the TLS handshake or the certificate check failed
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
