/*
 * Checks Base64Encode and Base64Decode against known pairs, both ways and in both alphabets, and
 * checks that malformed text decodes to nullopt.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

namespace zeph {
namespace {

// "\xfb\xff\xbf" makes every 6-bit group 62 or 63, the only values where the alphabets differ.
TEST(Base64, KnownValuesBothAlphabets) {
  struct Case {
    std::string raw;
    const char* standard;
    const char* url;
  } cases[] = {{"", "", ""},
               {"f", "Zg==", "Zg=="},
               {"fo", "Zm8=", "Zm8="},
               {"foo", "Zm9v", "Zm9v"},
               {"\xfb\xff\xbf", "+/+/", "-_-_"},
               {std::string("\0\xff\x10\x20", 4), "AP8QIA==", "AP8QIA=="}};
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.raw), c.standard);
    EXPECT_EQ(Base64Encode(c.raw, true), c.url);
    EXPECT_EQ(Base64Decode(c.standard), c.raw) << c.standard;
    EXPECT_EQ(Base64Decode(c.url, true), c.raw) << c.url;
  }
}

TEST(Base64, DecodeRejectsMalformedText) {
  // The bad inputs cover a wrong length, padding inside the text, a byte outside the alphabet, and
  // URL-safe characters given to the standard alphabet.
  for (const char* bad : {"Zg=", "Zg", "Z===", "Zm9v=AAA", "Zm9*", "-_-_"}) {
    EXPECT_FALSE(Base64Decode(bad).has_value()) << bad;
  }
  EXPECT_FALSE(Base64Decode("+/+/", true).has_value());
}

}  // namespace
}  // namespace zeph
