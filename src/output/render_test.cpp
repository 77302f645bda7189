// Column aligner, renderIdent and jsonCell.
#include "output/render.h"

#include <gtest/gtest.h>

namespace zeph::output {
namespace {

// Each case runs through alignColumns alone; `name` is only used to label a failing case.
TEST(AlignColumns, Cases) {
  struct Case {
    const char* name;
    const char* in;
    const char* want;
  };
  // In the first case the widest cell of column one is "Name", 4 characters, so the column is 4 +
  // 6 = 10 wide and "web" gets 7 spaces. In the fewer-cells case "xxxx\ty" has no second-column
  // tab, so column two splits: line one pads "bb" to 2 + 6 = 8 and line three pads "r" to 1 + 6 =
  // 7.
  const Case cases[] = {
      {"first column is widest cell plus six", "Name\tDesc\nweb\tfront end\napi\tback end\n",
       "Name      Desc\nweb       front end\napi       back end\n"},
      {"text after the last tab is copied, last cell unpadded", "a\tb\tc\nlonger\tx\ty",
       "a           b      c\nlonger      x      y"},
      {"a line without tabs interrupts the block", "ab\tx\nplain line\nabcdef\ty\n",
       "ab      x\nplain line\nabcdef      y\n"},
      {"a line with fewer cells splits only the later columns", "a\tbb\tc\nxxxx\ty\nq\tr\tsssss\n",
       "a         bb      c\nxxxx      y\nq         r      sssss\n"},
      {"multi-byte characters count once", "Ä€\tz\nab\ty\n", "Ä€      z\nab      y\n"},
      {"empty cells keep their column", "\tx\na\t\n", "       x\na      \n"},
      {"no tabs: unchanged", "line one\nline two", "line one\nline two"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(alignColumns(c.in), c.want) << c.name;
}

TEST(RenderIdent, AddsOneFinalLineBreak) {
  EXPECT_EQ(renderIdent("x\ty"), "x      y\n");
  EXPECT_EQ(renderIdent("x\ty\n"), "x      y\n");
  EXPECT_EQ(renderIdent(""), "\n");
  // A table over an empty list is its header alone, aligned as a block of one line.
  EXPECT_EQ(renderIdent("ID\tNAME\tCTIME\n"), "ID      NAME      CTIME\n");
}

// Trimming happens before aligning, so the leading "\n\t" is dropped and with it the only tab of
// the first line; the space inside the text stays.
TEST(RenderText, TrimsThenAligns) {
  EXPECT_EQ(renderText("\n\tzephctl deploy list <app> \nzephctl deploy -h\n\n"),
            "zephctl deploy list <app> \nzephctl deploy -h\n");
  // "zephctl release list <app>" is 26 characters, so the column is 32 wide and "zephctl x" (9
  // characters) is followed by 32 - 9 = 23 spaces.
  EXPECT_EQ(renderText("\nzephctl release list <app>\t| list releases\nzephctl x\t| y"),
            "zephctl release list <app>      | list releases\nzephctl x" + std::string(23, ' ') +
                "| y\n");
  EXPECT_EQ(renderText(" \n "), "\n");
}

TEST(JsonCell, CompactEscapedNullEmpty) {
  nlohmann::ordered_json v = {{"b", 1}, {"a", "<x&y>"}};
  EXPECT_EQ(jsonCell(v), R"({"b":1,"a":"\u003cx\u0026y\u003e"})");
  EXPECT_EQ(jsonCell(nullptr), "");
  EXPECT_EQ(jsonCell(nlohmann::ordered_json::array()), "[]");
}

}  // namespace
}  // namespace zeph::output
