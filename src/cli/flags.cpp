// Options: definitions, parsing and the option listing.
#include "cli/flags.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "api/http_error.h"

namespace zeph::cli {

namespace {

// Builds reasons such as strconv.ParseInt: parsing "abc": invalid syntax, with the function name
// and the reason supplied by the caller.
Error numError(const char* func, const std::string& text, const char* reason) {
  return Errorf(std::string("strconv.") + func + ": parsing " + api::Quote(text) + ": " + reason);
}

// Setting bit 0x20 turns an ASCII capital into its lowercase letter ('X' gives 'x') and leaves
// digits unchanged. Other bytes may change too, but callers compare the result only against
// letters.
char lower(char c) { return static_cast<char>(c | 0x20); }

// Letters count as digits 10 to 35 in either case, so 'f' and 'F' both give 15. The 99 returned
// for any other byte exceeds every base, so the base checks reject it.
int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (lower(c) >= 'a' && lower(c) <= 'z') return lower(c) - 'a' + 10;
  return 99;
}

// "_" may only stand between digits, or between the base prefix and a digit.
bool underscoreOK(std::string_view s) {
  // The prefix counts as a digit, so "0x_ff" passes. Letters count as digits only after 0x.
  // "1_000" passes, while "_1", "1_" and "1__0" fail.
  char saw = '^';  // start, '0' digit or prefix, '_' underscore, '!' anything else
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && digitValue(c) < 16)) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    // A non-digit right after "_" fails. Any other non-digit is left for parseMagnitude to reject.
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

enum class NumFault { kNone, kSyntax, kRange };

