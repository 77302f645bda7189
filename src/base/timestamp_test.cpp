#include "base/timestamp.h"

#include <gtest/gtest.h>

namespace zeph {
namespace {

// Unix seconds computed independently (Python's datetime) when the test was written.
TEST(Timestamp, ParsesAndWritesBackKeepingTheOffset) {
  struct Case {
    const char* text;
    int64_t unix_sec;
    int32_t nsec;
    int32_t offset;
    const char* written;  // FormatRFC3339Nano of the parsed value
    const char* table;    // FormatTableTime of the parsed value
  } cases[] = {
      {"0001-01-01T00:00:00Z", Timestamp::kZeroUnix, 0, 0, "0001-01-01T00:00:00Z",
       "0001-01-01 00:00:00"},
      {"2024-02-29T23:59:59.5+05:30", 1709231399, 500000000, 19800, "2024-02-29T23:59:59.5+05:30",
       "2024-02-29 23:59:59"},
      {"2006-01-02T15:04:05.000000001-07:00", 1136239445, 1, -25200,
       "2006-01-02T15:04:05.000000001-07:00", "2006-01-02 15:04:05"},
      {"1969-12-31t23:59:59.120z", -1, 120000000, 0, "1969-12-31T23:59:59.12Z",
       "1969-12-31 23:59:59"},
      {"1600-03-01T00:00:00.0000000009+00:00", -11670912000, 0, 0, "1600-03-01T00:00:00Z",
       "1600-03-01 00:00:00"},
      {"9999-12-31T23:59:59-00:01", 253402300859, 0, -60, "9999-12-31T23:59:59-00:01",
       "9999-12-31 23:59:59"},
  };
  for (const auto& c : cases) {
    Timestamp t;
    ASSERT_TRUE(ParseRFC3339(c.text, &t)) << c.text;
    EXPECT_EQ(t.unix_sec, c.unix_sec) << c.text;
    EXPECT_EQ(t.nsec, c.nsec) << c.text;
    EXPECT_EQ(t.offset_sec, c.offset) << c.text;
    EXPECT_EQ(FormatRFC3339Nano(t), c.written) << c.text;
    EXPECT_EQ(FormatTableTime(t), c.table) << c.text;
  }
}

TEST(Timestamp, ZeroValueAndUnixConstruction) {
  Timestamp zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(FormatRFC3339Nano(zero), "0001-01-01T00:00:00Z");
  EXPECT_EQ(FormatRFC3339Nano(Timestamp::FromUnix(0)), "1970-01-01T00:00:00Z");
  // Nanoseconds out of range carry into the seconds.
  Timestamp t = Timestamp::FromUnix(10, -1);
  EXPECT_EQ(t.unix_sec, 9);
  EXPECT_EQ(t.nsec, 999999999);
  Timestamp now = Timestamp::Now();
  EXPECT_GE(now.nsec, 0);
  EXPECT_LT(now.nsec, 1000000000);
  EXPECT_EQ(now.offset_sec, 0);
  EXPECT_TRUE(Timestamp::FromUnix(1700000000).Before(now));
}

TEST(Timestamp, RejectsMalformedText) {
  const char* bad[] = {
      "",
      "2024-02-30T00:00:00Z",       // no such day
      "2023-02-29T00:00:00Z",       // not a leap year
      "2024-13-01T00:00:00Z",       // month
      "2024-01-01T24:00:00Z",       // hour
      "2024-01-01T00:60:00Z",       // minute
      "2024-01-01T00:00:60Z",       // second
      "2024-01-01 00:00:00Z",       // blank separator
      "2024-01-01T00:00:00",        // no zone
      "2024-01-01T00:00:00.Z",      // dot without digits
      "2024-01-01T00:00:00+0100",   // offset without colon
      "2024-01-01T00:00:00+24:00",  // offset hour
      "2024-01-01T00:00:00Z ",      // trailing text
      "24-01-01T00:00:00Z",         // short year
      "2024-1-01T00:00:00Z",        // short month
      "2024-01-01T00:00:00+01:0",   // short offset
      "2024-01-01T00:00:00+01:00x", // text after the offset
      "2024-01-01T0a:00:00Z",       // letter for a digit
      "2024-01-01T00:00:00*01:00",  // neither sign nor Z
      "",
  };
  for (const char* text : bad) {
    Timestamp t = Timestamp::FromUnix(42);
    EXPECT_FALSE(ParseRFC3339(text, &t)) << text;
    EXPECT_EQ(t.unix_sec, 42) << "untouched on failure: " << text;
  }
}

}  // namespace
}  // namespace zeph
