// Escaping of control characters.
#include "output/escape.h"

namespace zeph::output {

// Appends each run of plain bytes in one call and writes each control byte as "\x" plus two
// lower-case hex digits.
void appendEscaped(std::string* out, std::string_view text) {
  auto isControl = [](unsigned char c) { return c < 0x20 || c == 0x7f; };
  size_t plain = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!isControl(c)) continue;
    // Flushes the plain run before the control byte.
    out->append(text.data() + plain, i - plain);
    static constexpr char kHexDigits[] = "0123456789abcdef";
    // For ESC, 0x1b: c >> 4 is 1 and c & 15 is 11, which gives "\x1b".
    const char escaped[4] = {'\\', 'x', kHexDigits[c >> 4], kHexDigits[c & 15]};
    out->append(escaped, 4);
    plain = i + 1;
  }
  // The run after the last control byte is the whole text when none occurs.
  out->append(text.data() + plain, text.size() - plain);
}

std::string escapeControls(std::string_view text) {
  std::string out;
  // Exact when nothing is escaped; each escape adds three bytes.
  out.reserve(text.size());
  appendEscaped(&out, text);
  return out;
}

}  // namespace zeph::output
