// Reference grammar: the pieces are matched by hand, with the length limits of the registry.
#include "docker/reference.h"

#include <cctype>

namespace zeph::docker {
namespace {

// The name limit covers host and path together, measured after the tag and digest are removed.
constexpr size_t kMaxNameLength = 255;
constexpr size_t kMaxTagLength = 128;
constexpr size_t kMinDigestHex = 32;

bool isLowerAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool isAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// [a-z0-9]+ ( ( [_.] | "__" | "-"+ ) [a-z0-9]+ )*
bool pathComponent(std::string_view s) {
  // Alternates runs of lowercase letters or digits with one separator, and each separator must be
  // followed by another run. So "a__b" and "a--b" pass, while "", "a-", "-a", "a___b" and "a-_b"
  // fail.
  size_t i = 0;
  for (;;) {
    size_t start = i;
    while (i < s.size() && isLowerAlnum(s[i])) ++i;
    if (i == start) return false;
    if (i == s.size()) return true;
    // A single '_' is taken here only when no second '_' follows; "__" is handled by the next
    // branch.
    if (s[i] == '.' || (s[i] == '_' && (i + 1 >= s.size() || s[i + 1] != '_'))) {
      ++i;
    } else if (s.substr(i, 2) == "__") {
      i += 2;
    } else if (s[i] == '-') {
      while (i < s.size() && s[i] == '-') ++i;
    } else {
      return false;
    }
  }
}

// [a-zA-Z0-9] | [a-zA-Z0-9][a-zA-Z0-9-]*[a-zA-Z0-9]
bool domainLabel(std::string_view s) {
  // A one-character label passes, because its first character is also its last.
  if (s.empty() || !isAlnum(s.front()) || !isAlnum(s.back())) return false;
  for (char c : s) {
    if (!isAlnum(c) && c != '-') return false;
  }
  return true;
}

// label ("." label)* or "[" IPv6 "]", then an optional ":" port. Sets *looks_like_host when
// the text cannot be a path component (a dot, a port, brackets or "localhost").
bool domain(std::string_view s, bool* looks_like_host) {
  std::string_view host = s;
  bool port = false;
  if (!s.empty() && s.front() == '[') {
    size_t close = s.find(']');
    // The brackets must enclose at least two characters, and only hex digits and colons are
    // accepted inside; the address is not checked further.
    if (close == std::string_view::npos || close < 3) return false;
    for (char c : s.substr(1, close - 1)) {
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':') return false;
    }
    host = {};
    s.remove_prefix(close + 1);
    // After the closing bracket only a port may follow.
    if (!s.empty() && s.front() != ':') return false;
    *looks_like_host = true;
  } else {
    size_t colon = s.find(':');
    host = s.substr(0, colon);
    s = colon == std::string_view::npos ? std::string_view() : s.substr(colon);
    size_t start = 0;
    for (;;) {
      size_t dot = host.find('.', start);
      // Each dot-separated label is checked, so "a..b" and a trailing dot fail.
      if (!domainLabel(host.substr(start, dot == std::string_view::npos ? dot : dot - start))) {
        return false;
      }
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
    *looks_like_host = host.find('.') != std::string_view::npos || host == "localhost";
  }
  if (!s.empty()) {  // ":" port
    s.remove_prefix(1);
    // A colon with no digits after it fails.
    if (s.empty()) return false;
    for (char c : s) {
      if (!isDigit(c)) return false;
    }
    port = true;
  }
  if (port) *looks_like_host = true;
  return true;
}

// [\w][\w.-]{0,127}
bool tag(std::string_view s) {
  auto word = [](char c) { return isAlnum(c) || c == '_'; };
  // The first character must be a letter, digit or underscore, and the whole tag at most 128
  // characters.
  if (s.empty() || s.size() > kMaxTagLength || !word(s.front())) return false;
  for (char c : s) {
    if (!word(c) && c != '.' && c != '-') return false;
  }
  return true;
}

// [A-Za-z][A-Za-z0-9]* ([-_+.][A-Za-z][A-Za-z0-9]*)* ":" [0-9a-fA-F]{32,}
bool digest(std::string_view s) {
  size_t colon = s.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view algo = s.substr(0, colon), hex = s.substr(colon + 1);
  bool start = true;
  for (char c : algo) {
    if (start) {
      if (!std::isalpha(static_cast<unsigned char>(c))) return false;
      start = false;
    } else if (c == '-' || c == '_' || c == '+' || c == '.') {
      start = true;
    } else if (!isAlnum(c)) {
      return false;
    }
  }
  // start still being true means an empty algorithm or one ending in a separator, as in
  // "sha256+:". The hex part must have at least 32 digits.
  if (algo.empty() || start || hex.size() < kMinDigestHex) return false;
  for (char c : hex) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

bool ParseCanonicalReference(std::string_view text, Reference* out) {
  Reference ref;
  size_t at = text.find('@');
  if (at != std::string_view::npos) {
    ref.digest = std::string(text.substr(at + 1));
    // A second '@' ends up inside the digest text and fails the hex check.
    if (!digest(ref.digest)) return false;
    text = text.substr(0, at);
  }
  size_t slash = text.find('/');
  if (slash == std::string_view::npos) return false;  // no registry host
  // A ":" after the last "/" starts the tag; one before it belongs to the host's port.
  size_t last_slash = text.rfind('/');
  // The search starts at the last slash, so a host port such as ":5000" is never taken as the tag.
  size_t colon = text.find(':', last_slash);
  if (colon != std::string_view::npos) {
    ref.tag = std::string(text.substr(colon + 1));
    if (!tag(ref.tag)) return false;
    text = text.substr(0, colon);
  }
  if (text.size() > kMaxNameLength) return false;
  bool looks_like_host = false;
  // The text before the first slash must read as a host; "team/web" is rejected here.
  if (!domain(text.substr(0, slash), &looks_like_host) || !looks_like_host) return false;
  size_t start = slash + 1;
  for (;;) {
    size_t next = text.find('/', start);
    if (!pathComponent(text.substr(start, next == std::string_view::npos ? next : next - start))) {
      return false;
    }
    if (next == std::string_view::npos) break;
    start = next + 1;
  }
  // The default registry's short form "docker.io/name" would be completed with "library/".
  if (text.substr(0, slash) == "docker.io" && text.find('/', slash + 1) == std::string_view::npos) {
    return false;
  }
  ref.name = std::string(text);
  *out = std::move(ref);
  return true;
}

}  // namespace zeph::docker
