// Times how long commands take from spawn to exit, as a shell would see it.
//
// usage: spawn_timer [--runs N] [--warmup N] [--reference LABEL]
//                    [--budget LABEL RATIO]...
//                    --cmd LABEL PROGRAM [ARG...] [--cmd LABEL PROGRAM [ARG...]]...
//
// Everything after --cmd LABEL belongs to that command up to the next --cmd,
// so an argument can be anything but "--cmd" itself, the empty string included.
//
// The first command, or the one --reference names, is the reference: every
// median is also printed as a ratio against it, and budgets are ratios to it.
// Absolute times move with the machine and its load; the ratio between two
// programs measured side by side in one run does not, so the ratio is the
// number to read.
//
// Commands run round-robin rather than one after the other, so that a burst
// of noise (another build, a cron job, frequency scaling) hits every command
// alike instead of inflating whichever happened to be running. Each round
// also starts with a different command so that none always runs first.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Command {
  std::string label;
  std::vector<std::string> argv;
  std::string path;                   // argv[0] resolved once, see resolve()
  std::vector<double> micros;         // one per measured run
  std::optional<int> exitStatus;      // of the first run; all must agree
  bool inconsistent = false;
};

struct Budget {
  std::string label;
  double maxRatio = 0;
};

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr,
               "spawn_timer: %s\n"
               "usage: spawn_timer [--runs N] [--warmup N] [--reference LABEL]\n"
               "                   [--budget LABEL RATIO]...\n"
               "                   --cmd LABEL PROGRAM [ARG...] [--cmd ...]...\n",
               why);
  std::exit(2);
}

template <typename T>
T parseNumber(std::string_view text, const char* what) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) {
    usage(what);
  }
  return value;
}

