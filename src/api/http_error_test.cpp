/*
 * Tests HTTPError: its word predicates, its Text form with quoting and the sorted extra map, and
 * that Extra hands out an independent copy.
 */
#include "api/http_error.h"

#include <gtest/gtest.h>

namespace zeph::api {
namespace {

// The predicates ignore the status and compare the word case-sensitively, so code 500 with
// NotFound matches and notfound does not.
TEST(HTTPError, PredicatesLookAtTheWordOnlyAndExactly) {
  HTTPError a(500, "NotFound", "");
  EXPECT_TRUE(a.IsNotFound());
  HTTPError b(404, "notfound", "");
  EXPECT_FALSE(b.IsNotFound());
  struct Case {
    const char* word;
    bool (IHTTPError::*pred)() const;
  } cases[] = {{"InvalidArgs", &IHTTPError::IsInvalidArgs},   {"Unauthorized", &IHTTPError::IsUnauthorized},
               {"Forbidden", &IHTTPError::IsForbidden},       {"NotFound", &IHTTPError::IsNotFound},
               {"Conflict", &IHTTPError::IsConflict},         {"InternalError", &IHTTPError::IsInternalError}};
  for (const auto& c : cases) {
    // Each of the six words is tried against every predicate, 36 checks in all; only the predicate
    // of its own word may answer true.
    for (const auto& other : cases) {
      HTTPError e(400, c.word, "d");
      EXPECT_EQ((e.*other.pred)(), c.word == other.word) << c.word << " vs " << other.word;
    }
  }
}

TEST(HTTPError, TextQuotesWordAndDescription) {
  EXPECT_EQ(HTTPError(409, "Conflict", "").Text(), R"(Err: "Conflict" Desc: "" Code: 409)");
  EXPECT_EQ(HTTPError(400, "Bad", "say \"hi\"\n").Text(),
            R"(Err: "Bad" Desc: "say \"hi\"\n" Code: 400)");
  // Keys given out of order show sorted in the text.
  ExtraMap extra{{"b", 2}, {"a", "x"}};
  EXPECT_EQ(HTTPError(500, "E", "d", extra).Text(),
            R"(Err: "E" Desc: "d" Code: 500 Extra: map[a:x b:2])");
}

TEST(HTTPError, ExtraIsACopy) {
  HTTPError e(500, "E", "d", ExtraMap{{"k", "v"}});
  auto copy = e.Extra();
  copy["k"] = "changed";
  copy["new"] = 1;
  EXPECT_EQ(e.Extra().size(), 1u);
  EXPECT_EQ(e.Extra().at("k"), "v");
  // Without an extra map, Extra answers an empty map.
  EXPECT_TRUE(HTTPError(500, "E", "d").Extra().empty());
}

}  // namespace
}  // namespace zeph::api
