#include "cmd/config.hpp"

#include <gtest/gtest.h>

#include "file_helpers.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/line_reader.hpp"

namespace vesk::cmd {
namespace {

namespace fs = std::filesystem;

// A fresh, empty home folder for each test, so that configPath() points
// into it; the caller's HOME is restored afterwards.
class ConfigHome : public ::testing::Test {
protected:
  void SetUp() override {
    if (const char* old = std::getenv("HOME")) oldHome_ = old;
    std::string pattern = (fs::temp_directory_path() / "vesk-config-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    home_ = pattern;
    ::setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    if (oldHome_)
      ::setenv("HOME", oldHome_->c_str(), 1);
    else
      ::unsetenv("HOME");
    fs::remove_all(home_);
  }

  fs::path file() const { return home_ / ".vesk.json"; }

  static void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string read(const fs::path& path) { return test::readFile(path); }
  static unsigned mode(const fs::path& path) { return test::fileMode(path); }
  // Everything in the home folder: a failed or finished save leaves no
  // temporary file behind.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(home_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Runs `vesk config` with `input` as what the user types.
  Result<void> runConfigWith(const std::string& input) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    EXPECT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(fds[1]);
    platform::LineReader in(fds[0]);
    out_.clear();
    auto result = runConfig(console_, in);
    ::close(fds[0]);
    return result;
  }

