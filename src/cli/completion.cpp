// Completion scripts: the command tree written out as shell tables, plus a small walker per shell
// that finds the command path of the words typed so far.
#include "cli/completion.h"

#include <algorithm>
#include <vector>

#include "cli/tree.h"
#include "output/errors.h"
#include "output/qlogger.h"

namespace zeph::cli {
namespace {

// One command of the tree with its command words below the root ("" for the root).
struct Node {
  // Command words below the root joined by single blanks, e.g. "app deploy". It is the key every
  // generated case table and both walkers match against, so the spacing must stay one blank.
  std::string path;
  // Points into the tree that collect walked, so a Node is only usable while that tree lives.
  const Command* cmd;
};

// Walks depth first, parent before children, so the root with path "" comes first and each path
// extends its parent's: root, then "app", then "app deploy". An unavailable child is skipped
// together with its whole subtree.
void collect(const Command& c, const std::string& path, std::vector<Node>* out) {
  out->push_back({path, &c});
  for (const auto& child : c.Commands()) {
    if (!child->IsAvailable()) continue;
    collect(*child, path.empty() ? child->Name() : path + " " + child->Name(), out);
  }
}

// Applies the same availability filter as collect, so every word a children table offers is also a
// path with entries of its own.
std::vector<std::string> childNames(const Command& c) {
  std::vector<std::string> names;
  for (const auto& child : c.Commands()) {
    if (child->IsAvailable()) names.push_back(child->Name());
  }
  return names;
}

// Puts sep only between words: {"a", "b"} gives "a b", and an empty list gives "".
std::string join(const std::vector<std::string>& words, std::string_view sep = " ") {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += sep;
    out += w;
  }
  return out;
}

// The option words a shell offers: long and short forms of the options not hidden.
std::vector<std::string> optionWords(const Command& c) {
  std::vector<std::string> words;
  for (const Flag& f : c.AcceptedFlags()) {
    if (f.hidden) continue;
    words.push_back("--" + f.name);
    if (f.shorthand) words.push_back(std::string("-") + f.shorthand);
  }
  return words;
}

// How an option takes its value, as the scripts read it: none, any, file, dir or "choice a b".
std::string valueKind(const Flag& f) {
  // Switches take no value whatever their hint, and fixed choices win over a file or folder hint.
  // Choices {"json", "text"} give "choice json text", and the scripts strip the leading "choice "
  // to get the list.
  if (f.kind == FlagKind::kSwitch) return "none";
  if (!f.choices.empty()) return "choice " + join(f.choices);
  switch (f.valueHint) {
    case ValueHint::kFile:
      return "file";
    case ValueHint::kDirectory:
      return "dir";
    case ValueHint::kNone:
      break;
  }
  return "any";
}

// Shell function names are built from this, so every byte that is not an ASCII letter or digit
// becomes "_": "zeph-ctl" gives "zeph_ctl". The cast keeps std::isalnum defined for bytes above
// 0x7f.
std::string identifier(const std::string& program) {
  std::string id = program;
  for (char& c : id) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return id;
}

// A single-quoted word for sh, bash and zsh.
std::string shQuote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    // Single quotes allow no escapes in sh, so a quote closes the word, adds an escaped quote and
    // reopens it: it's becomes 'it'\''s'.
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// A single-quoted word for fish, where \ and ' are escaped inside the quotes.
std::string fishQuote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    // Example: a'b\c becomes 'a\'b\\c'.
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that itself contains `from` is
  // not scanned again and the loop ends.
  for (size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size()) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

// The tables that bash and zsh share: children, options and option values of each command path,
// and the paths whose first word is an application.
std::string shTables(const std::vector<Node>& nodes, const std::string& id) {
  // Each table becomes a shell function that echoes the answer of the case pattern its argument
  // matches. Paths are quoted with shQuote so their blanks match literally.
  std::string children = "__" + id + "_children() {\n  case \"$1\" in\n";
  std::string options = "__" + id + "_options() {\n  case \"$1\" in\n";
  // Keyed by "path|option", e.g. 'app deploy|--file', with the short form 'app deploy|-f' added as
  // a second alternative of the same pattern.
  std::string values = "__" + id + "_value() {\n  case \"$1|$2\" in\n";
  std::vector<std::string> app_paths;
  for (const Node& n : nodes) {
    // A command without available children gets no entry, so the children function prints nothing
    // for it.
    if (auto names = childNames(*n.cmd); !names.empty()) {
      children += "    " + shQuote(n.path) + ") echo " + shQuote(join(names)) + " ;;\n";
    }
    // Every path gets an options entry, even one with nothing to offer, which then echoes ''.
    options += "    " + shQuote(n.path) + ") echo " + shQuote(join(optionWords(*n.cmd))) + " ;;\n";
    // Unlike optionWords, this loop keeps hidden options, so their values still complete once the
    // option is typed.
    for (const Flag& f : n.cmd->AcceptedFlags()) {
      // Switches get no entry, and the closing "*) echo none" tells the walker that such an option
      // does not swallow the next word.
      if (f.kind == FlagKind::kSwitch) continue;
      std::string pattern = shQuote(n.path + "|--" + f.name);
      if (f.shorthand) pattern += "|" + shQuote(n.path + "|-" + std::string(1, f.shorthand));
      values += "    " + pattern + ") echo " + shQuote(valueKind(f)) + " ;;\n";
    }
    if (n.cmd->AppArg) app_paths.push_back(shQuote(n.path));
  }
  children += "  esac\n}\n\n";
  options += "  esac\n}\n\n";
  values += "    *) echo none ;;\n  esac\n}\n\n";
  // The collected paths become the alternatives of one case pattern, e.g. 'app'|'app deploy', for
  // which the function returns success.
  std::string apps = "__" + id + "_app_arg() {\n  case \"$1\" in\n    " + join(app_paths, "|") +
                     ") return 0 ;;\n  esac\n  return 1\n}\n\n";
  return "# Children, options and option values of each command path.\n" + children + options +
         values + apps;
}

// Walks the words before the one being completed: sets cpath (the command words), npos (the
// positional words after them), skip (an option still waiting for its value) and hosts (the
// --hosts_config option to pass on). $first is the index of the first word after the program.
constexpr const char* kShWalk = R"SH(__@ID@_walk() {
  local first=$1 last=$2 i w v k
  shift 2
  local -a all
  all=("$@")
  cpath= npos=0 skip= hosts=()
  for ((i = first; i < last; i++)); do
    w=${all[i]}
    if [[ -n $skip ]]; then
      [[ $w == = ]] && continue
      [[ $skip == --hosts_config ]] && hosts=(--hosts_config "$w")
      skip=
      continue
    fi
    case $w in
      --) npos=$((npos + 1)) ;;
      --*=*) [[ ${w%%=*} == --hosts_config ]] && hosts=(--hosts_config "${w#*=}") ;;
      --*)
        v=$(__@ID@_value "$cpath" "$w")
        [[ $v != none ]] && skip=$w
        ;;
      -?*)
        for ((k = 1; k < ${#w}; k++)); do
          v=$(__@ID@_value "$cpath" "-${w:$k:1}")
          if [[ $v != none ]]; then
            ((k == ${#w} - 1)) && skip=-${w:$k:1}
            break
          fi
        done
        ;;
      *)
        if ((npos == 0)) && [[ " $(__@ID@_children "$cpath") " == *" $w "* ]]; then
          cpath=${cpath:+$cpath }$w
        else
          npos=$((npos + 1))
        fi
        ;;
    esac
  done
}

# Application names, from the program itself; nothing when it cannot list them.
__@ID@_apps() {
  local -a t
  command -v timeout >/dev/null 2>&1 && t=(timeout 5)
  "${t[@]}" "$@" list -o json 2>/dev/null </dev/null |
    sed -n 's/^    "name": "\(.*\)",\{0,1\}$/\1/p'
}

)SH";

// The walk starts at index 1 because COMP_WORDS[0] is the program, and ends before COMP_CWORD so
// the word under the cursor is left out. By default bash splits --name=value at "=", so a lone "="
// is emptied here and skipped by the walker. Kinds "any" and "none" leave COMPREPLY empty. Command
// words and application names are offered only while no positional word has been typed.
constexpr const char* kBashMain = R"SH(_@ID@() {
  local cur=${COMP_WORDS[COMP_CWORD]} cpath npos skip v words
  local -a hosts
  __@ID@_walk 1 "$COMP_CWORD" "${COMP_WORDS[@]}"
  [[ $cur == = ]] && cur=
  COMPREPLY=()
  if [[ -n $skip ]]; then
    v=$(__@ID@_value "$cpath" "$skip")
    case $v in
      file) compopt -o filenames 2>/dev/null; mapfile -t COMPREPLY < <(compgen -f -- "$cur") ;;
      dir) compopt -o filenames 2>/dev/null; mapfile -t COMPREPLY < <(compgen -d -- "$cur") ;;
      choice\ *) mapfile -t COMPREPLY < <(compgen -W "${v#choice }" -- "$cur") ;;
    esac
    return 0
  fi
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$(__@ID@_options "$cpath")" -- "$cur")
    return 0
  fi
  ((npos == 0)) || return 0
  words=$(__@ID@_children "$cpath")
  if __@ID@_app_arg "$cpath"; then
    words+=" $(__@ID@_apps "${COMP_WORDS[0]}" "${hosts[@]}")"
  fi
  mapfile -t COMPREPLY < <(compgen -W "$words" -- "$cur")
  return 0
}

