#include "platform/http_curl.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

// Types and constants only: every entry point is looked up with dlsym, so that
// libcurl and everything it pulls in (OpenSSL, nghttp2, ...) is loaded by the
// commands that talk to a server and not by every run, help and completion.
#include <curl/curl.h>
#include <dlfcn.h>

#include "base/text.hpp"
#include "platform/http_body.hpp"
#include "platform/http_common.hpp"
#include "platform/http_status.hpp"

namespace vesk::platform {
namespace {

constexpr const char* kCurlLibrary = "libcurl.so.4";

// The system's certificate store as a folder of hashed certificates, which
// Debian's ca-certificates keeps in step with its bundle file.
constexpr const char* kSystemCertFolder = "/etc/ssl/certs";

// A Gitea server has no business sending us anywhere but HTTP(S); a redirect
// to file:// or ftp:// would otherwise be followed.
constexpr const char* kProtocols = "http,https";

using Opened = std::expected<std::unique_ptr<HttpClient>, HttpFailure>;

struct CurlApi {
  decltype(&curl_global_init) globalInit = nullptr;
  decltype(&curl_easy_init) easyInit = nullptr;
  decltype(&curl_easy_reset) easyReset = nullptr;
  decltype(&curl_easy_setopt) easySetopt = nullptr;
  decltype(&curl_easy_perform) easyPerform = nullptr;
  decltype(&curl_easy_getinfo) easyGetinfo = nullptr;
  decltype(&curl_easy_cleanup) easyCleanup = nullptr;
  decltype(&curl_easy_strerror) easyStrerror = nullptr;
  decltype(&curl_slist_append) slistAppend = nullptr;
  decltype(&curl_slist_free_all) slistFreeAll = nullptr;
  decltype(&curl_url) url = nullptr;
  decltype(&curl_url_set) urlSet = nullptr;
  decltype(&curl_url_cleanup) urlCleanup = nullptr;
  decltype(&curl_url_strerror) urlStrerror = nullptr;
};

using Loaded = std::expected<std::shared_ptr<const CurlApi>, HttpFailure>;

// What a failed transfer's code says about why no answer came: a caller
// that checks a public address tells the user a missing name record apart
// from a certificate that is not trusted, and both from the rest.
HttpFailure::Kind transferKind(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST: return HttpFailure::Kind::unresolved;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS: return HttpFailure::Kind::tls;
    default: return HttpFailure::Kind::transport;
  }
}

std::string dlerrorText() {
  const char* text = ::dlerror();
  return text ? text : "unknown error";
}

template <typename Function>
bool resolve(void* library, const char* name, Function& function) {
  void* symbol = ::dlsym(library, name);
  if (!symbol) return false;
  function = reinterpret_cast<Function>(symbol);
  return true;
}

// The library is never unloaded: libcurl and OpenSSL leave exit handlers and
// thread-local state behind that would point into unmapped code.
Loaded loadCurl(const char* soname) {
  const auto unavailable = [soname](std::string_view why) {
    return failure(HttpFailure::Kind::unavailable,
                   "cannot load " + std::string(soname) + ": " + std::string(why));
  };
  void* library = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!library) return unavailable(dlerrorText());

  auto api = std::make_shared<CurlApi>();
  const bool resolved = resolve(library, "curl_global_init", api->globalInit) &&
                        resolve(library, "curl_easy_init", api->easyInit) &&
                        resolve(library, "curl_easy_reset", api->easyReset) &&
                        resolve(library, "curl_easy_setopt", api->easySetopt) &&
                        resolve(library, "curl_easy_perform", api->easyPerform) &&
                        resolve(library, "curl_easy_getinfo", api->easyGetinfo) &&
                        resolve(library, "curl_easy_cleanup", api->easyCleanup) &&
                        resolve(library, "curl_easy_strerror", api->easyStrerror) &&
                        resolve(library, "curl_slist_append", api->slistAppend) &&
                        resolve(library, "curl_slist_free_all", api->slistFreeAll) &&
                        resolve(library, "curl_url", api->url) &&
                        resolve(library, "curl_url_set", api->urlSet) &&
                        resolve(library, "curl_url_cleanup", api->urlCleanup) &&
                        resolve(library, "curl_url_strerror", api->urlStrerror);
  if (!resolved) {
    const std::string why = dlerrorText();
    ::dlclose(library);
    return unavailable(why);
  }
  const CURLcode init = api->globalInit(CURL_GLOBAL_DEFAULT);
  if (init != CURLE_OK) return unavailable(api->easyStrerror(init));
  return api;
}

