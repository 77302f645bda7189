// JSON text with the platform's escaping.
#include "base/json_text.h"

namespace zeph {

std::string EncodeJson(const nlohmann::ordered_json& value, bool indent) {
  std::string raw;
  try {
    raw = value.dump(indent ? 2 : -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (...) {
    return "null";
  }
  // <, > and & only ever stand inside strings, so a plain replacement is exact.
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    // U+2028 and U+2029 break JavaScript string literals; write them escaped too.
    if (c == '\xE2' && i + 2 < raw.size() && raw[i + 1] == '\x80' &&
        (raw[i + 2] == '\xA8' || raw[i + 2] == '\xA9')) {
      out += raw[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace zeph
