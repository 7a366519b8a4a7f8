#include "platform/http.hpp"
#include "platform/http_curl.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vesk::platform {
namespace {

constexpr std::string_view kToken = "token 0123456789abcdef";

// A socket bound to a free loopback port; it refuses connections until it
// listens.
int boundSocket(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ADD_FAILURE() << "cannot bind a loopback socket";
    return fd;
  }
  port = ntohs(address.sin_port);
  return fd;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The request's header block, request line included.
std::string_view head(std::string_view request) {
  return request.substr(0, request.find("\r\n\r\n"));
}

std::string_view target(std::string_view request) {
  const size_t start = request.find(' ') + 1;
  return request.substr(start, request.find(' ', start) - start);
}

// Lower-case names of the request's header fields, in order.
std::vector<std::string> headerNames(std::string_view request) {
  std::vector<std::string> names;
  std::string_view rest = head(request);
  rest.remove_prefix(std::min(rest.size(), rest.find("\r\n") + 2));
  while (!rest.empty()) {
    const std::string_view line = rest.substr(0, rest.find("\r\n"));
    names.push_back(lower(line.substr(0, line.find(':'))));
    rest.remove_prefix(std::min(rest.size(), line.size() + 2));
  }
  return names;
}

std::string reply(std::string_view statusLine, std::string_view body = "",
                  std::string_view extraHeaders = "") {
  return std::string(statusLine) + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n" + std::string(extraHeaders) + "\r\n" + std::string(body);
}

// An HTTP/1.1 server on 127.0.0.1 with a thread of its own. It answers each
// request with what `respond` returns for it, keeps connections open between
// requests, and records what arrived, byte for byte.
class TestServer {
public:
  using Responder = std::function<std::string(const std::string& request)>;

  explicit TestServer(Responder respond) : respond_(std::move(respond)) {
    listener_ = boundSocket(port_);
    int wake[2];
    if (::listen(listener_, 16) != 0 || ::pipe2(wake, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "cannot start the test server";
      return;
    }
    wakeRead_ = wake[0];
    wakeWrite_ = wake[1];
    thread_ = std::thread([this] { serve(); });
  }

  ~TestServer() {
    if (thread_.joinable()) {
      const char stop = 's';
      (void)!::write(wakeWrite_, &stop, 1);
      thread_.join();
    }
    for (int fd : {listener_, wakeRead_, wakeWrite_})
      if (fd >= 0) ::close(fd);
  }

  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  std::string url(std::string_view host, std::string_view path) const {
    return "http://" + std::string(host) + ":" + std::to_string(port_) + std::string(path);
  }

  std::vector<std::string> requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
  }
  int connections() const {
    const std::lock_guard lock(mutex_);
    return connections_;
  }

private:
  // The length of the first complete request in `buffer`, or 0 while it is
  // still arriving. Our client declares every body's length.
  static size_t completeRequest(const std::string& buffer) {
    const size_t headEnd = buffer.find("\r\n\r\n");
    if (headEnd == std::string::npos) return 0;
    constexpr std::string_view kLengthField = "\r\ncontent-length:";
    size_t bodyLength = 0;
    const std::string headLower = lower(std::string_view(buffer).substr(0, headEnd));
    const size_t field = headLower.find(kLengthField);
    if (field != std::string::npos)
      bodyLength = std::stoul(headLower.substr(field + kLengthField.size()));
    const size_t total = headEnd + 4 + bodyLength;
    return buffer.size() >= total ? total : 0;
  }

  void serve() {
    std::map<int, std::string> clients;  // descriptor -> bytes not yet answered
    for (;;) {
      std::vector<pollfd> fds{{wakeRead_, POLLIN, 0}, {listener_, POLLIN, 0}};
      for (const auto& client : clients) fds.push_back({client.first, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents) break;
      if (fds[1].revents & POLLIN) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
          clients[fd];
          const std::lock_guard lock(mutex_);
          ++connections_;
        }
      }
      for (size_t i = 2; i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        if (!receive(fds[i].fd, clients[fds[i].fd])) {
          ::close(fds[i].fd);
          clients.erase(fds[i].fd);
        }
      }
    }
    for (const auto& client : clients) ::close(client.first);
  }