complete -F _@ID@ @PROGRAM@
)SH";

// The words array starts at 1 with the program, so the walk starts at 2. A "--name=value" in the
// current word sets skip here, and compset -P removes the "--name=" part so only the value is
// completed. Application names are split by line with (f), so each output line is one candidate.
constexpr const char* kZshMain = R"SH(_@ID@() {
  local cur=${words[CURRENT]} cpath npos skip v
  local -a hosts
  __@ID@_walk 2 "$CURRENT" "${words[@]}"
  if [[ -z $skip && $cur == --*=* ]]; then
    skip=${cur%%=*}
    compset -P '*='
  fi
  if [[ -n $skip ]]; then
    v=$(__@ID@_value "$cpath" "$skip")
    case $v in
      file) _files ;;
      dir) _files -/ ;;
      choice\ *) compadd -- ${=${v#choice }} ;;
    esac
    return
  fi
  if [[ $cur == -* ]]; then
    compadd -- ${=$(__@ID@_options "$cpath")}
    return
  fi
  ((npos == 0)) || return
  compadd -- ${=$(__@ID@_children "$cpath")}
  if __@ID@_app_arg "$cpath"; then
    compadd -- ${(f)"$(__@ID@_apps "${words[1]}" "${hosts[@]}")"}
  fi
}

if [[ ${funcstack[1]} == _@ID@ ]]; then
  _@ID@ "$@"
else
  compdef _@ID@ @PROGRAM@
fi
)SH";

