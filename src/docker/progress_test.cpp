// The progress display over recorded daemon streams, byte for byte.
#include "docker/progress.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "support/scoped_env.h"

namespace zeph::docker {
namespace {

constexpr int64_t kNow = 1700000010LL * 1000000000;  // ten seconds after the "start" below

struct Rendered {
  std::string out;
  std::string err;
};

// Renders `stream` fed in pieces of `piece` bytes (0: all at once).
Rendered render(const std::string& stream, int width = 100, size_t piece = 0) {
  Rendered r;
  // A fixed clock makes the time-left text deterministic.
  ProgressDisplay d([&](std::string_view s) { r.out += s; }, {width, [] { return kNow; }});
  Error err;
  // Piece 0 becomes one piece longer than the stream, so the whole stream goes to a single Feed.
  if (piece == 0) piece = stream.size() + 1;
  // Feeding stops at the first error, and Finish runs only after a clean feed, as in
  // DisplayJSONMessagesStream.
  for (size_t i = 0; i < stream.size() && !err; i += piece) err = d.Feed(stream.substr(i, piece));
  if (!err) err = d.Finish();
  r.err = ErrorText(err);
  return r;
}

// A push of two layers as a daemon reports it.
const char* const kPush =
    R"({"status":"The push refers to repository [127.0.0.1:5000/team/web]"})"
    "\n"
    R"({"status":"Preparing","progressDetail":{},"id":"a1"})"
    "\r\n"
    R"({"status":"Preparing","progressDetail":{},"id":"b2"})"
    R"({"status":"Pushing","progressDetail":{"current":512,"total":2048},)"
    R"("progress":"[==>  ] 512B/2.048kB","id":"a1"})"
    "\n"
    R"({"status":"Pushed","progressDetail":{},"id":"a1"})"
    "\n"
    R"({"status":"Pushed","progressDetail":{},"id":"b2"})"
    "\n"
    R"({"status":"1.0: digest: sha256:abc size: 527"})"
    "\n"
    R"({"progressDetail":{},"aux":{"Tag":"1.0","Digest":"sha256:abc","Size":527}})"
    "\n";

// The status line without an id prints plainly. Each new id adds a newline and moves up 1. The
// Pushing update on a1 (index 0 of 2) moves up 2 and shows the 512-of-2048 detail rather than the
// ready-made progress text. The digest status clears the block, and the aux message prints
// nothing.
const char* const kPushRendered =
    "The push refers to repository [127.0.0.1:5000/team/web]\n"
    "\n\x1b[1A\x1b[2K\ra1: Preparing \r\x1b[1B"
    "\n\x1b[1A\x1b[2K\rb2: Preparing \r\x1b[1B"
    "\x1b[2A\x1b[2K\ra1: Pushing     512B/2.048kB\r\x1b[2B"
    "\x1b[2A\x1b[2K\ra1: Pushed \r\x1b[2B"
    "\x1b[1A\x1b[2K\rb2: Pushed \r\x1b[1B"
    "1.0: digest: sha256:abc size: 527\n";

// Pieces of 1 and 7 bytes cut messages, and the "\r\n" between two of them, in the middle, so
// scans must resume across Feed calls. The b2 and Pushing messages have no separator between them.
TEST(ProgressDisplay, RecordedPushIsRenderedInPlaceWhateverTheReadSizes) {
  for (size_t piece : {0, 1, 7, 64}) {
    Rendered r = render(kPush, 100, piece);
    EXPECT_EQ(r.err, "") << piece;
    EXPECT_EQ(r.out, kPushRendered) << piece;
  }
}

TEST(ProgressDisplay, LinesPerIdAndFreshBlocks) {
  // Three layers update their own lines; a message without id starts a fresh block, so the
  // same id then gets a new line.
  std::string stream;
  for (const char* id : {"l1", "l2", "l3", "l2"}) {
    stream += std::string(R"({"status":"Waiting","progressDetail":{},"id":")") + id + "\"}";
  }
  stream += R"({"status":"Done"})";
  stream += R"({"status":"Waiting","progressDetail":{},"id":"l2"})";
  // The second l2 is index 1 of 3 and moves up 2. "Done" clears the ids, so the final l2 starts a
  // new block with one line.
  EXPECT_EQ(render(stream).out,
            "\n\x1b[1A\x1b[2K\rl1: Waiting \r\x1b[1B"
            "\n\x1b[1A\x1b[2K\rl2: Waiting \r\x1b[1B"
            "\n\x1b[1A\x1b[2K\rl3: Waiting \r\x1b[1B"
            "\x1b[2A\x1b[2K\rl2: Waiting \r\x1b[2B"
            "Done\n"
            "\n\x1b[1A\x1b[2K\rl2: Waiting \r\x1b[1B");
}

// Each case shows one branch of Render. Stream text with a detail that renders prints only the
// cursor moves. Without progressDetail nothing is cleared or ends in "\r". An id without progress
// is not tracked. Null members count as absent, leaving only the status newline.
TEST(ProgressDisplay, MessageForms) {
  struct Case {
    const char* name;
    std::string message;
    std::string out;
  } cases[] = {
      {"stream as it is", R"({"stream":"Step 1/2 : FROM base\n"})", "Step 1/2 : FROM base\n"},
      {"stream with a progress that renders prints nothing",
       R"({"stream":"x","progressDetail":{"current":1,"total":2},"id":"l"})",
       "\n\x1b[1A\x1b[1B"},
      {"ready-made progress text", R"({"status":"Downloading","progress":"[=> ] 1B/2B","id":"z"})",
       "\n\x1b[1A" "z: Downloading [=> ] 1B/2B\x1b[1B"},
      {"from, and an id without progress", R"({"status":"pulled","from":"base","id":"i"})",
       "i: (from base) pulled\n"},
      {"aux is skipped", R"({"aux":{"ID":"sha256:1"},"status":"hidden"})", ""},
      {"null aux is no aux", R"({"aux":null,"status":"shown"})", "shown\n"},
      {"unknown members and nulls", R"({"status":null,"x":[1,{"y":2}],"progressDetail":null})",
       "\n"},
  };
  for (const auto& c : cases) {
    Rendered r = render(c.message);
    EXPECT_EQ(r.err, "") << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
  }
}

// At 120 columns the bar shows: 25% gives 12 '=' and 38 spaces. The 30s is the time left from
// kNow, ten seconds after start with one quarter done.
TEST(ProgressDisplay, ProgressDetailByWidth) {
  const std::string layer =
      R"({"status":"Pushing","progressDetail":{"current":1000000,"total":4000000,)"
      R"("start":1700000000},"id":"a"})";
  const std::string head = "\n\x1b[1A\x1b[2K\ra: Pushing ";
  const std::string tail = "\r\x1b[1B";
  EXPECT_EQ(render(layer, 120).out,
            head + "[" + std::string(12, '=') + ">" + std::string(38, ' ') + "]      1MB/4MB 30s" +
                tail);
  EXPECT_EQ(render(layer, 100).out, head + "     1MB/4MB 30s" + tail) << "no bar at 100 columns";
  EXPECT_EQ(render(layer, 50).out, head + "     1MB/4MB" + tail) << "no time left at 50";

  // With a total below the count, only the count shows. 12345678901 of 99999999999 prints "100GB"
  // because 99.999... rounds to four digits. A finished count (percentage 50) gets no time left.
  struct Case {
    const char* detail;
    const char* text;
  } cases[] = {
      {R"({"current":3,"total":10,"units":"items"})", "3/10 items"},
      {R"({"current":5,"total":3,"units":"items"})", "5 items"},
      {R"({"current":5,"total":3})", "      5B"},
      {R"({"current":3,"total":10,"hidecounts":true})", ""},
      {R"({"current":1234567})", " 1.235MB"},
      {R"({"current":7,"units":"items"})", "7 items"},
      {R"({"current":0,"total":0})", ""},
      {R"({"current":12345678901,"total":99999999999})", " 12.35GB/100GB"},
      {R"({"current":4000000,"total":4000000,"start":1700000000})", "     4MB/4MB"},
  };
  for (const auto& c : cases) {
    std::string msg = std::string(R"({"status":"S","progressDetail":)") + c.detail + "}";
    // With no id there are no cursor moves, only the clear before the line and the "\r" after it.
    EXPECT_EQ(render(msg).out, std::string("\x1b[2K\rS ") + c.text + "\r") << c.detail;
  }
  // A count far beyond its total makes a full bar, not a huge one.
  EXPECT_EQ(render(R"({"status":"S","progressDetail":{"current":9000000000000,"total":1}})", 120)
                .out,
            "\x1b[2K\rS [" + std::string(50, '=') + ">] " + "     9TB\r");
}

TEST(ProgressDisplay, TimeStampsInLocalTime) {
  // The POSIX TZ sign is inverted: "XYZ-2" is two hours east of UTC and "XYZ+3:30" three and a
  // half hours west. The second case shows timeNano taking precedence over time.
  testing::ScopedEnv env;
  struct Case {
    const char* tz;
    const char* message;
    const char* out;
  } cases[] = {
      {"UTC0", R"({"status":"x","time":1700000000})", "2023-11-14T22:13:20.000000000Z x\n"},
      {"UTC0", R"({"status":"x","time":1,"timeNano":1700000000123456789})",
       "2023-11-14T22:13:20.123456789Z x\n"},
      {"XYZ-2", R"({"status":"x","time":1700000000})", "2023-11-15T00:13:20.000000000+02:00 x\n"},
      {"XYZ+3:30", R"({"status":"x","time":1700000000})",
       "2023-11-14T18:43:20.000000000-03:30 x\n"},
  };
  for (const auto& c : cases) {
    env.Set("TZ", c.tz);
    // localtime_r need not read TZ again by itself, so tzset is called after each change.
    tzset();
    EXPECT_EQ(render(c.message).out, c.out) << c.tz;
  }
  // Resets the local zone so later tests see the environment's own zone.
  env.Unset("TZ");
  tzset();
}

// Decoding stops at the first error: the 401 message hides "never". A wrong kind (status 5) and a
// fraction (1.5) both count as invalid JSON. A cut message gives unexpected EOF, and blanks alone
// give neither output nor error.
TEST(ProgressDisplay, ErrorsEndTheDisplay) {
  struct Case {
    std::string stream;
    std::string err;
    std::string out;  // what was shown before the error
  } cases[] = {
      {R"({"status":"a"}{"errorDetail":{"code":401,"message":"unauthorized"},"error":"x"})"
       R"({"status":"never"})",
       "authentication is required", "a\n"},
      {R"({"errorDetail":{"message":"denied: requested access to the resource is denied"}})",
       "denied: requested access to the resource is denied", ""},
      {R"({"status":"a"} {bad})", "invalid JSON in the progress stream", "a\n"},
      {R"({"status":5})", "invalid JSON in the progress stream", ""},
      {R"({"progressDetail":{"current":1.5}})", "invalid JSON in the progress stream", ""},
      {R"({"status":"a"}{"status":"cut)", "unexpected EOF", "a\n"},
      {"\n \n", "", ""},
  };
  for (const auto& c : cases) {
    Rendered r = render(c.stream);
    EXPECT_EQ(r.err, c.err) << c.stream;
    EXPECT_EQ(r.out, c.out) << c.stream;
  }
}

TEST(HumanSize, FourSignificantDigitsInDecimalUnits) {
  struct Case {
    double size;
    const char* text;
  } cases[] = {{0, "0B"},          {999, "999B"},         {1000, "1kB"},
               {2048, "2.048kB"},  {12345678, "12.35MB"}, {999960, "1000kB"},
               {1e24, "1YB"},      {2.5e27, "2500YB"}};
  // 999960 becomes "1000kB" because rounding follows the unit choice, and 2.5e27 stays in YB, the
  // last unit.
  for (const auto& c : cases) EXPECT_EQ(HumanSize(c.size), c.text) << c.size;
}

}  // namespace
}  // namespace zeph::docker
