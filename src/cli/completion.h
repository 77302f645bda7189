// Shell completion scripts for bash, zsh and fish, generated from the command tree.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "cli/command.h"

namespace zeph::cli {

/// The shells a script can be made for, as the completion command names them.
inline constexpr std::string_view kCompletionShells[] = {"bash", "zsh", "fish"};

/// The completion script of `shell` for the tree under `root`, for the program `program`:
/// command words, options with their short forms (hidden options are not offered, but their
/// values complete), option values (fixed choices, files, folders) and application names, which
/// the script reads from `<program> list -o json` and which stay empty when that fails. Fails
/// for a shell that is not one of kCompletionShells.
Error completionScript(const Command& root, std::string_view shell, const std::string& program,
                       std::string* out);

/// The hidden `completion` command: prints the script of the shell it is given.
std::unique_ptr<Command> newCompletionCmd();

}  // namespace zeph::cli
