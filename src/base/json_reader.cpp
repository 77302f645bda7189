// A strict pull reader of JSON text.
#include "base/json_reader.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace zeph {
namespace {

// Any byte that is not a hex digit gives -1, which Hex4 passes on so the escape can be refused.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits at `at`, or -1.
int32_t Hex4(std::string_view s, size_t at) {
  if (at + 4 > s.size()) return -1;
  int32_t v = 0;
  for (size_t k = 0; k < 4; ++k) {
    int d = HexValue(s[at + k]);
    if (d < 0) return -1;
    // Example: "00e9" gives 0, 0, 14, 9 and builds 0*16+0, then 0, then 14, then 14*16+9 = 233.
    v = v * 16 + d;
  }
  return v;
}

bool InRange(std::string_view s, size_t at, unsigned char lo, unsigned char hi) {
  if (at >= s.size()) return false;
  auto c = static_cast<unsigned char>(s[at]);
  return c >= lo && c <= hi;
}

// The length of the well-formed UTF-8 sequence at `at` (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF), or 0.
size_t Utf8Length(std::string_view s, size_t at) {
  // The caller passes a position inside the text that holds a byte from 0x80 up. The lead bytes
  // 0x80–0xC1 and 0xF5–0xFF fall through to 0.
  auto c = static_cast<unsigned char>(s[at]);
  if (c >= 0xC2 && c <= 0xDF) return InRange(s, at + 1, 0x80, 0xBF) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    // After E0 the second byte must be at least A0, which refuses overlong three-byte forms. After
    // ED it must be at most 9F, which refuses encoded surrogates, so ED A0 80 fails.
    unsigned char lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    return InRange(s, at + 1, lo, hi) && InRange(s, at + 2, 0x80, 0xBF) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    // After F0 the second byte must be at least 90, which refuses overlong forms. After F4 it must
    // be at most 8F, which keeps out everything above U+10FFFF, so F4 90 80 80 fails.
    unsigned char lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    return InRange(s, at + 1, lo, hi) && InRange(s, at + 2, 0x80, 0xBF) &&
                   InRange(s, at + 3, 0x80, 0xBF)
               ? 4
               : 0;
  }
  return 0;
}

// Example: U+00E9 is below 0x800 and gives 0xC0|(0xE9>>6) = C3, then 0x80|(0xE9&0x3F) = A9.
char* PutUtf8(uint32_t cp, char* w) {
  if (cp < 0x80) {
    *w++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *w++ = static_cast<char>(0xC0 | (cp >> 6));
    *w++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *w++ = static_cast<char>(0xE0 | (cp >> 12));
    *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *w++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *w++ = static_cast<char>(0xF0 | (cp >> 18));
    *w++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *w++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return w;
}

}  // namespace

char* JsonReader::Unescape(std::string_view raw, char* w) {
  size_t i = 0;
  while (i < raw.size()) {
    const void* hit = std::memchr(raw.data() + i, '\\', raw.size() - i);
    size_t slash = hit ? static_cast<const char*>(hit) - raw.data() : raw.size();
    std::memmove(w, raw.data() + i, slash - i);
    w += slash - i;
    if (slash == raw.size()) break;
    // A checked string never ends in a lone backslash, so slash + 1 is inside `raw`.
    char e = raw[slash + 1];
    i = slash + 2;
    switch (e) {
      case 'b': *w++ = '\b'; break;
      case 'f': *w++ = '\f'; break;
      case 'n': *w++ = '\n'; break;
      case 'r': *w++ = '\r'; break;
      case 't': *w++ = '\t'; break;
      case 'u': {
        uint32_t cp = static_cast<uint32_t>(Hex4(raw, i));
        i += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          uint32_t low = static_cast<uint32_t>(Hex4(raw, i + 2));
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          i += 6;
        }
        w = PutUtf8(cp, w);
        break;
      }
      default: *w++ = e;  // '"', '\\' and '/'
    }
  }
  return w;
}

// Only the four JSON blanks are skipped. Any other byte, a byte order mark included, stops the
// loop, and the next read then refuses it.
void JsonReader::SkipBlanksSlow() {
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') break;
    ++pos_;
  }
}

bool JsonReader::Literal(std::string_view word) {
  // substr stops at the end of the text, so a cut-off "tru" compares unequal and fails instead of
  // reading past the end.
  if (text_.substr(pos_, word.size()) != word) return Fail();
  pos_ += word.size();
  return true;
}

