#include "cmd/service.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "cmd/templates.hpp"
#include "platform/process.hpp"

namespace vesk::cmd {
namespace {

TEST(PublishedPorts, ShortAndLongEntries) {
  struct Case {
    std::string_view label;
    std::string_view file;
    std::vector<int64_t> ports;
  };
  const Case cases[] = {
      {"quoted", "services:\n  web:\n    ports:\n      - \"3001:3000\"\n", {3001}},
      {"plain, with address and protocol",
       "services:\n  a:\n    ports:\n      - 8080:80\n      - 127.0.0.1:8081:80/tcp\n"
       "      - '[::1]:8082:80'\n",
       {8080, 8081, 8082}},
      {"long syntax",
       "services:\n  a:\n    ports:\n      - target: 80\n        published: \"9000\"\n", {9000}},
      {"container port only, range, variable",
       "services:\n  a:\n    ports:\n      - \"80\"\n      - 5000-5005:5000\n"
       "      - ${PORT}:80\n",
       {}},
      {"other keys' colons are not ports",
       "services:\n  a:\n    image: x:1\n    environment:\n      - A=1:2\n"
       "    ports:\n      - 7000:70\n    volumes:\n      - ./data:/data\n",
       {7000}},
      {"comment after the key", "services:\n  a:\n    ports: # web\n      - 7100:80\n", {7100}},
  };
  for (const Case& c : cases) EXPECT_EQ(publishedPorts(c.file), c.ports) << c.label;
}

TEST(PublishedPorts, ReadsWhatNewprojectWrites) {
  for (std::string_view type : {"node", "python", "go", "static"})
    EXPECT_EQ(publishedPorts(dockerComposeTemplate("demo", type, 3007, "~/projects")),
              std::vector<int64_t>{3007})
        << type;
}

// What comes back for the survey: a banner first, a service folder without
// a compose file (counted, publishing nothing), compose lines that would
// pass for markers without their "|", and both listener formats.
TEST(PortSurvey, ReadsCountComposeFilesAndListeners) {
  const std::string_view answer =
      "Authorised use only.\n"
      "vesk:count 3\n"
      "vesk:service shop\n"
      "|services:\n|  web:\n|    ports:\n|      - \"8200:3000\"\n"
      "|# vesk:listening\n|      - 127.0.0.1:8210:80\n"
      "\n"
      "vesk:service notes\n"
      "|services:\n|  app:\n|    image: notes\n"
      "\n"
      "vesk:listening\n"
      "LISTEN 0      4096         0.0.0.0:8201       0.0.0.0:*\r\n"
      "LISTEN 0      128             [::]:22            [::]:*\n"
      "LISTEN 0      4096   127.0.0.53%lo:53         0.0.0.0:*\n"
      "  sl  local_address rem_address   st tx_queue rx_queue\n"
      "   0: 0100007F:2009 00000000:0000 0A 00000000:00000000 00:00000000\n"
      "   1: 0100007F:200A 0100007F:B50E 01 00000000:00000000 00:00000000\n"
      "   0: 00000000000000000000000000000000:200B 00000000000000000000000000000000:0000 0A\n";
  const auto survey = parsePortSurvey(answer);
  ASSERT_TRUE(survey) << survey.error().message();
  EXPECT_EQ(survey->serviceCount, 3);
  std::vector<std::pair<std::string, int64_t>> published;
  for (const auto& p : survey->published) published.emplace_back(p.service, p.port);
  EXPECT_EQ(published, (std::vector<std::pair<std::string, int64_t>>{{"shop", 8200},
                                                                      {"shop", 8210}}));
  // 0x200A is an established connection, not a listener.
  EXPECT_EQ(survey->listening, (std::vector<int64_t>{8201, 22, 53, 0x2009, 0x200B}));
}

TEST(PortSurvey, CountMustBeAWholeNumber) {
  struct Case {
    std::string_view output;
    int64_t count;  // -1: fails
    std::string_view error = {};
  };
  const Case cases[] = {
      {"vesk:count 0\nvesk:listening\n", 0},
      {"vesk:count       7\n", 7},  // BSD wc pads
      {"vesk:count +2\n", 2},
      {"banner\r\nvesk:count 5\r\n", 5},
      // A banner that repeats the marker: the last count line opens the answer.
      {"vesk:count 9 lives\nvesk:count 4\n", 4},
      {"", -1, R"(no count in the answer: "")"},
      {"Permission denied\n\n", -1, R"(no count in the answer: "Permission denied")"},
      {"vesk:count wc: counting is off today\n", -1,
       R"(no count in the answer: "wc: counting is off today")"},
      {"vesk:count -1\n", -1, R"(no count in the answer: "-1")"},
      {"vesk:count 99999999999999999999\n", -1,
       R"(no count in the answer: "99999999999999999999")"},
      {"vesk:count \x1b[2J7\n", -1, R"(no count in the answer: "\x1b[2J7")"},
  };
  for (const Case& c : cases) {
    const auto survey = parsePortSurvey(c.output);
    if (c.count >= 0) {
      ASSERT_TRUE(survey) << c.output << ": " << survey.error().message();
      EXPECT_EQ(survey->serviceCount, c.count) << c.output;
    } else {
      ASSERT_FALSE(survey) << c.output;
      EXPECT_EQ(survey.error().message(), c.error) << c.output;
    }
  }
}

TEST(ChoosePort, RuleFirstThenTheNextFreeAbove) {
  struct Case {
    std::string_view label;
    int64_t base;
    PortSurvey survey;
    int64_t port;  // -1: fails
    std::string_view takenByOrError = {};
  };
  const Case cases[] = {
      {"rule's port free", 8200, {.serviceCount = 2, .published = {{"a", 8200}, {"b", 8201}}},
       8202},
      {"ports below the rule do not matter", 8200,
       {.serviceCount = 1, .published = {{"old", 8300}}, .listening = {8200}}, 8201},
      // The first of three removed: base + 2 is the third's.
      {"published by another service", 8200,
       {.serviceCount = 2, .published = {{"second", 8201}, {"third", 8202}}}, 8203, "third"},
      {"listener only", 8200, {.serviceCount = 0, .listening = {8200, 8201}}, 8202, ""},
      {"both, skipping a run", 8200,
       {.serviceCount = 1, .published = {{"x", 8201}, {"y", 8203}}, .listening = {8202}}, 8204,
       "x"},
      {"last port", 65535, {.serviceCount = 0}, 65535},
      {"every port to the end taken", 65534,
       {.serviceCount = 0, .published = {{"x", 65534}}, .listening = {65535}}, -1,
       "no port left for the service: every port from 65534 to 65535 is taken on server"},
      {"count past the end", 65535, {.serviceCount = 1}, -1,
       "no port left for the service: \"port_range_start\" 65535 plus 1 services on server "
       "is more than 65535"},
  };
  for (const Case& c : cases) {
    const auto choice = choosePort(c.base, c.survey);
    if (c.port < 0) {
      ASSERT_FALSE(choice) << c.label;
      EXPECT_EQ(choice.error().message(), c.takenByOrError) << c.label;
      continue;
    }
    ASSERT_TRUE(choice) << c.label << ": " << choice.error().message();
    EXPECT_EQ(choice->port, c.port) << c.label;
    EXPECT_EQ(choice->rulePort, c.base + c.survey.serviceCount) << c.label;
    EXPECT_EQ(choice->takenBy, c.takenByOrError) << c.label;
  }
}

// Answers every connection on a loopback port with a 404 and closes it:
// an answer, though not a successful one.
class NotFoundServer {
public:
  NotFoundServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::listen(listener_, 16) != 0) {
      ADD_FAILURE() << "cannot start the test server";
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~NotFoundServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
  }
  NotFoundServer(const NotFoundServer&) = delete;
  NotFoundServer& operator=(const NotFoundServer&) = delete;
  int port() const { return port_; }

private:
  void serve() {
    while (!stop_) {
      pollfd ready{.fd = listener_, .events = POLLIN, .revents = 0};
      if (::poll(&ready, 1, 50) <= 0) continue;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      // The whole request is read: closing with some of it unread would
      // reset the connection and take the answer with it.
      std::string request;
      char chunk[1024];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = ::read(client, chunk, sizeof chunk);
        if (got <= 0) break;
        request.append(chunk, static_cast<size_t>(got));
      }
      const std::string_view answer = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n";
      (void)!::write(client, answer.data(), answer.size());
      ::close(client);
    }
  }
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

// The wait runs in sh with a PATH holding only the tools a case allows, so
// each way of asking is tried alone.
TEST(WaitForHttp, EachWayOfAskingTakesAnyAnswerAndGivesUpAtTheDeadline) {
  const std::filesystem::path bin =
      std::filesystem::path(::testing::TempDir()) / ("vesk-wait-" + std::to_string(::getpid()));
  NotFoundServer server;
  int closedPort = 0;
  {
    // Bound and not listening: connections to it are refused.
    NotFoundServer gone;
    closedPort = gone.port();
  }
  struct Case {
    std::string_view tool;  // besides the shell's own helpers; empty: none
    bool listening;
    int status;
  };
  const Case cases[] = {
      {"curl", true, 0},  {"curl", false, 1}, {"wget", true, 0}, {"wget", false, 1},
      {"bash", true, 0},  {"bash", false, 1}, {"", true, 3},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(bin);
    std::filesystem::create_directories(bin);
    for (std::string_view tool : {"date", "sleep", "cat"})
      std::filesystem::create_symlink("/usr/bin/" + std::string(tool), bin / tool);
    if (!c.tool.empty())
      std::filesystem::create_symlink("/usr/bin/" + std::string(c.tool), bin / c.tool);
    const std::string label = std::string(c.tool) + (c.listening ? " listening" : " refused");
    const std::string script = "PATH=" + bin.string() + "; " +
                               waitForHttpCommand(c.listening ? server.port() : closedPort, 1);
    const std::vector<std::string> args{"-c", script};
    const auto started = std::chrono::steady_clock::now();
    auto finished = platform::run({.program = "/bin/sh",
                                   .args = args,
                                   .out = platform::Sink::Capture,
                                   .errToOut = true});
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(finished) << label;
    EXPECT_EQ(finished->exitCode, c.status) << label << ": " << finished->out;
    if (c.status == 3) {
      EXPECT_EQ(finished->out, std::string(kNoHttpProbe) + "\n");
    }
    EXPECT_LT(took, std::chrono::seconds(10)) << label;
  }
  std::filesystem::remove_all(bin);
}

}  // namespace
}  // namespace vesk::cmd
