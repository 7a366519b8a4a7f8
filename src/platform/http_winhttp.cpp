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

#include "base/text.hpp"
#include "base/url.hpp"
#include "platform/http.hpp"
#include "platform/http_body.hpp"
#include "platform/http_common.hpp"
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

// What a failed call's code says about why no answer came, as the libcurl
// transport tells them apart.
HttpFailure::Kind failureKind(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return HttpFailure::Kind::unresolved;
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE: return HttpFailure::Kind::tls;
    default: return HttpFailure::Kind::transport;
  }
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
  if (length && buffer) text = failureText(narrow(std::wstring_view(buffer, length)));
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
  const std::wstring text = widen(encodeHighBytes(sent));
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
  target.user = widen(percentDecode(narrow(part(parts.lpszUserName, parts.dwUserNameLength))));
  target.password = widen(percentDecode(narrow(part(parts.lpszPassword, parts.dwPasswordLength))));
  return {std::move(target), 0};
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
  std::string cause(DWORD code) const { return messageText(api_->library, code); }
  std::unexpected<HttpFailure> transportFailure(DWORD code) const {
    return failure(failureKind(code), cause(code));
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
  return {HttpFailure::Kind::transport, timedOutText(limits.timeLimit)};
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
    if (!sameOrigin && isCredentialHeader(name)) continue;
    block += widenBytes(name + ": " + value);
    block += L"\r\n";
  }
  return block;
}

std::expected<HttpResponse, HttpFailure> WinHttpClient::send(const HttpRequest& request) {
  std::string url(request.url);
  Cracked cracked = crack(*api_, url);
  if (!cracked.target) return failure(HttpFailure::Kind::badUrl, cause(cracked.error));
  const Target first = *cracked.target;
  bool authorized = false;
  for (const auto& header : request.headers)
    authorized = authorized || equalsIgnoringAsciiCase(header.first, "Authorization");

  const Limits limits{request.maxBodyBytes, Clock::now() + request.timeLimit,
                      request.timeLimit};
  HttpMethod method = request.method;
  std::optional<std::string_view> body = request.body;
  // A POST always declares its length, also when it has no body.
  if (!body && method == HttpMethod::post) body = std::string_view();

  for (int redirects = 0;; ++redirects) {
    const Target& target = *cracked.target;
    const bool sameOrigin = target.secure == first.secure && target.port == first.port &&
                            equalsIgnoringAsciiCase(narrow(target.host), narrow(first.host));
    auto answer = exchange(target, widen(methodName(method)), headerBlock(request, sameOrigin), body,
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
    if (redirectBecomesGet(answer->status, method)) {
      method = HttpMethod::get;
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