  fs::path home_;
  platform::StringOutput out_;
  platform::StringOutput err_;
  platform::Console console_{out_, err_};

private:
  std::optional<std::string> oldHome_;
};

const Config kFull{
    .URL = "https://git.example.com",
    .Token = "0123456789abcdef",
    .Username = "alice",
    .SSHHost = "lab.lan",
    .SSHUser = "bob",
    .ProjectsDir = "/srv/projects",
    .HomelabDir = "/srv/homelab",
    .ProxyHost = "10.0.0.2",
    .CaddyConfDir = "/etc/caddy/sites",
    .CaddyReloadCmd = "systemctl reload caddy",
    .Domain = "example.org",
    .PortStart = 9000,
};

// ---- The file ----

using ConfigFileTest = ConfigHome;

TEST_F(ConfigFileTest, WritesEveryKeyInOrderWithoutFinalNewline) {
  ASSERT_TRUE(saveConfig(kFull));
  EXPECT_EQ(read(file()),
            "{\n"
            "  \"url\": \"https://git.example.com\",\n"
            "  \"token\": \"0123456789abcdef\",\n"
            "  \"username\": \"alice\",\n"
            "  \"ssh_host\": \"lab.lan\",\n"
            "  \"ssh_user\": \"bob\",\n"
            "  \"projects_dir\": \"/srv/projects\",\n"
            "  \"homelab_dir\": \"/srv/homelab\",\n"
            "  \"proxy_host\": \"10.0.0.2\",\n"
            "  \"caddy_conf_dir\": \"/etc/caddy/sites\",\n"
            "  \"caddy_reload_cmd\": \"systemctl reload caddy\",\n"
            "  \"domain\": \"example.org\",\n"
            "  \"port_range_start\": 9000\n"
            "}");
  EXPECT_EQ(mode(file()), 0600u);
  auto loaded = loadConfig();
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(*loaded, kFull);
}

TEST_F(ConfigFileTest, EscapesTextAndReadsItBack) {
  struct Case {
    std::string value, json, readBack;
  };
  const Case cases[] = {
      {"a&b<c>d", R"("a\u0026b\u003cc\u003ed")", "a&b<c>d"},
      {"say \"hi\" C:\\x", R"("say \"hi\" C:\\x")", "say \"hi\" C:\\x"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {std::string("\x00\x01\x1f\x7f", 4), R"("\u0000\u0001\u001f)" "\x7f\"",
       std::string("\x00\x01\x1f\x7f", 4)},
      {"caf\u00e9 \u6f22 \U0001F600", "\"caf\u00e9 \u6f22 \U0001F600\"",
       "caf\u00e9 \u6f22 \U0001F600"},
      {"a\u2028b\u2029c", R"("a\u2028b\u2029c")", "a\u2028b\u2029c"},
      // A byte that is not UTF-8 would make the whole file unreadable.
      {"x\xffy\xe2\x82", R"("x\ufffdy\ufffd\ufffd")", "x\uFFFDy\uFFFD\uFFFD"},
  };
  for (const Case& c : cases) {
    Config cfg = kFull;
    cfg.Domain = c.value;
    ASSERT_TRUE(saveConfig(cfg));
    std::string text = read(file());
    EXPECT_NE(text.find("\n  \"domain\": " + c.json + ",\n"), std::string::npos) << text;
    auto loaded = loadConfig();
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_EQ(loaded->Domain, c.readBack) << c.json;
  }
}

TEST_F(ConfigFileTest, PortStartKeepsTheWholeInt64Range) {
  for (int64_t port : {int64_t{0}, int64_t{-5}, INT64_MAX, INT64_MIN}) {
    Config cfg = kFull;
    cfg.PortStart = port;
    ASSERT_TRUE(saveConfig(cfg));
    auto loaded = loadConfig();
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_EQ(loaded->PortStart, port);
  }
}

TEST_F(ConfigFileTest, PathIsInTheHomeFolder) {
  struct passwd* pw = ::getpwuid(::getuid());
  ASSERT_NE(pw, nullptr);
  const std::pair<std::string, std::string> cases[] = {
      {"/home/alice", "/home/alice/.vesk.json"},
      {"/home/alice/", "/home/alice/.vesk.json"},
      {"/", "/.vesk.json"},
      // No HOME: the account's home folder.
      {"", std::string(pw->pw_dir) + "/.vesk.json"},
  };
  for (const auto& [home, want] : cases) {
    ::setenv("HOME", home.c_str(), 1);
    EXPECT_EQ(configPath(), want) << home;
  }
}

TEST_F(ConfigFileTest, PathIsTheBareNameWhenNoHomeFolderIsKnown) {
  // Only root can take on a user id that has no account and come back.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  uid_t nobody = 54321;
  while (::getpwuid(nobody)) ++nobody;
  ::setenv("HOME", "", 1);
  ASSERT_EQ(::setresuid(nobody, static_cast<uid_t>(-1), static_cast<uid_t>(-1)), 0);
  std::string path = configPath();
  ASSERT_EQ(::setresuid(0, static_cast<uid_t>(-1), static_cast<uid_t>(-1)), 0);
  EXPECT_EQ(path, ".vesk.json");
}

// ---- Loading ----

using ConfigLoadTest = ConfigHome;

constexpr const char* kIncomplete =
    "incomplete config \u2014 run 'vesk config' to fill in missing fields";

TEST_F(ConfigLoadTest, ReadsWhatItCan) {
  struct Case {
    const char* text;
    Config want;
  };
  const Case cases[] = {
      {R"({"URL": "u", "Token": "t", "UserName": "n", "SSH_HOST": "h"})",
       {.URL = "u", .Token = "t", .Username = "n", .SSHHost = "h"}},
      // Unknown keys, whatever they hold, are skipped.
      {R"({"url": "u", "token": "t", "username": "n",
          "extra": {"url": 5, "list": [1, {"port_range_start": "x"}]}, "x": null})",
       {.URL = "u", .Token = "t", .Username = "n"}},
      // null leaves a field empty.
      {R"({"url": "u", "token": "t", "username": "n", "domain": null,
          "port_range_start": null})",
       {.URL = "u", .Token = "t", .Username = "n"}},
      // Of two spellings of one key the later wins, as for a repeated key.
      {R"({"url": "a", "URL": "b", "token": "t", "token": "t2", "username": "n"})",
       {.URL = "b", .Token = "t2", .Username = "n"}},
      {R"({"url": "u", "token": "t", "username": "n", "port_range_start": -0})",
       {.URL = "u", .Token = "t", .Username = "n", .PortStart = 0}},
      {R"({"url": "a\u0026b", "token": "t", "username": "n"})",
       {.URL = "a&b", .Token = "t", .Username = "n"}},
  };
  for (const Case& c : cases) {
    write(file(), c.text);
    auto loaded = loadConfig();
    ASSERT_TRUE(loaded) << c.text << "\n" << loaded.error().message();
    EXPECT_EQ(*loaded, c.want) << c.text;
  }
}

