// deploy, instance and entry commands as processes against the recording server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <regex>
#include <utility>
#include <vector>

#include "base/timestamp.h"
#include "e2e/lifecycle_fixture.h"

namespace zeph::testing {
namespace {

using DeployCommandTest = RecordedCommandTest;

// Collection path for app web; the tests below append /id, /id/instances and query strings to it.
constexpr const char* kDeps = "/v1/applications/web/deployments";

// Deployments created at 10:00, 08:00 and 09:00 (the 08:00 one written in another offset).
constexpr const char* kThreeDeployments =
    R"([{"id":"d10","release":"r1","region":"z0","replicas":2,"ctime":"2021-03-04T10:00:00Z"},)"
    R"({"id":"d08","release":"r1","region":"z0","replicas":1,"ctime":"2021-03-04T16:00:00+08:00"},)"
    R"({"id":"d09","release":"r2","region":"z0","replicas":3,"ctime":"2021-03-04T09:00:00Z"}])";

TEST_F(DeployCommandTest, UsageErrorsSendNothing) {
  // Each entry is argv, the expected usage message and the command whose usage is shown. -e -1 is
  // reported like a missing count, while -5 and -2 get the negative-count message.
  ExpectUsageErrors({
      {{"deploy", "create", "web"}, "expect_replicas can't be empty", "deploy create"},
      {{"deploy", "create", "web", "-e", "-1"}, "expect_replicas can't be empty", "deploy create"},
      // A negative count would wrap into a huge unsigned replica count on the wire.
      {{"deploy", "create", "web", "-e", "-5"},
       "invalid expect_replicas -5: the replica count can't be negative", "deploy create"},
      {{"deploy", "update", "web", "--id", "d1", "-e", "-2"},
       "invalid expect_replicas -2: the replica count can't be negative", "deploy update"},
      {{"deploy", "update", "web", "--id", "d1"}, "expect_replicas can't be empty",
       "deploy update"},
      // The missing id is reported first.
      {{"deploy", "update", "web"},
       "missing params, run " + std::string(ZEPHCTL_BIN) +
           " deploy update web --id <id> --region <region> --expect_replicas <num>",
       "deploy update"},
      {{"deploy", "get", "web"},
       "missing params, run " + std::string(ZEPHCTL_BIN) + " deploy get web --id <id> --region <region>",
       "deploy get"},
      {{"deploy", "delete", "web", "--region", "z0"},
       "missing params, run " + std::string(ZEPHCTL_BIN) +
           " deploy delete web --id <id> --region <region> to delete .",
       "deploy delete"},
      {{"instance", "list", "web", "--region", "z0"},
       "missing params, run zephctl instance list web --deploy <deployID> --region <region>",
       "instance list"},
  });
  // Every case is rejected locally.
  EXPECT_TRUE(Sent().empty());
}

TEST_F(DeployCommandTest, CreateSendsTheCountAndPrintsTheId) {
  server_.Route("POST", kDeps, ScriptedResponse::Json(200,
      R"({"id":"d-new","release":"","region":"","replicas":0,"ctime":"2021-03-04T09:05:07Z"})"));
  // 0 is a real count; neither release nor region is checked locally; --autoscaling is accepted.
  ProcessResult r = Run({"deploy", "create", "web", "-e", "0", "--autoscaling", "x"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "create deploy of web success, deployID: d-new\n");
  ASSERT_EQ(Sent().size(), 1u);
  // release and region go out as empty strings rather than being omitted.
  EXPECT_EQ(Sent()[0].body, R"({"release":"","region":"","replicas":0})");

  r = Run({"deploy", "create", "web", "-r", "r1", "--region", "z0", "-e", "2", "-o", "json"});
  // JSON prints the server's answer, with its empty release and region, not the values sent in the
  // request.
  EXPECT_EQ(r.out,
            "{\n  \"id\": \"d-new\",\n  \"release\": \"\",\n  \"region\": \"\",\n"
            "  \"replicas\": 0,\n  \"ctime\": \"2021-03-04T09:05:07Z\"\n}\n");
  EXPECT_EQ(Sent()[1].body, R"({"release":"r1","region":"z0","replicas":2})");
}

TEST_F(DeployCommandTest, UpdateSendsAnEmptyRelease) {
  server_.Route("PUT", std::string(kDeps) + "/d1", ScriptedResponse::Json(200, ""));
  ProcessResult r = Run({"deploy", "update", "web", "--id", "d1", "-e", "3"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "update succeed: web: d1\n");
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Sent()[0].method, "PUT");
  // Only the count is taken from the command line; release and region are sent empty.
  EXPECT_EQ(Sent()[0].body, R"({"release":"","region":"","replicas":3})");
}

TEST_F(DeployCommandTest, ListSortsOldestFirstInBothForms) {
  server_.Route("GET", kDeps, ScriptedResponse::Json(200, kThreeDeployments));
  ProcessResult r = Run({"deploy", "list", "web", "--region", "z0"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Rows are ordered by instant: d08 at 16:00+08:00 is 08:00 UTC and comes first, although the
  // Ctime cell shows its clock as written, 16:00.
  EXPECT_EQ(r.out,
            "list deploys of web\n"
            "ID       Release      Region      Replicas      Ctime\n"
            "d08      r1           z0          1             2021-03-04 16:00:00\n"
            "d09      r2           z0          3             2021-03-04 09:00:00\n"
            "d10      r1           z0          2             2021-03-04 10:00:00\n");
  // --region is sent as a query parameter.
  EXPECT_EQ(Sent()[0].target, std::string(kDeps) + "?region=z0");

  r = Run({"deploy", "list", "web", "-o", "json"});
  size_t p08 = r.out.find("d08"), p09 = r.out.find("d09"), p10 = r.out.find("d10");
  EXPECT_TRUE(p08 < p09 && p09 < p10) << r.out;
  // The JSON form leaves out the "list deploys" heading.
  EXPECT_EQ(r.out.find("list deploys"), std::string::npos);
  // Without --region the parameter is still sent, with an empty value.
  EXPECT_EQ(Sent()[1].target, std::string(kDeps) + "?region=");
}

// Deployments in random order, created over a year, written with random offsets and some
// fractions, many sharing their instant: both forms print them in the order a plain sort of the
// instants gives, each exactly once.
TEST_F(DeployCommandTest, ListOrderMatchesAReferenceSortOnRandomData) {
  // A fixed seed makes the same data on every run.
  std::mt19937 rng(20261216);
  constexpr int kCount = 3000;
  std::vector<Timestamp> when(kCount);
  std::string body = "[";
  for (int i = 0; i < kCount; ++i) {
    Timestamp& t = when[static_cast<size_t>(i)];
    // A third of the records reuse the instant of an earlier one.
    if (i > 0 && rng() % 3 == 0) {
      // Copies the whole earlier timestamp; its offset is replaced below, so the instant repeats
      // while the written offset may differ.
      t = when[rng() % static_cast<unsigned>(i)];
    } else {
      // Seconds are spread over 365 days after a fixed base; about one record in four gets a
      // non-zero nanosecond part.
      t.unix_sec = 1767225600 + static_cast<int64_t>(rng() % (365 * 86400));
      t.nsec = rng() % 4 == 0 ? static_cast<int32_t>(rng() % 1000000000) : 0;
    }
    // rng() % 105 - 48 ranges from -48 to 56 quarter hours, so the offset runs from -43200 to
    // 50400 seconds.
    t.offset_sec = (static_cast<int32_t>(rng() % 105) - 48) * 900;  // -12:00 ... +14:00
    char id[16];
    // Zero-padded five-digit ids let the regex below map each printed id back to its index; the
    // longest, dep-02999, fits in 16 bytes with its terminator.
    std::snprintf(id, sizeof id, "dep-%05d", i);
    body += (i ? "," : "") + std::string(R"({"id":")") + id +
            R"(","release":"r","region":"z0","replicas":1,"ctime":")" + FormatRFC3339Nano(t) +
            "\"}";
  }
  body += "]";
  server_.Route("GET", kDeps, ScriptedResponse::Json(200, body));

  std::vector<Timestamp> reference = when;
  // std::sort is not stable, so records sharing an instant can come in any order; that is why
  // printed and expected are compared as instants, not ids.
  std::sort(reference.begin(), reference.end(),
            [](const Timestamp& a, const Timestamp& b) { return a.Before(b); });
  // The pair leaves the offset out, so the same instant written with two offsets compares equal.
  auto instant = [](const Timestamp& t) { return std::make_pair(t.unix_sec, t.nsec); };
  for (const char* format : {"table", "json"}) {
    SCOPED_TRACE(format);
    ProcessResult r = Run({"deploy", "list", "web", "-o", format});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<bool> seen(kCount);
    std::vector<std::pair<int64_t, int32_t>> printed, expected;
    // Finds ids anywhere in the output, so one scan works for both table and JSON.
    static const std::regex kId("dep-(\\d{5})");
    for (auto m = std::sregex_iterator(r.out.begin(), r.out.end(), kId);
         m != std::sregex_iterator(); ++m) {
      size_t i = std::stoul((*m)[1]);
      ASSERT_FALSE(seen[i]) << "printed twice: " << m->str();
      seen[i] = true;
      printed.push_back(instant(when[i]));
    }
    for (const Timestamp& t : reference) expected.push_back(instant(t));
    // expected holds all 3000 instants, so equality also requires every record to have been
    // printed.
    EXPECT_EQ(printed, expected);
  }
}

TEST_F(DeployCommandTest, ListWithoutDeployments) {
  server_.Enqueue(ScriptedResponse::Json(200, "[]"));
  server_.Enqueue(ScriptedResponse::Json(200, "[]"));
  server_.Enqueue(ScriptedResponse::Json(200, "null"));
  // Queued answers are used in order: [] for the table, which prints "no deployment", then [] and
  // null, which JSON echoes as sent.
  EXPECT_EQ(Run({"deploy", "list", "web"}).out, "list deploys of web\nno deployment\n");
  EXPECT_EQ(Run({"deploy", "list", "web", "-o", "json"}).out, "[]\n");
  EXPECT_EQ(Run({"deploy", "list", "web", "-o", "json"}).out, "null\n");
}

TEST_F(DeployCommandTest, GetPrintsOneRowAsIs) {
  // Registered under the percent-encoded id: the % in d%x is sent as %25.
  server_.Route("GET", std::string(kDeps) + "/d%25x",
                ScriptedResponse::Json(200, R"({"id":"d%x","release":"r1","region":"z0",)"
                                            R"("replicas":2,"ctime":"2021-03-04T09:05:07+08:00",)"
                                            R"("status":{"updated_replicas":1,"ready_replicas":0}})"));
  ProcessResult r = Run({"deploy", "get", "web", "--id", "d%x", "--region", "z0", "-o", "yaml"});
  EXPECT_EQ(r.status, 0) << r.err;
  // -o yaml still prints the table; UpdatedReplicas comes from status.updated_replicas, and
  // ready_replicas is not shown.
  EXPECT_EQ(r.out,
            "ID       Release      Region      Replicas      UpdatedReplicas      Ctime\n"
            "d%x      r1           z0          2             1                    "
            "2021-03-04 09:05:07\n");
  EXPECT_EQ(Sent()[0].target, std::string(kDeps) + "/d%25x?region=z0");
}

TEST_F(DeployCommandTest, DeleteIsSilentAndFailuresCarryTheRequestId) {
  server_.Enqueue(ScriptedResponse::Json(200, ""));
  server_.Enqueue(ScriptedResponse::Json(404, R"({"error":"NotFound","desc":"no deployment d2"})"));
  ProcessResult ok = Run({"deploy", "delete", "web", "--id", "d1", "--region", "z0"});
  EXPECT_EQ(ok.status, 0) << ok.err;
  // A successful delete prints nothing.
  EXPECT_EQ(ok.out, "");
  EXPECT_EQ(Sent()[0].method, "DELETE");
  EXPECT_EQ(Sent()[0].target, std::string(kDeps) + "/d1?region=z0");

  ProcessResult bad = Run({"deploy", "delete", "web", "--id", "d2", "--region", "z0"});
  std::string reqid = Sent()[1].Header("X-Reqid");
  // The 16-character request id the client sent reappears in the error text.
  EXPECT_EQ(reqid.size(), 16u);
  ExpectFailure(bad, "Error NotFound: no deployment d2 (Request ID: " + reqid + ")");
}

TEST_F(DeployCommandTest, InstancesOfOneDeployment) {
  std::string path = std::string(kDeps) + "/d1/instances";
  server_.Enqueue(ScriptedResponse::Json(200,
      R"({"region":"z0","release":"r1","instances":[)"
      R"({"ctime":"2021-03-04T09:05:07Z","id":"i-a","status":"Running","ips":"10.0.0.1"},)"
      R"({"ctime":"2021-03-04T09:05:08Z","id":"i-b","status":"Pending"}]})"));
  ProcessResult r = Run({"instance", "list", "web", "--deploy", "d1", "--region", "z0"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The IP column appears because some instance has ips; the i-b row keeps the padding with an
  // empty cell.
  EXPECT_EQ(r.out,
            "App: web\nDeployID: d1\n"
            "ID       Ctime                    Status       IP\n"
            "i-a      2021-03-04 09:05:07      Running      10.0.0.1\n"
            "i-b      2021-03-04 09:05:08      Pending      \n");
  EXPECT_EQ(Sent()[0].target, path + "?region=z0");

  server_.Enqueue(ScriptedResponse::Json(200,
      R"({"region":"z0","release":"r1","instances":[)"
      R"({"ctime":"2021-03-04T09:05:07Z","id":"i-a","status":"Running"}]})"));
  // -d is the short form of --deploy; with no ips in any row, the IP column is left out.
  EXPECT_EQ(Run({"instance", "list", "web", "-d", "d1"}).out,
            "App: web\nDeployID: d1\n"
            "ID       Ctime                    Status\n"
            "i-a      2021-03-04 09:05:07      Running\n");

  server_.Enqueue(ScriptedResponse::Json(200,
      R"({"region":"z0","release":"r1","instances":[{"ctime":"2021-03-04T09:05:07Z","id":"i-a","status":"Running"}]})"));
  // JSON prints only the instances array, without the region and release around it.
  EXPECT_EQ(Run({"instance", "list", "web", "-d", "d1", "-o", "json"}).out,
            "[\n  {\n    \"ctime\": \"2021-03-04T09:05:07Z\",\n    \"id\": \"i-a\",\n"
            "    \"status\": \"Running\"\n  }\n]\n");
}

TEST_F(DeployCommandTest, AllInstancesOldestDeploymentFirstOverOneConnection) {
  server_.Route("GET", kDeps, ScriptedResponse::Json(200,
      R"([{"id":"d9","release":"r","region":"z0","replicas":2,"ctime":"2021-03-04T09:00:00Z"},)"
      R"({"id":"d8","release":"r","region":"z0","replicas":1,"ctime":"2021-03-04T08:00:00Z"}])"));
  server_.Route("GET", std::string(kDeps) + "/d9/instances", ScriptedResponse::Json(200,
      R"({"instances":[{"ctime":"2021-03-04T09:00:01Z","id":"a","status":"Running","ips":"1.2.3.4"},)"
      R"({"ctime":"2021-03-04T09:00:02Z","id":"b","status":"Running"}]})"));
  server_.Route("GET", std::string(kDeps) + "/d8/instances", ScriptedResponse::Json(200,
      R"({"instances":[{"ctime":"2021-03-04T08:00:01Z","id":"c","status":"Running"}]})"));
  // --all wins over --deploy; no address column in this mode.
  ProcessResult r = Run({"instance", "list", "web", "--all", "--deploy", "zzz", "--region", "z0"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Instances are grouped by deployment, oldest first (d8 before d9), with no App or DeployID
  // heading.
  EXPECT_EQ(r.out,
            "ID      Ctime                    Status\n"
            "c       2021-03-04 08:00:01      Running\n"
            "a       2021-03-04 09:00:01      Running\n"
            "b       2021-03-04 09:00:02      Running\n");
  ASSERT_EQ(Sent().size(), 3u);
  EXPECT_EQ(Sent()[1].target, std::string(kDeps) + "/d8/instances?region=z0");
  EXPECT_EQ(Sent()[2].target, std::string(kDeps) + "/d9/instances?region=z0");
  // The list request and both instance requests share one connection.
  EXPECT_EQ(ConnectionsSinceLogin(), 1u);
}

TEST_F(DeployCommandTest, AllInstancesEdgeCases) {
  // No deployment: JSON null.
  server_.Enqueue(ScriptedResponse::Json(200, "[]"));
  // With no deployment, --all prints null in JSON.
  EXPECT_EQ(Run({"instance", "list", "web", "-a", "-o", "json"}).out, "null\n");

  // One failing deployment fails the whole listing, with nothing printed.
  server_.Enqueue(ScriptedResponse::Json(200,
      R"([{"id":"d1","ctime":"2021-03-04T08:00:00Z"},{"id":"d2","ctime":"2021-03-04T09:00:00Z"}])"));
  server_.Enqueue(ScriptedResponse::Json(200, R"({"instances":[{"id":"x","status":"Running"}]})"));
  server_.Enqueue(ScriptedResponse::Json(500, R"({"error":"InternalError","desc":"boom"})"));
  ProcessResult r = Run({"instance", "list", "web", "-a"});
  // The error carries the request id of the last, failing request.
  ExpectFailure(r, "Error InternalError: boom (Request ID: " + Sent().back().Header("X-Reqid") + ")");
}

TEST_F(DeployCommandTest, EntryList) {
  server_.Route("GET", "/v1/applications/web/entries", ScriptedResponse::Json(200,
      R"([{"application":"web","region":"z0","domain":"web.z0.example","ctime":"2021-03-04T09:05:07Z"},)"
      R"({"domain":"api.z0.example","ctime":"2021-03-04T09:05:08Z"}])"));
  ProcessResult r = Run({"entry", "list", "web", "-r", "z0"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Sent()[0].target, "/v1/applications/web/entries?region=z0");
  // The id cell: eight hex digits, the same on every run, different for different entries.
  std::vector<std::string> lines;
  // Splits on newlines; a final piece without a newline would be dropped, so three lines also
  // require the output to end with one.
  for (size_t at = 0, nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1) {
    lines.push_back(r.out.substr(at, nl - at));
  }
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_EQ(lines[0], "[ID]          [Ctime]                  [Domain]");
  // The first entry has no application or region in the record but is still listed; the ID cell is
  // 8 hex digits plus the 6-space gap.
  EXPECT_TRUE(std::regex_match(lines[1], std::regex("[0-9a-f]{8}      2021-03-04 09:05:07      web\\.z0\\.example")))
      << lines[1];
  EXPECT_TRUE(std::regex_match(lines[2], std::regex("[0-9a-f]{8}      2021-03-04 09:05:08      api\\.z0\\.example")))
      << lines[2];
  EXPECT_NE(lines[1].substr(0, 8), lines[2].substr(0, 8));
  // A second run gives the same bytes, so the id cell does not change from one run to the next.
  EXPECT_EQ(Run({"entry", "list", "web", "-r", "z0"}).out, r.out);
}

TEST_F(DeployCommandTest, EntryListWithoutRegionSendsNothing) {
  ProcessResult r = Run({"entry", "list", "web"});
  ASSERT_GE(r.err.size(), 20u);
  // A missing region is reported in the server-error format, with a request id, even though no
  // request is sent.
  EXPECT_TRUE(std::regex_match(r.err.substr(20),
      std::regex("Error region can't be empty: region can't be empty \\(Request ID: [A-Za-z0-9_-]{16}\\)\n")))
      << r.err;
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Sent().empty());
}

}  // namespace
}  // namespace zeph::testing
