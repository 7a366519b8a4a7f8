// The texts of a new project: its starter files, and the compose file,
// environment example and Caddy site block that publish it on the home-lab.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace vesk::cmd {

// One file of a stack type's own: its path in the project and its text,
// with the project's name at each "@NAME@".
struct FileTemplate {
  std::string_view path;
  std::string_view text;
};

// A kind of project that `newproject --type` scaffolds, with all that is its
// own; what every project gets is added by the builders below.
struct StackType {
  std::string_view name;  // as given after --type
  int containerPort;      // where its starter service listens in its container
  std::string_view gitignoreTail;
  std::string_view dockerignoreTail;
  std::span<const FileTemplate> files;
  std::string_view composeService;  // @PORT@, @CONTAINER_PORT@, @NAME@, ...
  std::string_view dotEnvTail;      // PORT is the container port
};

// Every stack type, in the order in which messages list them.
extern const std::array<StackType, 4> kStackTypes;

// Their names as messages list them: "node, python, go, static".
std::string stackTypeNames();

// The stack type called exactly `name`, or nullptr. The builders below add
// nothing for an unknown name, so callers check the user's value here first.
const StackType* findStackType(std::string_view name);

// Registry host and namespace of a project's image unless IMAGE is set.
inline constexpr std::string_view kDefaultImagePrefix = "registry.home.arpa/homelab";

// One file of a new project: where it goes in the project folder ("/"
// between folder names) and its whole text.
struct StarterFile {
  std::string_view path;
  std::string text;
};

// The starter files of `stackType` for a project called `name`: ".gitignore",
// "README.md", ".dockerignore" and the stack type's own. Built afresh on
// each call.
std::vector<StarterFile> starterFiles(std::string_view name, std::string_view stackType);

// The builders of the starter files that vary. Every text is ASCII apart
// from the inserted values, has line feeds only and ends with one; values
// are inserted as they are, with no escaping.
std::string gitignoreFor(std::string_view stackType);
std::string dockerignoreFor(std::string_view stackType);
std::string nodePackageJSON(std::string_view name);
std::string goMod(std::string_view name);
std::string staticHTML(std::string_view name);

// Writes starterFiles(dir, stackType) into the folder `dir`, which is also
// the project's name. Paths are cleaned lexically, so a folder named in `dir`
// need not exist to be stepped out of. Existing files are rewritten, others
// left alone; stops at the first failure, keeping what was written.
Result<void> writeStarterFiles(std::string_view dir, std::string_view stackType);

// "docker-compose.yml" of the project's service: its image built from the
// clone in `projectsDir` + "/" + `name`, restarted unless stopped, with host
// port `port` published onto the container port.
std::string dockerComposeTemplate(std::string_view name, std::string_view stackType,
                                  int64_t port, std::string_view projectsDir);

// ".env.example" beside the compose file: a header naming the project, then
// the variables the service reads, with PORT at its container port.
std::string dotEnvExample(std::string_view name, std::string_view stackType);

// The Caddy site block that serves `subdomain` from `proxyHost`:`port`.
std::string caddySnippet(std::string_view subdomain, std::string_view proxyHost, int64_t port);

}  // namespace vesk::cmd
