#include "cli/completion.hpp"

#include <string>

#include "cli/complete_request.hpp"

namespace vesk::cli {

namespace {

// Fills every "%[1]s" of a guide text with the program name.
std::string fillName(std::string_view text, std::string_view name) {
  constexpr std::string_view kSlot = "%[1]s";
  std::string out;
  size_t pos = 0;
  for (size_t at; (at = text.find(kSlot, pos)) != std::string_view::npos; pos = at + kSlot.size()) {
    out.append(text.substr(pos, at - pos));
    out.append(name);
  }
  out.append(text.substr(pos));
  return out;
}

constexpr std::string_view kBashGuide =
    R"(Generate the autocompletion script for bash.

The script needs the 'bash-completion' package; install it with your
system's package manager if it is missing.

To load completions into the current shell:

  source <(%[1]s completion bash)

To load completions into every new shell, run once:

  Linux:  %[1]s completion bash > /etc/bash_completion.d/%[1]s
  macOS:  %[1]s completion bash > $(brew --prefix)/etc/bash_completion.d/%[1]s

Start a new shell for this to take effect.
)";

constexpr std::string_view kZshGuide =
    R"(Generate the autocompletion script for zsh.

Completion must be switched on in zsh. If it is not, run once:

  echo "autoload -U compinit; compinit" >> ~/.zshrc

To load completions into the current shell:

  source <(%[1]s completion zsh)

To load completions into every new shell, run once:

  Linux:  %[1]s completion zsh > "${fpath[1]}/_%[1]s"
  macOS:  %[1]s completion zsh > $(brew --prefix)/share/zsh/site-functions/_%[1]s

Start a new shell for this to take effect.
)";

constexpr std::string_view kFishGuide =
    R"(Generate the autocompletion script for fish.

To load completions into the current shell:

  %[1]s completion fish | source

To load completions into every new shell, run once:

  %[1]s completion fish > ~/.config/fish/completions/%[1]s.fish

Start a new shell for this to take effect.
)";

constexpr std::string_view kPowershellGuide =
    R"(Generate the autocompletion script for PowerShell.

To load completions into the current shell:

  %[1]s completion powershell | Out-String | Invoke-Expression

To load completions into every new shell, add the output of the command
above to your PowerShell profile.
)";

}  // namespace

CompletionCommands::CompletionCommands(platform::Console& console, std::string_view program)
    : console_(console), program_(program) {
  completion_.use = "completion";
  completion_.shortText = "Generate the autocompletion script for the specified shell";
  completion_.longText =
      "Generate the autocompletion script for " + std::string(program) +
      " for the specified shell.\n"
      "See each sub-command's help for details on how to use the generated script.\n";
  completion_.argRule = noArgs();
  completion_.addCommand(bash_);
  completion_.addCommand(zsh_);
  completion_.addCommand(fish_);
  completion_.addCommand(powershell_);
  setUpShell(bash_, Shell::bash, "bash", kBashGuide);
  setUpShell(zsh_, Shell::zsh, "zsh", kZshGuide);
  setUpShell(fish_, Shell::fish, "fish", kFishGuide);
  setUpShell(powershell_, Shell::powershell, "powershell", kPowershellGuide);
  // bash's use line is shown without " [flags]".
  bash_.disableFlagsInUseLine = true;
  // Shell names are offered as subcommands; nothing else makes sense here,
  // not even file names.
  for (Command* c : {&completion_, &bash_, &zsh_, &fish_, &powershell_})
    c->completeArgs = [](const Args&, std::string_view, std::vector<std::string>&) {
      return unsigned{kDirectiveNoFileComp};
    };
}

void CompletionCommands::setUpShell(Command& cmd, Shell shell, std::string_view name,
                                    std::string_view guide) {
  cmd.use = std::string(name);
  cmd.shortText = "Generate the autocompletion script for " + std::string(name);
  cmd.longText = fillName(guide, program_);
  cmd.argRule = noArgs();
  cmd.flags.defineBool("no-descriptions", 0, &noDescriptions_, false,
                       "disable completion descriptions");
  // The script is built only here: completion requests construct these
  // commands on every TAB and must not pay for it.
  cmd.run = [this, shell](Command&, const Args&) -> Result<void> {
    console_.out.write(completionScript(
        shell, program_, noDescriptions_ ? kCompleteRequestNoDesc : kCompleteRequest));
    return {};
  };
}

}  // namespace vesk::cli