// The PATH search happens once here instead of in every posix_spawnp call:
// it is the same for every command, so timing it would only add noise.
std::string resolve(const std::string& program) {
  if (program.find('/') != std::string::npos) {
    return program;
  }
  const char* pathEnv = std::getenv("PATH");
  std::string_view path = pathEnv != nullptr ? pathEnv : "/usr/bin:/bin";
  while (true) {
    const auto colon = path.find(':');
    // An empty entry means the current folder, as in the shell.
    const std::string_view dir = colon == 0 || path.empty() ? std::string_view(".")
                                                             : path.substr(0, colon);
    std::string candidate(dir);
    candidate += '/';
    candidate += program;
    if (access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (colon == std::string_view::npos) {
      break;
    }
    path.remove_prefix(colon + 1);
  }
  std::fprintf(stderr, "spawn_timer: %s: not found in PATH\n", program.c_str());
  std::exit(1);
}

// Runs the command once with its output thrown away; returns the wall time
// from just before the spawn to just after the wait, in microseconds.
double runOnce(Command& command, const posix_spawn_file_actions_t& actions) {
  std::vector<char*> argv;
  argv.reserve(command.argv.size() + 1);
  for (auto& arg : command.argv) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);

  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, command.path.c_str(), &actions, nullptr,
                             argv.data(), environ);
  if (rc != 0) {
    std::fprintf(stderr, "spawn_timer: cannot start %s: %s\n", command.path.c_str(),
                 std::strerror(rc));
    std::exit(1);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      std::perror("spawn_timer: waitpid");
      std::exit(1);
    }
  }
  const auto stop = std::chrono::steady_clock::now();

  // A command that crashed was not measured doing its job.
  if (!WIFEXITED(status)) {
    std::fprintf(stderr, "spawn_timer: %s ended by signal %d\n", command.label.c_str(),
                 WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    std::exit(1);
  }
  const int exitStatus = WEXITSTATUS(status);
  if (!command.exitStatus) {
    command.exitStatus = exitStatus;
  } else if (*command.exitStatus != exitStatus) {
    command.inconsistent = true;
  }
  return std::chrono::duration<double, std::micro>(stop - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 500;
  int warmup = 20;
  std::vector<Command> commands;
  std::vector<Budget> budgets;
  std::optional<std::string> referenceLabel;

  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto next = [&](const char* what) -> std::string_view {
      if (i + 1 >= argc) {
        usage(what);
      }
      return argv[++i];
    };
    if (!commands.empty() && arg != "--cmd") {
      commands.back().argv.emplace_back(arg);
    } else if (arg == "--runs") {
      runs = parseNumber<int>(next("--runs needs a number"), "--runs needs a number");
    } else if (arg == "--warmup") {
      warmup = parseNumber<int>(next("--warmup needs a number"), "--warmup needs a number");
    } else if (arg == "--reference") {
      referenceLabel = std::string(next("--reference needs a label"));
    } else if (arg == "--budget") {
      Budget budget;
      budget.label = next("--budget needs a label and a ratio");
      budget.maxRatio = parseNumber<double>(next("--budget needs a label and a ratio"),
                                            "--budget needs a ratio such as 1.3");
      budgets.push_back(std::move(budget));
    } else if (arg == "--cmd") {
      Command command;
      command.label = next("--cmd needs a label and a program");
      command.argv.emplace_back(next("--cmd needs a label and a program"));
      commands.push_back(std::move(command));
    } else {
      usage("unknown option");
    }
  }
  if (commands.empty()) {
    usage("no command given");
  }
  if (runs < 1 || warmup < 0) {
    usage("--runs must be at least 1 and --warmup at least 0");
  }
  const auto indexOf = [&](const std::string& label) -> std::optional<std::size_t> {
    const auto it = std::find_if(commands.begin(), commands.end(),
                                 [&](const Command& c) { return c.label == label; });
    if (it == commands.end()) {
      return std::nullopt;
    }
    return static_cast<std::size_t>(it - commands.begin());
  };
  std::size_t reference = 0;
  if (referenceLabel) {
    const auto found = indexOf(*referenceLabel);
    if (!found) {
      usage("--reference names a label that no --cmd has");
    }
    reference = *found;
  }
  for (const auto& budget : budgets) {
    if (!indexOf(budget.label)) {
      usage("--budget names a label that no --cmd has");
    }
  }

  for (auto& command : commands) {
    command.path = resolve(command.argv.front());
    command.micros.reserve(static_cast<std::size_t>(runs));
  }

  // What the commands print is not what is measured, and a terminal would
  // make the timing depend on the terminal.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

  // The first runs fill the page cache and the dynamic loader's caches; they
  // say nothing about a start-up in daily use.
  const std::size_t count = commands.size();
  for (int round = 0; round < warmup + runs; ++round) {
    for (std::size_t k = 0; k < count; ++k) {
      Command& command = commands[(static_cast<std::size_t>(round) + k) % count];
      const double micros = runOnce(command, actions);
      if (round >= warmup) {
        command.micros.push_back(micros);
      }
    }
  }
  posix_spawn_file_actions_destroy(&actions);

  std::vector<double> medians;
  std::size_t width = std::string_view("command").size();
  for (const auto& command : commands) {
    medians.push_back(median(command.micros));
    width = std::max(width, command.label.size());
  }
  const int w = static_cast<int>(width);
  std::printf("%d runs of each command, after %d warm-up runs\n\n", runs, warmup);
  const std::string ratioHeading = "ratio_vs_" + commands[reference].label;
  const int rw = static_cast<int>(std::max<std::size_t>(ratioHeading.size(), 14));
  std::printf("%-*s  %10s  %*s  %4s\n", w, "command", "median_us", rw, ratioHeading.c_str(),
              "exit");
  for (std::size_t k = 0; k < count; ++k) {
    const auto& command = commands[k];
    std::printf("%-*s  %10.1f  %*.2f  %4d%s\n", w, command.label.c_str(), medians[k], rw,
                medians[k] / medians[reference], command.exitStatus.value_or(-1),
                command.inconsistent ? "  (exit status varied between runs)" : "");
  }

  for (const auto& budget : budgets) {
    const double ratio = medians[*indexOf(budget.label)] / medians[reference];
    std::printf("\nbudget: %s at most %.2f x %s; measured %.2f x: %s\n", budget.label.c_str(),
                budget.maxRatio, commands[reference].label.c_str(), ratio,
                ratio <= budget.maxRatio ? "within budget" : "OVER BUDGET");
  }
  return 0;
}
