// One-pass decoding of answers: it must give exactly what the tree decoding gives, or step aside.
#include <gtest/gtest.h>

#include <random>

#include "support/decodings.h"

namespace zeph::api {
namespace {

using testing::ByListScanner;
using testing::ByScan;
using testing::ByTree;

// The richest list case, also the seed of the mutation test: an escaped release, a fractional time
// with an offset, an unknown member holding nested arrays and null, blanks around a separator, a
// null element, a duplicated id and a null member.
const char kDeployments[] =
    R"([{"id":"d1","release":"r1","region":"z0","replicas":3,"ctime":"2026-01-02T03:04:05+08:00"},)"
    R"( {"id":"d2","release":"r\u00e9","region":"z1","replicas":0,"ctime":"2026-01-02T03:04:05.5Z",)"
    R"("extra":{"deep":[1,2,{"x":null}]}} , null, {"id":"d3","id":"d4","release":null}])";

// Documents on which both decodings must agree, good and bad.
const char* const kListCases[] = {
    kDeployments,
    "[]",
    " [ ] ",
    "null",
    "[null]",
    R"([{"replicas":-0}])",
    R"([{"replicas":1.0}])",
    R"([{"replicas":-1}])",
    R"([{"replicas":18446744073709551616}])",
    R"([{"id":7}])",
    R"([{"ctime":"2026-13-01T00:00:00Z"}])",
    R"([{"id":"a"},])",
    R"([{"id":"a"} {"id":"b"}])",
    R"([{"id":"a"}] x)",
    R"([{"id":"a"})",
    R"({"id":"a"})",
    R"("text")",
    "",
    "[1,2]",
    "[{\"id\":\"\xc3\"}]",
    R"([{"id":"a","id":7}])",
    R"([{"id":7,"id":"a"}])",
    R"([{"id":"a","unknown":[1e999]}])",
    R"([{"id":"a","unknown":-1e400}])",
};

// The tree decoding is the reference: a tree text starting with "error: " marks a refused
// document, and every other decoding must match the tree text byte for byte.
TEST(JsonScanTest, ListDecodingAgreesWithTheTree) {
  for (const char* text : kListCases) {
    SCOPED_TRACE(text);
    std::string tree = ByTree<Slice<Deployment>>(text);
    bool scanned = false;
    // The scan's text counts only when `scanned` says the one-pass decoding took the document;
    // otherwise it stepped aside.
    std::string scan = ByScan<Slice<Deployment>>(text, &scanned);
    if (scanned) {
      EXPECT_EQ(scan, tree);
    }
    // Every sound list is read in one pass, but for a duplicate key whose first value does not
    // fit (the tree keeps only the last).
    bool steps_aside = std::string(text) == R"([{"id":7,"id":"a"}])";
    EXPECT_EQ(scanned, tree.rfind("error: ", 0) != 0 && !steps_aside);
    // Pieces of 1 and 7 cut inside keys, numbers and escapes, 64 cuts between records, and 100000
    // exceeds every case, so the whole text arrives at once.
    for (size_t piece : {1, 7, 64, 100000}) {
      EXPECT_EQ(ByListScanner<Deployment>(text, piece), tree) << "pieces of " << piece;
    }
  }
}

// Records with nested records, inline records, optional parts, maps and free-form values.
TEST(JsonScanTest, RecordDecodingAgreesWithTheTree) {
  // Nested status and config records, null records, a string where a list belongs, a number
  // written as a string, and a null answer.
  const char* const deployment_cases[] = {
      R"({"id":"d1","release":"r1","region":"z0","replicas":2,"ctime":"2026-01-02T03:04:05Z",)"
      R"("status":{"updated_replicas":1,"ready_replicas":2},"config":{"name":"r1","image":"i",)"
      R"("flavor":"C1M1","port":8080,"ctime":"2026-01-02T03:04:05Z","args":["a","b"],)"
      R"("env":[{"key":"K","value":"V"}],"health_check":{"path":"/h","timeout":3},)"
      R"("utime":"2026-01-03T00:00:00-07:00"}})",
      R"({"config":null,"status":null})",
      R"({"config":{"args":"not a list"}})",
      R"({"status":{"ready_replicas":"2"}})",
      "null",
  };
  for (const char* text : deployment_cases) {
    SCOPED_TRACE(text);
    std::string tree = ByTree<GetApplicationsDeploymentRet>(text);
    bool scanned = false;
    std::string scan = ByScan<GetApplicationsDeploymentRet>(text, &scanned);
    if (scanned) {
      EXPECT_EQ(scan, tree);
    }
    EXPECT_EQ(scanned, tree.rfind("error: ", 0) != 0);
  }
  // The first map holds "a" as null and then as "1", so the later value must win; the second puts
  // a number where the map takes only strings or null.
  const char* const config_cases[] = {
      R"({"name":"c","data":{"b":"2","a":null,"a":"1"},"overrides":[{"region":"z0","values":{}}],)"
      R"("utime":"2026-01-02T03:04:05Z","ctime":"2026-01-02T03:04:05Z"})",
      R"({"data":{"a":1}})",
  };
  for (const char* text : config_cases) {
    SCOPED_TRACE(text);
    std::string tree = ByTree<std::optional<AppConfig>>(text);
    bool scanned = false;
    std::string scan = ByScan<std::optional<AppConfig>>(text, &scanned);
    if (scanned) {
      EXPECT_EQ(scan, tree);
    }
    EXPECT_EQ(scanned, tree.rfind("error: ", 0) != 0);
  }
  // The values list mixes pairs, a float and an object, all free-form JSON, so the scan must take
  // it and rebuild the same trees.
  const char* const metric_cases[] = {
      R"([{"metric":{"pod":"p"},"values":[[1700000000,"0.5"],[1.5e9,"x"],{"odd":[true]}]}])",
  };
  for (const char* text : metric_cases) {
    SCOPED_TRACE(text);
    bool scanned = false;
    EXPECT_EQ(ByScan<Slice<PrometheusQueryData>>(text, &scanned),
              ByTree<Slice<PrometheusQueryData>>(text));
    EXPECT_TRUE(scanned);
  }
}

// Mutations of a rich list: whatever the one-pass decoding accepts, the tree gives the same.
TEST(JsonScanTest, MutatedListsNeverDecodeDifferently) {
  const std::string seed = kDeployments;
  // JSON's structural bytes, the letters of its literals, a blank and two bytes outside ASCII, so
  // mutations mostly yield near-valid text.
  const std::string alphabet = "{}[],:\"\\-.0123456789eEtrufalsn \xc3\xa9";
  // A fixed seed makes every mutation, and any failure, repeat from run to run.
  std::mt19937 rng(1216);
  for (int i = 0; i < 5000; ++i) {
    std::string text = seed;
    size_t at = rng() % text.size();
    if (rng() % 2) {
      text[at] = alphabet[rng() % alphabet.size()];
    } else {
      text.erase(at, 1);
    }
    bool scanned = false;
    std::string scan = ByScan<Slice<Deployment>>(text, &scanned);
    std::string tree = ByTree<Slice<Deployment>>(text);
    if (scanned) {
      ASSERT_EQ(scan, tree) << text;
    }
    // The list scanner is fed pieces of 1 to 40 bytes, so cuts fall at varied places in each
    // mutated text.
    ASSERT_EQ(ByListScanner<Deployment>(text, 1 + rng() % 40), tree) << text;
  }
}

TEST(JsonScanTest, StandardOutputChunksJoinInPlace) {
  // Escapes with a surrogate pair, a null chunk and an empty one; a repeated logs member and a
  // nested one; a null list; a null answer with blanks; and texts that must be refused.
  const char* const cases[] = {
      R"({"logs":["line 1\n","\ttab \u00e9 \ud83d\ude00\n",null,""]})",
      R"({"other":[1,{"logs":["no"]}],"logs":["a"],"logs":["b","c"],"more":"x"})",
      R"({"logs":null})",
      R"({})",
      "null",
      " null \n",
      R"({"logs":["a",1]})",
      R"({"logs":"a"})",
      R"({"logs":["a"]} x)",
      R"(["a"])",
      "",
  };
  for (const char* text : cases) {
    for (size_t piece : {1, 5, 1000}) {
      EXPECT_EQ(testing::JoinDisagreement(text, piece), "") << text;
    }
  }
}

}  // namespace
}  // namespace zeph::api
