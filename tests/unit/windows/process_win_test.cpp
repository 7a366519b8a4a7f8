// Child processes on Windows, with real children: a small program of ours
// built beside the tests (launcher/child.exe), cmd.exe, and batch files.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process.hpp"
#include "platform/win_system.hpp"

namespace vesk::platform {
namespace {

std::string folderOf(const std::wstring& path) {
  return narrow(path.substr(0, path.find_last_of(L"\\/")));
}

std::string testProgramFolder() {
  std::wstring path(MAX_PATH, L'\0');
  DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(n);
  return folderOf(path);
}

// A folder of its own on PATH for each test, removed with what is in it.
class ProcessTest : public ::testing::Test {
protected:
  void SetUp() override {
    child_ = testProgramFolder() + "\\launcher\\child.exe";
    wchar_t temp[MAX_PATH + 1];
    ::GetTempPathW(MAX_PATH + 1, temp);
    folder_ = narrow(temp) + "vesk-process-test-" + std::to_string(::GetCurrentProcessId());
    ASSERT_TRUE(::CreateDirectoryW(widen(folder_).c_str(), nullptr)) << folder_;
    wchar_t path[32768];
    DWORD n = ::GetEnvironmentVariableW(L"PATH", path, 32768);
    oldPath_.assign(path, n);
    ::SetEnvironmentVariableW(L"PATH", (widen(folder_) + L";" + oldPath_).c_str());
  }

  void TearDown() override {
    ::SetEnvironmentVariableW(L"PATH", oldPath_.c_str());
    for (const std::string& file : files_) ::DeleteFileW(widen(file).c_str());
    ::RemoveDirectoryW(widen(folder_).c_str());
  }

  std::string put(const std::string& name) {
    files_.push_back(folder_ + "\\" + name);
    return files_.back();
  }

  void writeBatch(const std::string& name, std::string_view text) {
    Handle h(::CreateFileW(widen(put(name)).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(h.open());
    DWORD written = 0;
    ::WriteFile(h.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  }

  std::string child_;
  std::string folder_;
  std::wstring oldPath_;
  std::vector<std::string> files_;
};

TEST_F(ProcessTest, ArgumentsInputAndStreamsReachARealChild) {
  const std::vector<std::string> args{
      "plain", "", "two words", "tab\there", R"(say "hi")", R"(C:\My Dir\)", R"(a\\"b)",
      R"(\\server\share)", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"};
  std::string echoed;
  for (const std::string& arg : args) echoed += arg + "\n";

  auto separate = run({.program = child_, .args = args, .input = "typed\n",
                       .out = Sink::Capture, .err = Sink::Capture});
  ASSERT_TRUE(separate) << separate.error().message();
  EXPECT_EQ(separate->out, echoed + "typed\n");
  EXPECT_EQ(separate->err, "err\n");
  EXPECT_EQ(separate->exitCode, static_cast<int>(args.size()));

  // One pipe for both streams; without input the child sees end of input.
  auto merged = run({.program = child_, .args = args, .out = Sink::Capture, .errToOut = true});
  ASSERT_TRUE(merged) << merged.error().message();
  EXPECT_EQ(merged->out, echoed + "err\n");
  EXPECT_EQ(checkExit(*merged).error().message(), "exit status " + std::to_string(args.size()));
}

TEST_F(ProcessTest, NamesAreLookedUpOnPathWithTheirExtensions) {
  ASSERT_TRUE(::CopyFileW(widen(child_).c_str(), widen(put("vesk-child.exe")).c_str(), TRUE));
  const std::vector<std::string> none;
  auto found = run({.program = "vesk-child", .args = none, .out = Sink::Capture,
                    .err = Sink::Discard});
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_TRUE(found->succeeded());

  auto missing = run({.program = "vesk-no-such-program", .args = none});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            R"(exec: "vesk-no-such-program": executable file not found in %PATH%)");
}

TEST_F(ProcessTest, RunsInTheGivenFolder) {
  const std::vector<std::string> cd{"/c", "cd"};
  auto there = run({.program = "cmd", .args = cd, .dir = folder_, .out = Sink::Capture});
  ASSERT_TRUE(there) << there.error().message();
  EXPECT_EQ(there->out, folder_ + "\r\n");

  const std::string nowhere = folder_ + "\\missing";
  auto refused = run({.program = "cmd", .args = cd, .dir = nowhere});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("chdir " + nowhere + ": "))
      << refused.error().message();
}

// A git.cmd shim on PATH runs through cmd.exe: plain arguments reach it,
// one that cmd.exe would act on stops the start.
TEST_F(ProcessTest, BatchFilesGetOnlyArgumentsCmdLeavesAlone) {
  writeBatch("vesk-batch.cmd", "@echo %*\r\n");
  const std::vector<std::string> plain{"push", "two words"};
  auto ran = run({.program = "vesk-batch", .args = plain, .out = Sink::Capture});
  ASSERT_TRUE(ran) << ran.error().message();
  EXPECT_EQ(ran->out, "push \"two words\"\r\n");

  for (std::string message : {"fix & echo injected", "100%", "a|b"}) {
    const std::vector<std::string> args{"commit", "-m", message};
    auto refused = run({.program = "vesk-batch", .args = args, .out = Sink::Capture});
    ASSERT_FALSE(refused) << message;
    EXPECT_EQ(refused.error().message(),
              "exec: \"vesk-batch\": " + folder_ +
                  "\\vesk-batch.cmd is a batch file, and cmd.exe would act on characters of "
                  "its arguments");
  }
}

}  // namespace
}  // namespace vesk::platform