// When the next value is of another kind, this answers false without marking the reader failed.
// Only a misspelt null such as "nul" fails it.
bool JsonReader::ReadNull() { return Peek() == Kind::kNull && Literal("null"); }

bool JsonReader::ReadBool(bool* out) {
  if (Peek() != Kind::kBool) return Fail();
  *out = text_[pos_] == 't';
  // Peek has already seen 't' or 'f' at pos_; Literal checks the remaining letters.
  return Literal(*out ? "true" : "false");
}

// Taken when the fast path met an escape, a non-ASCII byte or a control byte, or ran off the end.
// It scans again from just after the opening quote.
bool JsonReader::ReadRawStringSlow(std::string_view* raw, bool* escaped) {
  if (Peek() != Kind::kString) return Fail();
  const size_t n = text_.size();
  size_t i = pos_ + 1;
  *escaped = false;
  for (;;) {
    i = SkipPlain(i);
    if (i >= n) return Fail();
    auto c = static_cast<unsigned char>(text_[i]);
    if (c == '"') break;
    // Control bytes below 0x20 must be escaped inside a string, so a raw tab fails.
    if (c < 0x20) return Fail();
    if (c >= 0x80) {
      size_t len = Utf8Length(text_, i);
      if (len == 0) return Fail();
      i += len;
      continue;
    }
    // A backslash.
    *escaped = true;
    // Here i points at the escape letter; for 'u', the i += 5 below skips the letter and its four
    // digits.
    if (++i >= n) return Fail();
    switch (text_[i]) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
        ++i;
        break;
      case 'u': {
        int32_t cp = Hex4(text_, i + 1);
        // A lone low surrogate fails, and so do bad digits, since Hex4 gives -1.
        if (cp < 0 || (cp >= 0xDC00 && cp <= 0xDFFF)) return Fail();
        i += 5;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (i + 1 >= n || text_[i] != '\\' || text_[i + 1] != 'u') return Fail();
          int32_t low = Hex4(text_, i + 2);
          if (low < 0xDC00 || low > 0xDFFF) return Fail();
          i += 6;
        }
        break;
      }
      default: return Fail();
    }
  }
  *raw = text_.substr(pos_ + 1, i - pos_ - 1);
  // `raw` leaves out both quotes, and the reader moves on just past the closing one.
  pos_ = i + 1;
  return true;
}

bool JsonReader::ReadString(std::string* out) {
  out->clear();
  return AppendString(out);
}

bool JsonReader::AppendString(std::string* out) {
  std::string_view raw;
  bool escaped;
  if (!ReadRawString(&raw, &escaped)) return false;
  if (!escaped) {
    out->append(raw);
    return true;
  }
  // The unescaped form is never longer than `raw`, so growing by raw.size() is enough. The string
  // is then cut back to the end that Unescape wrote. Earlier contents before `old` stay as they
  // are.
  size_t old = out->size();
  out->resize(old + raw.size());
  char* end = Unescape(raw, out->data() + old);
  out->resize(static_cast<size_t>(end - out->data()));
  return true;
}

bool JsonReader::ReadStringView(std::string_view* out, std::string* scratch) {
  std::string_view raw;
  bool escaped;
  if (!ReadRawString(&raw, &escaped)) return false;
  if (!escaped) {
    *out = raw;
    return true;
  }
  // *out views `scratch`, so it holds only until `scratch` is changed or reused.
  scratch->resize(raw.size());
  scratch->resize(static_cast<size_t>(Unescape(raw, scratch->data()) - scratch->data()));
  *out = *scratch;
  return true;
}

bool JsonReader::ReadInteger(bool* negative, uint64_t* magnitude) {
  if (Peek() != Kind::kNumber) return Fail();
  size_t i = pos_;
  *negative = text_[i] == '-';
  if (*negative) ++i;
  auto digit = [&](size_t at) { return at < text_.size() && text_[at] >= '0' && text_[at] <= '9'; };
  if (!digit(i)) return Fail();
  uint64_t v = 0;
  // Only the single 0 is read when a number starts with zero. A following digit is left in place
  // and makes the next read fail, so "01" is refused.
  if (text_[i] == '0') {
    ++i;
  } else {
    for (; digit(i); ++i) {
      uint64_t d = static_cast<uint64_t>(text_[i] - '0');
      // Overflow is checked before multiplying. Example: with v = 1844674407370955161 and d = 6,
      // (UINT64_MAX − 6)/10 = 1844674407370955160 is less than v, so ...616 fails while ...615
      // passes.
      if (v > (UINT64_MAX - d) / 10) return Fail();
      v = v * 10 + d;
    }
  }
  // A fraction or exponent fails the read instead of being cut off. A negative magnitude may reach
  // 2^63, so -9223372036854775808 passes and ...809 fails.
  if (i < text_.size() && (text_[i] == '.' || text_[i] == 'e' || text_[i] == 'E')) return Fail();
  // A negative integer must fit int64 as well.
  if (*negative && v > uint64_t(INT64_MAX) + 1) return Fail();
  *magnitude = v;
  pos_ = i;
  return true;
}

