// What both HTTP transports decide alike, kept apart from either system's
// library so that it is tested on every build: where a redirect leads, how
// the method changes on the way, which proxy a request takes and how a
// failure reads.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "platform/http.hpp"

namespace vesk::platform {

// More redirects than this for one request end it.
inline constexpr int kMaxRedirects = 10;

// An environment variable's value, or null when it is unset or empty.
const char* nonEmptyEnv(const char* name);

bool isRedirect(int status);

// "/a/b/../c/./d" as "/a/c/d", for a path that starts with '/'.
std::string removeDotSegments(std::string_view path);

// Where a redirect's Location leads, resolved against the address that
// answered (without its fragment): scheme, authority, absolute path, query
// or relative path.
std::string resolveLocation(std::string_view base, std::string_view location);

// Whether the request that follows a redirect is a GET without a body, as
// browsers have it: "See Other" is fetched with GET, and so is the target of
// a POST moved by 301 or 302; 307 and 308 repeat the request as is.
bool redirectBecomesGet(int status, HttpMethod method);

// A header that stays with the host, port and scheme it was given for: the
// token and any cookie.
bool isCredentialHeader(std::string_view name);

// The proxy for one request, from the variables users already set for other
// tools, read the way libcurl reads them: the scheme's own variable (only
// the lower-case one for plain HTTP, which a web server's CGI environment
// could otherwise set from a request header), then all_proxy; no_proxy lists
// hosts and domains to reach directly, "*" all. Without any of them the
// system's proxy settings apply. `env` reads a variable as nonEmptyEnv does.
struct ProxyChoice {
  enum class Kind { system, direct, named } kind = Kind::system;
  std::string address;  // for `named`: the proxy's URL as the user wrote it
};
using EnvLookup = const char* (*)(const char* name);
ProxyChoice proxyFor(bool secure, std::string_view host, EnvLookup env = nonEmptyEnv);

// A failed request's value, for the transports' many ways to fail.
std::unexpected<HttpFailure> failure(HttpFailure::Kind kind, std::string cause);

// A library's message as the cause of an HttpFailure: on one line, without
// blanks at its ends, and with any address's password masked (messages may
// quote a proxy's address, taken from the environment with its password).
std::string failureText(std::string_view message);

// libcurl's words for a request that ran out of its time, so that both
// systems say it alike.
std::string timedOutText(std::chrono::milliseconds limit);

}  // namespace vesk::platform
