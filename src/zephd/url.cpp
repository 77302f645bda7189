// Request target decoding.
#include "zephd/url.h"

namespace zeph::zephd {

// Maps one hex digit, in either case, to 0 to 15; -1 marks any other character, and PercentDecode
// treats it as a malformed escape.
static int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> PercentDecode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // An escape needs two characters after the '%': for "%4" (size 2, i 0) 2 >= 2 fails, while
      // "%41" (size 3) passes.
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // The two digits form one byte; "%2F" gives 2 * 16 + 15 = 47, a '/'.
      out += static_cast<char>(hi * 16 + lo);
      // Skips both digits; the loop's ++i then moves past the escape.
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::vector<std::string>> SplitPath(std::string_view raw_path) {
  if (raw_path.empty() || raw_path[0] != '/') return std::nullopt;
  std::vector<std::string> segments;
  // Segments start after the leading '/'. A lone "/" yields one empty segment, and "/a/" yields
  // "a" then "", because the last search from 3 finds no slash and takes the empty rest.
  size_t start = 1;
  while (true) {
    size_t slash = raw_path.find('/', start);
    std::string_view seg = raw_path.substr(start, slash == std::string_view::npos
                                                      ? std::string_view::npos
                                                      : slash - start);
    // With plus_is_space false, a '+' in a path segment stays a literal '+'.
    auto decoded = PercentDecode(seg, false);
    if (!decoded) return std::nullopt;
    segments.push_back(std::move(*decoded));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return segments;
}

std::optional<std::map<std::string, std::string>> ParseQuery(std::string_view raw_query) {
  std::map<std::string, std::string> out;
  while (!raw_query.empty()) {
    size_t amp = raw_query.find('&');
    std::string_view pair = raw_query.substr(0, amp);
    raw_query = amp == std::string_view::npos ? std::string_view() : raw_query.substr(amp + 1);
    // An empty pair, as from "a=1&&b=2" or a trailing '&', is skipped.
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    auto key = PercentDecode(pair.substr(0, eq), true);
    // A pair without '=' gets an empty value; only the first '=' splits, so "a=1=2" gives key "a"
    // and value "1=2".
    auto value = PercentDecode(eq == std::string_view::npos ? "" : pair.substr(eq + 1), true);
    if (!key || !value) return std::nullopt;
    // emplace leaves an existing key untouched, so a later duplicate is dropped.
    out.emplace(std::move(*key), std::move(*value));
  }
  return out;
}

}  // namespace zeph::zephd
