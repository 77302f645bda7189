// Dispatch of the process arguments through the command tree.
#include "cli/command.h"

#include <unistd.h>

#include <algorithm>

#include "api/http_error.h"
#include "output/diag.h"
#include "output/qlogger.h"

namespace zeph::cli {

namespace {

// Lowers ASCII letters only; every other byte passes through unchanged.
std::string lowerText(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Whether an option word takes the following word as its value, judged with the options of
// the command reached so far. An unknown option is assumed to take one.
bool takesNextWord(const FlagSet& flags, const std::string& word) {
  // A long option written with =value carries its own value. Otherwise a known switch takes
  // nothing, and any other long option, known or not, takes the next word.
  if (word.rfind("--", 0) == 0) {
    if (word.find('=') != std::string::npos) return false;
    const Flag* f = flags.Lookup(std::string_view(word).substr(2));
    return !(f && f->kind == FlagKind::kSwitch);
  }
  // A short word may group several letters. Switches are skipped, and the first letter that is not
  // a switch decides. With a as a switch, -ao ends on o, so the next word is its value; in -ojson
  // the value json stays in the same word.
  for (size_t j = 1; j < word.size(); ++j) {
    if (word[j] == '=') return false;
    const Flag* f = flags.LookupShort(word[j]);
    if (f && f->kind == FlagKind::kSwitch) continue;
    // The rest of the word is the value, or the next word is when nothing is left.
    return j + 1 == word.size();
  }
  // Reached when every letter was a switch, so no value follows.
  return false;
}

// A list of texts as %#q prints it: [`a` `b`], double quotes where back quotes cannot serve.
std::string backQuotedList(const Args& words) {
  // Words containing a back quote, DEL or a control character other than tab are double-quoted by
  // api::Quote; all other words are wrapped in back quotes.
  std::string out = "[";
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    bool plain = std::none_of(w.begin(), w.end(), [](unsigned char c) {
      return c == '`' || c == 0x7f || (c < 0x20 && c != '\t');
    });
    if (i) out += ' ';
    out += plain ? "`" + w + "`" : api::Quote(w);
  }
  return out + "]";
}

}  // namespace

// Uses a single DP row: row[j] is the distance from a[0..i) to b[0..j), and diag holds the
// previous row's j-1 entry before it is overwritten. For kitten and sitting the result is 3.
size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

Command::Command() = default;

Command& Command::AddCommand(std::unique_ptr<Command> child) {
  child->parent_ = this;
  // upper_bound keeps the children sorted by name. A child whose name already exists goes after
  // the existing one, and Find reaches the first.
  auto pos = std::upper_bound(
      children_.begin(), children_.end(), child->Name(),
      [](const std::string& name, const std::unique_ptr<Command>& c) { return name < c->Name(); });
  // Answers a reference to the child, which this command now owns.
  return **children_.insert(pos, std::move(child));
}

std::string Command::Name() const { return Use.substr(0, Use.find(' ')); }

std::string Command::CommandPath() const {
  return parent_ ? parent_->CommandPath() + " " + Name() : Name();
}

std::string Command::UseLine() const { return parent_ ? parent_->CommandPath() + " " + Use : Use; }

const Command& Command::Root() const { return parent_ ? parent_->Root() : *this; }

// The help command is left out only of its own parent's listings.
bool Command::IsAvailable() const {
  return !Hidden && (!parent_ || parent_->help_command_ != this);
}

// Builds a fresh set on every call. The help switch writes into the mutable help_requested_, which
// lets this method stay const.
FlagSet Command::localFlags() const {
  FlagSet set;
  set.AddAll(flags_);
  set.AddAll(persistent_);
  FlagSet help;
  help.Switch(&help_requested_, "help", 'h', false, "help for " + Name());
  set.AddAll(help);
  return set;
}

FlagSet Command::allFlags() const {
  FlagSet set = localFlags();
  // Walks up the parents, adding each ancestor's persistent options.
  for (const Command* p = parent_; p; p = p->parent_) set.AddAll(p->persistent_);
  return set;
}

Error Command::Execute(const Args& args) {
  // The help command is added once, on the first run of a command that has children.
  if (!children_.empty() && !help_command_) addHelpCommand();
  Command* cmd = nullptr;
  Args rest;
  if (Error err = Find(args, &cmd, &rest)) return err;
  return cmd->execute(rest);
}

Error Command::Find(const Args& args, Command** found, Args* rest) {
  Command* cur = this;
  std::vector<bool> command_word(args.size(), false);
  const std::string* unknown = nullptr;
  // Descends one word at a time and judges option values with the options of the command reached
  // so far.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "--") break;
    // Empty words and a lone dash are positional words, never command names.
    if (word.empty() || word == "-") continue;
    if (word[0] == '-') {
      // Skips the value word so it is never taken for a command name. In "deploy --region create
      // create web", the first create is the value and the second is the command.
      if (takesNextWord(cur->allFlags(), word)) ++i;
      continue;
    }
    auto it = std::find_if(cur->children_.begin(), cur->children_.end(),
                           [&](const auto& c) { return c->Name() == word; });
    if (it == cur->children_.end()) {
      unknown = &word;
      break;
    }
    command_word[i] = true;
    cur = it->get();
  }
  // Below the root an unknown word is a positional argument of the group.
  if (cur == this && !parent_ && unknown && !children_.empty()) {
    return Errorf(unknownCommandText(*unknown));
  }
  // Keeps every word except the command words, in order, for the chosen command to parse. This
  // includes the options and the words after --.
  for (size_t i = 0; i < args.size(); ++i) {
    if (!command_word[i]) rest->push_back(args[i]);
  }
  *found = cur;
  return nullptr;
}

