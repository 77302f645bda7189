#include "commands/format.h"

#include <gtest/gtest.h>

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

TEST(DeploySortByTime, OldestFirstWhateverTheOffset) {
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
  list.back().ID = "zero";
  deploySortByTime(&list);
  std::vector<std::string> ids;
  for (const auto& d : list) ids.push_back(d.ID);
  EXPECT_EQ(ids, (std::vector<std::string>{"zero", "eight", "nine", "ten"}));
}

}  // namespace
}  // namespace zeph::commands
