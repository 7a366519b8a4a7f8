#include "cmd/templates.hpp"

#include <gtest/gtest.h>

#include "file_helpers.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace vesk::cmd {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> linesOf(std::string_view text) {
  std::vector<std::string> lines;
  std::istringstream in{std::string(text)};
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string textOf(const std::vector<StarterFile>& files, std::string_view path) {
  for (const StarterFile& file : files)
    if (file.path == path) return file.text;
  ADD_FAILURE() << "no starter file " << path;
  return "";
}

TEST(TemplatesStackTypes, OnlyTheExactLowerCaseNamesAreKnown) {
  for (std::string_view name : {"node", "python", "go", "static"}) {
    const StackType* type = findStackType(name);
    ASSERT_NE(type, nullptr) << name;
    EXPECT_EQ(type->name, name);
  }
  for (std::string_view name : {"", "Go", "NODE", " node", "node ", "nodejs", "html"})
    EXPECT_EQ(findStackType(name), nullptr) << '"' << name << '"';
}

// What the compose file publishes, what the Dockerfile exposes, what
// .env.example sets and what the service itself falls back to must all be
// the same port, or the published service answers nothing.
TEST(TemplatesStackTypes, FilesAndContainerPortAgreeEverywhere) {
  struct Case {
    std::string_view type;
    int port;
    std::set<std::string_view> paths;
    std::string_view service;  // the source that listens; empty for nginx
    std::string_view defaultPort;
  };
  const std::vector<Case> cases = {
      {"node", 3000,
       {".gitignore", "README.md", ".dockerignore", "package.json", "tsconfig.json",
        "src/index.ts", "Dockerfile"},
       "src/index.ts", ": 3000;"},
      {"python", 8000,
       {".gitignore", "README.md", ".dockerignore", "requirements.txt", "app.py", "Dockerfile"},
       "app.py", "port=8000)"},
      {"go", 8080, {".gitignore", "README.md", ".dockerignore", "go.mod", "main.go", "Dockerfile"},
       "main.go", "port = \"8080\""},
      {"static", 80, {".gitignore", "README.md", ".dockerignore", "index.html", "Dockerfile"}, "",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    ASSERT_NE(findStackType(c.type), nullptr);
    EXPECT_EQ(findStackType(c.type)->containerPort, c.port);

    std::vector<StarterFile> files = starterFiles("demo", c.type);
    std::set<std::string_view> paths;
    for (const StarterFile& file : files) paths.insert(file.path);
    EXPECT_EQ(paths, c.paths);
    EXPECT_EQ(files.size(), c.paths.size()) << "a path is listed twice";

    std::string port = std::to_string(c.port);
    EXPECT_NE(textOf(files, "Dockerfile").find("\nEXPOSE " + port + "\n"), std::string::npos);
    EXPECT_NE(dockerComposeTemplate("demo", c.type, 8200, "~/projects")
                  .find("- \"8200:" + port + "\"\n"),
              std::string::npos);
    if (!c.service.empty()) {
      EXPECT_NE(textOf(files, c.service).find(c.defaultPort), std::string::npos);
      EXPECT_EQ(linesOf(dotEnvExample("demo", c.type)).at(3), "PORT=" + port);
    }
  }
}

// The whole text of everything vesk generates for one project of each type.
std::vector<std::pair<std::string, std::string>> allTexts(std::string_view name) {
  std::vector<std::pair<std::string, std::string>> texts;
  for (const StackType& type : kStackTypes) {
    std::string prefix = std::string(type.name) + " ";
    for (StarterFile& file : starterFiles(name, type.name))
      texts.emplace_back(prefix + std::string(file.path), std::move(file.text));
    texts.emplace_back(prefix + "docker-compose.yml",
                       dockerComposeTemplate(name, type.name, 8200, "~/projects"));
    texts.emplace_back(prefix + ".env.example", dotEnvExample(name, type.name));
  }
  texts.emplace_back("Caddy snippet", caddySnippet("demo.home.arpa", "server.lan", 8200));
  return texts;
}

TEST(TemplatesText, AsciiLinesWithLineFeedsOnlyAndOneAtTheEnd) {
  for (const auto& [what, text] : allTexts("demo")) {
    SCOPED_TRACE(what);
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.front(), '\n');
    EXPECT_EQ(text.back(), '\n');
    // Only the static .env.example ends on its empty header line.
    EXPECT_EQ(text.ends_with("\n\n"), what == "static .env.example");
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_TRUE(std::all_of(text.begin(), text.end(),
                            [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
    for (const std::string& line : linesOf(text))
      EXPECT_FALSE(line.ends_with(' ') || line.ends_with('\t')) << "trailing blank: " << line;
  }
}

// Names are inserted exactly as typed: nothing escaped for JSON, HTML or
// YAML, nothing lowercased, and a name that looks like one of the texts'
// own placeholders is not expanded again.
TEST(TemplatesText, ValuesAreInsertedUnchanged) {
  for (std::string_view name : {"Shop", "a\"b&<c>", "work/demo", "./demo", "x@NAME@@PORT@"}) {
    SCOPED_TRACE(name);
    std::string n(name);
    EXPECT_EQ(textOf(starterFiles(name, "node"), "README.md"), "# " + n + "\n");
    EXPECT_EQ(linesOf(nodePackageJSON(name)).at(1), "  \"name\": \"" + n + "\",");
    EXPECT_EQ(linesOf(goMod(name)).at(0), "module " + n);
    std::string html = staticHTML(name);
    EXPECT_NE(html.find("<title>" + n + "</title>"), std::string::npos);
    EXPECT_NE(html.find("<h1>" + n + "</h1>"), std::string::npos);
    EXPECT_EQ(linesOf(dotEnvExample(name, "go")).at(0), "# " + n + " environment");

    std::string compose = dockerComposeTemplate(name, "go", 8201, "~/my projects");
    EXPECT_NE(compose.find("/homelab/" + n + ":latest}\n"), std::string::npos);
    EXPECT_NE(compose.find("build: ~/my projects/" + n + "\n"), std::string::npos);
    EXPECT_NE(compose.find("\"8201:8080\""), std::string::npos);

    EXPECT_EQ(caddySnippet(n + ".home.arpa", "10.0.0.5", 8201),
              n + ".home.arpa {\n\treverse_proxy 10.0.0.5:8201\n}\n");
  }
}

// The compose file read back the way docker compose reads it: two-blank
// steps of indentation, one service under "services:", its keys one level
// deeper and list items one further.
struct ComposeService {
  std::string name;
  std::map<std::string, std::vector<std::string>> keys;  // a scalar is a list of one
};

std::optional<ComposeService> readCompose(std::string_view text) {
  std::vector<std::string> lines = linesOf(text);
  if (lines.size() < 2 || lines[0] != "services:") return std::nullopt;
  ComposeService service;
  std::string listKey;  // the key whose list items may follow
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    size_t indent = std::min(line.find_first_not_of(' '), line.size());
    std::string body = line.substr(indent);
    if (indent == 2 && i == 1 && body.ends_with(':')) {
      service.name = body.substr(0, body.size() - 1);
    } else if (indent == 4 && !service.name.empty()) {
      size_t colon = body.find(':');
      if (colon == std::string::npos) return std::nullopt;
      std::string key = body.substr(0, colon);
      if (service.keys.contains(key)) return std::nullopt;
      std::string rest = body.substr(colon + 1);
      if (rest.empty()) {
        service.keys[key] = {};
        listKey = key;
      } else if (rest.starts_with(' ')) {
        service.keys[key] = {rest.substr(1)};
        listKey.clear();
      } else {
        return std::nullopt;
      }
    } else if (indent == 6 && body.starts_with("- ") && !listKey.empty()) {
      service.keys[listKey].push_back(body.substr(2));
    } else {
      return std::nullopt;
    }
  }
  return service;
}

TEST(TemplatesCompose, ServiceShapePerStackType) {
  using Keys = std::map<std::string, std::vector<std::string>>;
  struct Case {
    std::string_view name;
    std::string_view type;
    int64_t port;
    std::string_view projectsDir;
    std::string_view service;
    Keys keys;
  };
  const std::vector<Case> cases = {
      {"demo", "node", 8200, "~/projects", "app",
       Keys{{"image", {"${IMAGE:-registry.home.arpa/homelab/demo:latest}"}},
            {"build", {"~/projects/demo"}},
            {"restart", {"unless-stopped"}},
            {"ports", {"\"8200:3000\""}},
            {"env_file", {".env"}}}},
      {"Api", "python", -5, "/srv/code", "app",
       Keys{{"image", {"${IMAGE:-registry.home.arpa/homelab/Api:latest}"}},
            {"build", {"/srv/code/Api"}},
            {"restart", {"unless-stopped"}},
            {"ports", {"\"-5:8000\""}},
            {"env_file", {".env"}}}},
      {"site", "static", 8203, "~/projects", "web",
       Keys{{"image", {"${IMAGE:-registry.home.arpa/homelab/site:latest}"}},
            {"build", {"~/projects/site"}},
            {"restart", {"unless-stopped"}},
            {"ports", {"\"8203:80\""}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    std::string text = dockerComposeTemplate(c.name, c.type, c.port, c.projectsDir);
    std::optional<ComposeService> service = readCompose(text);
    ASSERT_TRUE(service.has_value()) << text;
    EXPECT_EQ(service->name, c.service);
    EXPECT_EQ(service->keys, c.keys);
  }
}

// Every image is built from the clone on the server, whose .git/config holds
// the Gitea token, and nginx serves all that the static image holds.
TEST(TemplatesDockerignore, KeepsSecretsOutOfEveryImageAndTheSiteAloneInStatic) {
  for (const StackType& type : kStackTypes) {
    SCOPED_TRACE(type.name);
    std::vector<StarterFile> files = starterFiles("demo", type.name);
    std::vector<std::string> lines = linesOf(textOf(files, ".dockerignore"));
    auto listed = [&](std::string_view entry) {
      return std::find(lines.begin(), lines.end(), entry) != lines.end();
    };
    for (std::string_view entry : {".git", ".env", ".env.*"}) EXPECT_TRUE(listed(entry)) << entry;
    if (type.name == "static") {
      for (const StarterFile& file : files)
        EXPECT_EQ(listed(file.path), file.path != "index.html") << file.path;
    }
  }
}

TEST(TemplatesDotEnv, VariablesPerStackType) {
  for (const StackType& type : kStackTypes) {
    SCOPED_TRACE(type.name);
    std::string text = dotEnvExample("demo", type.name);
    std::vector<std::string> lines = linesOf(text);
    ASSERT_GE(lines.size(), 3U);
    EXPECT_EQ(lines[0], "# demo environment");
    EXPECT_EQ(lines[2], "");
    // Everything but the port is commented out until the user fills it in.
    for (size_t i = 4; i < lines.size(); ++i) EXPECT_TRUE(lines[i].starts_with("# ")) << lines[i];
    EXPECT_EQ(text.contains("\n# SECRET_KEY=\n"), type.name == "node" || type.name == "python");
    EXPECT_EQ(text.contains("\n# DATABASE_URL=\n"), type.name != "static");
  }
  // Nothing to configure for nginx: the header alone, ending on its empty line.
  EXPECT_EQ(linesOf(dotEnvExample("demo", "static")).size(), 3U);
  EXPECT_TRUE(dotEnvExample("demo", "static").ends_with("values\n\n"));
}

// A fresh folder for each test; umask 0 so that the modes seen are the
// ones asked for, not ones a umask happened to produce.
class StarterFilesTest : public ::testing::Test {
protected:
  void SetUp() override {
    oldMask_ = ::umask(0);
    std::string pattern = (fs::temp_directory_path() / "vesk-starter-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    ::umask(oldMask_);
    fs::remove_all(root_);
  }

  static std::string read(const fs::path& path) { return test::readFile(path); }
  static unsigned mode(const fs::path& path) { return test::fileMode(path); }
  static void write(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
  }

  // Every entry below `folder`, relative, "/" for folders, with its mode.
  static std::map<std::string, unsigned> tree(const fs::path& folder) {
    std::map<std::string, unsigned> entries;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
      std::string rel = e.path().lexically_relative(folder).string();
      entries[e.is_directory() ? rel + "/" : rel] = mode(e.path());
    }
    return entries;
  }

  fs::path root_;
  mode_t oldMask_ = 0;
};

TEST_F(StarterFilesTest, WritesEachStackTypeIntoANewFolder) {
  for (const StackType& type : kStackTypes) {
    SCOPED_TRACE(type.name);
    // Two levels that do not exist yet.
    fs::path dir = root_ / type.name / "demo";
    ASSERT_TRUE(writeStarterFiles(dir.string(), type.name).has_value());

    std::map<std::string, unsigned> expected;
    for (const StarterFile& file : starterFiles(dir.string(), type.name)) {
      expected[std::string(file.path)] = 0644;
      EXPECT_EQ(read(dir / file.path), file.text) << file.path;
    }
    if (type.name == "node") expected["src/"] = 0755;
    EXPECT_EQ(tree(dir), expected);
    EXPECT_EQ(mode(dir), 0755U);
    EXPECT_EQ(mode(dir.parent_path()), 0755U);
  }
}

// The folder is found by cleaning the text; the name inside the files is
// the text as typed.
TEST_F(StarterFilesTest, CleansTheFolderButNotTheName) {
  std::string dir = root_.string() + "/missing/../work//./demo";
  ASSERT_TRUE(writeStarterFiles(dir, "go").has_value());
  EXPECT_FALSE(fs::exists(root_ / "missing"));
  EXPECT_EQ(read(root_ / "work/demo/README.md"), "# " + dir + "\n");
  EXPECT_EQ(read(root_ / "work/demo/go.mod"), goMod(dir));
}

TEST_F(StarterFilesTest, ReplacesStarterFilesAndLeavesOthers) {
  fs::path dir = root_ / "demo";
  fs::create_directory(dir);
  write(dir / "README.md", std::string(500, 'x'));
  write(dir / ".gitignore", "*\n");
  write(dir / "notes.txt", "mine\n");

  ASSERT_TRUE(writeStarterFiles(dir.string(), "static").has_value());
  EXPECT_EQ(read(dir / "README.md"), "# " + dir.string() + "\n");
  EXPECT_EQ(read(dir / ".gitignore"), gitignoreFor("static"));
  EXPECT_EQ(read(dir / "notes.txt"), "mine\n");
}

TEST_F(StarterFilesTest, FailsNamingTheOperationAndPath) {
  struct Case {
    std::string_view what;
    std::string_view type;
    void (*prepare)(const fs::path& dir);
    std::string_view path;  // below the project folder's parent
    std::string_view message;
  };
  const std::vector<Case> cases = {
      {"folder where a file goes", "static",
       [](const fs::path& dir) { fs::create_directories(dir / "Dockerfile"); },
       "demo/Dockerfile", "writing {}: Is a directory"},
      {"file where a folder goes", "node",
       [](const fs::path& dir) {
         fs::create_directories(dir);
         write(dir / "src", "");
       },
       "demo/src", "creating folder {}: File exists"},
      {"file where the project folder goes", "go",
       [](const fs::path& dir) { write(dir, ""); }, "demo", "creating folder {}: File exists"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path base = root_ / c.type;
    fs::create_directory(base);
    c.prepare(base / "demo");
    auto result = writeStarterFiles((base / "demo").string(), c.type);
    ASSERT_FALSE(result.has_value());
    std::string message(c.message);
    message.replace(message.find("{}"), 2, (base / c.path).string());
    EXPECT_EQ(result.error().message(), message);
  }
}

}  // namespace
}  // namespace vesk::cmd
