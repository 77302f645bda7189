// A strict pull reader of JSON text: values are read in place, with no document tree.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zeph {

/// Reads one JSON text front to back. It accepts only what RFC 8259 allows (valid UTF-8,
/// no control characters in strings, paired surrogates in \u escapes) and refuses a leading
/// byte order mark and nesting deeper than kMaxDepth. Every read answers false on text it does
/// not accept and leaves the reader failed; it never throws and never reads past the text.
class JsonReader {
 public:
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject, kInvalid };
  static constexpr int kMaxDepth = 256;

  explicit JsonReader(std::string_view text) : text_(text) {}
  /// A reader that starts at `pos`, inside `depth` open containers.
  JsonReader(std::string_view text, size_t pos, int depth)
      : text_(text), pos_(pos), depth_(depth) {}

  /// The kind of the next value, told by its first byte after blanks (kInvalid when none fits).
  Kind Peek() {
    SkipBlanks();
    if (failed_ || pos_ >= text_.size()) return Kind::kInvalid;
    return KindOf(text_[pos_]);
  }
  /// Reads "null".
  bool ReadNull();
  /// Reads "true" or "false".
  bool ReadBool(bool* out);
  /// Reads a string, unescaped, into *out.
  bool ReadString(std::string* out);
  /// Reads a string and appends it, unescaped, to *out.
  bool AppendString(std::string* out);
  /// Reads a string. *out views the text itself when the string has no escapes; otherwise it
  /// views *scratch, which holds the unescaped string.
  bool ReadStringView(std::string_view* out, std::string* scratch);
  /// Reads a string without unescaping it: *raw views the text between its quotes, which is
  /// checked, and *escaped tells whether it holds any escape (see Unescape).
  bool ReadRawString(std::string_view* raw, bool* escaped) {
    SkipBlanks();
    // Most strings are plain ASCII up to their closing quote.
    if (!failed_ && pos_ < text_.size() && text_[pos_] == '"') {
      size_t end = SkipPlain(pos_ + 1);
      if (end < text_.size() && text_[end] == '"') {
        *raw = text_.substr(pos_ + 1, end - pos_ - 1);
        *escaped = false;
        pos_ = end + 1;
        return true;
      }
    }
    return ReadRawStringSlow(raw, escaped);
  }
  /// Writes the unescaped form of a string's raw text (from ReadRawString) at `w` and answers
  /// the end of what it wrote, never more than raw.size() bytes. `w` may point into the text
  /// itself, at or before raw.data(): the string is then unescaped in place.
  static char* Unescape(std::string_view raw, char* w);
  /// Reads an integer written without fraction or exponent that fits uint64, or int64 when
  /// negative ("-0" reads as negative zero): the integers a tree parser keeps as integers. Any
  /// other number fails.
  bool ReadInteger(bool* negative, uint64_t* magnitude);
  /// Reads any one value and, when `span` is given, views its text there.
  bool SkipValue(std::string_view* span = nullptr);

  /// Reads "[" or "{".
  bool BeginArray() { return Begin('['); }
  bool BeginObject() { return Begin('{'); }
  /// Inside an array: true when another element follows (the comma is read); false at the
  /// closing bracket (read) or on malformed text (the reader is then failed). `first` starts
  /// true and is kept by the loop.
  bool NextElement(bool* first) { return Next(']', first); }
  /// Inside an object: true when another member follows, with its key read into *key (see
  /// ReadStringView) and its colon read; false as NextElement.
  bool NextMember(bool* first, std::string_view* key, std::string* scratch) {
    if (!Next('}', first) || !ReadStringView(key, scratch)) return false;
    SkipBlanks();
    if (pos_ >= text_.size() || text_[pos_] != ':') return Fail();
    ++pos_;
    return true;
  }

  /// True when nothing but blanks remains and no read has failed.
  bool AtEnd();
  bool failed() const { return failed_; }
  /// Where the next read starts (after Peek: where the next value starts).
  size_t position() const { return pos_; }
  /// How many containers are open.
  int depth() const { return depth_; }
  /// The size of the whole text.
  size_t size() const { return text_.size(); }

 private:
  bool Begin(char open);
  bool Next(char close, bool* first) {
    SkipBlanks();
    if (failed_ || pos_ >= text_.size()) return Fail();
    if (text_[pos_] == close) {
      ++pos_;
      --depth_;
      return false;
    }
    if (!*first) {
      if (text_[pos_] != ',') return Fail();
      ++pos_;
    }
    *first = false;
    return true;
  }
  bool ReadRawStringSlow(std::string_view* raw, bool* escaped);
  // Bytes that stand for themselves inside a string: printable ASCII but the quote and the
  // backslash.
  static constexpr std::array<bool, 256> kPlain = [] {
    std::array<bool, 256> t{};
    for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
    return t;
  }();
  // The first position from `i` on that holds a byte other than a plain one, or the text's size.
  size_t SkipPlain(size_t i) const {
#if defined(__SSE2__)
    // Sixteen bytes at a time: a signed compare below 0x20 also catches every byte from 0x80 up.
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i slash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    while (i + 16 <= text_.size()) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text_.data() + i));
      __m128i special = _mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, slash)), _mm_cmplt_epi8(v, space));
      int mask = _mm_movemask_epi8(special);
      if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
      i += 16;
    }
#endif
    while (i < text_.size() && kPlain[static_cast<unsigned char>(text_[i])]) ++i;
    return i;
  }
  bool Fail() {
    failed_ = true;
    return false;
  }
  static Kind KindOf(char c) {
    switch (c) {
      case 'n': return Kind::kNull;
      case 't':
      case 'f': return Kind::kBool;
      case '"': return Kind::kString;
      case '[': return Kind::kArray;
      case '{': return Kind::kObject;
      case '-': return Kind::kNumber;
      default: return c >= '0' && c <= '9' ? Kind::kNumber : Kind::kInvalid;
    }
  }
  // Most values follow their separator directly; the loop is for the rest.
  void SkipBlanks() {
    if (pos_ < text_.size() && static_cast<unsigned char>(text_[pos_]) > ' ') return;
    SkipBlanksSlow();
  }
  void SkipBlanksSlow();
  bool Literal(std::string_view word);
  bool SkipNumber();

  std::string_view text_;
  size_t pos_ = 0;
  int depth_ = 0;
  bool failed_ = false;
};

}  // namespace zeph
