// The log commands as processes against the recording server.
#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <string>

#include "e2e/lifecycle_fixture.h"

namespace zeph::testing {
namespace {

using LogCommandTest = RecordedCommandTest;

constexpr const char* kSearch = "/v1/applications/web/releases/r1/regions/z0/logs/search";

// Every case stops before any request is sent. The first two cases show the order of the checks: a
// command that lacks both the region/release pair and the window reports the region/release
// message. The fourth case shows that "-f 0" counts as an empty window. The messages are compared
// byte for byte, so the comma spacing, which differs between the commands, must be kept as it
// stands.
TEST_F(LogCommandTest, UsageErrorsInOrderAndNothingSent) {
  ExpectUsageErrors({
      // The region/release test comes before the window test.
      {{"log", "web"}, R"(missing params, "region","release" can't be empty)", "log"},
      {{"log", "web", "--region", "z0", "--from", "5", "--to", "6"},
       R"(missing params, "region","release" can't be empty)", "log"},
      {{"log", "web", "--region", "z0", "--release", "r1", "--to", "6"},
       R"(missing params, "from","to" can't be empty)", "log"},
      {{"log", "web", "--region", "z0", "--release", "r1", "-f", "0", "-t", "6"},
       R"(missing params, "from","to" can't be empty)", "log"},
      {{"log", "recent", "web", "--release", "r1"},
       R"(missing params,"region","release" can't be empty)", "log recent"},
      {{"log", "std", "web", "-r", "z0"},
       R"(missing params,"region","instance_id" can't be empty)", "log std"},
      {{"log", "std", "web", "-i", "i1"},
       R"(missing params,"region","instance_id" can't be empty)", "log std"},
  });
  // Sent() leaves out the request made by the login in SetUp. An empty result therefore means that
  // none of the seven usage runs reached the server.
  EXPECT_TRUE(Sent().empty());
}

TEST_F(LogCommandTest, SearchSendsTheWindowAndKeywordAndAlignsTheLines) {
  // Route answers every GET on kSearch with the same body. The second record's longer instance id
  // and message are used to test column alignment.
  server_.Route("GET", kSearch, ScriptedResponse::Json(200,
      R"({"records":[{"instance_id":"i1","message":"GET /\t200","timestamp":"t1","type":"stdout"},)"
      R"({"instance_id":"i22","message":"POST /login\t500","timestamp":"t2","type":"stderr"}]})"));
  ProcessResult r = Run({"log", "web", "--region", "z0", "--release", "r1", "--from",
                         "1614829212123", "--to", "1615433629456", "-k", "ERROR 5xx"});
  EXPECT_EQ(r.status, 0) << r.err;
  // This is an ASSERT rather than an EXPECT so that Sent()[0] is never indexed on an empty vector.
  ASSERT_EQ(Sent().size(), 1u);
  // The query lists its parameters in name order. Parameters that were not given (instance_id,
  // size, type) are still sent with empty values, and the space in the keyword is encoded as '+'.
  EXPECT_EQ(Sent()[0].target, std::string(kSearch) +
                                  "?from=1614829212123&instance_id=&keyword=ERROR+5xx&size=&"
                                  "to=1615433629456&type=");
  // A tab inside a message separates columns, aligned across the lines.
  EXPECT_EQ(r.out,
            "timestamp=t1 type=stdout instance_id=i1 message=GET /             200\n"
            "timestamp=t2 type=stderr instance_id=i22 message=POST /login      500\n");
}

// The two queued responses are served to the two runs in order. A null body (plain log) and an
// empty records array (log recent) each print a single newline.
TEST_F(LogCommandTest, EmptySearchesPrintOneEmptyLine) {
  server_.Enqueue(ScriptedResponse::Json(200, "null"));
  server_.Enqueue(ScriptedResponse::Json(200, R"({"records":[]})"));
  EXPECT_EQ(Run({"log", "web", "--region", "z0", "--release", "r1", "-f", "1", "-t", "2"}).out,
            "\n");
  EXPECT_EQ(Run({"log", "recent", "web", "--region", "z0", "--release", "r1"}).out, "\n");
}

TEST_F(LogCommandTest, RecentCoversTheLastFiveMinutesInWholeSeconds) {
  // The records carry no type or instance_id, so only the message is printed. The column after a
  // tab starts six spaces past the longest text before a tab: "two" is 3 characters, so "x" lands
  // at column 9. In the search test, the longest prefix is 60 characters, so the column is 66.
  server_.Route("GET", kSearch, ScriptedResponse::Json(200,
      R"({"records":[{"message":"one","timestamp":"t1"},{"message":"two\tx","timestamp":"t2"}]})"));
  // before and after bracket the run in milliseconds, truncated to whole seconds. Because `to`
  // must itself be a whole second, it has to fall between them.
  int64_t before = static_cast<int64_t>(std::time(nullptr)) * 1000;
  ProcessResult r = Run({"log", "recent", "web", "--region", "z0", "--release", "r1"});
  int64_t after = static_cast<int64_t>(std::time(nullptr)) * 1000;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "one\ntwo      x\n");
  ASSERT_EQ(Sent().size(), 1u);
  std::string q = Sent()[0].Query();
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      q, m, std::regex("from=(\\d+)&instance_id=&keyword=&size=&to=(\\d+)&type=")))
      << q;
  int64_t from = std::stoll(m[1]), to = std::stoll(m[2]);
  EXPECT_EQ(to % 1000, 0);
  // 300000 ms is five minutes, so `from` is exactly `to` minus five minutes.
  EXPECT_EQ(to - from, 300000);
  EXPECT_GE(to, before);
  EXPECT_LE(to, after);
}

