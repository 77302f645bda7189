// Decoding of answer bodies, in particular the element-by-element walk over lists.
#include "api/json_decode.h"

#include <gtest/gtest.h>

namespace zeph::api {
namespace {

// A record of the test's own, so the walk is tested apart from the wire records.
struct Item {
  Json value;
};
// Only the JSON text "bad" is rejected, so a test can make one element's decoding fail; any other
// value is kept as it stands.
Error FromJson(const Json& j, Item* out) {
  if (j.is_string() && j == "bad") return Errorf("bad item");
  out->value = j;
  return nullptr;
}

TEST(JsonDecodeTest, ArrayWalkFindsEachElement) {
  struct Case {
    std::string text;
    std::vector<std::string> elements;
    bool is_null;
  };
  // The element texts show where the walk cuts. Blanks after the opening bracket are skipped, but
  // each later element keeps the blanks after its comma, and every element keeps the blanks before
  // its separator. Commas and brackets inside strings, including after an escaped quote, do not
  // end an element.
  const Case cases[] = {
      {"[]", {}, false},
      {" null ", {}, true},
      {R"( [ {"a":"],}[{"} , [1,[2]] ,"x\"]" ,3 ] )",
       {R"({"a":"],}[{"} )", " [1,[2]] ", R"("x\"]" )", "3 "},
       false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    bool is_null = false;
    Error err = ForEachArrayElement(c.text, &is_null, [&](std::string_view e) {
      got.emplace_back(e);
      return Error();
    });
    EXPECT_EQ(ErrorText(err), "") << c.text;
    EXPECT_EQ(got, c.elements) << c.text;
    EXPECT_EQ(is_null, c.is_null) << c.text;
  }
}

TEST(JsonDecodeTest, MalformedListsFail) {
  // Each text fails in a different way: it is blank, an object instead of a list, missing its end,
  // holding an empty element, closed by a brace, followed by extra text, a lone text, or two
  // values between separators.
  for (std::string bad :
       {"", "  ", "{}", "[1,", "[1,,2]", "[1}", "[1] x", "[] x", "\"s\"", "[1 2]"}) {
    Slice<Item> out;
    std::string body = bad;
    EXPECT_NE(ErrorText(DecodeBody(body, &out)), "") << bad;
  }
  // A NUL byte ends no text: what follows it is not overlooked.
  using namespace std::string_literals;
  // ParseJson refuses any text holding a NUL byte, so these fail for a single record and, through
  // the element walk, for a list too.
  for (std::string bad : {"{}\0"s, "{\"a\":1}\0 x"s, "[1]\0"s, "[{}\0]"s, "\0{}"s}) {
    Item item;
    std::string body = bad;
    EXPECT_NE(ErrorText(DecodeBody(body, &item)), "") << bad;
    Slice<Item> list;
    body = bad;
    EXPECT_NE(ErrorText(DecodeBody(body, &list)), "") << bad;
  }
  std::string body = R"([1,"bad"])";
  Slice<Item> out;
  // The element decoder's error stops the walk and is returned unchanged.
  EXPECT_EQ(ErrorText(DecodeBody(body, &out)), "bad item");
  std::string empty;
  Item item;
  // An empty body fails with EOF before any parsing.
  EXPECT_EQ(ErrorText(DecodeBody(empty, &item)), "EOF");
}

// A list decoded from null is absent, while one decoded from [] is present and empty, so the two
// can be told apart.
TEST(JsonDecodeTest, NullAndEmptyListsStayDistinct) {
  Slice<Item> list;
  std::string body = "null";
  ASSERT_EQ(ErrorText(DecodeBody(body, &list)), "");
  EXPECT_TRUE(list.IsNull());
  body = "[]";
  ASSERT_EQ(ErrorText(DecodeBody(body, &list)), "");
  EXPECT_FALSE(list.IsNull());
  // Elements may differ in kind, since each is decoded through its own tree.
  body = R"([{"a":1},2])";
  ASSERT_EQ(ErrorText(DecodeBody(body, &list)), "");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].value["a"], 1);

  std::optional<Item> opt;
  body = "null";
  ASSERT_EQ(ErrorText(DecodeBody(body, &opt)), "");
  EXPECT_FALSE(opt.has_value());
}

}  // namespace
}  // namespace zeph::api
