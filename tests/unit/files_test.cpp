// Reading and saving the settings when the path leads somewhere odd: a pipe,
// a device, a folder, a file far too large.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "cmd/config.hpp"
#include "file_helpers.hpp"
#include "platform/files.hpp"

namespace vesk {
namespace {

namespace fs = std::filesystem;

class LocalFiles : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vesk-files-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path path(const char* name) const { return dir_ / name; }
  static void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }

  fs::path dir_;
};

// What a case puts at its path.
enum class Kind { file, fifo, linkToDevice, linkToFile, folder, sparse, missing };

TEST_F(LocalFiles, ReadsOnlyRegularFilesAndNoMoreThanTheLimit) {
  constexpr size_t kLimit = 16;
  const struct {
    Kind kind;
    std::string content;  // for file and linkToFile
    std::optional<std::string> text;
    bool whole;
    std::string reason;  // when the read fails
  } cases[] = {
      {Kind::file, "", "", true, ""},
      {Kind::file, "{}", "{}", true, ""},
      {Kind::file, std::string(kLimit, 'a'), std::string(kLimit, 'a'), true, ""},
      {Kind::file, std::string(kLimit, 'a') + "b", std::string(kLimit, 'a'), false, ""},
      {Kind::linkToFile, "{}", "{}", true, ""},
      // 4 GiB that take no room on the disk; only the limit's bytes are read.
      {Kind::sparse, "", std::string(kLimit, '\0'), false, ""},
      // Opening a pipe without a writer would wait for one; reading
      // /dev/zero would never end.
      {Kind::fifo, "", std::nullopt, false, "not a regular file"},
      {Kind::linkToDevice, "", std::nullopt, false, "not a regular file"},
      {Kind::folder, "", std::nullopt, false, "Is a directory"},
      {Kind::missing, "", std::nullopt, false, "No such file or directory"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path p = dir_ / ("case" + std::to_string(n++));
    switch (c.kind) {
      case Kind::file: write(p, c.content); break;
      case Kind::linkToFile:
        write(dir_ / "target", c.content);
        fs::create_symlink("target", p);
        break;
      case Kind::sparse:
        write(p, "");
        fs::resize_file(p, uintmax_t{4} << 30);
        break;
      case Kind::fifo: ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); break;
      case Kind::linkToDevice: fs::create_symlink("/dev/zero", p); break;
      case Kind::folder: fs::create_directory(p); break;
      case Kind::missing: break;
    }
    auto read = platform::readFile(p.string(), kLimit);
    SCOPED_TRACE(p.string());
    if (c.text) {
      ASSERT_TRUE(read) << read.error().message();
      EXPECT_EQ(read->text, *c.text);
      EXPECT_EQ(read->whole, c.whole);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().message(), p.string() + ": " + c.reason);
    }
  }
}

TEST_F(LocalFiles, SavingNeverReplacesAPipeOrADevice) {
  // The device itself is not tried: run as root, a fault here would put a
  // file in place of a system device. A pipe stands for every kind.
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  fs::create_symlink("fifo", path("link"));
  for (const char* name : {"fifo", "link"}) {
    auto saved = platform::writeFileAtomically(path(name).string(), "{}", 0600);
    ASSERT_FALSE(saved) << name;
    EXPECT_EQ(saved.error().message(), "writing " + path("fifo").string() + ": not a regular file");
    EXPECT_TRUE(fs::is_fifo(path("fifo")));
  }
  EXPECT_TRUE(fs::is_symlink(path("link")));
  // Nothing else was left behind, no temporary file either.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++entries;
  EXPECT_EQ(entries, 2u);
}

// loadConfig with the settings file in the test's folder as HOME.
class SettingsFile : public LocalFiles {
protected:
  void SetUp() override {
    LocalFiles::SetUp();
    if (const char* old = std::getenv("HOME")) oldHome_ = old;
    ::setenv("HOME", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (oldHome_)
      ::setenv("HOME", oldHome_->c_str(), 1);
    else
      ::unsetenv("HOME");
    LocalFiles::TearDown();
  }
  fs::path file() const { return dir_ / ".vesk.json"; }

  std::optional<std::string> oldHome_;
};

TEST_F(SettingsFile, OddFilesAreNoConfigAndLargeOnesInvalid) {
  const std::string noConfig = "no config found \u2014 run 'vesk config' first";
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  EXPECT_EQ(cmd::loadConfig().error().message(), noConfig);
  fs::remove(file());
  fs::create_symlink("/dev/zero", file());
  EXPECT_EQ(cmd::loadConfig().error().message(), noConfig);
  fs::remove(file());

  // Settings padded with blanks to exactly 1 MiB still load; one byte more
  // does not, whatever the text would say.
  const std::string settings = R"({"url": "https://git.example", "token": "t", "username": "u")";
  const size_t kMiB = 1 << 20;
  write(file(), settings + std::string(kMiB - settings.size() - 1, ' ') + "}");
  ASSERT_TRUE(cmd::loadConfig()) << cmd::loadConfig().error().message();
  write(file(), settings + std::string(kMiB - settings.size(), ' ') + "}");
  EXPECT_EQ(cmd::loadConfig().error().message(),
            "invalid config: the file is larger than 1 MiB");
}

}  // namespace
}  // namespace vesk
