// What of a project already exists (the local working copy, the Gitea
// repository, the clone, service files and Caddy site on the server) and
// whether each piece is what `newproject` would make. Read before acting,
// so that a run takes up where an earlier one stopped, stops before
// touching anything of someone else's, and a dry run can say all of it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "cmd/service.hpp"
#include "gitea/repos.hpp"

namespace vesk::cmd {

// `url` without its user information: "https://alice:tok@host/x.git" is
// "https://host/x.git". Addresses are compared and shown this way, so that
// the token in a clone's origin never reaches a comparison or a message.
std::string withoutUserInfo(std::string_view url);

// The local folder of the project as git sees it.
struct LocalState {
  enum class Kind {
    absent,         // nothing of that name
    notFolder,      // a file or something else of that name
    notRepository,  // a folder that is no git working copy of its own
    repository,     // the top of a working copy
  };
  Kind kind = Kind::absent;
  std::optional<std::string> origin{};  // remote "origin", without user information
  std::optional<std::string> head{};    // the commit of branch main
};

// Reads the state of `folder` with git. Fails only when git cannot be run.
Result<LocalState> readLocalState(std::string_view folder);

// How the local branch main stands to Gitea's.
enum class History {
  remoteEmpty,    // Gitea has no branch main
  same,           // both name the same commit
  remoteBehind,   // Gitea's main is an ancestor of the local one
  diverged,       // Gitea holds commits the local main lacks
};

// Asks Gitea through the working copy's origin (whose address holds the
// token in the git settings, not on any command line) for its main and
// compares it with `localHead`. Fails with "asking Gitea for branch main:
// ..." when origin cannot be reached.
Result<History> compareWithOrigin(std::string_view folder,
                                  const std::optional<std::string>& localHead);

// One piece of the project: still to be made, there as it would be made,
// or there and different, with what to say about it.
struct Verdict {
  enum class Kind { todo, done, conflict };
  Kind kind = Kind::todo;
  std::string problem{};  // with `conflict`: what differs and what to do

  bool done() const { return kind == Kind::done; }
  bool conflict() const { return kind == Kind::conflict; }
};

// What steps 1 to 4 have to do.
struct GitPlan {
  Verdict local{};  // steps 1 and 2: the folder, git and the starter files
  Verdict repo{};   // step 3: the Gitea repository
  bool push = true;     // step 4 has to push
  bool commit = true;   // step 4 has to make the first commit first
};

// The verdicts for the local folder `folder` and the Gitea repository
// `fullName` ("owner/name"), `repo` when it exists. `history` is asked only
// for a working copy whose origin is that repository.
GitPlan planGit(std::string_view folder, std::string_view fullName, const LocalState& local,
                const std::optional<gitea::Repository>& repo,
                const std::function<Result<History>()>& history);

// A folder on the server that a run writes into.
enum class FolderState {
  unknown,   // not in the answer
  ready,     // a folder the login may write into
  makeable,  // missing, and the nearest folder above it is writable
  readOnly,  // a folder the login may not write into
  notFolder, // something other than a folder
  blocked,   // missing, and cannot be made where the nearest folder is
};
// "ok", "ok (would be made)", or what is wrong.
std::string folderStateText(FolderState state);

// The remote shell text that prints the state of `folder` as a line
// "vesk:folder <key> <state>", and the reader of such a line: the key and
// the state, or nothing for a line of another kind.
std::string folderStateCommand(std::string_view key, std::string_view folder);
std::optional<std::pair<std::string_view, FolderState>> readFolderLine(std::string_view line);

// What the server holds of a project, from one look.
struct ServerState {
  enum class Clone { absent, clone, other };
  Clone clone = Clone::absent;  // an empty folder counts as absent
  std::string cloneOrigin{};    // the clone's origin, without user information
  bool serviceFolder = false;
  std::optional<std::string> compose{};          // docker-compose.yml, byte for byte
  std::optional<std::string> envExample{};       // .env.example
  std::optional<std::string> snippet{};          // <name>.caddy
  std::optional<std::string> disabledSnippet{};  // <name>.caddy.disabled
  FolderState projects = FolderState::unknown;   // projects_dir
  FolderState services = FolderState::unknown;   // <homelab_dir>/services
  FolderState caddy = FolderState::unknown;      // caddy_conf_dir
  PortSurvey survey{};
};

// Where a project's pieces are on the server.
struct ServerPaths {
  std::string projectsDir;
  std::string clone;        // <projects>/<name>
  std::string servicesDir;  // <homelab>/services
  std::string serviceDir;   // <services>/<name>
  std::string caddyDir;
  std::string snippet;      // <caddy>/<name>.caddy
  std::string disabled;     // its .disabled twin
};

// The one remote shell text that learns a ServerState: the project's part,
// then portSurveyCommand() for `servicesDir`. It succeeds whatever it finds.
std::string serverStateCommand(const ServerPaths& paths);

// The answer of serverStateCommand(). Whatever precedes its first line (a
// login banner) is skipped. Fails with "no answer about the project: <last
// line>" when the project's part is missing, and as parsePortSurvey() fails
// when the survey's is.
Result<ServerState> parseServerState(std::string_view output);

// What newproject would write on the server, for a given port.
struct ServerWanted {
  std::string_view name;         // the project
  std::string cloneOrigin;       // the Gitea clone address, without user information
  std::function<std::string(int64_t)> compose;
  std::string envExample;
  std::function<std::string(int64_t)> snippet;
  int64_t portBase = 0;
};

// What steps 5 and 6 have to do.
struct ServerPlan {
  Verdict clone{};
  Verdict service{};  // both service files
  Verdict site{};     // the Caddy snippet
  bool writeCompose = true;
  bool writeEnvExample = true;
  // The port: the existing compose file's, else the one choosePort gives
  // for the services other than this project's, in `choice`.
  int64_t port = 0;
  std::optional<PortChoice> choice{};
  std::optional<Error> portError{};  // choosePort's failure
};

ServerPlan planServer(const ServerPaths& paths, const ServerState& state,
                      const ServerWanted& wanted);

}  // namespace vesk::cmd