  // Reads what arrived and answers every complete request; false once the
  // connection is over.
  bool receive(int fd, std::string& buffer) {
    char chunk[65536];
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(got));
    while (const size_t length = completeRequest(buffer)) {
      std::string request = buffer.substr(0, length);
      buffer.erase(0, length);
      {
        const std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      const std::string answer = respond_(request);
      for (size_t sent = 0; sent < answer.size();) {
        const ssize_t n = ::send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
      }
    }
    return true;
  }

  Responder respond_;
  int listener_ = -1;
  int port_ = 0;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  int connections_ = 0;
};

// Answers every connection with `head` and then `piece` again and again,
// `interval` apart, until the client goes away: a server that never ends
// its answer, fast or as a trickle.
class StreamingServer {
public:
  StreamingServer(std::string head, std::string piece, std::chrono::milliseconds interval)
      : head_(std::move(head)), piece_(std::move(piece)), interval_(interval) {
    listener_ = boundSocket(port_);
    if (::listen(listener_, 4) != 0) {
      ADD_FAILURE() << "cannot start the streaming server";
      return;
    }
    thread_ = std::thread([this] { serve(); });
  }

  ~StreamingServer() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }

  StreamingServer(const StreamingServer&) = delete;
  StreamingServer& operator=(const StreamingServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/stream"; }

private:
  void serve() {
    while (!stop_) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::string request;
      char chunk[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0) break;
        request.append(chunk, static_cast<size_t>(got));
      }
      bool open = sendAll(fd, head_);
      while (open && !stop_) {
        if (interval_.count() > 0) std::this_thread::sleep_for(interval_);
        open = sendAll(fd, piece_);
      }
      ::close(fd);
    }
  }

  static bool sendAll(int fd, std::string_view data) {
    for (size_t sent = 0; sent < data.size();) {
      const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  std::string head_;
  std::string piece_;
  std::chrono::milliseconds interval_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

class HttpClientTest : public ::testing::Test {
protected:
  // A proxy configured on the machine running the tests must not take our
  // loopback requests.
  static void SetUpTestSuite() { ::setenv("no_proxy", "127.0.0.1,localhost", 1); }

  static std::unique_ptr<HttpClient> open() {
    auto client = openHttpClient();
    if (!client) ADD_FAILURE() << client.error().cause;
    return client ? std::move(*client) : nullptr;
  }

  static HttpRequest get(std::string_view url) {
    return {.method = HttpMethod::get,
            .url = url,
            .headers = {{"Authorization", std::string(kToken)}},
            .body = {}};
  }
};

TEST_F(HttpClientTest, StatusTextKeepsTheServersPhraseOrFallsBackToTheStandardOne) {
  struct Case {
    std::string statusLine;
    int status;
    std::string statusText;
  };
  const std::vector<Case> cases{
      {"HTTP/1.1 404 Nope", 404, "404 Nope"},
      {"HTTP/1.1 200 Fine, thanks", 200, "200 Fine, thanks"},
      {"HTTP/1.1 418 ", 418, "418 I'm a teapot"},
      {"HTTP/1.1 503", 503, "503 Service Unavailable"},
      {"HTTP/1.1 299 ", 299, "299 "},
  };
  TestServer server([&](const std::string& request) {
    const size_t index = std::stoul(std::string(target(request).substr(1)));
    return reply(cases[index].statusLine, "body");
  });
  const auto client = open();
  ASSERT_TRUE(client);
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string url = server.url("127.0.0.1", "/" + std::to_string(i));
    const auto response = client->send(get(url));
    ASSERT_TRUE(response) << cases[i].statusLine << ": " << response.error().cause;
    EXPECT_EQ(response->status, cases[i].status) << cases[i].statusLine;
    EXPECT_EQ(response->statusText, cases[i].statusText) << cases[i].statusLine;
    EXPECT_EQ(response->body, "body") << cases[i].statusLine;
  }
}

TEST_F(HttpClientTest, ReadsALargeBinaryBodyWhole) {
  std::string body(3 << 20, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 % 251);
  TestServer server([&](const std::string&) { return reply("HTTP/1.1 200 OK", body); });
  const auto client = open();
  ASSERT_TRUE(client);
  const std::string url = server.url("127.0.0.1", "/blob");
  const auto response = client->send(get(url));
  ASSERT_TRUE(response) << response.error().cause;
  EXPECT_EQ(response->body.size(), body.size());
  EXPECT_TRUE(response->body == body);
}

// Reading stops at the limit whatever the server still has to send, and the
// answer keeps its status so that an error page can still be reported.
TEST_F(HttpClientTest, ABodyIsReadUpToItsLimitAndNoFurther) {
  constexpr size_t kLimit = 1 << 20;
  const std::string tenMiB(10 << 20, 'x');
  TestServer counted([&](const std::string& request) {
    if (target(request) == "/exact") return reply("HTTP/1.1 200 OK", tenMiB.substr(0, kLimit));
    return reply("HTTP/1.1 502 Bad Gateway", tenMiB);
  });
  StreamingServer endless("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n[",
                          std::string(16384, ' '), std::chrono::milliseconds(0));
  struct Case {
    std::string url;
    std::string statusText;
    bool truncated;
  };
  const std::vector<Case> cases{
      {counted.url("127.0.0.1", "/exact"), "200 OK", false},
      {counted.url("127.0.0.1", "/larger"), "502 Bad Gateway", true},
      {endless.url(), "200 OK", true},
  };
  const auto client = open();
  ASSERT_TRUE(client);
  for (const Case& c : cases) {
    HttpRequest request = get(c.url);
    request.maxBodyBytes = kLimit;
    const auto response = client->send(request);
    ASSERT_TRUE(response) << c.url << ": " << response.error().cause;
    EXPECT_EQ(response->statusText, c.statusText) << c.url;
    EXPECT_EQ(response->truncated, c.truncated) << c.url;
    EXPECT_EQ(response->body.size(), kLimit) << c.url;
  }
}

// A trickle keeps the stall limit from firing; the limit on the whole
// request ends it instead. The limit is the caller's, here a short one.
TEST_F(HttpClientTest, ARequestEndsAtItsTimeLimit) {
  StreamingServer trickle("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n", "x",
                          std::chrono::milliseconds(100));
  const auto client = open();
  ASSERT_TRUE(client);
  const std::string url = trickle.url();
  HttpRequest request = get(url);
  request.timeLimit = std::chrono::seconds(1);
  const auto started = std::chrono::steady_clock::now();
  const auto response = client->send(request);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, HttpFailure::Kind::transport);
  // libcurl reports the time it actually took, a few milliseconds past the
  // limit on a busy machine.
  EXPECT_TRUE(contains(response.error().cause, "timed out after "))
      << response.error().cause;
  // Well before the stall limit of 60 seconds could have ended it.
  EXPECT_LT(took, std::chrono::seconds(30));
}

