// The HTTP transport on Windows: WinHTTP, the system's own client.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Types and constants only: every entry point is looked up with
// GetProcAddress, so that winhttp.dll is loaded by the commands that talk to a
// server and not by every run, help and completion.
#include <windows.h>
#include <winhttp.h>

#include "base/url.hpp"
#include "platform/http.hpp"
#include "platform/http_body.hpp"
#include "platform/http_status.hpp"
#include "platform/win_system.hpp"

namespace vesk::platform {
namespace {

constexpr const wchar_t* kWinHttpLibrary = L"winhttp.dll";

constexpr int kMaxRedirects = 10;

// Connecting covers name lookup and TCP. A stalled transfer is ended when a
// single send or receive waits this long, a slow but moving one by the
// request's time limit; the TLS handshake runs under these too.
constexpr int kConnectMilliseconds = 30'000;
constexpr int kStallMilliseconds = 60'000;

using Clock = std::chrono::steady_clock;

using Opened = std::expected<std::unique_ptr<HttpClient>, HttpFailure>;

struct WinHttpApi {
  HMODULE library = nullptr;
  decltype(&WinHttpOpen) open = nullptr;
  decltype(&WinHttpConnect) connect = nullptr;
  decltype(&WinHttpOpenRequest) openRequest = nullptr;
  decltype(&WinHttpAddRequestHeaders) addRequestHeaders = nullptr;
  decltype(&WinHttpSendRequest) sendRequest = nullptr;
  decltype(&WinHttpReceiveResponse) receiveResponse = nullptr;
  decltype(&WinHttpQueryHeaders) queryHeaders = nullptr;
  decltype(&WinHttpReadData) readData = nullptr;
  decltype(&WinHttpSetOption) setOption = nullptr;
  decltype(&WinHttpSetTimeouts) setTimeouts = nullptr;
  decltype(&WinHttpSetCredentials) setCredentials = nullptr;
  decltype(&WinHttpCrackUrl) crackUrl = nullptr;
  decltype(&WinHttpCloseHandle) closeHandle = nullptr;
};

using Loaded = std::expected<std::shared_ptr<const WinHttpApi>, HttpFailure>;

std::unexpected<HttpFailure> failure(HttpFailure::Kind kind, std::string cause) {
  return std::unexpected(HttpFailure{kind, std::move(cause)});
}

std::string oneLine(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  const size_t end = text.find_last_not_of(' ');
  text.erase(end == std::string::npos ? 0 : end + 1);
  const size_t start = text.find_first_not_of(' ');
  text.erase(0, start == std::string::npos ? text.size() : start);
  return text;
}

// Words of our own for the codes a user meets most, for systems whose
// winhttp.dll has no message table (Wine among them); the code stays in the
// text for a search.
std::string fallbackText(DWORD code) {
  std::string_view text;
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT: text = "the operation timed out"; break;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: text = "the server name could not be resolved"; break;
    case ERROR_WINHTTP_CANNOT_CONNECT: text = "no connection to the server"; break;
    case ERROR_WINHTTP_CONNECTION_ERROR: text = "the connection ended abnormally"; break;
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: text = "the server's answer is not HTTP"; break;
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: text = "TLS handshake failed"; break;
    case ERROR_WINHTTP_SECURE_FAILURE: text = "the server's certificate failed its checks"; break;
    case ERROR_WINHTTP_SECURE_INVALID_CA:
      text = "the server's certificate authority is not trusted";
      break;
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      text = "the server's certificate is for another host";
      break;
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      text = "the server's certificate has expired or is not yet valid";
      break;
    default: break;
  }
  std::string out = "WinHTTP error " + std::to_string(code);
  return text.empty() ? out : std::string(text) + " (" + out + ")";
}

// The system's words for `code`: WinHTTP's own codes live in the message
// table of winhttp.dll, the rest (out of memory, ...) in the system's.
std::string messageText(HMODULE library, DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                      FORMAT_MESSAGE_FROM_SYSTEM | (library ? FORMAT_MESSAGE_FROM_HMODULE : 0);
  const DWORD length =
      ::FormatMessageW(flags, library, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length && buffer) text = oneLine(narrow(std::wstring_view(buffer, length)));
  if (buffer) ::LocalFree(buffer);
  if (text.empty()) text = fallbackText(code);
  return text;
}

template <typename Function>
bool resolve(HMODULE library, const char* name, Function& function) {
  FARPROC symbol = ::GetProcAddress(library, name);
  if (!symbol) return false;
  function = reinterpret_cast<Function>(reinterpret_cast<void*>(symbol));
  return true;
}

// The library is never unloaded: handles closed late and the system's
// proxy-detection threads could point into unmapped code.
Loaded loadWinHttp() {
  const auto unavailable = [](DWORD code) {
    return failure(HttpFailure::Kind::unavailable,
                   "cannot load winhttp.dll: " + messageText(nullptr, code));
  };
  // From the system folder only: a winhttp.dll beside vesk.exe or in the
  // working folder must not be picked up instead.
  HMODULE library = ::LoadLibraryExW(kWinHttpLibrary, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!library) return unavailable(::GetLastError());

  auto api = std::make_shared<WinHttpApi>();
  api->library = library;
  const bool resolved = resolve(library, "WinHttpOpen", api->open) &&
                        resolve(library, "WinHttpConnect", api->connect) &&
                        resolve(library, "WinHttpOpenRequest", api->openRequest) &&
                        resolve(library, "WinHttpAddRequestHeaders", api->addRequestHeaders) &&
                        resolve(library, "WinHttpSendRequest", api->sendRequest) &&
                        resolve(library, "WinHttpReceiveResponse", api->receiveResponse) &&
                        resolve(library, "WinHttpQueryHeaders", api->queryHeaders) &&
                        resolve(library, "WinHttpReadData", api->readData) &&
                        resolve(library, "WinHttpSetOption", api->setOption) &&
                        resolve(library, "WinHttpSetTimeouts", api->setTimeouts) &&
                        resolve(library, "WinHttpSetCredentials", api->setCredentials) &&
                        resolve(library, "WinHttpCrackUrl", api->crackUrl) &&
                        resolve(library, "WinHttpCloseHandle", api->closeHandle);
  if (!resolved) {
    const DWORD code = ::GetLastError();
    ::FreeLibrary(library);
    return unavailable(code);
  }
  return api;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool endsWithIgnoringCase(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() &&
         equalsIgnoringCase(text.substr(text.size() - tail.size()), tail);
}

const char* nonEmptyEnv(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hexValue(text[i + 1]);
      const int low = hexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Bytes a request line cannot carry as they are (non-ASCII, as in a
// redirect's Location) go out percent-encoded, so that what reaches the
// server does not depend on how WinHTTP would narrow them.
std::string percentEncodedHighBytes(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 || byte == ' ') {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

// Header text goes to and comes from WinHTTP as wide characters that it maps
// one to one onto the bytes on the wire, so bytes are widened and narrowed
// as they are rather than decoded as UTF-8.
std::wstring widenBytes(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (char c : text) out += static_cast<wchar_t>(static_cast<unsigned char>(c));
  return out;
}

std::string narrowBytes(std::wstring_view text) {
  for (wchar_t c : text)
    if (c > 0xFF) return narrow(text);
  std::string out;
  out.reserve(text.size());
  for (wchar_t c : text) out += static_cast<char>(c);
  return out;
}

// An address taken apart, in the form WinHTTP's calls take.
struct Target {
  bool secure = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path;  // path and query, as given
  std::wstring user;
  std::wstring password;
};

struct Cracked {
  std::optional<Target> target;
  DWORD error = 0;
};

Cracked crack(const WinHttpApi& api, std::string_view url) {
  // WinHTTP would take a blank or a control character into the request line
  // or quietly escape it; the address is wrong, and says so.
  for (char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) return {std::nullopt, ERROR_WINHTTP_INVALID_URL};
  }
  // The fragment belongs to the client and is never sent.
  const std::string_view sent = url.substr(0, url.find('#'));
  const std::wstring text = widen(percentEncodedHighBytes(sent));
  // Without a scheme WinHTTP fails too, rather than guessing "http://" and
  // sending the token in clear.
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  parts.dwUserNameLength = static_cast<DWORD>(-1);
  parts.dwPasswordLength = static_cast<DWORD>(-1);
  // No flags: escapes are neither decoded nor added.
  if (text.empty() || !api.crackUrl(text.c_str(), static_cast<DWORD>(text.size()), 0, &parts))
    return {std::nullopt, text.empty() ? ERROR_WINHTTP_INVALID_URL : ::GetLastError()};
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
    return {std::nullopt, ERROR_WINHTTP_UNRECOGNIZED_SCHEME};
  if (parts.dwHostNameLength == 0 || parts.nPort == 0)
    return {std::nullopt, ERROR_WINHTTP_INVALID_URL};

  const auto part = [](const wchar_t* start, DWORD length) {
    return start ? std::wstring(start, length) : std::wstring();
  };
  Target target;
  target.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  target.host = part(parts.lpszHostName, parts.dwHostNameLength);
  target.port = parts.nPort;
  target.path = part(parts.lpszUrlPath, parts.dwUrlPathLength) +
                part(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (target.path.empty() || target.path[0] != L'/') target.path.insert(0, L"/");
  target.user = widen(percentDecoded(narrow(part(parts.lpszUserName, parts.dwUserNameLength))));
  target.password = widen(percentDecoded(narrow(part(parts.lpszPassword, parts.dwPasswordLength))));
  return {std::move(target), 0};
}

// "/a/b/../c/./d" as "/a/c/d", for a path that starts with '/'.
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

// Where a redirect's Location leads, resolved against the address that
// answered. WinHTTP offers no such resolution, so the usual rules are
// applied here: scheme, authority, absolute path, query or relative path.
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

// The proxy for one request, from the variables users already set for other
// tools, read the way the Linux transport's library reads them: the scheme's
// own variable (only the lower-case one for plain HTTP, which a web server's
// CGI environment could otherwise set from a request header), then
// all_proxy; no_proxy lists hosts and domains to reach directly, "*" all.
// Without any of them the system's proxy settings apply. The choice is made
// per request, on the request handle, because the target's scheme picks the
// variable and its host decides the bypass. (Wine 8 ignores a proxy set on a
// request handle, so this part cannot be exercised under Wine.)
struct ProxyChoice {
  enum class Kind { system, direct, named } kind = Kind::system;
  std::string address;  // for `named`: the proxy's URL as the user wrote it
};

bool bypassed(std::string_view host) {
  const char* list = nonEmptyEnv("no_proxy");
  if (!list) list = nonEmptyEnv("NO_PROXY");
  if (!list) return false;
  std::string_view rest = list;
  while (!rest.empty()) {
    const size_t end = std::min(rest.find(','), rest.size());
    std::string_view entry = rest.substr(0, end);
    rest.remove_prefix(std::min(rest.size(), end + 1));
    while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t'))
      entry.remove_prefix(1);
    while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) entry.remove_suffix(1);
    if (entry == "*") return true;
    if (entry.starts_with('.')) entry.remove_prefix(1);
    if (entry.empty()) continue;
    if (equalsIgnoringCase(host, entry)) return true;
    if (host.size() > entry.size() && endsWithIgnoringCase(host, entry) &&
        host[host.size() - entry.size() - 1] == '.')
      return true;
  }
  return false;
}

ProxyChoice proxyFor(bool secure, std::string_view host) {
  const char* address = secure ? nonEmptyEnv("https_proxy") : nonEmptyEnv("http_proxy");
  if (!address && secure) address = nonEmptyEnv("HTTPS_PROXY");
  if (!address) address = nonEmptyEnv("all_proxy");
  if (!address) address = nonEmptyEnv("ALL_PROXY");
  if (bypassed(host)) return {ProxyChoice::Kind::direct, {}};
  if (!address) return {};
  return {ProxyChoice::Kind::named, address};
}

// A request handle, closed on every way out.
class InternetHandle {
public:
  InternetHandle(const WinHttpApi& api, HINTERNET handle) : api_(&api), handle_(handle) {}
  ~InternetHandle() {
    if (handle_) api_->closeHandle(handle_);
  }
  InternetHandle(InternetHandle&& other) noexcept
      : api_(other.api_), handle_(std::exchange(other.handle_, nullptr)) {}
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  InternetHandle& operator=(InternetHandle&&) = delete;

  HINTERNET get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

private:
  const WinHttpApi* api_;
  HINTERNET handle_;
};

// One answer before redirects are looked at.
struct Answer {
  int status = 0;
  std::string statusText;
  std::string location;  // empty when none came
  std::string body;
  bool truncated = false;  // the body stopped at its limit
};

// What one request may use up, redirects included.
struct Limits {
  std::size_t maxBody;
  Clock::time_point deadline;
  std::chrono::milliseconds timeLimit;  // as given, for the message
};

class WinHttpClient final : public HttpClient {
public:
  WinHttpClient(std::shared_ptr<const WinHttpApi> api, HINTERNET session)
      : api_(std::move(api)), session_(*api_, session) {}

  std::expected<HttpResponse, HttpFailure> send(const HttpRequest& request) override;

private:
  struct Connection {
    std::wstring host;
    INTERNET_PORT port;
    InternetHandle handle;
  };

  // The system's words for the error just reported, on one line.
  std::string cause(DWORD code) const { return maskUrlPassword(messageText(api_->library, code)); }
  std::unexpected<HttpFailure> transportFailure(DWORD code) const {
    return failure(HttpFailure::Kind::transport, cause(code));
  }
  // The failure of a call that returned false, told apart from the request
  // running out of its time.
  std::unexpected<HttpFailure> callFailure(DWORD code, const Limits& limits) const;
  // Cuts each of WinHTTP's waits on `request` to the time left, so that the
  // limit on the whole request holds while one call blocks; the failure once
  // no time is left.
  std::optional<HttpFailure> shortenWaits(HINTERNET request, const Limits& limits) const;

  std::expected<HINTERNET, HttpFailure> connectionTo(const Target& target);
  std::expected<Answer, HttpFailure> exchange(const Target& target, std::wstring_view method,
                                              const std::wstring& headers,
                                              std::optional<std::string_view> body,
                                              bool sendCredentials, const Limits& limits);
  std::optional<HttpFailure> useProxy(HINTERNET request, const Target& target);

  std::shared_ptr<const WinHttpApi> api_;
  InternetHandle session_;
  // One connection handle per host and port: WinHTTP keeps the live
  // connection (TCP and TLS) in its pool between the requests made on it.
  std::vector<Connection> connections_;
};

HttpFailure timedOut(const Limits& limits) {
  // libcurl's words for the same, so that both systems say it alike.
  return {HttpFailure::Kind::transport,
          "Operation timed out after " + std::to_string(limits.timeLimit.count()) +
              " milliseconds"};
}

std::unexpected<HttpFailure> WinHttpClient::callFailure(DWORD code, const Limits& limits) const {
  if (code == ERROR_WINHTTP_TIMEOUT && Clock::now() >= limits.deadline)
    return std::unexpected(timedOut(limits));
  return transportFailure(code);
}

std::optional<HttpFailure> WinHttpClient::shortenWaits(HINTERNET request,
                                                       const Limits& limits) const {
  const std::int64_t left =
      std::chrono::duration_cast<std::chrono::milliseconds>(limits.deadline - Clock::now())
          .count();
  if (left <= 0) return timedOut(limits);
  const int connect = static_cast<int>(std::min<std::int64_t>(left, kConnectMilliseconds));
  const int stall = static_cast<int>(std::min<std::int64_t>(left, kStallMilliseconds));
  if (!api_->setTimeouts(request, connect, connect, stall, stall))
    return HttpFailure{HttpFailure::Kind::transport, cause(::GetLastError())};
  return std::nullopt;
}

std::expected<HINTERNET, HttpFailure> WinHttpClient::connectionTo(const Target& target) {
  for (const Connection& connection : connections_)
    if (connection.port == target.port && connection.host == target.host)
      return connection.handle.get();
  HINTERNET handle = api_->connect(session_.get(), target.host.c_str(), target.port, 0);
  if (!handle) return transportFailure(::GetLastError());
  connections_.push_back({target.host, target.port, InternetHandle(*api_, handle)});
  return handle;
}

std::optional<HttpFailure> WinHttpClient::useProxy(HINTERNET request, const Target& target) {
  const ProxyChoice choice = proxyFor(target.secure, narrow(target.host));
  if (choice.kind == ProxyChoice::Kind::system) return std::nullopt;

  WINHTTP_PROXY_INFO info{};
  std::wstring server;
  std::optional<Target> proxy;
  if (choice.kind == ProxyChoice::Kind::direct) {
    info.dwAccessType = WINHTTP_ACCESS_TYPE_NO_PROXY;
  } else {
    // A proxy written without a scheme is an HTTP proxy, as for the Linux
    // transport. WinHTTP speaks to HTTP proxies only.
    std::string address = choice.address;
    if (address.find("://") == std::string::npos) address.insert(0, "http://");
    const Cracked cracked = crack(*api_, address);
    if (!cracked.target || cracked.target->secure)
      return HttpFailure{HttpFailure::Kind::transport,
                         cause(cracked.target ? ERROR_WINHTTP_UNRECOGNIZED_SCHEME : cracked.error)};
    proxy = cracked.target;
    server = proxy->host + L":" + std::to_wstring(proxy->port);
    info.dwAccessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    info.lpszProxy = server.data();
  }
  if (!api_->setOption(request, WINHTTP_OPTION_PROXY, &info, sizeof info))
    return HttpFailure{HttpFailure::Kind::transport, cause(::GetLastError())};
  // A user name in the proxy's address is offered up front, as Basic
  // credentials, the way the Linux transport does it.
  if (proxy && !proxy->user.empty() &&
      !api_->setCredentials(request, WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC,
                            proxy->user.c_str(), proxy->password.c_str(), nullptr))
    return HttpFailure{HttpFailure::Kind::transport, cause(::GetLastError())};
  return std::nullopt;
}

std::expected<Answer, HttpFailure> WinHttpClient::exchange(const Target& target,
                                                           std::wstring_view method,
                                                           const std::wstring& headers,
                                                           std::optional<std::string_view> body,
                                                           bool sendCredentials,
                                                           const Limits& limits) {
  HINTERNET connection = nullptr;
  if (auto connected = connectionTo(target))
    connection = *connected;
  else
    return std::unexpected(connected.error());

  const std::wstring verb(method);
  // No accept types: WinHTTP then sends no Accept header of its own. Escaping
  // is off because the path is sent as given.
  InternetHandle request(
      *api_,
      api_->openRequest(connection, verb.c_str(), target.path.c_str(), nullptr, WINHTTP_NO_REFERER,
                        WINHTTP_DEFAULT_ACCEPT_TYPES,
                        (target.secure ? WINHTTP_FLAG_SECURE : 0) | WINHTTP_FLAG_ESCAPE_DISABLE |
                            WINHTTP_FLAG_ESCAPE_DISABLE_QUERY));
  if (!request) return transportFailure(::GetLastError());

  // Cookies would otherwise be stored from one answer and sent with the
  // next: the caller's headers are all we send.
  DWORD disabled = WINHTTP_DISABLE_COOKIES;
  if (!api_->setOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof disabled))
    return transportFailure(::GetLastError());
  if (auto refused = useProxy(request.get(), target)) return std::unexpected(*refused);
  // A user name in the address is offered up front as Basic credentials,
  // only to the host it was written for and only when the caller's headers
  // carry no Authorization of their own, which would otherwise be replaced.
  if (sendCredentials && !target.user.empty() &&
      !api_->setCredentials(request.get(), WINHTTP_AUTH_TARGET_SERVER, WINHTTP_AUTH_SCHEME_BASIC,
                            target.user.c_str(), target.password.c_str(), nullptr))
    return transportFailure(::GetLastError());
  if (!headers.empty() &&
      !api_->addRequestHeaders(request.get(), headers.c_str(), static_cast<DWORD>(headers.size()),
                               WINHTTP_ADDREQ_FLAG_ADD))
    return transportFailure(::GetLastError());

  // The body goes out whole with its length declared. WinHTTP sends no
  // "Expect: 100-continue", so no server or proxy can hold it back.
  const std::string_view data = body.value_or(std::string_view());
  if (data.size() > MAXDWORD) return transportFailure(ERROR_NOT_ENOUGH_MEMORY);
  const DWORD length = static_cast<DWORD>(data.size());
  void* optional = data.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(data.data());
  if (auto late = shortenWaits(request.get(), limits)) return std::unexpected(*late);
  if (!api_->sendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, optional, length, length,
                         0))
    return callFailure(::GetLastError(), limits);
  if (auto late = shortenWaits(request.get(), limits)) return std::unexpected(*late);
  if (!api_->receiveResponse(request.get(), nullptr)) return callFailure(::GetLastError(), limits);

  Answer answer;
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!api_->queryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                          WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
    return transportFailure(::GetLastError());
  answer.status = static_cast<int>(status);

  const auto textHeader = [&](DWORD query) -> std::string {
    DWORD bytes = 0;
    api_->queryHeaders(request.get(), query, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                       &bytes, WINHTTP_NO_HEADER_INDEX);
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0) return {};
    std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (!api_->queryHeaders(request.get(), query, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &bytes,
                            WINHTTP_NO_HEADER_INDEX))
      return {};
    text.resize(bytes / sizeof(wchar_t));
    return narrowBytes(text);
  };
  // The phrase as the server sent it; HTTP/2 carries none.
  answer.statusText = statusTextOf(answer.status, textHeader(WINHTTP_QUERY_STATUS_TEXT));
  answer.location = textHeader(WINHTTP_QUERY_LOCATION);

  // Read to the end also when the answer is a redirect, so that the
  // connection is free for the next request; only a body beyond its limit
  // is left unread, and the connection closed with it.
  BodyBuffer received(limits.maxBody);
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    if (auto late = shortenWaits(request.get(), limits)) return std::unexpected(*late);
    DWORD read = 0;
    if (!api_->readData(request.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read))
      return callFailure(::GetLastError(), limits);
    if (read == 0 || !received.append(std::string_view(buffer.data(), read))) break;
  }
  answer.truncated = received.truncated();
  answer.body = std::move(received).take();
  return answer;
}