bool JsonReader::SkipNumber() {
  size_t i = pos_;
  auto digits = [&] {
    size_t start = i;
    while (i < text_.size() && text_[i] >= '0' && text_[i] <= '9') ++i;
    return i > start;
  };
  // Peek has already seen '-' or a digit at pos_; a missing digit after '-' is caught by digits().
  if (text_[i] == '-') ++i;
  size_t integer_at = i;
  if (i < text_.size() && text_[i] == '0') {
    ++i;
  } else if (!digits()) {
    return Fail();
  }
  // Up to 18 digits stays below 10^18, which is within range. Longer integers, and any number with
  // a fraction or exponent, go through the strtod check below.
  bool plain = i - integer_at <= 18;  // an integer of up to 18 digits is always in range
  if (i < text_.size() && text_[i] == '.') {
    ++i;
    plain = false;
    if (!digits()) return Fail();
  }
  if (i < text_.size() && (text_[i] == 'e' || text_[i] == 'E')) {
    ++i;
    plain = false;
    if (i < text_.size() && (text_[i] == '+' || text_[i] == '-')) ++i;
    if (!digits()) return Fail();
  }
  // A number beyond the range of a double (1e999) is refused, as the tree decoder refuses it.
  if (!plain && !std::isfinite(std::strtod(std::string(text_.substr(pos_, i - pos_)).c_str(), nullptr))) {
    // strtod gives infinity for 1e999, for -1.5E+309 and for a 1 followed by 400 zeros. 1e-999
    // only underflows to zero, stays finite and passes. The copy gives strtod the terminating NUL
    // it needs.
    return Fail();
  }
  pos_ = i;
  return true;
}

// depth_ goes up on each opening bracket and down in Next on each closing one. kMaxDepth open
// containers are allowed, and one more fails.
bool JsonReader::Begin(char open) {
  SkipBlanks();
  if (failed_ || pos_ >= text_.size() || text_[pos_] != open) return Fail();
  if (++depth_ > kMaxDepth) return Fail();
  ++pos_;
  return true;
}

// Containers call SkipValue again for each value they hold, and Begin's depth limit bounds that
// recursion.
bool JsonReader::SkipValue(std::string_view* span) {
  Kind kind = Peek();
  size_t start = pos_;
  bool ok = false;
  switch (kind) {
    case Kind::kNull: ok = Literal("null"); break;
    case Kind::kBool: {
      bool ignored;
      ok = ReadBool(&ignored);
      break;
    }
    case Kind::kNumber: ok = SkipNumber(); break;
    case Kind::kString: {
      std::string_view raw;
      bool escaped;
      ok = ReadRawString(&raw, &escaped);
      break;
    }
    case Kind::kArray: {
      ok = BeginArray();
      bool first = true;
      while (ok && NextElement(&first)) ok = SkipValue();
      // NextElement answers false both at the closing bracket and on bad text; failed_ tells the
      // two apart.
      ok = ok && !failed_;
      break;
    }
    case Kind::kObject: {
      ok = BeginObject();
      bool first = true;
      std::string_view key;
      // Keys are unescaped into this local buffer only to check them, and are then dropped.
      std::string scratch;
      while (ok && NextMember(&first, &key, &scratch)) ok = SkipValue();
      ok = ok && !failed_;
      break;
    }
    // kInvalid covers both the end of the text and a byte that can start no value.
    case Kind::kInvalid: ok = Fail(); break;
  }
  // The span runs from the value's first byte, after the blanks Peek skipped, to just past its
  // end.
  if (ok && span) *span = text_.substr(start, pos_ - start);
  return ok;
}

// Trailing blanks are allowed, but "[1] 2" fails because the 2 remains.
bool JsonReader::AtEnd() {
  SkipBlanks();
  return !failed_ && pos_ == text_.size();
}

}  // namespace zeph