// Only the caller's headers go out, plus what HTTP itself needs: the token,
// a length and type only with a body, and no "Expect: 100-continue" even for
// a body large enough that libcurl would otherwise ask for one.
TEST_F(HttpClientTest, SendsTheRequestAsGiven) {
  const std::string bigBody(2 << 20, 'x');
  struct Case {
    std::string name;
    HttpMethod method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> extraHeaders;
    std::optional<std::string_view> body;
    std::vector<std::string> lines;       // present as they are
    std::vector<std::string> absentNames; // no header of this name
  };
  const std::vector<Case> cases{
      {"get keeps dots and escapes", HttpMethod::get, "/a/../b/./%2e%2F?q=%20x&r=%2F", {{"X-Empty", ""}}, {},
       {"GET /a/../b/./%2e%2F?q=%20x&r=%2F HTTP/1.1", "X-Empty:"},
       {"content-length", "content-type", "expect", "user-agent", "transfer-encoding"}},
      {"post with a large body", HttpMethod::post, "/repos", {{"Content-Type", "application/json"}}, bigBody,
       {"POST /repos HTTP/1.1", "Content-Type: application/json", "Content-Length: 2097152"},
       {"expect", "user-agent", "transfer-encoding"}},
      {"post without body or type", HttpMethod::post, "/merge", {}, {},
       {"POST /merge HTTP/1.1", "Content-Length: 0"},
       {"content-type", "expect", "user-agent"}},
      {"delete without body", HttpMethod::del, "/repos/ops/x", {}, {},
       {"DELETE /repos/ops/x HTTP/1.1"},
       {"content-length", "content-type", "expect", "user-agent"}},
  };
  TestServer server([](const std::string&) { return reply("HTTP/1.1 200 OK"); });
  const auto client = open();
  ASSERT_TRUE(client);
  for (const Case& c : cases) {
    const std::string url = server.url("127.0.0.1", c.path);
    HttpRequest request = get(url);
    request.method = c.method;
    request.headers.insert(request.headers.end(), c.extraHeaders.begin(), c.extraHeaders.end());
    request.body = c.body;
    const auto response = client->send(request);
    ASSERT_TRUE(response) << c.name << ": " << response.error().cause;

    const std::string sent = server.requests().back();
    const std::string_view sentHead = head(sent);
    const std::string lines = "\r\n" + std::string(sentHead) + "\r\n";
    EXPECT_TRUE(contains(lines, "\r\nAuthorization: " + std::string(kToken) + "\r\n")) << c.name;
    for (const std::string& line : c.lines)
      EXPECT_TRUE(contains(lines, "\r\n" + line + "\r\n"))
          << c.name << ": " << line << "\n" << sentHead;
    const auto names = headerNames(sent);
    for (const std::string& name : c.absentNames)
      EXPECT_EQ(std::count(names.begin(), names.end(), name), 0) << c.name << ": " << name;
    EXPECT_EQ(sent.substr(sentHead.size() + 4), c.body.value_or("")) << c.name;
  }
}

