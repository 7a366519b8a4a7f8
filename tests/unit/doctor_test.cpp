#include "cmd/doctor.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"

namespace vesk::cmd {
namespace {

using Compose = ServerReport::Compose;

// What the server answers when every probe finds something, around the
// port survey's own part.
constexpr std::string_view kFullAnswer =
    "Welcome to the server\n"
    "vesk:doctor\n"
    "vesk:git git version 2.39.5\n"
    "vesk:compose v2\n"
    "vesk:folder projects ready\n"
    "vesk:folder homelab readonly\n"
    "vesk:folder caddy blocked\n"
    "vesk:caddydir /home/al/caddy/conf.d\n"
    "vesk:caddyfile /etc/caddy/Caddyfile\n"
    "|# import nothing here\n"
    "|\timport \"/home/al/caddy/conf.d/*.caddy\"\n"
    "vesk:caddyfile /home/al/caddy/Caddyfile\n"
    "|import sites/*  # more\n"
    "vesk:servicesdir /home/al/homelab/services\n"
    "vesk:ps\n"
    "vesk:running /home/al/homelab/services/web\n"
    "vesk:count 2\n"
    "vesk:service web\n"
    "|services:\n|  web:\n|    ports:\n|      - \"8200:80\"\n"
    "vesk:listening\n"
    "LISTEN 0 4096 0.0.0.0:8200 0.0.0.0:*\n";

TEST(ServerReport, ReadsEveryProbe) {
  const auto report = parseServerReport(kFullAnswer);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(report->git, "git version 2.39.5");
  EXPECT_EQ(report->compose, Compose::v2);
  EXPECT_EQ(report->projects, FolderState::ready);
  EXPECT_EQ(report->homelab, FolderState::readOnly);
  EXPECT_EQ(report->caddy, FolderState::blocked);
  EXPECT_EQ(report->caddyDir, "/home/al/caddy/conf.d");
  ASSERT_EQ(report->caddyfiles.size(), 2u);
  EXPECT_EQ(report->caddyfiles[0].path, "/etc/caddy/Caddyfile");
  EXPECT_EQ(report->caddyfiles[0].imports,
            std::vector<std::string>{"/home/al/caddy/conf.d/*.caddy"});
  EXPECT_EQ(report->caddyfiles[1].imports, std::vector<std::string>{"sites/*"});
  EXPECT_EQ(report->servicesDir, "/home/al/homelab/services");
  ASSERT_TRUE(report->running);
  EXPECT_EQ(*report->running, std::vector<std::string>{"/home/al/homelab/services/web"});
  EXPECT_EQ(report->ports.serviceCount, 2);
  ASSERT_EQ(report->ports.published.size(), 1u);
  EXPECT_EQ(report->ports.published[0].port, 8200);
  EXPECT_EQ(report->ports.listening, std::vector<int64_t>{8200});
}

TEST(ServerReport, WhatIsMissingAndWhatCannotBeRead) {
  struct Case {
    std::string_view label;
    std::string_view answer;
    std::string_view error;  // empty: read
    std::string_view git = "";
    Compose compose = Compose::none;
    FolderState projects = FolderState::unknown;
    bool runningKnown = false;
    size_t caddyfiles = 0;
  };
  const Case cases[] = {
      {"nothing found", "vesk:doctor\nvesk:servicesdir /s\nvesk:count 0\nvesk:listening\n", ""},
      {"compose v1, no docker engine",
       "vesk:doctor\nvesk:compose v1\nvesk:folder projects notfolder\nvesk:count 0\n", "", "",
       Compose::v1, FolderState::notFolder},
      {"an empty list of running containers is known",
       "vesk:doctor\nvesk:ps\nvesk:count 0\n", "", "", Compose::none, FolderState::unknown, true},
      // Only the last start counts: a banner that repeats the markers
      // comes before it.
      {"banner with markers",
       "vesk:doctor\nvesk:git fake\nvesk:doctor\nvesk:folder projects ready\nvesk:count 0\n", "", "",
       Compose::none, FolderState::ready},
      // A Caddyfile's line never passes for a marker, and no marker's
      // line counts after the survey has begun.
      {"file lines are data",
       "vesk:doctor\nvesk:caddyfile /c\n|vesk:git 1\nvesk:count 0\nvesk:git 2\n", "", "",
       Compose::none, FolderState::unknown, false, 1},
      {"control characters of the server shown escaped",
       "vesk:doctor\nvesk:git git\x1b[2J\nvesk:count 0\n", "", "git\\x1b[2J"},
      {"no start", "Permission denied\n", "no answer to the checks: \"Permission denied\""},
      {"no survey", "vesk:doctor\nvesk:git git version 2\n",
       "no count in the answer: \"vesk:git git version 2\""},
  };
  for (const Case& c : cases) {
    const auto report = parseServerReport(c.answer);
    if (!c.error.empty()) {
      ASSERT_FALSE(report) << c.label;
      EXPECT_EQ(report.error().message(), c.error) << c.label;
      continue;
    }
    ASSERT_TRUE(report) << c.label << ": " << report.error().message();
    EXPECT_EQ(report->git, c.git) << c.label;
    EXPECT_EQ(report->compose, c.compose) << c.label;
    EXPECT_EQ(report->projects, c.projects) << c.label;
    EXPECT_EQ(report->running.has_value(), c.runningKnown) << c.label;
    EXPECT_EQ(report->caddyfiles.size(), c.caddyfiles) << c.label;
  }
}

TEST(ImportCovers, TheFolderWithAPatternEverySnippetMatches) {
  struct Case {
    std::string_view argument;
    bool covers;
  };
  const std::string_view caddyfile = "/etc/caddy/Caddyfile";
  const std::string_view dir = "/home/al/caddy/conf.d";
  const Case cases[] = {
      {"/home/al/caddy/conf.d/*", true},
      {"/home/al/caddy/conf.d/*.caddy", true},
      {"/home/al/caddy/conf.d//*.caddy", true},
      {"/home/al/caddy/conf.d/*caddy", true},
      {"/home/al/caddy/conf.d/../conf.d/*", true},
      {"/home/al/caddy/conf.d/*.conf", false},
      {"/home/al/caddy/conf.d/a*", false},
      {"/home/al/caddy/conf.d/*.ca?dy", false},
      {"/home/al/caddy/conf.d/demo.caddy", false},
      {"/home/al/caddy/conf.d", false},
      {"/home/al/caddy/*", false},
      {"/home/al/caddy/conf.d/sub/*", false},
      {"conf.d/*", false},  // relative to /etc/caddy
  };
  for (const Case& c : cases)
    EXPECT_EQ(importCovers(c.argument, caddyfile, dir), c.covers) << c.argument;
  // Relative to the Caddyfile's own folder.
  EXPECT_TRUE(importCovers("conf.d/*.caddy", "/home/al/caddy/Caddyfile", dir));
  EXPECT_TRUE(importCovers("/home/al/caddy/conf.d/*", caddyfile, "/home/al/caddy/conf.d/"));
}

TEST(CaddyfilePlaces, TheSystemOneAndTheOneBesideTheFolder) {
  EXPECT_EQ(caddyfilePlaces("~/caddy/conf.d"),
            (std::vector<std::string>{"/etc/caddy/Caddyfile", "~/caddy/Caddyfile"}));
  EXPECT_EQ(caddyfilePlaces("/etc/caddy/sites"),
            std::vector<std::string>{"/etc/caddy/Caddyfile"});
}

TEST(PortProblems, CollisionsAndPortsHeldForServicesThatAreDown) {
  struct Case {
    std::string_view label;
    std::vector<PortSurvey::Published> published;
    std::vector<int64_t> listening;
    std::optional<std::vector<std::string>> running;
    std::vector<std::string> reasons;
  };
  const std::vector<std::string> webRuns{"/srv/services/web/"};
  const Case cases[] = {
      {"each port once, the running service's own listener",
       {{"web", 8200}, {"api", 8201}}, {8200}, webRuns, {}},
      {"two services, one port",
       {{"web", 8200}, {"api", 8200}, {"db", 8200}, {"x", 8300}}, {}, webRuns,
       {"port 8200 is published by \"web\", \"api\" and \"db\""}},
      {"one service naming its port twice", {{"web", 8200}, {"web", 8200}}, {}, webRuns, {}},
      {"a service that is down finds its port held",
       {{"api", 8201}, {"web", 8200}}, {8200, 8201}, webRuns,
       {"port 8201 of service \"api\", which is not running, is held by another program"}},
      {"running services unknown: no listener is held against one",
       {{"api", 8201}}, {8201}, std::nullopt, {}},
      {"in the order of the ports",
       {{"b", 9000}, {"c", 9000}, {"a", 8000}}, {8000}, std::vector<std::string>{},
       {"port 8000 of service \"a\", which is not running, is held by another program",
        "port 9000 is published by \"b\" and \"c\""}},
  };
  for (const Case& c : cases) {
    ServerReport report{.servicesDir = "/srv/services", .running = c.running,
                        .ports = {.published = c.published, .listening = c.listening}};
    std::vector<std::string> reasons;
    for (const PortProblem& problem : portProblems(report)) {
      reasons.push_back(problem.reason);
      EXPECT_FALSE(problem.hint.empty()) << c.label;
    }
    EXPECT_EQ(reasons, c.reasons) << c.label;
  }
}

TEST(PlainHttpRemoteHost, OnlyPlainHttpToAnotherMachine) {
  struct Case {
    std::string_view url;
    std::optional<std::string> host;
  };
  const Case cases[] = {
      {"https://git.example.com", std::nullopt},
      {"HTTPS://10.0.0.5:3000", std::nullopt},
      {"http://localhost:3000", std::nullopt},
      {"http://LOCALHOST", std::nullopt},
      {"http://git.localhost/gitea", std::nullopt},
      {"http://127.0.0.1:3000", std::nullopt},
      {"http://127.1.2.3", std::nullopt},
      {"http://[::1]:3000/", std::nullopt},
      {"http://alice:pw@127.0.0.1:3000", std::nullopt},
      {"http://10.0.0.5:3000", "10.0.0.5"},
      {"Http://git.example.com/", "git.example.com"},
      {"http://[fd00::2]:3000", "fd00::2"},
      {"http://127.0.0.1.example.com", "127.0.0.1.example.com"},
      {"http://localhost.example.com", "localhost.example.com"},
      {"http://127.0.0.1@evil.example.com", "evil.example.com"},
  };
  for (const Case& c : cases) EXPECT_EQ(plainHttpRemoteHost(c.url), c.host) << c.url;
}

// The command text through a real POSIX shell, on folders made for it: the
// answer it gives is the one the reader expects, and it writes nothing.
TEST(ServerCheckCommand, RunsInAPosixShellAndIsReadBack) {
  namespace fs = std::filesystem;
  const fs::path home = fs::path(::testing::TempDir()) / "doctor-home";
  fs::remove_all(home);
  fs::create_directories(home / "projects");
  fs::create_directories(home / "my caddy" / "conf.d");
  {
    std::ofstream(home / "my caddy" / "Caddyfile") << "{\n}\nimport \"" +
                                                           (home / "my caddy/conf.d").string() +
                                                           "/*.caddy\"\n";
    fs::create_directories(home / "homelab" / "services" / "web");
    std::ofstream(home / "homelab" / "services" / "web" / "docker-compose.yml")
        << "services:\n  web:\n    ports:\n      - \"18999:80\"\n";
  }
  const auto before = [&] {
    std::vector<std::string> all;
    for (const auto& entry : fs::recursive_directory_iterator(home))
      all.push_back(entry.path().string());
    return all;
  };
  const std::vector<std::string> files = before();

  const std::string command = serverCheckCommand(
      {.projectsDir = "~/projects", .homelabDir = "~/homelab", .caddyDir = "~/my caddy/conf.d"});
  const std::vector<std::string> args{"-c", "HOME=" + home.string() + "; " + command};
  const auto ran = platform::run(
      {.program = "sh", .args = args, .out = platform::Sink::Capture, .errToOut = true});
  ASSERT_TRUE(ran) << ran.error().message();
  ASSERT_TRUE(ran->succeeded()) << ran->out;
  const auto report = parseServerReport(ran->out);
  ASSERT_TRUE(report) << report.error().message() << "\n" << ran->out;

  EXPECT_EQ(report->projects, FolderState::ready);
  EXPECT_EQ(report->homelab, FolderState::ready);
  EXPECT_EQ(report->caddy, FolderState::ready);
  EXPECT_EQ(report->caddyDir, (home / "my caddy/conf.d").string());
  EXPECT_EQ(report->servicesDir, (home / "homelab/services").string());
  ASSERT_FALSE(report->caddyfiles.empty()) << ran->out;
  const ServerReport::Caddyfile& beside = report->caddyfiles.back();
  EXPECT_EQ(beside.path, (home / "my caddy/Caddyfile").string());
  ASSERT_EQ(beside.imports.size(), 1u);
  EXPECT_TRUE(importCovers(beside.imports[0], beside.path, report->caddyDir));
  EXPECT_EQ(report->ports.serviceCount, 1);
  ASSERT_EQ(report->ports.published.size(), 1u);
  EXPECT_EQ(report->ports.published[0].port, 18999);
  EXPECT_EQ(before(), files);
  fs::remove_all(home);
}

}  // namespace
}  // namespace vesk::cmd