// "404 Nope" from the status line "HTTP/1.1 404 Nope". libcurl hands HTTP/2
// answers to the header callback as "HTTP/2 200 " and keeps no phrase of its
// own, so an empty phrase gets the standard one. A line whose code is not the
// final code (none seen, say) is not trusted for the phrase either.
std::string statusText(long status, std::string_view statusLine) {
  const std::string code = std::to_string(status);
  std::string_view reason;
  const size_t blank = statusLine.find(' ');
  if (blank != std::string_view::npos) {
    const std::string_view rest = statusLine.substr(blank + 1);
    if (rest.starts_with(code) && (rest.size() == code.size() || rest[code.size()] == ' '))
      reason = rest.substr(std::min(rest.size(), code.size() + 1));
  }
  return statusTextOf(static_cast<int>(status), reason);
}

// Where certificates are checked besides libcurl's built-in defaults; empty
// leaves a default alone.
struct TrustLocations {
  std::string file;
  std::string folders;
};

// Users point tools at a home-lab CA with SSL_CERT_FILE or SSL_CERT_DIR and
// expect the public CAs to stay trusted. libcurl takes one CA file and one CA
// folder, and naming a file replaces the system bundle. The system store
// therefore stays in as its folder of hashed certificates, after the user's
// folder: OpenSSL (the TLS library of the libcurl.so.4 build) reads a
// ':'-separated list of folders, the same form SSL_CERT_DIR has for OpenSSL
// itself.
TrustLocations trustLocations() {
  const char* file = nonEmptyEnv("SSL_CERT_FILE");
  const char* folder = nonEmptyEnv("SSL_CERT_DIR");
  TrustLocations trust;
  if (file) trust.file = file;
  if (folder) trust.folders = std::string(folder) + ":" + kSystemCertFolder;
  else if (file) trust.folders = kSystemCertFolder;
  return trust;
}

// What the callbacks collect during one transfer.
struct Transfer {
  explicit Transfer(size_t maxBody) : body(maxBody) {}
  BodyBuffer body;
  // The most recent status line: with redirects followed, the final answer's.
  std::string statusLine;
};

// Exceptions must not unwind through libcurl; returning a short count makes it
// end the transfer with a write error instead, which is also how reading
// stops at the body's limit.
size_t onBody(char* data, size_t size, size_t count, void* user) noexcept {
  const size_t length = size * count;
  try {
    if (!static_cast<Transfer*>(user)->body.append(std::string_view(data, length))) return 0;
  } catch (...) {
    return 0;
  }
  return length;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) noexcept {
  const size_t length = size * count;
  const std::string_view line(data, length);
  // No header name can start so: '/' is not allowed in one.
  if (line.starts_with("HTTP/")) {
    try {
      static_cast<Transfer*>(user)->statusLine = trimAsciiEnd(line);
    } catch (...) {
      return 0;
    }
  }
  return length;
}

class HeaderList {
public:
  explicit HeaderList(const CurlApi& api) : api_(api) {}
  ~HeaderList() { api_.slistFreeAll(list_); }
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;

  bool append(const std::string& line) {
    curl_slist* longer = api_.slistAppend(list_, line.c_str());
    if (!longer) return false;
    list_ = longer;
    return true;
  }
  curl_slist* get() const { return list_; }

private:
  const CurlApi& api_;
  curl_slist* list_ = nullptr;
};

