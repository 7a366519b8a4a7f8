#include "cli/completion_scripts.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <utility>

#include "base/text.hpp"
#include "cli/command.hpp"

namespace vesk::cli {

namespace {

// The script texts. Words between "@@" are filled in by completionScript():
//   PROG     the command word the script completes
//   IDENT    PROG with "-" and ":" turned into "_", for shells whose
//            identifiers cannot hold them
//   REQUEST  the hidden command that answers a completion request
//   ERROR, NOSPACE, NOFILE, FILEEXT, DIRS, KEEPORDER  the directive bits
// The answer to a request is one candidate per line ("value" or
// "value<TAB>description"), then ":N" with N the directive bits.

constexpr std::string_view kBash = R"script(# bash completion for @@PROG@@
#
# Load it into the current shell with
#   source <(@@PROG@@ completion bash)
# It works with and without the bash-completion package.

__@@PROG@@_debug() {
    if [[ -n ${BASH_COMP_DEBUG_FILE-} ]]; then
        printf '%s\n' "$*" >>"$BASH_COMP_DEBUG_FILE"
    fi
}

# Sets words, cword and cur from the variables bash gives a completion
# function. bash splits words at the characters of COMP_WORDBREAKS, "=" and
# ":" among them; the pieces that touch are glued back so that the program
# sees "--name=value" and "a:b" as typed. The current word ends at the cursor.
__@@PROG@@_split_line() {
    local line=${COMP_LINE:0:COMP_POINT} piece lead rest i pos=0 last
    words=()
    for (( i = 0; i <= COMP_CWORD; i++ )); do
        piece=${COMP_WORDS[i]-}
        rest=${line:pos}
        lead=${rest%%[![:space:]]*}
        (( pos += ${#lead} ))
        if (( i == COMP_CWORD )); then
            piece=${line:pos}
        elif [[ ${line:pos:${#piece}} != "$piece" ]]; then
            # The words do not line up with the line: take them as they are.
            words=("${COMP_WORDS[@]:0:COMP_CWORD+1}")
            cword=$COMP_CWORD
            cur=${words[cword]}
            return
        fi
        last=$(( ${#words[@]} - 1 ))
        if (( i > 0 )) && [[ -z $lead ]] && [[ $piece == [=:]* || ${words[last]} == *[=:] ]]; then
            words[last]+=$piece
        else
            words+=("$piece")
        fi
        (( pos += ${#piece} ))
    done
    cword=$(( ${#words[@]} - 1 ))
    cur=${words[cword]}
}

# File names with one of the extensions given (any name when none is), and
# folders to descend into.
__@@PROG@@_files_with_ext() {
    local word=$1 ext name
    shift
    compopt -o filenames 2>/dev/null
    while IFS= read -r name; do
        if (( $# == 0 )) || [[ -d $name ]]; then
            COMPREPLY+=("$name")
            continue
        fi
        for ext in "$@"; do
            if [[ $name == *."$ext" ]]; then
                COMPREPLY+=("$name")
                break
            fi
        done
    done < <(compgen -f -- "$word")
}

# Folder names, inside the folder given if any.
__@@PROG@@_dirs() {
    local word=$1 dir=${2-} name
    if [[ -z $dir ]]; then
        compopt -o filenames 2>/dev/null
        while IFS= read -r name; do
            COMPREPLY+=("$name")
        done < <(compgen -d -- "$word")
        return
    fi
    # bash would look for these names in the current folder, so it can
    # neither mark them as folders nor quote them: both are done here.
    compopt -o nospace 2>/dev/null
    while IFS= read -r name; do
        printf -v name '%q/' "$name"
        COMPREPLY+=("$name")
    done < <(cd -- "$dir" 2>/dev/null && compgen -d -- "$word")
}

# "value  (description)" lines, for a list that bash only shows.
__@@PROG@@_describe() {
    local cols=${COLUMNS:-80} width=0 i entry
    for (( i = 0; i < ${#values[@]}; i++ )); do
        (( ${#values[i]} > width )) && width=${#values[i]}
    done
    for (( i = 0; i < ${#values[@]}; i++ )); do
        entry=${values[i]}
        if [[ -n ${descs[i]} ]]; then
            printf -v entry '%-*s  (%s)' "$width" "${values[i]}" "${descs[i]}"
            (( ${#entry} < cols )) || entry="${entry:0:cols-5}...)"
        fi
        COMPREPLY+=("$entry")
    done
}

__@@PROG@@_complete() {
    local cur prev words cword
    COMPREPLY=()
    if declare -F _init_completion >/dev/null 2>&1; then
        _init_completion -n =: || return
    else
        __@@PROG@@_split_line
    fi
    (( cword >= 1 )) || return
    __@@PROG@@_debug "words: ${words[*]}; cword: $cword; cur: $cur"

    # Run the command word as typed; the one expansion a shell would have
    # made that matters here is a leading "~/".
    local prog=${words[0]}
    [[ $prog == '~/'* ]] && prog=$HOME/${prog:2}
    local out
    out=$("$prog" @@REQUEST@@ "${words[@]:1:cword-1}" "$cur" 2>/dev/null)
    __@@PROG@@_debug "answer: $out"

    local directive=${out##*$'\n'} body=
    if [[ ! $directive =~ ^:[0-9]+$ ]]; then
        __@@PROG@@_debug "no directive line: offering nothing"
        return
    fi
    directive=${directive:1}
    [[ $out == *$'\n'* ]] && body=${out%$'\n'*}
    if (( directive & @@ERROR@@ )); then
        __@@PROG@@_debug "error directive: offering nothing"
        return
    fi

    local -a all=() values=() descs=()
    local line
    while IFS= read -r line; do
        [[ -n $line ]] && all+=("$line")
    done <<<"$body"

    # bash replaces only the text after the last "=" or ":" that splits
    # words; that much of the current word is taken off every candidate.
    local breaks=${COMP_WORDBREAKS//[^=:]/} head=
    if [[ -n $breaks && $cur == *["$breaks"]* ]]; then
        head=${cur%"${cur##*["$breaks"]}"}
    fi

    if (( directive & @@FILEEXT@@ )); then
        __@@PROG@@_files_with_ext "${cur#"$head"}" "${all[@]%%$'\t'*}"
        return
    fi
    if (( directive & @@DIRS@@ )); then
        __@@PROG@@_dirs "${cur#"$head"}" "${all[0]%%$'\t'*}"
        return
    fi

    # bash offers whatever it is given, so candidates that do not begin with
    # the current word are dropped here.
    local value blank=
    for line in "${all[@]}"; do
        value=${line%%$'\t'*}
        [[ $value == "$cur"* ]] || continue
        [[ $value == *[[:space:]]* ]] && blank=1
        values+=("${value#"$head"}")
        if [[ $line == *$'\t'* ]]; then descs+=("${line#*$'\t'}"); else descs+=(""); fi
    done

    if (( ${#values[@]} == 0 )); then
        if (( directive & @@NOFILE@@ )); then
            __@@PROG@@_debug "no candidates, no file names"
        else
            __@@PROG@@_debug "no candidates: file names"
            compopt -o default 2>/dev/null
        fi
        return
    fi
    (( directive & @@NOSPACE@@ )) && compopt -o nospace 2>/dev/null
    if (( directive & @@KEEPORDER@@ )) &&
        (( BASH_VERSINFO[0] > 4 || (BASH_VERSINFO[0] == 4 && BASH_VERSINFO[1] >= 4) )); then
        compopt -o nosort 2>/dev/null
    fi

    # Descriptions only in a list that bash shows (second TAB, or the first
    # with show-all-if-ambiguous), where nothing of them is inserted. A value
    # with a blank could make the padding part of the common prefix.
    if (( ${#values[@]} > 1 )) && [[ -z $blank ]] &&
        [[ ${COMP_TYPE-} == 63 || ${COMP_TYPE-} == 33 ]]; then
        __@@PROG@@_describe
    else
        COMPREPLY=("${values[@]}")
    fi
}

# Without compopt (bash 3) file names cannot be switched on per completion,
# so they are always the fallback.
if type compopt >/dev/null 2>&1; then
    complete -F __@@PROG@@_complete @@PROG@@
else
    complete -o default -F __@@PROG@@_complete @@PROG@@
fi
)script";

constexpr std::string_view kZsh = R"script(#compdef @@PROG@@
# zsh completion for @@PROG@@
#
# Load it into the current shell (after compinit) with
#   source <(@@PROG@@ completion zsh)
# or save it as _@@PROG@@ in a folder of $fpath.

__@@PROG@@_debug() {
    if [[ -n ${BASH_COMP_DEBUG_FILE-} ]]; then
        print -r -- "$*" >>"$BASH_COMP_DEBUG_FILE"
    fi
}

_@@PROG@@() {
    local prog=${(Q)words[1]} cur=${(Q)PREFIX} out directive line dir i v
    local -a args lines values descs described opts
    args=("${(@Q)words[2,CURRENT-1]}")
    __@@PROG@@_debug "words: ${words[*]}; current: $CURRENT; prefix: $PREFIX"

    # Run the command word as typed; the one expansion a shell would have
    # made that matters here is a leading "~/".
    [[ $prog == '~/'* ]] && prog=$HOME/${prog#??}
    out=$("$prog" @@REQUEST@@ "${args[@]}" "$cur" 2>/dev/null)
    __@@PROG@@_debug "answer: $out"

    lines=("${(@f)out}")
    directive=${lines[-1]}
    if [[ $directive != :<-> ]]; then
        __@@PROG@@_debug "no directive line: offering nothing"
        return 1
    fi
    directive=${directive#:}
    lines[-1]=()
    if (( directive & @@ERROR@@ )); then
        __@@PROG@@_debug "error directive: offering nothing"
        return 1
    fi
    for line in "${lines[@]}"; do
        [[ -n $line ]] || continue
        values+=("${line%%$'\t'*}")
        if [[ $line == *$'\t'* ]]; then descs+=("${line#*$'\t'}"); else descs+=(""); fi
    done

    if (( directive & @@FILEEXT@@ )); then
        (( $#values )) || { _files; return }
        # (b) keeps the extensions from being read as patterns or qualifiers.
        _files -g "*.(${(j:|:)${(@b)values}})"
        return
    fi
    if (( directive & @@DIRS@@ )); then
        if (( $#values )); then
            dir=${values[1]}
            [[ $dir == /* ]] || dir=$PWD/$dir
            _files -W "$dir" -/
        else
            _files -/
        fi
        return
    fi

    # _describe reads "value:description"; a colon or backslash inside the
    # value is escaped with a backslash.
    for (( i = 1; i <= $#values; i++ )); do
        v=${values[i]//\\/\\\\}
        v=${v//:/\\:}
        if [[ -n ${descs[i]} ]]; then described+=("$v:${descs[i]}"); else described+=("$v"); fi
    done
    (( directive & @@NOSPACE@@ )) && opts+=(-S '')
    # _describe matches the candidates against the word itself (honouring
    # the user's matcher styles) and fails when none fits.
    if (( $#described )); then
        if (( directive & @@KEEPORDER@@ )); then
            _describe -V 'completions' described "${opts[@]}" && return
        else
            _describe 'completions' described "${opts[@]}" && return
        fi
    fi
    if (( directive & @@NOFILE@@ )); then
        __@@PROG@@_debug "no candidates, no file names"
        return 1
    fi
    __@@PROG@@_debug "no candidates: file names"
    _files
}

# Autoloaded from $fpath, this file is the body of _@@PROG@@: it has just
# defined the real function, which now runs for this completion. Sourced, it
# registers the function.
if [[ ${funcstack[1]-} == _@@PROG@@ ]]; then
    _@@PROG@@ "$@"
else
    compdef _@@PROG@@ @@PROG@@
fi
)script";

constexpr std::string_view kFish = R"script(# fish completion for @@PROG@@
#
# Load it into the current shell with
#   @@PROG@@ completion fish | source

function __@@IDENT@@_debug
    if test -n "$BASH_COMP_DEBUG_FILE"
        printf '%s\n' "$argv" >>$BASH_COMP_DEBUG_FILE
    end
end

# Whether the directive of the last answer has the given bit.
function __@@IDENT@@_has --argument-names bit
    test (math "floor($__@@IDENT@@_directive / $bit) % 2") -eq 1
end

# Asks the program for the candidates of the command line up to the cursor
# and keeps the answer for __@@IDENT@@_offer. It is the condition of both
# entries below; fish tests a condition once per completion, so the program
# runs once per TAB.
function __@@IDENT@@_ask
    set -g __@@IDENT@@_directive @@ERROR@@
    set -g __@@IDENT@@_candidates
    set -l words (commandline -opc)
    set -l cur (commandline -ct)
    set -l prog $words[1]
    set -e words[1]
    __@@IDENT@@_debug "words: $words; cur: $cur"
    # Run the command word as typed; the one expansion a shell would have
    # made that matters here is a leading "~/".
    if string match -q -- '~/*' $prog
        set prog $HOME/(string sub -s 3 -- $prog)
    end
    if not type -q -- $prog
        __@@IDENT@@_debug "no such command: $prog"
        return 0
    end
    set -l out ($prog @@REQUEST@@ $words "$cur" 2>/dev/null)
    __@@IDENT@@_debug "answer: $out"
    if not string match -qr -- '^:[0-9]+$' "$out[-1]"
        __@@IDENT@@_debug "no directive line: offering nothing"
        return 0
    end
    set -g __@@IDENT@@_directive (string sub -s 2 -- $out[-1])
    set -e out[-1]
    set -g __@@IDENT@@_candidates $out
    return 0
end

# What fish's own completion offers for a file argument, found by completing
# for a command that has no completions of its own.
function __@@IDENT@@_paths --argument-names token
    complete -C "__@@IDENT@@_no_such_command $token"
end

# Prints what fish should offer. "ordered" prints only when the program asked
# to keep its order, "sorted" only when it did not, so exactly one of the two
# entries below offers anything.
function __@@IDENT@@_offer --argument-names mode
    if __@@IDENT@@_has @@KEEPORDER@@
        test $mode = ordered; or return
    else
        test $mode = sorted; or return
    end
    if __@@IDENT@@_has @@ERROR@@
        return
    end
    set -l cur (commandline -ct)
    set -l values
    for line in $__@@IDENT@@_candidates
        test -n "$line"; and set -a values (string split -m 1 \t -- $line)[1]
    end

    if __@@IDENT@@_has @@FILEEXT@@
        for path in (__@@IDENT@@_paths "$cur")
            set -l name (string split -m 1 \t -- $path)[1]
            if string match -q -- '*/' $name; or not set -q values[1]
                printf '%s\n' $path
                continue
            end
            for ext in $values
                if string match -q -- "*.$ext" $name
                    printf '%s\n' $path
                    break
                end
            end
        end
        return
    end
    if __@@IDENT@@_has @@DIRS@@
        if set -q values[1]
            set -l dir (string trim -r -c / -- $values[1])/
            for path in "$dir$cur"*/
                printf '%s\n' (string sub -s (math (string length -- $dir) + 1) -- $path)
            end
        else
            __@@IDENT@@_paths "$cur" | string match -r -- '^.*/(?:\t.*)?$'
        end
        return
    end
    set -l matching 0
    for value in $values
        if test (string sub -l (string length -- "$cur") -- $value) = "$cur"
            set matching (math $matching + 1)
        end
    end
    if test $matching -eq 0
        if not __@@IDENT@@_has @@NOFILE@@
            __@@IDENT@@_paths "$cur"
        end
        return
    end
    printf '%s\n' $__@@IDENT@@_candidates
    if __@@IDENT@@_has @@NOSPACE@@; and test $matching -eq 1
        # fish puts a blank after the only candidate. A second one that only
        # extends it leaves fish to insert their common part, without a blank.
        for value in $values
            if test (string sub -l (string length -- "$cur") -- $value) = "$cur"
                printf '%s.\n' $value
            end
        end
    end
end

complete -c @@PROG@@ -e
complete -c @@PROG@@ -f -n __@@IDENT@@_ask -a '(__@@IDENT@@_offer sorted)'
complete -c @@PROG@@ -f -k -n __@@IDENT@@_ask -a '(__@@IDENT@@_offer ordered)'
)script";

constexpr std::string_view kPowershell = R"script(# PowerShell completion for @@PROG@@
#
# Load it into the current shell with
#   @@PROG@@ completion powershell | Out-String | Invoke-Expression

function __@@IDENT@@_debug {
    if ($env:BASH_COMP_DEBUG_FILE) {
        # .NET resolves a relative name against the process's folder, not
        # PowerShell's current location.
        $path = $ExecutionContext.SessionState.Path.GetUnresolvedProviderPathFromPSPath(
            $env:BASH_COMP_DEBUG_FILE)
        [System.IO.File]::AppendAllText($path, "$args`n")
    }
}

# The text of one word of the command line, without its quotes.
function __@@IDENT@@_word($Element) {
    if ($Element -is [System.Management.Automation.Language.StringConstantExpressionAst]) {
        return $Element.Value
    }
    return $Element.Extent.Text
}

# A value as PowerShell must read it back: in single quotes when it holds a
# character that PowerShell would take as syntax, or, outside Windows, expand
# in an argument to a program (wildcards, a leading "~").
function __@@IDENT@@_quote([string]$Value) {
    if ($Value -match '[\s''"`$(){}\[\]@;,|&<>#*?]|^~') {
        return "'" + ($Value -replace "'", "''") + "'"
    }
    return $Value
}

# File and folder names that begin with the word: folders always, files only
# with one of the extensions given (all files when none is given).
function __@@IDENT@@_paths([string]$Word, [string[]]$Extensions, [string]$Folder,
                           [bool]$FoldersOnly) {
    $cut = $Word.LastIndexOfAny([char[]]@('/', '\')) + 1
    $prefix = $Word.Substring(0, $cut)
    $leaf = $Word.Substring($cut)
    $base = $prefix
    if ($Folder) { $base = if ($prefix) { Join-Path $Folder $prefix } else { $Folder } }
    if (-not $base) { $base = '.' }
    Get-ChildItem -LiteralPath $base -Force -ErrorAction SilentlyContinue |
        Where-Object { $_.Name.StartsWith($leaf, [System.StringComparison]::OrdinalIgnoreCase) } |
        Where-Object {
            $_.PSIsContainer -or (-not $FoldersOnly -and
                (-not $Extensions -or $Extensions -contains $_.Extension.TrimStart('.')))
        } |
        ForEach-Object {
            $name = $prefix + $_.Name
            $type = 'ProviderItem'
            if ($_.PSIsContainer) { $name += '/'; $type = 'ProviderContainer' }
            $text = __@@IDENT@@_quote $name
            [System.Management.Automation.CompletionResult]::new($text, $name, $type, $name)
        }
}

Register-ArgumentCompleter -Native -CommandName '@@PROG@@' -ScriptBlock {
    param($WordToComplete, $CommandAst, $CursorPosition)
    # With 'Stop', the program's standard error would abort the completion.
    $ErrorActionPreference = 'Continue'

    # An empty answer makes PowerShell offer file names. Where the program
    # rules them out, the word is offered back unchanged instead (a blank
    # when the word is empty, since a completion cannot be empty).
    $nothing = {
        $text = if ($WordToComplete) { $WordToComplete } else { ' ' }
        [System.Management.Automation.CompletionResult]::new($text, $text, 'ParameterValue', $text)
    }

    # The word under the cursor is the part of its element before the
    # cursor, read as PowerShell reads an argument (quotes and escapes off):
    # PowerShell hands over the whole element as typed, quotes and all, even
    # where the cursor is in its middle. A stand-in command "x" makes the
    # part the second element of a command line the parser can read.
    $start = $CursorPosition
    $word = ''
    $current = $CommandAst.CommandElements | Where-Object {
        $_.Extent.StartOffset -lt $CursorPosition -and $_.Extent.EndOffset -ge $CursorPosition
    } | Select-Object -First 1
    if ($current) {
        $start = $current.Extent.StartOffset
        $typed = $current.Extent.Text.Substring(0, $CursorPosition - $start)
        $parsed = [System.Management.Automation.Language.Parser]::ParseInput(
            "x $typed", [ref]$null, [ref]$null).Find({
                $args[0] -is [System.Management.Automation.Language.CommandAst] }, $true)
        if ($parsed -and $parsed.CommandElements.Count -gt 1) {
            $word = __@@IDENT@@_word $parsed.CommandElements[1]
        }
    }
    # The words before it, as typed.
    $elements = @($CommandAst.CommandElements | Where-Object { $_.Extent.EndOffset -le $start })
    $program = __@@IDENT@@_word $elements[0]
    # Run the command word as typed; the one expansion a shell would have
    # made that matters here is a leading "~/".
    if ($program -like '~[/\]*') { $program = $HOME + $program.Substring(1) }
    $requestArgs = @($elements | Select-Object -Skip 1 | ForEach-Object { __@@IDENT@@_word $_ })
    $requestArgs += $word

    # Before PowerShell 7.3, and in its Legacy mode since, an empty argument
    # is dropped on its way to a native program unless written as "".
    $passing = Get-Variable PSNativeCommandArgumentPassing -ValueOnly -ErrorAction SilentlyContinue
    $version = $PSVersionTable.PSVersion
    if ($version.Major -lt 7 -or ($version.Major -eq 7 -and $version.Minor -lt 3) -or
        $passing -eq 'Legacy') {
        $requestArgs = @($requestArgs | ForEach-Object { if ($_ -eq '') { '""' } else { $_ } })
    }
    __@@IDENT@@_debug "program: $program; words: $requestArgs"

    try {
        $answer = @(& $program '@@REQUEST@@' @requestArgs 2>$null)
    } catch {
        __@@IDENT@@_debug "could not run ${program}: $_"
        return
    }
    __@@IDENT@@_debug "answer: $answer"
    $last = if ($answer.Count -gt 0) { "$($answer[-1])" } else { '' }
    if ($last -notmatch '^:([0-9]+)$') {
        __@@IDENT@@_debug 'no directive line: offering nothing'
        return & $nothing
    }
    $directive = [int]$last.Substring(1)
    $lines = @()
    if ($answer.Count -gt 1) { $lines = @($answer[0..($answer.Count - 2)] | Where-Object { $_ }) }

    if ($directive -band @@ERROR@@) {
        __@@IDENT@@_debug 'error directive: offering nothing'
        return & $nothing
    }
    $values = @($lines | ForEach-Object { ($_ -split "`t", 2)[0] })
    # Names of the kind asked for; when there is none, PowerShell must not
    # offer names of every kind instead.
    if ($directive -band (@@FILEEXT@@ + @@DIRS@@)) {
        if ($directive -band @@FILEEXT@@) {
            $paths = @(__@@IDENT@@_paths $word $values '' $false)
        } else {
            $folder = if ($values.Count -gt 0) { $values[0] } else { '' }
            $paths = @(__@@IDENT@@_paths $word @() $folder $true)
        }
        if ($paths.Count -eq 0) { return & $nothing }
        return $paths
    }

    # PowerShell offers whatever it is given, so candidates that do not
    # begin with the word are dropped here.
    $candidates = @($lines | ForEach-Object {
        $parts = $_ -split "`t", 2
        $description = if ($parts.Count -gt 1 -and $parts[1]) { $parts[1] } else { $parts[0] }
        [pscustomobject]@{ Value = $parts[0]; Description = $description }
    } | Where-Object { $_.Value.StartsWith($word, [System.StringComparison]::Ordinal) })

    if ($candidates.Count -eq 0) {
        if ($directive -band @@NOFILE@@) {
            __@@IDENT@@_debug 'no candidates, no file names'
            return & $nothing
        }
        __@@IDENT@@_debug 'no candidates: file names'
        return
    }
    # PowerShell keeps the order it is given and never adds a blank after a
    # completion: sorting and the blank after a single candidate are done here.
    if (-not ($directive -band @@KEEPORDER@@)) {
        $candidates = @($candidates | Sort-Object -Property Value)
    }
    $blank = ''
    if ($candidates.Count -eq 1 -and -not ($directive -band @@NOSPACE@@)) { $blank = ' ' }
    foreach ($candidate in $candidates) {
        $text = (__@@IDENT@@_quote $candidate.Value) + $blank
        [System.Management.Automation.CompletionResult]::new(
            $text, $candidate.Value, 'ParameterValue', $candidate.Description)
    }
}
)script";

std::string identifier(std::string_view program) {
  std::string ident(program);
  for (char& c : ident)
    if (c == '-' || c == ':') c = '_';
  return ident;
}

}  // namespace

std::string completionScript(Shell shell, std::string_view program, std::string_view request) {
  const std::string ident = identifier(program);
  const std::string error = std::to_string(kDirectiveError);
  const std::string noSpace = std::to_string(kDirectiveNoSpace);
  const std::string noFile = std::to_string(kDirectiveNoFileComp);
  const std::string fileExt = std::to_string(kDirectiveFilterFileExt);
  const std::string dirs = std::to_string(kDirectiveFilterDirs);
  const std::string keepOrder = std::to_string(kDirectiveKeepOrder);
  const auto fill = [&](std::string_view script) {
    return fillTemplate(script, {{"@@PROG@@", program},
                                 {"@@IDENT@@", ident},
                                 {"@@REQUEST@@", request},
                                 {"@@ERROR@@", error},
                                 {"@@NOSPACE@@", noSpace},
                                 {"@@NOFILE@@", noFile},
                                 {"@@FILEEXT@@", fileExt},
                                 {"@@DIRS@@", dirs},
                                 {"@@KEEPORDER@@", keepOrder}});
  };
  switch (shell) {
    case Shell::bash: return fill(kBash);
    case Shell::zsh: return fill(kZsh);
    case Shell::fish: return fill(kFish);
    case Shell::powershell: return fill(kPowershell);
  }
  return {};
}

}  // namespace vesk::cli
