// Decoding small records of texts.
#include "base/json_decode.h"

#include <gtest/gtest.h>

namespace zeph {
namespace {

// Each case decodes into two targets preset to "A0" and "B0", so an expected value equal to its
// preset shows that the member was left untouched, as with a missing member, a null value or the
// literal null.
TEST(DecodeTextMembers, Cases) {
  struct Case {
    const char* text;
    std::string a, b;   // decoded members, starting from "A0" and "B0"
    const char* error;  // expected error text; empty for success, "*" for any syntax error
  } cases[] = {
      {R"({"a":"x","b":"<&>","c":{"d":1}})", "x", "<&>", ""},
      {R"({"b":"only"})", "A0", "only", ""},
      {R"({"A":"folded","a":"last wins"})", "last wins", "B0", ""},
      {R"({"a":null})", "A0", "B0", ""},
      {"null", "A0", "B0", ""},
      {R"({"a":5})", "", "", "json: cannot unmarshal number into rec.a of type string"},
      {R"(["a"])", "", "", "json: cannot unmarshal array into value of type rec"},
      {"{", "", "", "*"},
      {"", "", "", "*"},
  };
  for (const auto& c : cases) {
    // The targets are reset for every case so that one case's writes cannot carry into the next.
    std::string a = "A0", b = "B0";
    Error err = DecodeTextMembers(c.text, "rec", {{"a", &a}, {"b", &b}});
    std::string want = c.error;
    if (want.empty()) {
      EXPECT_EQ(ErrorText(err), "") << c.text;
      EXPECT_EQ(a, c.a) << c.text;
      EXPECT_EQ(b, c.b) << c.text;
    } else if (want == "*") {
      // Syntax errors are only checked for the words "parse error" and for a first character other
      // than '[', which shows JsonSyntaxErrorText removed the library's bracketed prefix; the rest
      // of the message is the library's own.
      ASSERT_TRUE(err) << c.text;
      EXPECT_NE(err->Text().find("parse error"), std::string::npos) << err->Text();
      EXPECT_NE(err->Text()[0], '[') << "library prefix removed: " << err->Text();
    } else {
      EXPECT_EQ(ErrorText(err), want) << c.text;
    }
  }
}

}  // namespace
}  // namespace zeph
