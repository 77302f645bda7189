// Manual pages (roff, section 1) of zephctl and zephd, generated from their command tables.
#pragma once

#include <string>

#include "cli/command.h"

namespace zeph::cli {

/// The manual page of zephctl: every command of the tree under `root` (hidden ones included, as
/// the reference), its usage line, text, example and options, the environment variables, the
/// files and the exit statuses.
std::string zephctlManPage(const Command& root);

/// The manual page of zephd: its commands, options and environment variables.
std::string zephdManPage();

/// Text made safe for roff: backslashes doubled as \e, hyphens as \-, and a leading dot or quote
/// of a line guarded.
std::string roffEscape(std::string_view text);

}  // namespace zeph::cli
