// Diagnostic lines on standard error: local date and time, then the text.
#pragma once

#include <string>
#include <string_view>

namespace zeph::output {

/// "YYYY/MM/DD HH:MM:SS " in local time: the prefix of every diagnostic line.
std::string diagPrefix();

/// The line diagPrefix() + text, with a line break added when missing, in one write to
/// standard error.
void printDiag(std::string_view text);

/// Writes all of `text` to the file descriptor, retrying short and interrupted writes; gives up
/// silently on any other write error (there is nowhere left to report it).
void writeAll(int fd, std::string_view text);

}  // namespace zeph::output