// A POST before a GET would leak its method, body or headers into the GET
// if per-request options survived; both must still share one connection.
TEST_F(HttpClientTest, RequestsOfOneClientShareOneConnectionAndNothingElse) {
  TestServer server([](const std::string&) { return reply("HTTP/1.1 200 OK", "{}"); });
  const auto client = open();
  ASSERT_TRUE(client);
  const std::string url = server.url("127.0.0.1", "/api/v1/repos");
  HttpRequest post = get(url);
  post.method = HttpMethod::post;
  post.headers.emplace_back("Content-Type", "application/json");
  post.body = R"({"name":"x"})";
  ASSERT_TRUE(client->send(post));
  ASSERT_TRUE(client->send(get(url)));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[1].starts_with("GET /api/v1/repos HTTP/1.1\r\n")) << requests[1];
  const auto names = headerNames(requests[1]);
  EXPECT_EQ(std::count(names.begin(), names.end(), "content-type"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "content-length"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "authorization"), 1);
  EXPECT_EQ(server.connections(), 1);
}

TEST_F(HttpClientTest, FollowsRedirectsButKeepsTheTokenOnItsHost) {
  // "localhost" names the same loopback machine under another host name,
  // which is how a redirect to a foreign server looks to the client.
  TestServer other([](const std::string&) { return reply("HTTP/1.1 200 Elsewhere", "other"); });
  const std::string away = other.url("localhost", "/landing");
  TestServer home([&](const std::string& request) {
    const std::string_view path = target(request);
    if (path == "/away") return reply("HTTP/1.1 302 Found", "moved", "Location: " + away + "\r\n");
    if (path == "/near") return reply("HTTP/1.1 301 Moved", "moved", "Location: /landing\r\n");
    return reply("HTTP/1.1 200 Home", "home");
  });
  const auto client = open();
  ASSERT_TRUE(client);

  const std::string nearUrl = home.url("127.0.0.1", "/near");
  HttpRequest request = get(nearUrl);
  auto response = client->send(request);
  ASSERT_TRUE(response) << response.error().cause;
  EXPECT_EQ(response->statusText, "200 Home");
  EXPECT_EQ(response->body, "home");
  ASSERT_EQ(home.requests().size(), 2u);
  EXPECT_TRUE(home.requests()[1].starts_with("GET /landing HTTP/1.1\r\n")) << home.requests()[1];
  EXPECT_TRUE(contains(home.requests()[1], "\r\nAuthorization: " + std::string(kToken) + "\r\n"));

  const std::string awayUrl = home.url("127.0.0.1", "/away");
  request = get(awayUrl);
  request.headers.emplace_back("X-Probe", "1");
  response = client->send(request);
  ASSERT_TRUE(response) << response.error().cause;
  EXPECT_EQ(response->statusText, "200 Elsewhere");
  EXPECT_EQ(response->body, "other");
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_TRUE(contains(other.requests()[0], "\r\nX-Probe: 1\r\n")) << other.requests()[0];
  const auto names = headerNames(other.requests()[0]);
  EXPECT_EQ(std::count(names.begin(), names.end(), "authorization"), 0);
  EXPECT_FALSE(contains(other.requests()[0], kToken)) << other.requests()[0];
}

