/*
 * Checks FormatDuration across each unit range, zero units inside larger ones ("2m0s", "1h0m0s"),
 * a single-nanosecond fraction, negatives, and INT64_MIN, whose magnitude fits only unsigned.
 */
#include "base/duration.h"

#include <gtest/gtest.h>

namespace zeph {
namespace {

TEST(FormatDuration, CompactForms) {
  using std::chrono::nanoseconds;
  struct Case {
    int64_t ns;
    const char* text;
  } cases[] = {
      {0, "0s"},
      {12, "12ns"},
      {1500, "1.5\u00b5s"},
      {850300000, "850.3ms"},
      {1000000, "1ms"},
      {1000000000, "1s"},
      {62500000000, "1m2.5s"},
      {120000000000, "2m0s"},
      {3723000000001, "1h2m3.000000001s"},
      {3600000000000, "1h0m0s"},
      {-65000000000, "-1m5s"},
      {INT64_MIN, "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(nanoseconds(c.ns)), c.text) << c.ns;
}

}  // namespace
}  // namespace zeph
