// The authenticated handle on a Gitea server's REST API, version 1, and the
// one function every request goes through.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "gitea/version.hpp"
#include "platform/http.hpp"

namespace vesk::gitea {

class GiteaConnection;

// Whether the version request carries the token. The server refuses a
// rejected token on every route, the version's included, so a command
// fails at once on a bad token; a check that must tell an unreachable
// server from a rejected token asks without it, and the token goes on
// every later request all the same.
enum class VersionRequest : unsigned char { withToken, withoutToken };

// Opens a connection to the server at `url` with the system's HTTP client
// and checks the server's version, so that no connection exists to a server
// too old for the requests vesk sends.
Result<GiteaConnection> connectGitea(std::string_view url, std::string_view token,
                                     VersionRequest how = VersionRequest::withToken);

// The same over a given client; tests pass an in-memory one.
Result<GiteaConnection> connectGitea(std::string_view url, std::string_view token,
                                     std::unique_ptr<platform::HttpClient> client,
                                     VersionRequest how = VersionRequest::withToken);

// Sends `method` to base URL + "/api/v1" + `path` (escapes in the path are
// not decoded again) with the token, bounded by the transport's limits.
// Returns the body of a 2xx answer. Otherwise, the error is, by the first
// rule that applies:
//   - no answer: `Get "<url>": <cause>` (`Post ...`; `parse "<url>": ...`
//     when the URL could not be parsed), the URL's password shown as ***;
//   - a 2xx answer whose body is larger than the limit: `Get "<url>": answer
//     body larger than 4 MiB`;
//   - an answer whose body is not a JSON object or null: "Unknown API Error:
//     <status>\nRequest: '<decoded path>' with '<method>' method and
//     '<body>' body";
//   - an object with the key "message": that value alone (a string without
//     its quotes, anything else as compact JSON);
//   - otherwise "<status text>: <body>".
// The server's texts (body, message, status text, the cause's words) go in
// through serverText(): escaped, and cut short when long. No message ever
// contains the token, not even one the server echoes back.
Result<std::string> callApi(GiteaConnection& connection, platform::HttpMethod method,
                            std::string_view path,
                            std::optional<std::string_view> body = std::nullopt);

// callApi for a request whose target may be gone: a 404 answer is no error
// but std::nullopt. Every other answer is treated as callApi treats it.
Result<std::optional<std::string>> callApiUnlessMissing(GiteaConnection& connection,
                                                        platform::HttpMethod method,
                                                        std::string_view path);

// Made only by connectGitea, so a connection always has a checked server
// version; dropped when the command that opened it ends. Move-only: it owns
// the HTTP client and with it the open network connection.
class GiteaConnection {
public:
  // The configured URL without one trailing "/".
  const std::string& baseUrl() const { return baseUrl_; }
  const ParsedVersion& serverVersion() const { return serverVersion_; }

private:
  GiteaConnection(std::string baseUrl, std::string token,
                  std::unique_ptr<platform::HttpClient> client)
      : baseUrl_(std::move(baseUrl)), token_(std::move(token)), client_(std::move(client)) {}

  friend Result<GiteaConnection> connectGitea(std::string_view, std::string_view,
                                              std::unique_ptr<platform::HttpClient>,
                                              VersionRequest);
  friend Result<std::string> callApi(GiteaConnection&, platform::HttpMethod, std::string_view,
                                     std::optional<std::string_view>);
  friend Result<std::optional<std::string>> callApiUnlessMissing(GiteaConnection&,
                                                                 platform::HttpMethod,
                                                                 std::string_view);

  // What callApi and callApiUnlessMissing share; `missingIsAnswer` makes a
  // 404 answer std::nullopt rather than an error.
  Result<std::optional<std::string>> exchange(platform::HttpMethod method, std::string_view path,
                                              std::optional<std::string_view> body,
                                              bool missingIsAnswer);

  std::string baseUrl_;
  std::string token_;
  std::unique_ptr<platform::HttpClient> client_;
  ParsedVersion serverVersion_;
};

}  // namespace vesk::gitea
