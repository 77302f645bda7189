/*
 * Checks the format helpers against fixed answers: bracket forms of empty and filled lists,
 * tab-joined rows that keep empty cells, and deployOrderByTime. The ordering is checked twice: on
 * a small list in mixed, oldest-first and newest-first order, so that both early returns and the
 * radix sort run; and on random times against std::sort of (seconds, nanoseconds) pairs.
 */
#include "commands/format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>

namespace zeph::commands {
namespace {

TEST(BracketForm, ListsAndVariables) {
  EXPECT_EQ(bracketForm(Slice<std::string>{}), "[]");
  EXPECT_EQ(bracketForm(Slice<std::string>{"/bin/sh"}), "[/bin/sh]");
  EXPECT_EQ(bracketForm(Slice<std::string>{"-c", "echo hi"}), "[-c echo hi]");
  EXPECT_EQ(bracketForm(Slice<api::EnvVariable>{}), "[]");
  EXPECT_EQ(bracketForm(Slice<api::EnvVariable>{{"A", "1"}, {"B", ""}}), "[{A 1} {B }]");
}

TEST(TableRow, JoinsCellsWithTabs) {
  EXPECT_EQ(tableRow({"a", "", "c"}), "a\t\tc\n");
  EXPECT_EQ(tableRow({"only"}), "only\n");
}

TEST(DeployOrderByTime, OldestFirstWhateverTheOffset) {
  // Only unix_sec and nsec decide the order; offset_sec is set to show that a zone offset does not
  // move a deployment.
  auto dep = [](std::string id, int64_t unix, int32_t offset) {
    api::Deployment d;
    d.ID = std::move(id);
    d.Ctime.unix_sec = unix;
    d.Ctime.offset_sec = offset;
    return d;
  };
  // 10:00Z, 08:00Z written as 10:00+02:00, 09:00Z, and a record without a time.
  Slice<api::Deployment> list{dep("ten", 36000, 0), dep("eight", 28800, 7200),
                              dep("nine", 32400, 0), api::Deployment{}};
  // A default Deployment has time zero, so it comes out oldest, before 28800.
  list.back().ID = "zero";
  const std::vector<std::string> oldest_first{"zero", "eight", "nine", "ten"};
  auto ids = [](const Slice<api::Deployment>& l) {
    std::vector<std::string> out;
    for (uint32_t at : deployOrderByTime(l)) out.push_back(l[at].ID);
    return out;
  };
  EXPECT_EQ(ids(list), oldest_first);
  // Lists that arrive oldest or newest first take the short ways.
  Slice<api::Deployment> sorted{list[3], list[1], list[2], list[0]};
  EXPECT_EQ(ids(sorted), oldest_first);
  std::reverse(sorted.begin(), sorted.end());
  EXPECT_EQ(ids(sorted), oldest_first);
}

TEST(DeployOrderByTime, MatchesAReferenceSortOnAnyTimes) {
  // Times a year apart to centuries apart, before and after 1970, with and without fractions,
  // many of them equal.
  std::mt19937_64 rng(7);
  // A spread of 2 leaves the upper second bytes equal in every key, so those passes are skipped; 1
  // << 40 makes most bytes differ.
  const int64_t spreads[] = {2, 365 * 86400, int64_t(1) << 40};
  for (int64_t spread : spreads) {
    for (bool fractions : {false, true}) {
      Slice<api::Deployment> list(5000);
      for (api::Deployment& d : list) {
        // Values fall in [-spread, spread), so half are before 1970 and test the sign-bit flip in
        // timeKeyByte.
        d.Ctime.unix_sec = static_cast<int64_t>(rng() % (2 * spread)) - spread;
        d.Ctime.nsec = fractions ? static_cast<int32_t>(rng() % 1000000000) : 0;
      }
      // Pairs are compared rather than places, since equal times come out in no fixed order.
      std::vector<std::pair<int64_t, int32_t>> want, got;
      for (const api::Deployment& d : list) want.emplace_back(d.Ctime.unix_sec, d.Ctime.nsec);
      std::sort(want.begin(), want.end());
      for (uint32_t at : deployOrderByTime(list)) {
        got.emplace_back(list[at].Ctime.unix_sec, list[at].Ctime.nsec);
      }
      EXPECT_EQ(got, want) << "spread " << spread << (fractions ? " with fractions" : "");
    }
  }
}

}  // namespace
}  // namespace zeph::commands