// Unsigned magnitude with the base taken from the prefix.
NumFault parseMagnitude(std::string_view s, uint64_t* out) {
  // "0b", "0o" and "0x" count as a prefix only when at least one character follows. Any other
  // leading 0 means octal, so "017" is 15, "0" alone is 0, and "0x" alone fails on the 'x'.
  if (s.empty()) return NumFault::kSyntax;
  const std::string_view whole = s;
  uint64_t base = 10;
  if (s[0] == '0') {
    if (s.size() >= 3 && lower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  // If n reaches cutoff, n * base would wrap. For base 10, cutoff is 1844674407370955162.
  const uint64_t cutoff = std::numeric_limits<uint64_t>::max() / base + 1;
  bool underscores = false;
  uint64_t n = 0;
  for (char c : s) {
    if (c == '_') {
      underscores = true;
      continue;
    }
    uint64_t d = static_cast<uint64_t>(digitValue(c));
    if (d >= base) return NumFault::kSyntax;
    if (n >= cutoff) return NumFault::kRange;
    n *= base;
    uint64_t next = n + d;
    // Catches a wrap from adding the last digit after the multiplication still fit.
    if (next < n) return NumFault::kRange;
    n = next;
  }
  // Underscores are skipped while digits are read, and their placement is checked on the whole
  // text afterwards, so "1_0" reads as 10.
  if (underscores && !underscoreOK(whole)) return NumFault::kSyntax;
  *out = n;
  return NumFault::kNone;
}

}  // namespace

// The sign is handled here and the magnitude is read unsigned. *out is written only on success.
Error parseInt64(const std::string& text, int64_t* out) {
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  uint64_t magnitude = 0;
  NumFault fault = parseMagnitude(s, &magnitude);
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  // 2^63 is allowed only when negative, so "-9223372036854775808" gives the minimum while
  // "9223372036854775808" is out of range.
  if (fault == NumFault::kNone && (neg ? magnitude > kLimit : magnitude >= kLimit)) {
    fault = NumFault::kRange;
  }
  if (fault == NumFault::kSyntax) return numError("ParseInt", text, "invalid syntax");
  if (fault == NumFault::kRange) return numError("ParseInt", text, "value out of range");
  *out = neg ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return nullptr;
}

// Matching is exact and case-sensitive, so "tRue" and "yes" fail.
Error parseBool(const std::string& text, bool* out) {
  static const char* const kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const char* const kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (const char* w : kTrue) {
    if (text == w) {
      *out = true;
      return nullptr;
    }
  }
  for (const char* w : kFalse) {
    if (text == w) {
      *out = false;
      return nullptr;
    }
  }
  return numError("ParseBool", text, "invalid syntax");
}

std::string quoteChar(unsigned char c) {
  switch (c) {
    case '\'':
      return "'\\''";
    case '\\':
      return "'\\\\'";
    case '\a':
      return "'\\a'";
    case '\b':
      return "'\\b'";
    case '\f':
      return "'\\f'";
    case '\n':
      return "'\\n'";
    case '\r':
      return "'\\r'";
    case '\t':
      return "'\\t'";
    case '\v':
      return "'\\v'";
    default:
      break;
  }
  char buf[16];
  if (c < 0x20 || c == 0x7f) {
    std::snprintf(buf, sizeof buf, "'\\x%02x'", c);
  } else if (c < 0x80) {
    std::snprintf(buf, sizeof buf, "'%c'", c);
  } else if (c < 0xA1 || c == 0xAD) {
    // A byte above 0x7f stands for the code point of the same number.
    std::snprintf(buf, sizeof buf, "'\\u%04x'", c);
  } else {
    // Encodes the code point as two UTF-8 bytes: the top two bits go into a 110xxxxx byte, the low
    // six into a 10xxxxxx byte, so 0xE9 gives 0xC3 0xA9.
    std::snprintf(buf, sizeof buf, "'%c%c'", 0xC0 | (c >> 6), 0x80 | (c & 0x3F));
  }
  return buf;
}

// Text values are stored as given and cannot fail. Numbers and switches go through their parser,
// whose reason is appended after the value and the option as Display shows it.
Error Flag::Set(const std::string& value) const {
  Error err;
  switch (kind) {
    case FlagKind::kText:
      *text = value;
      return nullptr;
    case FlagKind::kInt:
      err = parseInt64(value, number);
      break;
    case FlagKind::kSwitch:
      err = parseBool(value, on);
      break;
  }
  if (!err) return nullptr;
  return Errorf("invalid argument " + api::Quote(value) + " for " + api::Quote(Display()) +
                " flag: " + err->Text());
}

std::string Flag::Display() const {
  if (shorthand) return std::string("-") + shorthand + ", --" + name;
  return "--" + name;
}

// The returned reference points into a vector, so it stays valid only until the next option is
// added; set hidden, hints or choices on it before defining another.
Flag& FlagSet::add(Flag f) {
  flags_.push_back(std::move(f));
  return flags_.back();
}

// The default goes into *p at once, so the variable holds it even when Parse never meets the
// option. defText keeps the default for Usages.
Flag& FlagSet::Text(std::string* p, std::string name, char shorthand, std::string def,
                    std::string usage) {
  *p = def;
  return add({.name = std::move(name),
              .shorthand = shorthand,
              .kind = FlagKind::kText,
              .usage = std::move(usage),
              .defText = std::move(def),
              .text = p});
}

Flag& FlagSet::Int(int64_t* p, std::string name, char shorthand, int64_t def, std::string usage) {
  *p = def;
  return add({.name = std::move(name),
              .shorthand = shorthand,
              .kind = FlagKind::kInt,
              .usage = std::move(usage),
              .defText = std::to_string(def),
              .number = p});
}

Flag& FlagSet::Switch(bool* p, std::string name, char shorthand, bool def, std::string usage) {
  *p = def;
  return add({.name = std::move(name),
              .shorthand = shorthand,
              .kind = FlagKind::kSwitch,
              .usage = std::move(usage),
              .defText = def ? "true" : "false",
              .on = p});
}

// Copies whole Flags, pointers included, so both sets write the same variable. A name already
// defined here keeps its own definition.
void FlagSet::AddAll(const FlagSet& other) {
  for (const Flag& f : other.flags_) {
    if (!Lookup(f.name)) flags_.push_back(f);
  }
}

const Flag* FlagSet::Lookup(std::string_view name) const {
  for (const Flag& f : flags_) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

// The c check keeps 0 from matching the options that have no short form.
const Flag* FlagSet::LookupShort(char c) const {
  for (const Flag& f : flags_) {
    if (c && f.shorthand == c) return &f;
  }
  return nullptr;
}

bool FlagSet::HasVisible() const {
  return std::any_of(flags_.begin(), flags_.end(), [](const Flag& f) { return !f.hidden; });
}

// Prefixes look like "  -o, --output string" or "      --verbose". The six blanks stand in for "
// -x, " so long names line up. Usage text then starts three blanks after the widest prefix.
std::string FlagSet::Usages() const {
  std::vector<const Flag*> shown;
  for (const Flag& f : flags_) {
    if (!f.hidden) shown.push_back(&f);
  }
  std::sort(shown.begin(), shown.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });
  std::vector<std::string> prefixes;
  size_t widest = 0;
  for (const Flag* f : shown) {
    std::string p =
        f->shorthand ? std::string("  -") + f->shorthand + ", --" + f->name : "      --" + f->name;
    if (f->kind == FlagKind::kText) p += " string";
    if (f->kind == FlagKind::kInt) p += " int";
    widest = std::max(widest, p.size());
    prefixes.push_back(std::move(p));
  }
  std::string out;
  for (size_t i = 0; i < shown.size(); ++i) {
    const Flag& f = *shown[i];
    out += prefixes[i];
    out.append(widest - prefixes[i].size() + 3, ' ');
    out += f.usage;
    // The default is shown only when it differs from the kind's zero value: "", "0" or "false".
    bool zero = f.kind == FlagKind::kText  ? f.defText.empty()
                : f.kind == FlagKind::kInt ? f.defText == "0"
                                           : f.defText == "false";
    if (!zero) {
      out += " (default " + (f.kind == FlagKind::kText ? api::Quote(f.defText) : f.defText) + ")";
    }
    out += '\n';
  }
  return out;
}

// A lone "-" and words not starting with "-" are positional. Parsing continues after them, so
// options may follow positional words.
Error FlagSet::Parse(const Args& args, Args* positional) const {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') {
      positional->push_back(arg);
      continue;
    }
    if (arg == "--") {
      // Everything after "--" is positional, even words starting with "-".
      positional->insert(positional->end(), args.begin() + static_cast<long>(i) + 1, args.end());
      return nullptr;
    }
    Error err = arg[1] == '-' ? parseLong(arg, args, &i) : parseShorts(arg, args, &i);
    if (err) return err;
  }
  return nullptr;
}

