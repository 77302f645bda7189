// A strict pull reader of JSON text: values are read in place, with no document tree.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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
  bool ReadRawString(std::string_view* raw, bool* escaped);
  /// Writes the unescaped form of a string's raw text (from ReadRawString) at `w` and answers
  /// the end of what it wrote, never more than raw.size() bytes. `w` may point into the text
  /// itself, at or before raw.data(): the string is then unescaped in place.
  static char* Unescape(std::string_view raw, char* w);
  /// Reads an integer written without fraction or exponent whose magnitude fits 64 bits
  /// ("-0" reads as negative zero). Any other number fails.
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
  bool NextMember(bool* first, std::string_view* key, std::string* scratch);

  /// True when nothing but blanks remains and no read has failed.
  bool AtEnd();
  bool failed() const { return failed_; }
  /// Where the next read starts (after Peek: where the next value starts).
  size_t position() const { return pos_; }
  /// The size of the whole text.
  size_t size() const { return text_.size(); }

 private:
  bool Begin(char open);
  bool Next(char close, bool* first);
  bool Fail() {
    failed_ = true;
    return false;
  }
  static Kind KindOf(char c);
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