TEST_F(ConfigLoadTest, RejectsWhatIsNotACompleteSettingsObject) {
  struct Case {
    const char *text, *message;
  };
  const Case cases[] = {
      {"{}", kIncomplete},
      {"null", kIncomplete},
      {R"({"url": "u", "token": "", "username": "n"})", kIncomplete},
      {R"({"url": "u", "token": "t", "username": null})", kIncomplete},
      {R"({"port_range_start": "8200"})",
       R"(invalid config: "port_range_start" must be a whole number, not a string)"},
      {R"({"port_range_start": 8200.0})",
       R"(invalid config: "port_range_start" must be a whole number, without a fraction )"
       "or exponent"},
      {R"({"port_range_start": 82e2})",
       R"(invalid config: "port_range_start" must be a whole number, without a fraction )"
       "or exponent"},
      {R"({"port_range_start": 9223372036854775808})",
       R"(invalid config: "port_range_start" does not fit in a 64-bit integer)"},
      {R"({"port_range_start": -9223372036854775809})",
       R"(invalid config: "port_range_start" does not fit in a 64-bit integer)"},
      {R"({"Token": 1234})", R"(invalid config: "token" must be a string, not a number)"},
      {R"({"url": true})", R"(invalid config: "url" must be a string, not a boolean)"},
      {R"({"url": ["a"]})", R"(invalid config: "url" must be a string, not an array)"},
      {R"([{"url": "u"}])", "invalid config: the file must hold a JSON object, not an array"},
      {"", "invalid config: line 1, column 1: unexpected end of input; "
           "expected '[', '{', or a literal"},
      {"{\n  \"url\": \"u\"\n  \"token\": \"t\"\n}",
       "invalid config: line 3, column 9: unexpected string literal; expected '}'"},
      {R"({"url": "u",})",
       "invalid config: line 1, column 13: unexpected '}'; expected string literal"},
      {R"({"url": "u"} {})", "invalid config: line 1, column 14: unexpected '{'; "
                              "expected end of input"},
      // A broken file is reported as such even when a type is wrong too.
      {R"({"url": 5,)", "invalid config: line 1, column 11: unexpected end of input; "
                        "expected string literal"},
      // The reader's own message quotes what it read last: here the token.
      {R"({"token": "s3cr3t)", "invalid config: line 1, column 18: invalid string: "
                               "missing closing quote"},
      {R"({"s3cr3t)", "invalid config: line 1, column 9: invalid string: missing closing quote; "
                      "expected string literal"},
      {"{\"token\": \"s3cr3t\x01\"}",
       "invalid config: line 1, column 18: invalid string: control character U+0001 (SOH) "
       "must be escaped to \\u0001"},
  };
  for (const Case& c : cases) {
    write(file(), c.text);
    auto loaded = loadConfig();
    ASSERT_FALSE(loaded) << c.text;
    EXPECT_EQ(loaded.error().message(), c.message) << c.text;
  }
}

TEST_F(ConfigLoadTest, UnreadableFileMeansNoConfig) {
  const std::string noConfig = "no config found \u2014 run 'vesk config' first";
  EXPECT_EQ(loadConfig().error().message(), noConfig);
  fs::create_directory(file());
  EXPECT_EQ(loadConfig().error().message(), noConfig);
}

// ---- Saving ----

using ConfigSaveTest = ConfigHome;

TEST_F(ConfigSaveTest, MakesAnOpenFilePrivate) {
  write(file(), "{}");
  fs::permissions(file(), fs::perms(0644));
  ASSERT_TRUE(saveConfig(kFull));
  EXPECT_EQ(mode(file()), 0600u);
  EXPECT_EQ(entries(), std::vector<std::string>{".vesk.json"});
}

TEST_F(ConfigSaveTest, ReplacesTheFileALinkPointsToAndKeepsTheLink) {
  // ~/.vesk.json -> dotfiles/link.json -> vesk.json, both links relative.
  fs::create_directory(home_ / "dotfiles");
  fs::create_symlink("dotfiles/link.json", file());
  fs::create_symlink("vesk.json", home_ / "dotfiles" / "link.json");
  write(home_ / "dotfiles" / "vesk.json", "{}");

  ASSERT_TRUE(saveConfig(kFull));
  EXPECT_TRUE(fs::is_symlink(file()));
  EXPECT_TRUE(fs::is_symlink(home_ / "dotfiles" / "link.json"));
  EXPECT_EQ(mode(home_ / "dotfiles" / "vesk.json"), 0600u);
  EXPECT_EQ(loadConfig().value(), kFull);
  EXPECT_EQ(entries(), (std::vector<std::string>{".vesk.json", "dotfiles"}));

  // A link to a file not there yet (a fresh dotfiles checkout) creates it.
  fs::remove(home_ / "dotfiles" / "vesk.json");
  ASSERT_TRUE(saveConfig(kFull));
  EXPECT_EQ(loadConfig().value(), kFull);
}

