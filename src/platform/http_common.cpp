#include "platform/http_common.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "base/url.hpp"

namespace vesk::platform {

const char* nonEmptyEnv(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string removeDotSegments(std::string_view path) {
  std::vector<std::string_view> segments;
  size_t start = 1;  // after the leading '/'
  bool trailingSlash = false;
  while (start <= path.size()) {
    const size_t end = std::min(path.find('/', start), path.size());
    const std::string_view segment = path.substr(start, end - start);
    trailingSlash = segment == "." || segment == "..";
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (segment != ".") {
      segments.push_back(segment);
    }
    start = end + 1;
  }
  std::string out;
  for (const std::string_view segment : segments) {
    out += '/';
    out += segment;
  }
  if (trailingSlash || out.empty()) out += '/';
  return out;
}

std::string resolveLocation(std::string_view base, std::string_view location) {
  const size_t schemeEnd = base.find("://");
  const std::string_view scheme = base.substr(0, schemeEnd);
  const size_t pathStart = std::min(base.find_first_of("/?#", schemeEnd + 3), base.size());
  const std::string_view origin = base.substr(0, pathStart);
  std::string_view basePath = base.substr(pathStart);
  basePath = basePath.substr(0, basePath.find_first_of("?#"));
  if (basePath.empty()) basePath = "/";

  const size_t colon = location.find(':');
  if (colon != std::string_view::npos && location.find_first_of("/?#") > colon)
    return std::string(location);  // has a scheme of its own
  if (location.starts_with("//")) return std::string(scheme) + ":" + std::string(location);

  const std::string_view query = location.substr(std::min(location.find('?'), location.size()));
  const std::string_view path = location.substr(0, location.size() - query.size());
  if (path.empty()) return std::string(origin) + std::string(basePath) + std::string(query);
  if (path.starts_with('/'))
    return std::string(origin) + removeDotSegments(path) + std::string(query);
  const std::string merged =
      std::string(basePath.substr(0, basePath.rfind('/') + 1)) + std::string(path);
  return std::string(origin) + removeDotSegments(merged) + std::string(query);
}

bool redirectBecomesGet(int status, HttpMethod method) {
  return status == 303 || ((status == 301 || status == 302) && method == HttpMethod::post);
}

bool isCredentialHeader(std::string_view name) {
  return equalsIgnoringAsciiCase(name, "Authorization") || equalsIgnoringAsciiCase(name, "Cookie");
}

namespace {

bool bypassed(std::string_view host, EnvLookup env) {
  const char* list = env("no_proxy");
  if (!list) list = env("NO_PROXY");
  if (!list) return false;
  std::string_view rest = list;
  while (!rest.empty()) {
    const size_t end = std::min(rest.find(','), rest.size());
    std::string_view entry = trimAscii(rest.substr(0, end));
    rest.remove_prefix(std::min(rest.size(), end + 1));
    if (entry == "*") return true;
    if (entry.starts_with('.')) entry.remove_prefix(1);
    if (entry.empty()) continue;
    if (equalsIgnoringAsciiCase(host, entry)) return true;
    if (host.size() > entry.size() && endsWithIgnoringAsciiCase(host, entry) &&
        host[host.size() - entry.size() - 1] == '.')
      return true;
  }
  return false;
}

}  // namespace

ProxyChoice proxyFor(bool secure, std::string_view host, EnvLookup env) {
  const char* address = secure ? env("https_proxy") : env("http_proxy");
  if (!address && secure) address = env("HTTPS_PROXY");
  if (!address) address = env("all_proxy");
  if (!address) address = env("ALL_PROXY");
  if (bypassed(host, env)) return {ProxyChoice::Kind::direct, {}};
  if (!address) return {};
  return {ProxyChoice::Kind::named, address};
}

std::unexpected<HttpFailure> failure(HttpFailure::Kind kind, std::string cause) {
  return std::unexpected(HttpFailure{kind, std::move(cause)});
}

std::string failureText(std::string_view message) {
  std::string text(trimAscii(message));
  for (char& c : text)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  return maskUrlPassword(text);
}

std::string timedOutText(std::chrono::milliseconds limit) {
  return "Operation timed out after " + std::to_string(limit.count()) + " milliseconds";
}

}  // namespace vesk::platform