std::wstring headerBlock(const HttpRequest& request, bool sameOrigin) {
  std::wstring block;
  for (const auto& [name, value] : request.headers) {
    // The token (and any cookie) stays with the host, port and scheme it was
    // given for, also after a redirect.
    if (!sameOrigin &&
        (equalsIgnoringCase(name, "Authorization") || equalsIgnoringCase(name, "Cookie")))
      continue;
    block += widenBytes(name + ": " + value);
    block += L"\r\n";
  }
  return block;
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::expected<HttpResponse, HttpFailure> WinHttpClient::send(const HttpRequest& request) {
  std::string url(request.url);
  Cracked cracked = crack(*api_, url);
  if (!cracked.target) return failure(HttpFailure::Kind::badUrl, cause(cracked.error));
  const Target first = *cracked.target;
  bool authorized = false;
  for (const auto& header : request.headers)
    authorized = authorized || equalsIgnoringCase(header.first, "Authorization");

  const Limits limits{request.maxBodyBytes, Clock::now() + request.timeLimit,
                      request.timeLimit};
  std::wstring method = widen(request.method);
  std::optional<std::string_view> body = request.body;
  // A POST always declares its length, also when it has no body.
  if (!body && method == L"POST") body = std::string_view();

  for (int redirects = 0;; ++redirects) {
    const Target& target = *cracked.target;
    const bool sameOrigin = target.secure == first.secure && target.port == first.port &&
                            equalsIgnoringCase(narrow(target.host), narrow(first.host));
    auto answer = exchange(target, method, headerBlock(request, sameOrigin), body,
                           sameOrigin && !authorized, limits);
    if (!answer) return std::unexpected(answer.error());
    if (!isRedirect(answer->status) || answer->location.empty()) {
      HttpResponse response;
      response.status = answer->status;
      response.statusText = std::move(answer->statusText);
      response.body = std::move(answer->body);
      response.truncated = answer->truncated;
      return response;
    }
    if (redirects == kMaxRedirects)
      return failure(HttpFailure::Kind::transport,
                     "stopped after " + std::to_string(kMaxRedirects) + " redirects");

    // Where we are sent, only by HTTP(S); a fault now lies with the server
    // that sent us there, not with the address we were given.
    url = resolveLocation(url.substr(0, url.find('#')), answer->location);
    cracked = crack(*api_, url);
    if (!cracked.target) return transportFailure(cracked.error);
    // As browsers do: "See Other" is fetched with GET, and so is the target
    // of a POST moved by 301 or 302; 307 and 308 repeat the request as is.
    if ((answer->status == 303 && method != L"HEAD") ||
        ((answer->status == 301 || answer->status == 302) && method == L"POST")) {
      method = L"GET";
      body.reset();
    }
  }
}

Opened openClient(const Loaded& winHttp) {
  if (!winHttp) return std::unexpected(winHttp.error());
  const WinHttpApi& api = **winHttp;
  // WinHTTP sends its agent string as the User-Agent, and an empty string
  // still as an empty header (Wine does); without one none is sent, as the
  // Linux transport sends none. Systems that insist on a string get an empty
  // one. The automatic proxy (Windows 8.1 and later) follows the system
  // settings, auto-detection and configuration scripts included; older
  // systems refuse it and get the statically configured proxy instead.
  HINTERNET session = nullptr;
  for (const wchar_t* agent : {static_cast<const wchar_t*>(nullptr), L""}) {
    for (const DWORD access :
         {WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY}) {
      session = api.open(agent, access, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
      if (session) break;
    }
    if (session) break;
  }
  if (!session)
    return failure(HttpFailure::Kind::transport, messageText(api.library, ::GetLastError()));
  auto client = std::make_unique<WinHttpClient>(*winHttp, session);

  // Redirects are followed by send() so that the token can be dropped when
  // the host changes; WinHTTP would carry every header along.
  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  if (!api.setOption(session, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy) ||
      !api.setTimeouts(session, kConnectMilliseconds, kConnectMilliseconds, kStallMilliseconds,
                       kStallMilliseconds))
    return failure(HttpFailure::Kind::transport, messageText(api.library, ::GetLastError()));
  // Certificates are checked against the system store. SSL_CERT_FILE and
  // SSL_CERT_DIR cannot be honoured: WinHTTP takes no extra trust anchors,
  // so a home-lab CA has to be added to the Windows store instead.
  return client;
}

}  // namespace

std::expected<std::unique_ptr<HttpClient>, HttpFailure> openHttpClient() {
  // Loaded by the first command that talks to a server, once per process. A
  // failure is kept too: the library will not turn up later in the run.
  static const Loaded winHttp = loadWinHttp();
  return openClient(winHttp);
}

}  // namespace vesk::platform