class UrlHandle {
public:
  explicit UrlHandle(const CurlApi& api) : api_(api), url_(api.url()) {}
  ~UrlHandle() { api_.urlCleanup(url_); }
  UrlHandle(const UrlHandle&) = delete;
  UrlHandle& operator=(const UrlHandle&) = delete;

  CURLU* get() const { return url_; }

private:
  const CurlApi& api_;
  CURLU* url_;
};

class CurlClient final : public HttpClient {
public:
  CurlClient(std::shared_ptr<const CurlApi> api, CURL* handle)
      : api_(std::move(api)), handle_(handle), trust_(trustLocations()) {}
  ~CurlClient() override { api_->easyCleanup(handle_); }
  CurlClient(const CurlClient&) = delete;
  CurlClient& operator=(const CurlClient&) = delete;

  std::expected<HttpResponse, HttpFailure> send(const HttpRequest& request) override;

private:
  // libcurl's own words for a failed transfer, on one line.
  std::string cause(CURLcode code) const;

  std::shared_ptr<const CurlApi> api_;
  // One handle for all requests: it keeps the connection (TCP and TLS) open
  // in its cache between them.
  CURL* handle_;
  TrustLocations trust_;
  char errorText_[CURL_ERROR_SIZE] = {};
};

std::string CurlClient::cause(CURLcode code) const {
  return failureText(errorText_[0] ? std::string_view(errorText_)
                                    : std::string_view(api_->easyStrerror(code)));
}

