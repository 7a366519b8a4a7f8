#include <gtest/gtest.h>

#include <string_view>

#include "platform/files.hpp"

namespace vesk::platform {
namespace {

struct JoinCase {
  std::string_view folder, name, joined;
};

// The settings file is found by joining the home folder with its name, and
// the repository name of `vesk connect` is the current folder's last
// element; both must read paths the way this system writes them.
#ifdef _WIN32
constexpr JoinCase kJoinCases[] = {
    {R"(C:\Users\ana)", ".vesk.json", R"(C:\Users\ana\.vesk.json)"},
    {R"(C:\Users\ana\)", ".vesk.json", R"(C:\Users\ana\.vesk.json)"},
    {"C:/Users/ana/", ".vesk.json", R"(C:/Users/ana\.vesk.json)"},
    {R"(C:\)", ".vesk.json", R"(C:\.vesk.json)"},
    {"", ".vesk.json", ".vesk.json"},
};
constexpr std::string_view kLastCases[][2] = {
    {R"(C:\work\My App)", "My App"},
    {"C:/work/app", "app"},
    {R"(C:\work/mixed\last)", "last"},
    {R"(\\server\share\repo)", "repo"},
    {"app", "app"},
};
#else
constexpr JoinCase kJoinCases[] = {
    {"/home/ana", ".vesk.json", "/home/ana/.vesk.json"},
    {"/home/ana//", ".vesk.json", "/home/ana/.vesk.json"},
    {"/", ".vesk.json", "/.vesk.json"},
    {"", ".vesk.json", ".vesk.json"},
};
constexpr std::string_view kLastCases[][2] = {
    {"/work/My App", "My App"},
    // A backslash is an ordinary character in a POSIX file name.
    {R"(/work/back\slash)", R"(back\slash)"},
    {"app", "app"},
    {"/", ""},
};
#endif

TEST(PathJoin, JoinsWithTheLocalSeparator) {
  for (const JoinCase& c : kJoinCases)
    EXPECT_EQ(joinPath(c.folder, c.name), c.joined) << "folder: " << c.folder;
}

TEST(PathJoin, LastElementSplitsAtEveryLocalSeparator) {
  for (const auto& [path, last] : kLastCases)
    EXPECT_EQ(lastPathElement(path), last) << "path: " << path;
}

}  // namespace
}  // namespace vesk::platform
