/*
 * Works out, before anything is changed, which steps of newproject are already done, still to do
 * or blocked, on the local side and on the home-lab server. Locally, readLocalState asks git about
 * the folder, and planGit weighs that against the Gitea repository; it calls compareWithOrigin
 * through its `history` callback only when both sides name the same repository. For the server,
 * serverStateCommand builds one shell script whose marked output parseServerState reads into a
 * ServerState, and planServer compares that with what this project would generate. The script
 * builder and the parser share the mark strings below, so they must change together.
 */
#include "cmd/project_state.hpp"

#include <vector>

#include "base/quote.hpp"
#include "base/shell_quote.hpp"
#include "base/text.hpp"
#include "cmd/git.hpp"
#include "cmd/root.hpp"
#include "platform/files.hpp"

namespace vesk::cmd {
namespace {

// Content lines from the server always begin with "|", so they can never be taken for one of these
// marks.
constexpr std::string_view kProjectMark = "vesk:project";
constexpr std::string_view kCloneMark = "vesk:clone";
constexpr std::string_view kOtherMark = "vesk:other";
constexpr std::string_view kServiceFolderMark = "vesk:servicefolder";
constexpr std::string_view kFileMark = "vesk:file ";
constexpr std::string_view kFolderMark = "vesk:folder ";
constexpr std::string_view kSurveyMark = "vesk:count";

// Git answers end in a line break and may run on; only the first line counts, trimmed, and text
// without a break is taken whole.
std::string_view firstLine(std::string_view text) {
  return trimAscii(text.substr(0, text.find('\n')));
}

Verdict conflict(std::string problem) {
  return {.kind = Verdict::Kind::conflict, .problem = std::move(problem)};
}

constexpr Verdict kDone{.kind = Verdict::Kind::done};

std::string onServer(std::string_view path) {
  return quote(path) + " on " + std::string(kServerLabel);
}

}  // namespace

// Prints one line "vesk:folder <key> <state>". For a missing /srv/a/b where /srv is a writable
// folder, the loop climbs to /srv and prints makeable. The key must be one word, since
// readFolderLine splits at the first blank.
std::string folderStateCommand(std::string_view key, std::string_view folder) {
  // The nearest existing folder above a missing one decides whether
  // `mkdir -p` can make it.
  return "d=" + shellQuote(folder) +
         "; if [ -d \"$d\" ]; then if [ -w \"$d\" ]; then s=ready; else s=readonly; fi; "
         "elif [ -e \"$d\" ]; then s=notfolder; else p=$d; "
         "while [ ! -e \"$p\" ]; do p=$(dirname -- \"$p\"); done; "
         "if [ -d \"$p\" ] && [ -w \"$p\" ]; then s=makeable; else s=blocked; fi; fi; "
         "echo \"" + std::string(kFolderMark) + std::string(key) + " $s\"; ";
}

// "vesk:folder caddy readonly" gives {"caddy", readOnly}. A word it does not know gives unknown,
// and a line without the mark or a blank gives nothing. The key is a view into `line`.
std::optional<std::pair<std::string_view, FolderState>> readFolderLine(std::string_view line) {
  if (!line.starts_with(kFolderMark)) return std::nullopt;
  const std::string_view rest = line.substr(kFolderMark.size());
  const size_t blank = rest.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  const std::string_view word = rest.substr(blank + 1);
  FolderState state = FolderState::unknown;
  if (word == "ready") state = FolderState::ready;
  else if (word == "makeable") state = FolderState::makeable;
  else if (word == "readonly") state = FolderState::readOnly;
  else if (word == "notfolder") state = FolderState::notFolder;
  else if (word == "blocked") state = FolderState::blocked;
  return std::pair{rest.substr(0, blank), state};
}

namespace {

// The shell text that prints a file's content under `key`, each line
// behind "|" and an empty line after the last when the file ends with a
// line break: the content comes back byte for byte.
std::string fileLook(std::string_view key, std::string_view path) {
  // A missing file prints nothing at all, so its field in ServerState stays empty, which
  // planServer reads as the file not being there.
  const std::string quoted = shellQuote(path);
  return "if [ -f " + quoted + " ]; then echo '" + std::string(kFileMark) + std::string(key) +
         "'; sed 's/^/|/' " + quoted + "; echo; fi; ";
}

}  // namespace

std::string withoutUserInfo(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  const size_t hostStart = scheme + 3;
  const size_t hostEnd = std::min(url.find('/', hostStart), url.size());
  const size_t at = url.substr(0, hostEnd).rfind('@');
  if (at == std::string_view::npos || at < hostStart) return std::string(url);
  return std::string(url.substr(0, hostStart)) + std::string(url.substr(at + 1));
}

Result<LocalState> readLocalState(std::string_view folder) {
  LocalState state;
  const std::string path(folder);
  switch (platform::pathKind(path)) {
    // A missing folder returns the state as default-constructed.
    case platform::PathKind::missing: return state;
    case platform::PathKind::other: state.kind = LocalState::Kind::notFolder; return state;
    case platform::PathKind::folder: break;
  }
  // ".git" only at the top of a working copy: a folder inside someone
  // else's working copy would otherwise pass for one.
  TRY_ASSIGN(const auto gitDir, askGitIn(folder, {"rev-parse", "--git-dir"}));
  // A failed git call counts the same as a wrong answer: the folder is not a repository.
  if (!gitDir || firstLine(*gitDir) != ".git") {
    state.kind = LocalState::Kind::notRepository;
    return state;
  }
  state.kind = LocalState::Kind::repository;
  // A missing origin setting or a missing main branch leaves the field empty; planGit treats each
  // of these as its own case.
  TRY_ASSIGN(const auto origin, askGitIn(folder, {"config", "--get", "remote.origin.url"}));
  if (origin) state.origin = withoutUserInfo(firstLine(*origin));
  TRY_ASSIGN(const auto head,
             askGitIn(folder, {"rev-parse", "--verify", "--quiet", "refs/heads/main"}));
  if (head) state.head = std::string(firstLine(*head));
  return state;
}

Result<History> compareWithOrigin(std::string_view folder,
                                  const std::optional<std::string>& localHead) {
  // The answer's first line is "<hash><tab>refs/heads/main", or nothing when Gitea has no main
  // yet.
  TRY_ASSIGN(const auto listed, askGitIn(folder, {"ls-remote", "origin", "refs/heads/main"}));
  if (!listed) return fail("asking Gitea for branch main: git ls-remote origin failed");
  const std::string_view line = firstLine(*listed);
  if (line.empty()) return History::remoteEmpty;
  const std::string remote(line.substr(0, line.find_first_of(" \t")));
  // Gitea has commits but there is no local main, so nothing local could fast-forward them.
  if (!localHead) return History::diverged;
  if (remote == *localHead) return History::same;
  // This succeeds only when local main already contains Gitea's tip, so a push just fast-forwards.
  // It fails otherwise, including when that commit is not in the local copy.
  TRY_ASSIGN(const auto ancestor,
             askGitIn(folder, {"merge-base", "--is-ancestor", remote, "refs/heads/main"}));
  return ancestor ? History::remoteBehind : History::diverged;
}

// A plan field not set here keeps GitPlan's default, meaning the step is still to do. History is
// only asked once both sides are known to be this project's, so a conflict found earlier needs no
// network call.
GitPlan planGit(std::string_view folder, std::string_view fullName, const LocalState& local,
                const std::optional<gitea::Repository>& repo,
                const std::function<Result<History>()>& history) {
  const std::string shown = "folder " + quote(folder);
  const std::string repoShown = "the Gitea repo " + std::string(fullName);
  const std::string otherwise = ": remove it or choose another name";
  GitPlan plan;
  switch (local.kind) {
    case LocalState::Kind::absent:
      // An empty repository left by an earlier run is reused; one holding commits cannot be
      // matched to any local history.
      if (repo && !repo->Empty)
        plan.repo = conflict(repoShown + " already holds commits that no local " + shown +
                             " has: delete the repo or choose another name");
      else if (repo)
        plan.repo = kDone;
      return plan;
    case LocalState::Kind::notFolder:
      plan.local = conflict(quote(folder) + " here is no folder" + otherwise);
      return plan;
    case LocalState::Kind::notRepository:
      plan.local = conflict(shown + " exists and is no git working copy" + otherwise);
      return plan;
    case LocalState::Kind::repository: break;
  }
  if (!local.origin) {
    // A run that stopped between making the folder and making the
    // repository leaves a working copy with neither commits nor origin:
    // this project's, and the run goes on from step 3 with its files as
    // they are.
    if (!local.head && !repo) {
      plan.local = kDone;
      return plan;
    }
    plan.local = conflict(shown + " is a git working copy without an origin" + otherwise);
    return plan;
  }
  if (!repo) {
    plan.local = conflict(shown + " is a working copy of " + *local.origin + ", and " +
                          repoShown + " does not exist" + otherwise);
    return plan;
  }
  // Both origins are compared without credentials.
  if (*local.origin != withoutUserInfo(repo->CloneURL)) {
    plan.local = conflict(shown + " is a working copy of another repository (" + *local.origin +
                          ")" + otherwise);
    return plan;
  }
  plan.local = kDone;
  plan.repo = kDone;
  // A commit is only made when the local copy has no main yet.
  plan.commit = !local.head;
  auto compared = history();
  if (!compared) {
    // A failed look at Gitea stops the run as a conflict carrying git's message, before Gitea is
    // changed.
    plan.repo = conflict(compared.error().message());
    return plan;
  }
  switch (*compared) {
    case History::same: plan.push = false; break;
    case History::remoteEmpty:
    // Both cases keep the push, which will either create main or fast-forward it.
    case History::remoteBehind: break;
    case History::diverged:
      plan.repo = conflict(repoShown + " holds commits that " + shown +
                           " does not have: pull them into it, or delete the repo");
      break;
  }
  return plan;
}

std::string folderStateText(FolderState state) {
  switch (state) {
    case FolderState::ready: return "ok";
    case FolderState::makeable: return "ok (would be made)";
    case FolderState::readOnly: return "not writable";
    case FolderState::notFolder: return "exists and is no folder";
    case FolderState::blocked: return "missing, and cannot be made";
    case FolderState::unknown: break;
  }
  // Covers a folder line missing from the answer and one whose word readFolderLine did not know.
  return "not in the server's answer";
}

// The parser takes every line from the first survey line on as the port survey, so that part must
// stay last. The project mark comes first so that banner text printed before it can be skipped.
std::string serverStateCommand(const ServerPaths& paths) {
  const std::string clone = shellQuote(paths.clone);
  // git is asked for the origin only where the clone's own .git is: a
  // plain folder inside some other working copy would answer with that
  // one's. An empty folder is no obstacle to git clone.
  std::string command = "echo " + std::string(kProjectMark) + "; if [ -e " + clone +
                        "/.git ]; then echo " + std::string(kCloneMark) + "; git -C " + clone +
                        " config --get remote.origin.url 2>/dev/null | sed 's/^/|/'; elif [ -d " +
                        clone + " ] && [ -z \"$(ls -A " + clone + " 2>/dev/null)\" ]; then :; " +
                        "elif [ -e " + clone + " ]; then echo " + std::string(kOtherMark) +
                        "; fi; [ -d " + shellQuote(paths.serviceDir) + " ] && echo " +
                        std::string(kServiceFolderMark) + "; ";
  command += fileLook("compose", paths.serviceDir + "/docker-compose.yml");
  command += fileLook("env", paths.serviceDir + "/.env.example");
  command += fileLook("snippet", paths.snippet);
  command += fileLook("disabled", paths.disabled);
  command += folderStateCommand("projects", paths.projectsDir);
  command += folderStateCommand("services", paths.servicesDir);
  command += folderStateCommand("caddy", paths.caddyDir);
  return command + portSurveyCommand(paths.servicesDir);
}

// Lines are split at "\n" with a trailing "\r" removed; a final line break adds no empty line.
Result<ServerState> parseServerState(std::string_view output) {
  std::vector<std::string_view> lines;
  while (!output.empty()) {
    const size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
  }
  // Every line of content begins with "|", so the last mark line is ours
  // whatever a banner said before it.
  size_t first = lines.size();
  // The search runs from the end, so the last project mark wins.
  for (size_t i = lines.size(); i-- > 0;)
    if (lines[i] == kProjectMark) {
      first = i;
      break;
    }
  if (first == lines.size()) {
    std::string_view last;
    for (std::string_view line : lines)
      if (!trimAscii(line).empty()) last = trimAscii(line);
    // With no mark, the last non-blank line, often the shell's own error, is quoted as the reason.
    return fail("no answer about the project: " + quote(last));
  }
  ServerState state;
  size_t i = first + 1;
  // Trace: a file "a\nb\n" arrives as "|a", "|b", "" and gives back "a\nb\n". "a\nb" arrives
  // without the empty line and gives "a\nb". An empty file arrives as "" alone and gives "".
  const auto content = [&lines, &i]() {
    std::string text;
    bool any = false;
    while (i < lines.size() && lines[i].starts_with('|')) {
      if (any) text.push_back('\n');
      text.append(lines[i].substr(1));
      any = true;
      ++i;
    }
    // The empty line that `echo` adds follows a line break of the file's
    // own; without one, the last line ends with echo's.
    if (i < lines.size() && lines[i].empty()) {
      if (any) text.push_back('\n');
      ++i;
    }
    return text;
  };
  // Lines this loop does not know are skipped.
  for (; i < lines.size() && !lines[i].starts_with(kSurveyMark);) {
    const std::string_view line = lines[i++];
    if (line == kCloneMark) {
      state.clone = ServerState::Clone::clone;
      // The origin line is optional; without it cloneOrigin stays empty and planServer reports "no
      // origin".
      if (i < lines.size() && lines[i].starts_with('|'))
        state.cloneOrigin = withoutUserInfo(trimAscii(lines[i++].substr(1)));
    } else if (line == kOtherMark) {
      state.clone = ServerState::Clone::other;
    } else if (line == kServiceFolderMark) {
      state.serviceFolder = true;
    } else if (line.starts_with(kFileMark)) {
      const std::string_view key = line.substr(kFileMark.size());
      std::string text = content();
      if (key == "compose") state.compose = std::move(text);
      else if (key == "env") state.envExample = std::move(text);
      else if (key == "snippet") state.snippet = std::move(text);
      else if (key == "disabled") state.disabledSnippet = std::move(text);
    } else if (const auto folder = readFolderLine(line)) {
      const auto& [key, found] = *folder;
      if (key == "projects") state.projects = found;
      else if (key == "services") state.services = found;
      else if (key == "caddy") state.caddy = found;
    }
  }
  std::string survey;
  for (; i < lines.size(); ++i) survey.append(lines[i]).push_back('\n');
  // Survey lines are joined back with line breaks; a parse failure there fails the whole reading.
  TRY_ASSIGN(state.survey, parsePortSurvey(survey));
  return state;
}

// Each verdict is done, a conflict with its reason, or left at its default as a step still to do.
// For service, the first conflict found is kept.
ServerPlan planServer(const ServerPaths& paths, const ServerState& state,
                      const ServerWanted& wanted) {
  const std::string otherwise = ": remove it or choose another name";
  ServerPlan plan;
  switch (state.clone) {
    case ServerState::Clone::absent: break;
    case ServerState::Clone::other:
      plan.clone = conflict(onServer(paths.clone) + " holds other files and is no clone" +
                            otherwise);
      break;
    case ServerState::Clone::clone:
      if (state.cloneOrigin == wanted.cloneOrigin)
        plan.clone = kDone;
      else
        plan.clone = conflict(onServer(paths.clone) + " is a clone of another repository (" +
                              (state.cloneOrigin.empty() ? "no origin" : state.cloneOrigin) +
                              ")" + otherwise);
      break;
  }

  const std::string composePath = paths.serviceDir + "/docker-compose.yml";
  if (state.compose) {
    // The port is the one the project has: taking the rule's again would
    // count this project's own folder among the others.
    const std::vector<int64_t> ports = publishedPorts(*state.compose);
    // An existing compose file keeps its first published port. If it publishes none, the port is 0
    // and the file can never match, so it is a conflict.
    plan.port = ports.empty() ? 0 : ports.front();
    plan.writeCompose = ports.empty() || *state.compose != wanted.compose(plan.port);
    if (plan.writeCompose)
      plan.service = conflict(onServer(composePath) + " is not the one " + quote(wanted.name) +
                              " would have" + otherwise);
  } else {
    PortSurvey others = state.survey;
    // The survey counted this project's own service folder and ports. Removing them means a rerun
    // chooses as though the project were not there: a count of five folders including this one
    // becomes four.
    if (state.serviceFolder && others.serviceCount > 0) --others.serviceCount;
    std::erase_if(others.published,
                  [&wanted](const PortSurvey::Published& p) { return p.service == wanted.name; });
    auto chosen = choosePort(wanted.portBase, others);
    if (chosen) {
      plan.port = chosen->port;
      plan.choice = *chosen;
    } else {
      plan.portError = chosen.error();
    }
  }
  if (state.envExample) {
    plan.writeEnvExample = *state.envExample != wanted.envExample;
    // The compose file's reason, if there is one, is kept over this one.
    if (plan.writeEnvExample && !plan.service.conflict())
      plan.service = conflict(onServer(paths.serviceDir + "/.env.example") + " is not the one " +
                              quote(wanted.name) + " would have" + otherwise);
  }
  if (!plan.service.conflict() && !plan.writeCompose && !plan.writeEnvExample)
    plan.service = kDone;

  // The site is only judged against a known port, since the expected snippet is generated from it.
  if (state.snippet && plan.port != 0) {
    if (*state.snippet == wanted.snippet(plan.port))
      plan.site = kDone;
    else
      plan.site = conflict(onServer(paths.snippet) + " holds another site than " +
                           quote(wanted.name) + " would have" + otherwise);
  }
  return plan;
}

}  // namespace vesk::cmd
