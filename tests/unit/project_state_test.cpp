#include "cmd/project_state.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/templates.hpp"
#include "platform/process.hpp"

namespace vesk::cmd {
namespace {

namespace fs = std::filesystem;

TEST(WithoutUserInfo, DropsOnlyTheUserInformation) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://alice:tok%40en@git.example.com/alice/x.git", "https://git.example.com/alice/x.git"},
      {"https://git.example.com/alice/x.git", "https://git.example.com/alice/x.git"},
      // An "@" in the path is no user information.
      {"https://git.example.com/a@b/x.git", "https://git.example.com/a@b/x.git"},
      {"not an address", "not an address"},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(withoutUserInfo(url), expected) << url;
}

void writeText(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string runSh(const std::string& script, const fs::path& dir) {
  const std::vector<std::string> args{"-c", script};
  auto finished = platform::run({.program = "/bin/sh",
                                 .args = args,
                                 .dir = dir.string(),
                                 .out = platform::Sink::Capture,
                                 .err = platform::Sink::Discard});
  EXPECT_TRUE(finished && finished->succeeded());
  return finished ? finished->out : std::string();
}

// The command runs in a real shell against small folders laid out as the
// server would hold them, and the parser reads what it printed.
class ServerLook : public ::testing::Test {
protected:
  void SetUp() override {
    root = fs::path(::testing::TempDir()) / ("vesk-look-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override { fs::remove_all(root); }

  Result<ServerState> look() {
    const ServerPaths paths{.projectsDir = "projects",
                            .clone = "projects/demo",
                            .servicesDir = "homelab/services",
                            .serviceDir = "homelab/services/demo",
                            .caddyDir = "caddy",
                            .snippet = "caddy/demo.caddy",
                            .disabled = "caddy/demo.caddy.disabled"};
    // A banner line that looks like a mark must not be read as one.
    return parseServerState("vesk:project\nvesk:other\n" +
                            runSh(serverStateCommand(paths), root));
  }

  fs::path root;
};

TEST_F(ServerLook, NothingThere) {
  const auto state = look();
  ASSERT_TRUE(state) << state.error().message();
  EXPECT_EQ(state->clone, ServerState::Clone::absent);
  EXPECT_FALSE(state->serviceFolder);
  EXPECT_FALSE(state->compose || state->envExample || state->snippet || state->disabledSnippet);
  EXPECT_EQ(state->projects, FolderState::makeable);
  EXPECT_EQ(state->services, FolderState::makeable);
  EXPECT_EQ(state->survey.serviceCount, 0);
}

TEST_F(ServerLook, FilesComeBackByteForByte) {
  const std::string_view contents[] = {"a\nb\n", "no line end", "", "\n\n|x\n", "  lead\n"};
  for (std::string_view text : contents) {
    writeText(root / "homelab/services/demo/docker-compose.yml", text);
    writeText(root / "caddy/demo.caddy.disabled", std::string(text) + "z");
    const auto state = look();
    ASSERT_TRUE(state) << state.error().message();
    EXPECT_EQ(state->compose, std::string(text));
    EXPECT_EQ(state->disabledSnippet, std::string(text) + "z");
    EXPECT_FALSE(state->envExample);
    EXPECT_FALSE(state->snippet);
    EXPECT_TRUE(state->serviceFolder);
    EXPECT_EQ(state->survey.serviceCount, 1);
  }
}

TEST_F(ServerLook, TellsACloneFromOtherFiles) {
  struct Case {
    std::string_view label;
    std::function<void()> make;
    ServerState::Clone clone;
    std::string_view origin;
  };
  const fs::path clone = root / "projects/demo";
  const Case cases[] = {
      {"empty folder", [&] { fs::create_directories(clone); }, ServerState::Clone::absent, ""},
      {"other files", [&] { writeText(clone / "old.txt", "x\n"); }, ServerState::Clone::other,
       ""},
      {"a file", [&] { writeText(clone, "x\n"); }, ServerState::Clone::other, ""},
      {"clone",
       [&] {
         fs::create_directories(clone);
         runSh("git init -q && git remote add origin https://alice:s3cret@g.example/alice/demo.git",
               clone);
       },
       ServerState::Clone::clone, "https://g.example/alice/demo.git"},
  };
  for (const Case& c : cases) {
    fs::remove_all(clone);
    c.make();
    const auto state = look();
    ASSERT_TRUE(state) << c.label << ": " << state.error().message();
    EXPECT_EQ(state->clone, c.clone) << c.label;
    EXPECT_EQ(state->cloneOrigin, c.origin) << c.label;
  }
}

TEST_F(ServerLook, FolderStates) {
  fs::create_directories(root / "projects");
  writeText(root / "homelab", "a file where a folder belongs\n");
  writeText(root / "caddy", "x\n");
  const auto state = look();
  ASSERT_TRUE(state) << state.error().message();
  EXPECT_EQ(state->projects, FolderState::ready);
  // Below a file: nothing can be made there.
  EXPECT_EQ(state->services, FolderState::blocked);
  EXPECT_EQ(state->caddy, FolderState::notFolder);
}

TEST(ParseServerState, WithoutItsPartsItFails) {
  EXPECT_EQ(parseServerState("Welcome!\nPermission denied\n").error().message(),
            "no answer about the project: \"Permission denied\"");
  EXPECT_EQ(parseServerState("vesk:project\nvesk:clone\n|x\n").error().message(),
            "no count in the answer: \"\"");
}

// ---- planGit ---------------------------------------------------------------

constexpr std::string_view kClone = "https://g.example/alice/demo.git";

TEST(PlanGit, EachCombinationOfFolderAndRepo) {
  using K = Verdict::Kind;
  const gitea::Repository empty{.CloneURL = std::string(kClone), .Empty = true};
  const gitea::Repository full{.CloneURL = std::string(kClone)};
  const LocalState ours{.kind = LocalState::Kind::repository,
                        .origin = std::string(kClone),
                        .head = "abc"};
  LocalState uncommitted = ours;
  uncommitted.head.reset();
  LocalState otherOrigin = ours;
  otherOrigin.origin = "https://g.example/bob/demo.git";
  struct Case {
    std::string_view label;
    LocalState local;
    std::optional<gitea::Repository> repo;
    History history;
    K localKind, repoKind;
    bool push, commit;
    std::string_view problem = {};
  };
  const Case cases[] = {
      {"fresh", {}, std::nullopt, History::same, K::todo, K::todo, true, true},
      {"empty repo, no folder", {}, empty, History::same, K::todo, K::done, true, true},
      {"full repo, no folder", {}, full, History::same, K::todo, K::conflict, true, true,
       "the Gitea repo alice/demo already holds commits that no local folder \"demo\" has: "
       "delete the repo or choose another name"},
      {"a file", {.kind = LocalState::Kind::notFolder}, std::nullopt, History::same,
       K::conflict, K::todo, true, true,
       "\"demo\" here is no folder: remove it or choose another name"},
      {"a plain folder", {.kind = LocalState::Kind::notRepository}, full, History::same,
       K::conflict, K::todo, true, true,
       "folder \"demo\" exists and is no git working copy: remove it or choose another name"},
      // Left by a run that stopped before step 3: resumed there.
      {"no origin, nothing committed, no repo", {.kind = LocalState::Kind::repository},
       std::nullopt, History::same, K::done, K::todo, true, true},
      {"no origin, with commits", {.kind = LocalState::Kind::repository, .head = "abc123"},
       std::nullopt, History::same, K::conflict, K::todo, true, true,
       "folder \"demo\" is a git working copy without an origin: remove it or choose another "
       "name"},
      {"no origin, repo taken", {.kind = LocalState::Kind::repository}, empty, History::same,
       K::conflict, K::todo, true, true,
       "folder \"demo\" is a git working copy without an origin: remove it or choose another "
       "name"},
      {"other origin", otherOrigin, full, History::same, K::conflict, K::todo, true, true,
       "folder \"demo\" is a working copy of another repository "
       "(https://g.example/bob/demo.git): remove it or choose another name"},
      {"repo gone", ours, std::nullopt, History::same, K::conflict, K::todo, true, true,
       "folder \"demo\" is a working copy of https://g.example/alice/demo.git, and the Gitea "
       "repo alice/demo does not exist: remove it or choose another name"},
      {"done", ours, full, History::same, K::done, K::done, false, false},
      {"not pushed", ours, empty, History::remoteEmpty, K::done, K::done, true, false},
      {"not committed", uncommitted, empty, History::remoteEmpty, K::done, K::done, true, true},
      {"behind", ours, full, History::remoteBehind, K::done, K::done, true, false},
      {"diverged", ours, full, History::diverged, K::done, K::conflict, true, false,
       "the Gitea repo alice/demo holds commits that folder \"demo\" does not have: pull them "
       "into it, or delete the repo"},
  };
  for (const Case& c : cases) {
    const GitPlan plan = planGit("demo", "alice/demo", c.local, c.repo,
                                 [&c]() -> Result<History> { return c.history; });
    EXPECT_EQ(plan.local.kind, c.localKind) << c.label;
    EXPECT_EQ(plan.repo.kind, c.repoKind) << c.label;
    EXPECT_EQ(plan.push, c.push) << c.label;
    EXPECT_EQ(plan.commit, c.commit) << c.label;
    EXPECT_EQ(plan.local.problem + plan.repo.problem, c.problem) << c.label;
  }
}

// ---- planServer --------------------------------------------------------------

TEST(PlanServer, KeepsWhatMatchesAndRefusesWhatDiffers) {
  using K = Verdict::Kind;
  const ServerPaths paths{.projectsDir = "~/p",
                          .clone = "~/p/demo",
                          .servicesDir = "~/h/services",
                          .serviceDir = "~/h/services/demo",
                          .caddyDir = "~/c",
                          .snippet = "~/c/demo.caddy",
                          .disabled = "~/c/demo.caddy.disabled"};
  const ServerWanted wanted{
      .name = "demo",
      .cloneOrigin = std::string(kClone),
      .compose = [](int64_t port) { return dockerComposeTemplate("demo", "go", port, "~/p"); },
      .envExample = dotEnvExample("demo", "go"),
      .snippet = [](int64_t port) { return caddySnippet("demo.h", "127.0.0.1", port); },
      .portBase = 8200};
  // Two other services; this project's own folder, when there, is not counted.
  const PortSurvey two{.serviceCount = 2, .published = {{"a", 8200}, {"b", 8201}}};
  PortSurvey twoAndOurs = two;
  twoAndOurs.serviceCount = 3;
  twoAndOurs.published.push_back({"demo", 8202});
  struct Case {
    std::string_view label;
    ServerState state;
    K clone, service, site;
    int64_t port;
    std::string_view problem = {};
  };
  const Case cases[] = {
      {"nothing", {.survey = two}, K::todo, K::todo, K::todo, 8202},
      {"folder made, nothing in it", {.serviceFolder = true, .survey = twoAndOurs}, K::todo,
       K::todo, K::todo, 8202},
      {"all there",
       {.clone = ServerState::Clone::clone,
        .cloneOrigin = std::string(kClone),
        .serviceFolder = true,
        .compose = wanted.compose(8250),
        .envExample = wanted.envExample,
        .snippet = wanted.snippet(8250),
        .survey = twoAndOurs},
       K::done, K::done, K::done, 8250},
      {"compose only",
       {.serviceFolder = true, .compose = wanted.compose(8202), .survey = twoAndOurs}, K::todo,
       K::todo, K::todo, 8202},
      {"other clone",
       {.clone = ServerState::Clone::clone, .cloneOrigin = "https://g.example/x.git",
        .survey = two},
       K::conflict, K::todo, K::todo, 8202,
       "\"~/p/demo\" on server is a clone of another repository (https://g.example/x.git): "
       "remove it or choose another name"},
      {"other files", {.clone = ServerState::Clone::other, .survey = two}, K::conflict, K::todo,
       K::todo, 8202,
       "\"~/p/demo\" on server holds other files and is no clone: remove it or choose another "
       "name"},
      {"edited compose",
       {.serviceFolder = true, .compose = wanted.compose(8202) + "# mine\n", .survey = two},
       K::todo, K::conflict, K::todo, 8202,
       "\"~/h/services/demo/docker-compose.yml\" on server is not the one \"demo\" would have: "
       "remove it or choose another name"},
      {"other site", {.snippet = "x.h {\n\trespond \"x\"\n}\n", .survey = two}, K::todo, K::todo,
       K::conflict, 8202,
       "\"~/c/demo.caddy\" on server holds another site than \"demo\" would have: remove it or "
       "choose another name"},
  };
  for (const Case& c : cases) {
    const ServerPlan plan = planServer(paths, c.state, wanted);
    EXPECT_EQ(plan.clone.kind, c.clone) << c.label;
    EXPECT_EQ(plan.service.kind, c.service) << c.label;
    EXPECT_EQ(plan.site.kind, c.site) << c.label;
    EXPECT_EQ(plan.port, c.port) << c.label;
    EXPECT_EQ(plan.clone.problem + plan.service.problem + plan.site.problem, c.problem)
        << c.label;
  }
}

// ---- the local folder, with real git ---------------------------------------

TEST(LocalHistory, ComparedWithTheOrigin) {
  const fs::path root =
      fs::path(::testing::TempDir()) / ("vesk-local-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "demo");
  const auto git = [&root](const std::string& args) {
    runSh("git -c user.name=t -c user.email=t@e " + args, root);
  };
  git("init -q --bare origin.git");
  git("-C demo init -q -b main");
  const fs::path demo = root / "demo";

  auto state = readLocalState(demo.string());
  ASSERT_TRUE(state);
  EXPECT_EQ(state->kind, LocalState::Kind::repository);
  EXPECT_FALSE(state->origin);
  EXPECT_FALSE(state->head);

  git("-C demo remote add origin " + (root / "origin.git").string());
  git("-C demo commit -q --allow-empty -m one");
  state = readLocalState(demo.string());
  ASSERT_TRUE(state && state->origin && state->head);
  EXPECT_EQ(*state->origin, (root / "origin.git").string());
  EXPECT_EQ(compareWithOrigin(demo.string(), state->head), History::remoteEmpty);

  git("-C demo push -q origin main");
  EXPECT_EQ(compareWithOrigin(demo.string(), state->head), History::same);
  git("-C demo commit -q --allow-empty -m two");
  state = readLocalState(demo.string());
  EXPECT_EQ(compareWithOrigin(demo.string(), state->head), History::remoteBehind);
  git("-C demo push -q origin main");
  git("-C demo reset -q --hard HEAD~1");
  git("-C demo commit -q --allow-empty -m other");
  state = readLocalState(demo.string());
  EXPECT_EQ(compareWithOrigin(demo.string(), state->head), History::diverged);

  // A plain folder inside that working copy is not one of its own.
  fs::create_directories(demo / "sub");
  EXPECT_EQ(readLocalState((demo / "sub").string())->kind, LocalState::Kind::notRepository);
  EXPECT_EQ(readLocalState((root / "none").string())->kind, LocalState::Kind::absent);
  fs::remove_all(root);
}

}  // namespace
}  // namespace vesk::cmd
