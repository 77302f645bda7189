// JSON parsing with errors as values, and an element-by-element walk over a top-level array.
#include "api/json_decode.h"

namespace zeph::api {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t SkipBlanks(std::string_view text, size_t i) {
  while (i < text.size() && IsBlank(text[i])) ++i;
  return i;
}

// The end of the value that starts at `i`: the first ',' or ']' outside strings and nested
// containers, or text.size() when there is none. Validation is left to the parser.
size_t ValueEnd(std::string_view text, size_t i) {
  int depth = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      if (depth == 0) return i;
      --depth;
    } else if (c == ',' && depth == 0) {
      return i;
    }
  }
  return text.size();
}

std::string ParserMessage(const std::exception& e) {
  std::string msg = e.what();
  // Drop the library's "[json.exception.parse_error.101] " tag.
  if (!msg.empty() && msg.front() == '[') {
    size_t close = msg.find("] ");
    if (close != std::string::npos) msg.erase(0, close + 2);
  }
  return msg;
}

}  // namespace

Error ParseJson(std::string_view text, Json* out) {
  if (SkipBlanks(text, 0) == text.size()) return Errorf("EOF");
  try {
    *out = Json::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    return Errorf("decode answer: " + ParserMessage(e));
  }
  // The parser takes a NUL byte for the end of the text, so "{}\0junk" parses. No JSON text
  // holds one (inside strings it must be escaped), so a parse that met one stopped early.
  if (text.find('\0') != std::string_view::npos) return Errorf("decode answer: trailing data");
  return nullptr;
}

Error ForEachArrayElement(std::string_view text, bool* is_null,
                          const std::function<Error(std::string_view)>& fn) {
  *is_null = false;
  size_t i = SkipBlanks(text, 0);
  if (i == text.size()) return Errorf("EOF");
  if (text[i] != '[') {
    Json j;
    if (Error err = ParseJson(text, &j)) return err;
    if (j.is_null()) {
      *is_null = true;
      return nullptr;
    }
    return Errorf("json: cannot unmarshal " + std::string(j.type_name()) + " into array");
  }
  i = SkipBlanks(text, i + 1);
  if (i < text.size() && text[i] == ']') {
    if (SkipBlanks(text, i + 1) != text.size()) return Errorf("decode answer: trailing data");
    return nullptr;
  }
  for (;;) {
    size_t end = ValueEnd(text, i);
    if (end == text.size()) return Errorf("decode answer: unexpected end of input");
    if (text[end] == '}' || SkipBlanks(text, i) == end) {
      return Errorf("decode answer: malformed array");
    }
    if (Error err = fn(text.substr(i, end - i))) return err;
    if (text[end] == ']') {
      if (SkipBlanks(text, end + 1) != text.size()) return Errorf("decode answer: trailing data");
      return nullptr;
    }
    i = end + 1;
  }
}

}  // namespace zeph::api
