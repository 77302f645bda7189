// Escaping of control characters in text shown on a terminal.
#include "output/escape.h"

#include <gtest/gtest.h>

namespace zeph::output {
namespace {

TEST(EscapeControls, ControlCharactersBecomeHexEscapes) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"plain text, even \\x1b and UTF-8 \xc3\xa9", "plain text, even \\x1b and UTF-8 \xc3\xa9"},
      {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
      {"tab\tcr\rlf\n", "tab\\x09cr\\x0dlf\\x0a"},
      {std::string("nul\0del\x7f", 8), "nul\\x00del\\x7f"},
      {"\x1f \x20", "\\x1f  "},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(escapeControls(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace zeph::output