// Replaces every @ID@, then every @PROGRAM@, in a template.
std::string fill(std::string text, const std::string& id, const std::string& program) {
  return replaceAll(replaceAll(std::move(text), "@ID@", id), "@PROGRAM@", program);
}

// Concatenates the tables, then the walker and application helper, then the main function with its
// complete line. The main function calls the others only when completion runs.
std::string bashScript(const std::vector<Node>& nodes, const std::string& program) {
  const std::string id = identifier(program);
  return "# bash completion for " + program + ", generated from its command tree by `" + program +
         " completion bash`.\n\n" + shTables(nodes, id) + fill(kShWalk, id, program) +
         fill(kBashMain, id, program);
}

// The "#compdef" first line lets zsh's completion system bind the file to the program when it lies
// on the function path.
std::string zshScript(const std::vector<Node>& nodes, const std::string& program) {
  const std::string id = identifier(program);
  // zsh counts array elements from 1 and lets the walker read its words the same way as bash
  // once KSH_ARRAYS is off, which is the default in completion functions.
  return "#compdef " + program + "\n# zsh completion for " + program +
         ", generated from its command tree by `" + program + " completion zsh`.\n\n" +
         shTables(nodes, id) + fill(kShWalk, id, program) + fill(kZshMain, id, program);
}