std::string Command::unknownCommandText(const std::string& word) const {
  std::string text = "unknown command " + api::Quote(word) + " for " + api::Quote(Name());
  const std::string typed = lowerText(word);
  std::string suggestions;
  for (const auto& child : children_) {
    if (!child->IsAvailable()) continue;
    const std::string name = lowerText(child->Name());
    // Suggests a child when its edit distance is at most 2, its name starts with the typed text,
    // or a SuggestFor entry matches, all compared in lower case. RE matches region, register and
    // release by prefix; logs matches log at distance 1 and login at distance 2.
    bool suggest = editDistance(typed, name) <= 2 || name.rfind(typed, 0) == 0 ||
                   std::any_of(child->SuggestFor.begin(), child->SuggestFor.end(),
                               [&](const std::string& s) { return lowerText(s) == typed; });
    if (suggest) suggestions += "\t" + child->Name() + "\n";
  }
  if (!suggestions.empty()) text += "\n\nDid you mean this?\n" + suggestions;
  return text;
}

Error Command::execute(const Args& args) {
  // Reset on each run, because the member outlives the previous run.
  help_requested_ = false;
  Args positional;
  if (Error err = allFlags().Parse(args, &positional)) return err;
  // Help wins over MinArgs, PreRun and Run.
  if (help_requested_) {
    output::logger().Print(HelpPage());
    return nullptr;
  }
  if (positional.size() < MinArgs) {
    return Errorf("requires at least " + std::to_string(MinArgs) + " arg(s), only received " +
                  std::to_string(positional.size()));
  }
  if (PreRun) {
    if (Error err = PreRun(*this, positional)) return err;
  }
  // A command without Run succeeds and does nothing.
  return Run ? Run(*this, positional) : nullptr;
}

void Command::addHelpCommand() {
  auto help = std::make_unique<Command>();
  help->Use = "help [command]";
  help->Short = "Help about any command";
  help->Long = "Help provides help for any command in the application.\nSimply type " + Name() +
               " help [path to command] for full details.";
  // Captures the command that adds the help command, so topics are searched from there rather than
  // from the help command itself.
  help->Run = [this](const Command&, const Args& topic) { return runHelpCommand(topic); };
  help_command_ = &AddCommand(std::move(help));
}

Error Command::runHelpCommand(const Args& topic) {
  Command* target = nullptr;
  Args rest;
  // Fails only when the topic stops at the root on an unknown word. A topic that stops inside a
  // group gets that group's page, and its later words are ignored.
  if (Find(topic, &target, &rest)) {
    std::string text = "Unknown help topic " + backQuotedList(topic) + "\n" + UsageString();
    if (err_sink_) {
      err_sink_(text);
    } else {
      output::writeAll(STDERR_FILENO, text);
    }
    // The unknown topic is reported, yet the run still succeeds.
    return nullptr;
  }
  output::logger().Print(target->HelpPage());
  return nullptr;
}

}  // namespace zeph::cli
