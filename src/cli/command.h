// A command of the tree: usage texts, options, argument rule, handlers and children; dispatch of
// the process arguments and the help pages.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cli/flags.h"

namespace zeph::cli {

class Command;

/// A handler gets the selected command and its positional words; null means success.
using Handler = std::function<Error(const Command&, const Args&)>;

class Command {
 public:
  using Sink = std::function<void(std::string_view)>;

  std::string Use;                      // name, optionally followed by an argument hint
  std::string Short;                    // one line in listings
  std::string Long;                     // top of the help page
  std::string Example;                  // shown under "Examples:"
  std::vector<std::string> SuggestFor;  // unknown top-level words that suggest this command
  size_t MinArgs = 0;                   // fewer positional words fail before PreRun
  bool Hidden = false;                  // runs, but shows in no listing and no suggestion
  bool AppArg = false;                  // the first positional word names an application
  Handler PreRun;                       // runs after the argument rule, before Run
  Handler Run;

  Command();
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  /// The command's own options.
  FlagSet& Flags() { return flags_; }
  /// Options defined here and accepted by every command below as well.
  FlagSet& PersistentFlags() { return persistent_; }

  /// Adds a child; children are listed and searched in name order. Answers the child.
  Command& AddCommand(std::unique_ptr<Command> child);

  /// The text of Use up to the first blank.
  std::string Name() const;
  /// Names from the root down, joined by blanks.
  std::string CommandPath() const;
  /// The root's Use, or the parent's path, a blank and Use.
  std::string UseLine() const;
  const Command* Parent() const { return parent_; }
  const Command& Root() const;
  /// The children in name order, the help command included.
  const std::vector<std::unique_ptr<Command>>& Commands() const { return children_; }
  /// Whether this command shows in listings and suggestions (hidden ones and the help command
  /// do not).
  bool IsAvailable() const;

  /// Every option this command accepts: its own, the help option and the inherited ones.
  std::vector<Flag> AcceptedFlags() const { return allFlags().All(); }

  /// The help page: Long (or Short) trimmed, two line breaks, the usage text.
  std::string HelpPage() const;
  /// "Usage:" with the usage line, examples, child listings, options and the version line.
  std::string UsageString() const;

  /// Runs the tree for the process arguments (without argv[0]) and answers the error that
  /// ends the run. Help pages and handler output go to the output logger; the help command's
  /// complaints go to the error sink. Call on the root only.
  Error Execute(const Args& args);
  /// Where the help command writes an unknown topic (standard error by default).
  void SetErrSink(Sink sink) { err_sink_ = std::move(sink); }

  /// The command that a list of words leads to, skipping options; fails with the
  /// unknown-command message when the words stop at the root on an unknown word. `rest` gets
  /// the arguments without the command words.
  Error Find(const Args& args, Command** found, Args* rest);

 private:
  // Own, persistent and help options: what this command's listing shows.
  FlagSet localFlags() const;
  // The local options plus those inherited from the ancestors.
  FlagSet allFlags() const;
  Error execute(const Args& args);
  std::string unknownCommandText(const std::string& word) const;
  void addHelpCommand();
  Error runHelpCommand(const Args& topic);

  FlagSet flags_;
  FlagSet persistent_;
  mutable bool help_requested_ = false;
  Command* parent_ = nullptr;
  Command* help_command_ = nullptr;  // set on the root once the help command is added
  std::vector<std::unique_ptr<Command>> children_;
  Sink err_sink_;
};

/// "Essential" for the names of the everyday commands, "Other" for the rest (exact match).
std::string commandType(std::string_view name);

/// Levenshtein distance between two texts, byte by byte.
size_t editDistance(std::string_view a, std::string_view b);

}  // namespace zeph::cli