// Unlike the sh walker, this one does not collect --hosts_config, and a "--name=value" word
// changes nothing. skip is 0 or 1. __@ID@_at and __@ID@_in compare its "npos|cpath" output, so
// "0|app" means the path is "app" and no positional word follows.
constexpr const char* kFishWalk =
    R"FISH(# Prints the number of positional words typed after the command words, "|" and the command words.
function __@ID@_state
    set -l tokens (commandline -opc)
    set -e tokens[1]
    set -l cpath ''
    set -l npos 0
    set -l skip 0
    for w in $tokens
        if test $skip = 1
            set skip 0
            continue
        end
        switch $w
            case '--'
                set npos (math $npos + 1)
            case '--*=*'
            case '--*'
                test (__@ID@_value "$cpath" $w) != none; and set skip 1
            case '-?*'
                for k in (seq 2 (string length -- $w))
                    if test (__@ID@_value "$cpath" -(string sub -s $k -l 1 -- $w)) != none
                        test $k = (string length -- $w); and set skip 1
                        break
                    end
                end
            case '*'
                if test $npos = 0; and contains -- $w (string split ' ' -- (__@ID@_children "$cpath"))
                    set cpath (string trim -- "$cpath $w")
                else
                    set npos (math $npos + 1)
                end
        end
    end
    echo "$npos|$cpath"
end

# True when the command words typed so far are $argv[1] and no positional word follows them.
function __@ID@_at
    test (__@ID@_state) = "0|$argv[1]"
end

# True when the command words typed so far are $argv[1].
function __@ID@_in
    string match -q -- "*|$argv[1]" (__@ID@_state)
end

# Application names, from the program itself; nothing when it cannot list them.
function __@ID@_apps
    set -l cmd (commandline -opc)[1]
    set -l t
    command -q timeout; and set t timeout 5
    $t $cmd list -o json 2>/dev/null </dev/null | string replace -rf '^    "name": "(.*)",?$' '$1'
end

complete -c @PROGRAM@ -f
)FISH";

