// The command tree of zephctl and the entry point's run.
#pragma once

#include <memory>

#include "cli/command.h"

namespace zeph::cli {

/// Builds the whole command tree with every option bound to its process-wide variable (each set
/// to its default). Uses commands::cmdName, which must be set before.
std::unique_ptr<Command> newRootCmd();

/// Adds the commands that run but show in no listing (completion).
void addHiddenCommands(Command& root);

/// A handler that runs `h` and turns a usage error (appCliError code -3) into success after
/// printing the message, an empty line and the command's help page. Other results pass as is.
Handler wrapError(Handler h);

/// Adds the option --output/-o bound to commands::output (reset to empty).
void AddOutputFlag(FlagSet& flags);

/// The program name for texts: argv[0] when there are at least two arguments, else "zephctl".
std::string programName(int argc, char** argv);

/// The whole process: sets cmdName, builds the tree, runs one command and reports a failure as
/// one diagnostic line on standard error. Answers the exit status (0 or 1).
int runMain(int argc, char** argv);

}  // namespace zeph::cli