TEST_F(LogCommandTest, StdOutputIsWrittenUnchanged) {
  // Each response's logs array is written piece by piece with nothing added between the pieces:
  // "a\n" followed by "b" gives "a\nb". A tab is passed through as it is, unlike in the search
  // output.
  server_.Enqueue(ScriptedResponse::Json(200, R"({"logs":["a\n","b"]})"));
  server_.Enqueue(ScriptedResponse::Json(200, R"({"logs":["x\ty\n"]})"));
  // "-t 0" and "-l 0" add nothing to the query, so only instance_id and region are sent.
  ProcessResult r = Run({"log", "std", "web", "-r", "z0", "-i", "i1", "-t", "0", "-l", "0"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "a\nb");
  EXPECT_EQ(Sent()[0].target, "/v1/applications/web/stdlogs?instance_id=i1&region=z0");

  // The long options map to the query's tail and limit_bytes, and the space in "i 1" is encoded as
  // '+'.
  r = Run({"log", "std", "web", "--region", "z0", "--instance_id", "i 1", "--tail", "20",
           "--limit_byte", "4096"});
  EXPECT_EQ(r.out, "x\ty\n");
  EXPECT_EQ(Sent()[1].target,
            "/v1/applications/web/stdlogs?instance_id=i+1&limit_bytes=4096&region=z0&tail=20");
}

TEST_F(LogCommandTest, FailedSearchCarriesTheRequestId) {
  // The desc is empty, so the message after the error code repeats the code. The request id comes
  // from the X-Reqid header that the client put on its recorded request.
  server_.Enqueue(ScriptedResponse::Json(404, R"({"error":"NotFound","desc":""})"));
  ProcessResult r = Run({"log", "std", "web", "-r", "z0", "-i", "i1"});
  ExpectFailure(r, "Error NotFound: NotFound (Request ID: " + Sent()[0].Header("X-Reqid") + ")");
}

// This test uses no fixture and no login, so HOME has no stored key file. The credential check
// comes before option checking, which is why none of these commands reports its missing-options
// usage error.
TEST(LogCommandLoginTest, NeedsStoredCredentialsBeforeAnyOption) {
  TempDir home;
  for (std::vector<std::string> args : {std::vector<std::string>{"log", "web"},
                                        {"log", "recent", "web"},
                                        {"log", "std", "web"},
                                        {"instance", "list", "web"},
                                        {"release", "mkconfig"}}) {
    args.insert(args.begin(), ZEPHCTL_BIN);
    ProcessResult r =
        runProcess(args, {{"HOME", home.Path()}, {"ZEPHCTL_SERVER_HOST", "http://127.0.0.1:9"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The first 20 characters are the "yyyy/mm/dd hh:mm:ss " prefix. The ASSERT guards substr(20),
    // which would throw on a shorter string.
    ASSERT_GE(r.err.size(), 20u);
    EXPECT_EQ(r.err.substr(20), "Please login with access key/secret key first.\n") << args[1];
  }
}

}  // namespace
}  // namespace zeph::testing