// "---x" and "--=x" are syntax errors. A switch without "=" is set true, so "--verbose false"
// leaves "false" positional. Other kinds take the next word even when it starts with "-", as in
// "--offset -5".
Error FlagSet::parseLong(const std::string& arg, const Args& args, size_t* i) const {
  std::string name = arg.substr(2);
  if (name.empty() || name[0] == '-' || name[0] == '=') return Errorf("bad flag syntax: " + arg);
  size_t eq = name.find('=');
  const bool attached = eq != std::string::npos;
  std::string value = attached ? name.substr(eq + 1) : std::string();
  if (attached) name.resize(eq);
  const Flag* f = Lookup(name);
  if (!f) return Errorf("unknown flag: --" + name);
  if (attached) return f->Set(value);
  if (f->kind == FlagKind::kSwitch) return f->Set("true");
  if (*i + 1 >= args.size()) return Errorf("flag needs an argument: " + arg);
  return f->Set(args[++*i]);
}

// "-vn5" sets switch v true and then gives n the value "5". "-n=5" gives "5", and a lone "-n"
// takes the next word.
Error FlagSet::parseShorts(const std::string& arg, const Args& args, size_t* i) const {
  // Messages name the letters still to be read, as "-" + rest.
  std::string rest = arg.substr(1);
  while (!rest.empty()) {
    const char c = rest[0];
    const Flag* f = LookupShort(c);
    if (!f) return Errorf("unknown shorthand flag: " + quoteChar(c) + " in -" + rest);
    std::string value;
    std::string next;
    if (rest.size() > 2 && rest[1] == '=') {
      value = rest.substr(2);
    } else if (f->kind == FlagKind::kSwitch) {
      value = "true";
      // Only a switch leaves letters to read. A value-taking option consumes the rest of the word,
      // so the loop ends.
      next = rest.substr(1);
    } else if (rest.size() > 1) {
      value = rest.substr(1);
    } else if (*i + 1 < args.size()) {
      value = args[++*i];
    } else {
      return Errorf("flag needs an argument: " + quoteChar(c) + " in -" + rest);
    }
    if (Error err = f->Set(value)) return err;
    rest = std::move(next);
  }
  return nullptr;
}

}  // namespace zeph::cli
