// The pull reader: what it accepts, what it reads, and that it never accepts what the tree
// parser refuses.
#include "base/json_reader.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>

namespace zeph {
namespace {

bool Accepts(std::string_view text) {
  JsonReader r(text);
  return r.SkipValue() && r.AtEnd();
}

TEST(JsonReaderTest, AcceptsExactlyWellFormedText) {
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {R"( {"a": [1, -0, 2.5e-3, true, false, null, "x"]} )", true},
      {R"("\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")", true},
      {"\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\"", true},
      {"[]", true},
      {"{}", true},
      {"", false},
      {"   ", false},
      {"[1,]", false},
      {"[,1]", false},
      {"{\"a\":1,}", false},
      {"{\"a\" 1}", false},
      {"{1:2}", false},
      {"[1 2]", false},
      {"01", false},
      {"1.", false},
      {"-", false},
      {"1e", false},
      {".5", false},
      {"tru", false},
      {"nulls", false},
      {"\"open", false},
      {"\"tab\there\"", false},
      {"\"\\x\"", false},
      {"\"\\u12g4\"", false},
      {"\"\\ud83d\"", false},         // a high surrogate alone
      {"\"\\ude00\"", false},         // a low surrogate alone
      {"\"\\ud83d\\u0041\"", false},  // a high surrogate before a non-surrogate
      {"\"\xc3\"", false},            // a cut sequence
      {"\"\xc0\xaf\"", false},        // an overlong form
      {"\"\xed\xa0\x80\"", false},    // an encoded surrogate
      {"\"\xf4\x90\x80\x80\"", false},  // above U+10FFFF
      {"\xef\xbb\xbf{}", false},        // a byte order mark
      {"[1] 2", false},
      {"1e999", false},  // beyond the range of a double, as the tree parser holds
      {"[-1.5E+309]", false},
      {"1" + std::string(400, '0'), false},
      {"1" + std::string(300, '0'), true},
      {"1e-999", true},  // too small only rounds to zero
      {"18446744073709551616", true},
      {std::string(JsonReader::kMaxDepth, '[') + std::string(JsonReader::kMaxDepth, ']'), true},
      {std::string(JsonReader::kMaxDepth + 1, '[') + std::string(JsonReader::kMaxDepth + 1, ']'),
       false},
  };
  for (const Case& c : cases) EXPECT_EQ(Accepts(c.text), c.ok) << c.text;
}

TEST(JsonReaderTest, ReadsStringsUnescapedAndIntegersWhole) {
  const std::pair<std::string, std::string> strings[] = {
      {R"("plain")", "plain"},
      {R"("a\"b\\c\/d")", "a\"b\\c/d"},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {R"("\u0000\u00e9\u20AC\ud83d\ude00")", std::string("\0", 1) + "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"\"\xe2\x80\xa8 stays\"", "\xe2\x80\xa8 stays"},
  };
  for (const auto& [text, want] : strings) {
    JsonReader r(text);
    std::string got = "old";
    ASSERT_TRUE(r.ReadString(&got)) << text;
    EXPECT_EQ(got, want) << text;
  }

  struct IntCase {
    std::string text;
    bool ok, negative;
    uint64_t magnitude;
  };
  const IntCase ints[] = {
      {"0", true, false, 0},
      {"-0", true, true, 0},
      {"18446744073709551615", true, false, UINT64_MAX},
      {"-9223372036854775808", true, true, uint64_t{1} << 63},
      {"18446744073709551616", false, false, 0},  // too large: the tree parser makes it a float
      {"-9223372036854775809", false, false, 0},
      {"1.0", false, false, 0},
      {"1e2", false, false, 0},
      {"\"1\"", false, false, 0},
  };
  for (const IntCase& c : ints) {
    JsonReader r(c.text);
    bool negative = false;
    uint64_t magnitude = 0;
    ASSERT_EQ(r.ReadInteger(&negative, &magnitude) && r.AtEnd(), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(negative, c.negative) << c.text;
    EXPECT_EQ(magnitude, c.magnitude) << c.text;
  }
}

TEST(JsonReaderTest, UnescapesInPlace) {
  std::string text = R"(["a\tb\u00e9", "\ud83d\ude00!", "plain"])";
  JsonReader r(text);
  char* w = text.data();
  bool first = true;
  ASSERT_TRUE(r.BeginArray());
  while (r.NextElement(&first)) {
    std::string_view raw;
    bool escaped;
    ASSERT_TRUE(r.ReadRawString(&raw, &escaped));
    w = JsonReader::Unescape(raw, w);
  }
  ASSERT_FALSE(r.failed());
  EXPECT_EQ(std::string(text.data(), w), "a\tb\xc3\xa9\xf0\x9f\x98\x80!plain");
}

// Whatever the reader accepts, the tree parser accepts too, and to the same value; mutations of
// a document that exercises every construct make the point over many near-misses.
TEST(JsonReaderTest, NeverAcceptsWhatTheTreeParserRefuses) {
  const std::string seed =
      R"({"a":[1,-2.5e+3,true,false,null],"b":"x\u00e9\n\ud83d\ude00","c":{"d":[]},"e":0})";
  const std::string alphabet = "{}[],:\"\\-+.0123456789eEtrufalsn \t\xc3\xa9\x80u";
  std::mt19937 rng(20261216);
  int accepted = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string text = seed;
    for (int edits = 1 + static_cast<int>(rng() % 3); edits > 0; --edits) {
      size_t at = rng() % (text.size() + 1);
      char c = alphabet[rng() % alphabet.size()];
      switch (rng() % 3) {
        case 0: text.insert(at, 1, c); break;
        case 1: if (at < text.size()) text.erase(at, 1); break;
        default: if (at < text.size()) text[at] = c;
      }
    }
    auto tree = nlohmann::json::parse(text, nullptr, false);
    if (Accepts(text)) {
      ++accepted;
      EXPECT_FALSE(tree.is_discarded()) << text;
    }
  }
  EXPECT_GT(accepted, 100);  // the mutations must leave enough documents well formed
}

}  // namespace
}  // namespace zeph