// Fish gets one complete rule per child, application list and option. Children and applications
// use the "at" condition, so they are offered only right after their path. Options use "in", so
// they stay offered after positional words too.
std::string fishScript(const std::vector<Node>& nodes, const std::string& program) {
  const std::string id = identifier(program);
  std::string values = "function __" + id + "_value\n    switch \"$argv[1]|$argv[2]\"\n";
  std::string rules;
  for (const Node& n : nodes) {
    // Quoted twice: the inner fishQuote makes the path a single argument of the test function, and
    // the outer one makes the whole call a single -n argument, e.g. '__zeph_at \'app deploy\''.
    const std::string at = fishQuote("__" + id + "_at " + fishQuote(n.path));
    const std::string in = fishQuote("__" + id + "_in " + fishQuote(n.path));
    for (const auto& child : n.cmd->Commands()) {
      if (!child->IsAvailable()) continue;
      rules += "complete -c " + program + " -n " + at + " -a " + fishQuote(child->Name()) + " -d " +
               fishQuote(child->Short) + "\n";
    }
    if (n.cmd->AppArg) {
      rules += "complete -c " + program + " -n " + at + " -a '(__" + id + "_apps)'\n";
    }
    for (const Flag& f : n.cmd->AcceptedFlags()) {
      std::string rule = "complete -c " + program + " -n " + in + " -l " + fishQuote(f.name);
      if (f.shorthand) rule += " -s " + std::string(1, f.shorthand);
      if (!f.usage.empty()) rule += " -d " + fishQuote(f.usage);
      // The kind picks the rule's flags. "file" gives -r -F (a value is required and files are
      // offered). "dir" offers only directories. Choices give -x with the list. "any" gives -x
      // with nothing offered. A switch gets none of these.
      const std::string kind = valueKind(f);
      if (kind == "file") {
        rule += " -r -F";
      } else if (kind == "dir") {
        rule += " -x -a '(__fish_complete_directories (commandline -ct))'";
      } else if (!f.choices.empty()) {
        rule += " -x -a " + fishQuote(join(f.choices));
      } else if (kind == "any") {
        rule += " -x";
      }
      rules += rule + "\n";
      // Switches get no value entry, so the "*" case answers none for them and the walker does not
      // skip the following word.
      if (kind == "none") continue;
      values += "        case " + fishQuote(n.path + "|--" + f.name);
      if (f.shorthand) values += " " + fishQuote(n.path + "|-" + std::string(1, f.shorthand));
      values += "\n            echo " + fishQuote(kind) + "\n";
    }
  }
  values += "        case '*'\n            echo none\n    end\nend\n\n";
  // Built after the rules loop, but it still comes first in the output, because the walker and the
  // conditions call it.
  std::string children = "function __" + id + "_children\n    switch \"$argv[1]\"\n";
  for (const Node& n : nodes) {
    if (auto names = childNames(*n.cmd); !names.empty()) {
      children += "        case " + fishQuote(n.path) + "\n            echo " +
                  fishQuote(join(names)) + "\n";
    }
  }
  children += "    end\nend\n\n";
  return "# fish completion for " + program + ", generated from its command tree by `" + program +
         " completion fish`.\n\n" + children + values + fill(kFishWalk, id, program) + "\n" + rules;
}

}  // namespace

// Collects the tree once and hands the same nodes to the chosen writer. A null Error means
// success. For an unknown shell *out is left unchanged.
Error completionScript(const Command& root, std::string_view shell, const std::string& program,
                       std::string* out) {
  std::vector<Node> nodes;
  collect(root, "", &nodes);
  // Shell names match exactly, so "Bash" is refused.
  if (shell == "bash") {
    *out = bashScript(nodes, program);
  } else if (shell == "zsh") {
    *out = zshScript(nodes, program);
  } else if (shell == "fish") {
    *out = fishScript(nodes, program);
  } else {
    return output::usageError("unknown shell " + shQuote(shell) + ": choose bash, zsh or fish");
  }
  return nullptr;
}

// Hidden keeps the command out of listings while it still runs when named.
std::unique_ptr<Command> newCompletionCmd() {
  auto c = std::make_unique<Command>();
  c->Use = "completion <bash|zsh|fish>";
  c->Short = "Print a shell completion script.";
  c->Long =
      "Print the completion script of bash, zsh or fish. Load it for this session with\n"
      "    source <(zephctl completion bash)\n"
      "or install it where the shell looks for completions (make install does).\n";
  c->Hidden = true;
  c->Run = wrapError([](const Command& cmd, const Args& args) -> Error {
    if (args.size() != 1) {
      return output::usageError("completion needs one shell: bash, zsh or fish");
    }
    std::string script;
    // Root() gives the script the whole tree, wherever this command is attached. The program name
    // is fixed, so the script registers completion for that name only.
    if (Error err = completionScript(cmd.Root(), args[0], "zephctl", &script)) return err;
    output::logger().Print(script);
    return nullptr;
  });
  return c;
}

}  // namespace zeph::cli