TEST_F(ConfigSaveTest, FailureLeavesWhatWasThere) {
  fs::create_directory(file());
  write(file() / "keep", "x");
  auto saved = saveConfig(kFull);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), "writing " + file().string() + ": Is a directory");
  EXPECT_EQ(read(file() / "keep"), "x");
  EXPECT_EQ(entries(), std::vector<std::string>{".vesk.json"});

  fs::remove_all(file());
  fs::create_symlink(file(), file());
  EXPECT_EQ(saveConfig(kFull).error().message(),
            "writing " + file().string() + ": Too many levels of symbolic links");
}

// ---- The command ----

using ConfigCommandTest = ConfigHome;

TEST_F(ConfigCommandTest, MaskTokenShowsAtMostFourBytes) {
  // A short token would show half of itself or more: then only the mask.
  const std::pair<const char*, const char*> cases[] = {
      {"", "****"},
      {"abc", "****"},
      {"abcd", "****"},
      {"abcdefgh", "****"},
      {"abcdefghi", "abcd****"},
      {"0123456789012345678901234567890123456789", "0123****"},
  };
  for (const auto& [token, want] : cases) EXPECT_EQ(maskToken(token), want) << token;
}

TEST_F(ConfigCommandTest, PortAnswerIsTheLeadingInteger) {
  const std::pair<const char*, int64_t> cases[] = {
      {"8300abc", 8300},
      {"abc", 8200},
      {"0", 0},
      {"-5", -5},
      {"+7", 7},
      {"+-7", 8200},
      {"-", 8200},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", 8200},
      {"12 34", 12},
      {"", 9000},  // Enter keeps the current value
  };
  for (const auto& [answer, want] : cases) {
    ASSERT_TRUE(saveConfig(kFull));
    ASSERT_TRUE(runConfigWith(std::string(11, '\n') + answer + "\n"));
    EXPECT_EQ(loadConfig().value().PortStart, want) << answer;
  }
}

TEST_F(ConfigCommandTest, AnswersAreTrimmedOfUnicodeSpace) {
  ASSERT_TRUE(runConfigWith(
      "\t https://git.example.com\u00a0\r\n"
      "\u3000alice\u2003\n"
      "\u2028to ken\u0085\n"
      // Only white space: the fallback, as for Enter alone.
      " \u00a0 \n"));
  Config cfg = loadConfig().value();
  EXPECT_EQ(cfg.URL, "https://git.example.com");
  EXPECT_EQ(cfg.Username, "alice");
  EXPECT_EQ(cfg.Token, "to ken");
  EXPECT_EQ(cfg.SSHHost, "");
  EXPECT_EQ(cfg.ProjectsDir, "~/projects");
}

TEST_F(ConfigCommandTest, SaveFailureIsReportedAndNothingClaimsSuccess) {
  fs::create_directory(file());
  auto result = runConfigWith("");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "saving config: writing " + file().string() + ": Is a directory");
  EXPECT_EQ(out_.text().find("Config saved"), std::string::npos);
}

// ---- Reading answers ----

TEST(ConfigAnswersTest, LineReaderHandsOutLinesOneByOne) {
  // Lines that straddle the 4096-byte buffer, a CRLF line and a last line
  // without its line break.
  const std::string longLine = std::string(5000, 'x') + "\n";
  const std::string input = std::string(4090, 'a') + "\n" + longLine + "b\r\n" + "tail";
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(fds[1]);
  platform::LineReader in(fds[0]);
  EXPECT_EQ(in.readLine(), std::string(4090, 'a') + "\n");
  EXPECT_EQ(in.readLine(), longLine);
  EXPECT_EQ(in.readLine(), "b\r\n");
  EXPECT_EQ(in.readLine(), "tail");
  EXPECT_EQ(in.readLine(), "");
  EXPECT_EQ(in.readLine(), "");
  ::close(fds[0]);

  platform::LineReader broken(-1);  // a read error is the end of input
  EXPECT_EQ(broken.readLine(), "");
}

}  // namespace
}  // namespace vesk::cmd
