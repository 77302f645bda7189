// Name rules.
#include "zephd/names.h"

namespace zeph::zephd {

static bool lowerAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool IsValidName(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameLength) return false;
  // "a-b" passes; "-ab", "ab-" and "Ab" fail.
  if (!lowerAlnum(name.front()) || !lowerAlnum(name.back())) return false;
  for (char c : name) {
    if (!lowerAlnum(c) && c != '-') return false;
  }
  return true;
}

std::string QuoteForMessage(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  size_t n = 0;
  for (unsigned char c : text) {
    // The count is checked before a byte is written, so exactly 80 bytes print in full and "..."
    // appears only when there are more.
    if (++n > 80) {
      out += "...";
      break;
    }
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out + "\"";
}

std::string CheckName(std::string_view what, std::string_view name) {
  // The empty text means the name is valid.
  if (IsValidName(name)) return {};
  if (name.empty()) return std::string(what) + " is empty";
  return std::string(what) + " " + QuoteForMessage(name) +
         " is invalid: use 1 to 63 lower-case letters, digits and dashes, starting and ending "
         "with a letter or digit";
}

}  // namespace zeph::zephd
