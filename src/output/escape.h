// Text from elsewhere made safe to show on a terminal.
#pragma once

#include <string>
#include <string_view>

namespace zeph::output {

/// `text` with every C0 control character and DEL written as "\x" and two lower-case hex digits
/// ("\x1b" for ESC, "\x09" for a tab), so that text from elsewhere cannot move the cursor, set
/// the window title or break a table's columns. Every other byte is kept.
std::string escapeControls(std::string_view text);
/// Appends escapeControls(text) to *out.
void appendEscaped(std::string* out, std::string_view text);

}  // namespace zeph::output