std::expected<HttpResponse, HttpFailure> CurlClient::send(const HttpRequest& request) {
  // Every option is set anew for each request: the reset forgets the previous
  // method, body and headers but keeps the live connection.
  api_->easyReset(handle_);
  errorText_[0] = '\0';

  // Parsed here rather than by libcurl from CURLOPT_URL, which would guess
  // "http://" for an address without a scheme and send the token in clear.
  const UrlHandle url(*api_);
  if (!url.get())
    return failure(HttpFailure::Kind::transport, api_->easyStrerror(CURLE_OUT_OF_MEMORY));
  const std::string urlText(request.url);
  const CURLUcode parsed =
      api_->urlSet(url.get(), CURLUPART_URL, urlText.c_str(), CURLU_PATH_AS_IS);
  if (parsed != CURLUE_OK) return failure(HttpFailure::Kind::badUrl, api_->urlStrerror(parsed));

  const bool post = request.method == HttpMethod::post;
  const bool hasBody = request.body.has_value() || post;
  const std::string_view body = request.body.value_or(std::string_view());

  HeaderList headers(*api_);
  // libcurl would otherwise hold back a large body for a "100 Continue"
  // that some servers and proxies never send.
  bool listed = headers.append("Expect:");
  bool typed = false;
  for (const auto& [name, value] : request.headers) {
    typed = typed || equalsIgnoringAsciiCase(name, "Content-Type");
    // "Name:" would tell libcurl to drop the header; "Name;" sends it empty.
    listed = listed && headers.append(value.empty() ? name + ";" : name + ": " + value);
  }
  // libcurl labels a body as a web form unless told otherwise; the caller's
  // headers are all we send.
  if (hasBody && !typed) listed = listed && headers.append("Content-Type:");
  if (!listed)
    return failure(HttpFailure::Kind::transport, api_->easyStrerror(CURLE_OUT_OF_MEMORY));

  Transfer transfer(request.maxBodyBytes);
  const curl_write_callback bodyCallback = onBody;
  const curl_write_callback headerCallback = onHeader;

  CURLcode set = CURLE_OK;
  const auto option = [&](CURLoption name, auto value) {
    if (set == CURLE_OK) set = api_->easySetopt(handle_, name, value);
  };
  option(CURLOPT_ERRORBUFFER, errorText_);
  option(CURLOPT_CURLU, url.get());
  // The path goes out as built: both the URL handle above and the transfer
  // are told to keep "." and ".." segments.
  option(CURLOPT_PATH_AS_IS, 1L);
  option(CURLOPT_PROTOCOLS_STR, kProtocols);
  option(CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
  // Signals belong to the process; libcurl must not install handlers.
  option(CURLOPT_NOSIGNAL, 1L);
  // libcurl sends a header of ours named Authorization only to the host of
  // the first request, as long as CURLOPT_UNRESTRICTED_AUTH stays unset.
  option(CURLOPT_FOLLOWLOCATION, 1L);
  option(CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirects));
  // Covers TCP and TLS; a stalled transfer is ended by the speed limit below,
  // a slow but moving one by the limit on the whole request.
  option(CURLOPT_CONNECTTIMEOUT, 30L);
  option(CURLOPT_LOW_SPEED_LIMIT, 1L);
  option(CURLOPT_LOW_SPEED_TIME, 60L);
  // 0 would mean no limit at all.
  const auto timeLimit = std::max<std::int64_t>(1, request.timeLimit.count());
  option(CURLOPT_TIMEOUT_MS, static_cast<long>(timeLimit));
  if (!trust_.file.empty()) option(CURLOPT_CAINFO, trust_.file.c_str());
  if (!trust_.folders.empty()) option(CURLOPT_CAPATH, trust_.folders.c_str());
  option(CURLOPT_HTTPHEADER, headers.get());
  if (hasBody) {
    // The length goes first so that libcurl never measures the body with
    // strlen; an empty body still needs a non-null pointer.
    option(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    option(CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
  }
  // libcurl names a request by its body (POST with one, GET without); any
  // other method, or a GET with a body, is named outright.
  if (request.method == HttpMethod::del)
    option(CURLOPT_CUSTOMREQUEST, "DELETE");
  else if (hasBody && !post)
    option(CURLOPT_CUSTOMREQUEST, "GET");
  option(CURLOPT_WRITEFUNCTION, bodyCallback);
  option(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
  option(CURLOPT_HEADERFUNCTION, headerCallback);
  option(CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
  if (set != CURLE_OK) return failure(HttpFailure::Kind::transport, cause(set));

  const CURLcode performed = api_->easyPerform(handle_);
  // A body cut at its limit still comes with the answer's status.
  const bool cut = performed == CURLE_WRITE_ERROR && transfer.body.truncated();
  if (performed != CURLE_OK && !cut) {
    // The address we were given is at fault only while no answer came back;
    // after that, the fault lies with where the server redirected us.
    const bool urlFault =
        (performed == CURLE_URL_MALFORMAT || performed == CURLE_UNSUPPORTED_PROTOCOL) &&
        transfer.statusLine.empty();
    return failure(urlFault ? HttpFailure::Kind::badUrl : transferKind(performed),
                   cause(performed));
  }

  long status = 0;
  api_->easyGetinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
  HttpResponse response;
  response.status = static_cast<int>(status);
  response.statusText = statusText(status, transfer.statusLine);
  response.truncated = transfer.body.truncated();
  response.body = std::move(transfer.body).take();
  return response;
}

Opened openClient(const Loaded& curl) {
  if (!curl) return std::unexpected(curl.error());
  CURL* handle = (*curl)->easyInit();
  if (!handle)
    return failure(HttpFailure::Kind::transport, (*curl)->easyStrerror(CURLE_OUT_OF_MEMORY));
  return std::make_unique<CurlClient>(*curl, handle);
}

}  // namespace

Opened openCurlClient(const char* soname) { return openClient(loadCurl(soname)); }

Opened openHttpClient() {
  // Loaded by the first command that talks to a server, once per process. A
  // failure is kept too: the library will not turn up later in the run.
  static const Loaded curl = loadCurl(kCurlLibrary);
  return openClient(curl);
}

}  // namespace vesk::platform