TEST_F(HttpClientTest, GivesUpAfterTenRedirects) {
  TestServer server([](const std::string&) {
    return reply("HTTP/1.1 302 Found", "", "Location: /again\r\n");
  });
  const auto client = open();
  ASSERT_TRUE(client);
  const std::string url = server.url("127.0.0.1", "/loop");
  const auto response = client->send(get(url));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, HttpFailure::Kind::transport);
  EXPECT_TRUE(contains(response.error().cause, "10")) << response.error().cause;
  EXPECT_EQ(server.requests().size(), 11u);
}

TEST_F(HttpClientTest, FailuresCarryLibcurlsWordsAndNeverTheToken) {
  int closedPort = 0;
  const int closed = boundSocket(closedPort);  // bound, not listening: refuses
  const std::string refused = "http://127.0.0.1:" + std::to_string(closedPort) + "/api";
  TestServer server([](const std::string&) {
    return reply("HTTP/1.1 302 Found", "", "Location: ftp://127.0.0.1/x\r\n");
  });
  const std::string toFtp = server.url("127.0.0.1", "/ftp");

  struct Case {
    std::string url;
    HttpFailure::Kind kind;
    std::string causePart;
  };
  const std::vector<Case> cases{
      {refused, HttpFailure::Kind::transport, "127.0.0.1 port " + std::to_string(closedPort)},
      {toFtp, HttpFailure::Kind::transport, "ftp"},
      // No resolver has a record for this reserved name.
      {"http://nothing.invalid/api", HttpFailure::Kind::unresolved, "nothing.invalid"},
      {"http://[::1/api", HttpFailure::Kind::badUrl, "IPv6"},
      {"http://127.0.0.1:99999/api", HttpFailure::Kind::badUrl, "Port number"},
      {"http://127.0.0.1/a b", HttpFailure::Kind::badUrl, ""},
      // Guessing "http://" would send the token unencrypted.
      {"gitea.example.com/api", HttpFailure::Kind::badUrl, ""},
      {"", HttpFailure::Kind::badUrl, ""},
      {"ftp://127.0.0.1/api", HttpFailure::Kind::badUrl, "ftp"},
  };
  const auto client = open();
  ASSERT_TRUE(client);
  for (const Case& c : cases) {
    const auto response = client->send(get(c.url));
    ASSERT_FALSE(response) << c.url;
    EXPECT_EQ(response.error().kind, c.kind) << c.url << ": " << response.error().cause;
    EXPECT_TRUE(contains(response.error().cause, c.causePart))
        << c.url << ": " << response.error().cause;
    EXPECT_FALSE(response.error().cause.empty()) << c.url;
    EXPECT_EQ(response.error().cause.find('\n'), std::string::npos) << c.url;
    EXPECT_FALSE(contains(response.error().cause, "0123456789abcdef")) << c.url;
  }
  ::close(closed);
}

// libcurl quotes the proxy's address in some messages, password and all.
TEST_F(HttpClientTest, APasswordInTheProxyAddressIsMaskedInCauses) {
  ::setenv("https_proxy", "bogus://vesk:pr0xy-secret@127.0.0.1:1", 1);
  const auto client = open();
  ASSERT_TRUE(client);
  const auto response = client->send(get("https://gitea.example.com/api/v1/version"));
  ::unsetenv("https_proxy");
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, HttpFailure::Kind::transport);
  EXPECT_TRUE(contains(response.error().cause, "bogus://vesk:***@127.0.0.1:1"))
      << response.error().cause;
}

TEST(HttpLoadTest, AMissingOrForeignLibraryIsReportedNotFatal) {
  struct Case {
    const char* soname;
    std::string causePart;
  };
  const std::vector<Case> cases{
      {"libvesk-missing.so.0", "cannot open shared object file"},
      {"libc.so.6", "curl_"},  // loads, but has none of libcurl's functions
  };
  for (const Case& c : cases) {
    const auto client = openCurlClient(c.soname);
    ASSERT_FALSE(client) << c.soname;
    EXPECT_EQ(client.error().kind, HttpFailure::Kind::unavailable) << c.soname;
    EXPECT_TRUE(client.error().cause.starts_with("cannot load " + std::string(c.soname) + ": "))
        << client.error().cause;
    EXPECT_TRUE(contains(client.error().cause, c.causePart)) << client.error().cause;
  }
}

}  // namespace
}  // namespace vesk::platform
