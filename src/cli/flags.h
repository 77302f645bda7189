// Options of a command: definitions bound to process-wide variables, the POSIX-style parser
// and the option listing of help pages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zeph::cli {

using Args = std::vector<std::string>;

enum class FlagKind { kText, kInt, kSwitch };

/// What a shell completes as the value of an option.
enum class ValueHint { kNone, kFile, kDirectory };

/// One option. The value lives in the variable the option is bound to.
struct Flag {
  std::string name;    // long form, without "--"
  char shorthand = 0;  // short form, or 0
  FlagKind kind = FlagKind::kText;
  std::string usage;    // text of the listing
  std::string defText;  // the default in text form, shown when not the zero value
  bool hidden = false;  // accepted but never listed
  ValueHint valueHint = ValueHint::kNone;
  std::vector<std::string> choices;  // the values a shell offers, when the option has a fixed set
  std::string* text = nullptr;
  int64_t* number = nullptr;
  bool* on = nullptr;

  /// Parses and stores a value. Fails with "invalid argument %q for %q flag: %v" (the value,
  /// the option as "-x, --name" or "--name", the number parser's reason).
  Error Set(const std::string& value) const;
  /// "-x, --name" or "--name", as error texts show the option.
  std::string Display() const;
};

/// An ordered set of options.
class FlagSet {
 public:
  /// Defines a text option and stores its default in `*p` at once.
  Flag& Text(std::string* p, std::string name, char shorthand, std::string def, std::string usage);
  /// Defines a signed 64-bit integer option and stores its default in `*p` at once.
  Flag& Int(int64_t* p, std::string name, char shorthand, int64_t def, std::string usage);
  /// Defines an on/off switch and stores its default in `*p` at once.
  Flag& Switch(bool* p, std::string name, char shorthand, bool def, std::string usage);

  /// Adds every option of `other` (already defined names are kept).
  void AddAll(const FlagSet& other);

  const Flag* Lookup(std::string_view name) const;
  const Flag* LookupShort(char c) const;
  const std::vector<Flag>& All() const { return flags_; }
  bool HasVisible() const;

  /// The option listing: one line per visible option sorted by long name, usage texts aligned
  /// three blanks after the longest "  -x, --name type" prefix. Ends with a line break.
  std::string Usages() const;

  /// Parses `args`: options are stored, the other words are appended to `positional` in order
  /// ("--" ends the options). Answers the first option error.
  Error Parse(const Args& args, Args* positional) const;

 private:
  Flag& add(Flag f);
  Error parseLong(const std::string& arg, const Args& args, size_t* i) const;
  Error parseShorts(const std::string& arg, const Args& args, size_t* i) const;

  std::vector<Flag> flags_;
};

/// Reads a signed 64-bit integer in decimal, 0x hexadecimal, 0 or 0o octal or 0b binary with an
/// optional sign and "_" between digits. Fails with a reason in the form
/// `strconv.ParseInt: parsing "abc": invalid syntax` (or `value out of range`).
Error parseInt64(const std::string& text, int64_t* out);

/// Reads a truth word: 1 t T TRUE true True, 0 f F FALSE false False.
Error parseBool(const std::string& text, bool* out);

/// A character in single quotes with backslash escapes, as %q prints one.
std::string quoteChar(unsigned char c);

}  // namespace zeph::cli
