// The controller error record.
#include "api/http_error.h"

#include <cstdio>

namespace zeph::api {

HTTPError::HTTPError(int64_t code, std::string err, std::string desc,
                     std::optional<ExtraMap> extra)
    : code_(code), err_(std::move(err)), desc_(std::move(desc)), extra_(std::move(extra)) {}

// Bytes at or above 0x80 are copied unchanged, so UTF-8 text passes through. Only the quote, the
// backslash and control bytes are rewritten.
std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\v': out += "\\v"; break;
      default:
        // Control bytes without a named escape, and DEL, become two-digit hex escapes: byte 0x01
        // gives \x01.
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

namespace {

// The default text form of a value inside a map: texts bare, other values as JSON.
std::string valueText(const nlohmann::json& v) {
  // Texts are written bare, without quotes, so {"k":"a b"} shows as k:a b.
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "<nil>";
  if (v.is_object()) {
    std::string s = "map[";
    bool first = true;
    // Nested objects print in the JSON library's key order, in the same map[k:v] form as the top
    // level.
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first) s += " ";
      first = false;
      s += it.key() + ":" + valueText(it.value());
    }
    return s + "]";
  }
  if (v.is_array()) {
    std::string s = "[";
    for (size_t i = 0; i < v.size(); ++i) s += (i ? " " : "") + valueText(v[i]);
    return s + "]";
  }
  // Numbers and booleans use their JSON spelling: 2 gives 2 and true gives true.
  return v.dump();
}

}  // namespace

std::string HTTPError::Text() const {
  std::string s = "Err: " + Quote(err_) + " Desc: " + Quote(desc_) +
                  " Code: " + std::to_string(code_);
  if (extra_) {
    s += " Extra: map[";
    bool first = true;
    // ExtraMap is a std::map, so keys print sorted: {b:2, a:"x"} gives map[a:x b:2]. An absent map
    // prints no Extra part, while an empty one prints Extra: map[].
    for (const auto& [k, v] : *extra_) {
      if (!first) s += " ";
      first = false;
      s += k + ":" + valueText(v);
    }
    s += "]";
  }
  return s;
}

}  // namespace zeph::api
