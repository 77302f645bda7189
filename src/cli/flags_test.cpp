// Number and truth-word reading, option errors and the option listing.
#include "cli/flags.h"

#include <gtest/gtest.h>

namespace zeph::cli {
namespace {

// Each accepted spelling must parse without error to exactly the expected value. A 0x, 0X, 0o or
// 0b prefix picks the base, and a bare leading 0 means octal, so 017 is 1*8+7 = 15. A sign may
// come before any form. Single underscores may sit between digits or right after a prefix, so
// 0x_ff is 255. Both 64-bit limits are reachable.
TEST(ParseInt64, AcceptedForms) {
  const std::pair<const char*, int64_t> cases[] = {
      {"42", 42},
      {"+7", 7},
      {"-1", -1},
      {"0x1F", 31},
      {"0X1f", 31},
      {"017", 15},
      {"0o17", 15},
      {"0b101", 5},
      {"-0b101", -5},
      {"0", 0},
      {"1_000", 1000},
      {"0x_ff", 255},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
  };
  for (const auto& [text, want] : cases) {
    // The sentinel is overwritten on success, so an unchanged 12345 would show the value was never
    // stored.
    int64_t got = 12345;
    EXPECT_EQ(parseInt64(text, &got), nullptr) << text;
    EXPECT_EQ(got, want) << text;
  }
}

// Each rejected text gives a message that names the input and says either invalid syntax or value
// out of range. 08 fails because the leading 0 makes it octal. Underscores must separate two
// digits. Eighteen hex digits need 72 bits, more than an int64 holds.
TEST(ParseInt64, Rejected) {
  const std::pair<const char*, const char*> cases[] = {
      {"abc", "strconv.ParseInt: parsing \"abc\": invalid syntax"},
      {"", "strconv.ParseInt: parsing \"\": invalid syntax"},
      {"-", "strconv.ParseInt: parsing \"-\": invalid syntax"},
      {"0x", "strconv.ParseInt: parsing \"0x\": invalid syntax"},
      {"08", "strconv.ParseInt: parsing \"08\": invalid syntax"},
      {"0b2", "strconv.ParseInt: parsing \"0b2\": invalid syntax"},
      {"1__0", "strconv.ParseInt: parsing \"1__0\": invalid syntax"},
      {"_1", "strconv.ParseInt: parsing \"_1\": invalid syntax"},
      {"1_", "strconv.ParseInt: parsing \"1_\": invalid syntax"},
      {" 1", "strconv.ParseInt: parsing \" 1\": invalid syntax"},
      {"9223372036854775808",
       "strconv.ParseInt: parsing \"9223372036854775808\": value out of range"},
      {"-9223372036854775809",
       "strconv.ParseInt: parsing \"-9223372036854775809\": value out of range"},
      {"0xFFFFFFFFFFFFFFFFFF",
       "strconv.ParseInt: parsing \"0xFFFFFFFFFFFFFFFFFF\": value out of range"},
  };
  for (const auto& [text, want] : cases) {
    int64_t got = 12345;
    EXPECT_EQ(ErrorText(parseInt64(text, &got)), want) << text;
    // A failed parse must leave the output untouched, so callers can keep a default in it.
    EXPECT_EQ(got, 12345) << "unchanged on failure: " << text;
  }
}

// Only these six spellings per truth value are accepted; a mixed case such as tRUE or another word
// such as yes is a syntax error.
TEST(ParseBool, TruthWords) {
  for (const char* w : {"1", "t", "T", "TRUE", "true", "True"}) {
    bool b = false;
    EXPECT_EQ(parseBool(w, &b), nullptr);
    EXPECT_TRUE(b) << w;
  }
  for (const char* w : {"0", "f", "F", "FALSE", "false", "False"}) {
    bool b = true;
    EXPECT_EQ(parseBool(w, &b), nullptr);
    EXPECT_FALSE(b) << w;
  }
  bool b = false;
  EXPECT_EQ(ErrorText(parseBool("yes", &b)), "strconv.ParseBool: parsing \"yes\": invalid syntax");
  EXPECT_EQ(ErrorText(parseBool("tRUE", &b)),
            "strconv.ParseBool: parsing \"tRUE\": invalid syntax");
}

TEST(QuoteChar, Forms) {
  EXPECT_EQ(quoteChar('v'), "'v'");
  EXPECT_EQ(quoteChar('\''), "'\\''");
  EXPECT_EQ(quoteChar('\n'), "'\\n'");
  EXPECT_EQ(quoteChar(1), "'\\x01'");
  // A byte above 0x7F is not escaped but comes out as a two-byte sequence between the quotes.
  EXPECT_EQ(quoteChar(0xC3), "'\xC3\x83'");
}

// Registering an option writes its default into the bound variable at once, so n becomes -1 and on
// becomes false. The listing sorts by long name and drops hidden options. It pads the name column
// to the longest entry, "--name string" at 13 characters, plus three blanks. A default is added
// only when it is not the zero value, with text defaults in quotes.
TEST(FlagSet, ListingSortedAlignedWithDefaults) {
  std::string text, hidden, name;
  int64_t n = 0;
  bool on = true;
  FlagSet set;
  set.Text(&text, "zone", 'z', "", "where");
  set.Int(&n, "count", 0, -1, "how many");
  set.Switch(&on, "all", 'a', false, "");
  set.Text(&hidden, "secret", 0, "", "not shown").hidden = true;
  set.Text(&name, "name", 0, "web", "app name");
  EXPECT_EQ(n, -1);
  EXPECT_FALSE(on);
  EXPECT_EQ(set.Usages(),
            "  -a, --all           \n"
            "      --count int     how many (default -1)\n"
            "      --name string   app name (default \"web\")\n"
            "  -z, --zone string   where\n");
}

}  // namespace
}  // namespace zeph::cli
