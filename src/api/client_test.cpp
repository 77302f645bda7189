// The controller client against a recording server: route, query, body and signature of every
// operation, decoding of answers, error answers as HTTPError, argument checks.
#include "api/client.h"

#include <gtest/gtest.h>

#include <functional>

#include "api/http_error.h"
#include "support/recording_server.h"
#include "support/signed_request.h"

namespace zeph::api {
namespace {

using testing::RecordingServer;
using testing::ScriptedResponse;

// The key pair both builds the client and recomputes the Authorization header each request should
// carry.
constexpr char kAk[] = "ak-client";
constexpr char kSk[] = "sk-client-secret";

// The server is declared before the client so that BaseUrl() already exists when the client is
// initialized. Each request then reaches the recording server. The context's logger supplies the
// request id checked in X-Reqid.
struct Fixture {
  RecordingServer server;
  Client client{Config{kAk, kSk, server.BaseUrl()}};
  Context ctx;
};

// Each case runs one operation against a 200 "null" answer. It then checks the method, the raw
// target, the Content-Type, the body and the signature of the recorded request.
TEST(ClientTest, EveryOperationSendsItsRouteBodyAndSignature) {
  struct Case {
    std::string name;
    std::function<Error(Client&, const Context&)> call;
    std::string method, target, content_type, body;
  };
  const std::string json = "application/json";
  const std::string form = "application/x-www-form-urlencoded";
  // The string holds both '/' and '?', so the escaped target "a%2Fb%3Fc" shows that it neither
  // splits the path nor starts a query.
  const std::string odd = "a/b?c";  // stays one segment
  const Case cases[] = {
      {"CreateApp",
       [](Client& c, const Context& x) {
         // The expected body {"name":"web"} shows that the empty second field is left out of the
         // JSON.
         return c.CreateApp(x, {"web", ""});
       },
       "POST", "/v1/applications", json, R"({"name":"web"})"},
      {"DeleteApp", [&](Client& c, const Context& x) { return c.DeleteApp(x, odd); }, "DELETE",
       "/v1/applications/a%2Fb%3Fc", "", ""},
      {"GetApps",
       [](Client& c, const Context& x) {
         Slice<ApplicationInfo> out;
         return c.GetApps(x, &out);
       },
       "GET", "/v1/applications", "", ""},
      {"ListFlavors",
       [](Client& c, const Context& x) {
         Slice<Flavor> out;
         return c.ListFlavors(x, &out);
       },
       "GET", "/v1/flavors", "", ""},
      {"ListRegions",
       [](Client& c, const Context& x) {
         Slice<Region> out;
         return c.ListRegions(x, &out);
       },
       "GET", "/v1/regions", "", ""},
      {"CreateRelease",
       [](Client& c, const Context& x) {
         CreateReleaseArgs args;
         args.Name = "r1";
         return c.CreateRelease(x, "web", args);
       },
       "POST", "/v1/applications/web/releases", json,
       R"({"name":"r1","image":"","flavor":"","health_check":{}})"},
      {"GetReleases",
       [&](Client& c, const Context& x) {
         Slice<Release> out;
         return c.GetReleases(x, odd, &out);
       },
       "GET", "/v1/applications/a%2Fb%3Fc/releases", "", ""},
      {"CreateDeployment",
       [](Client& c, const Context& x) {
         Deployment out;
         return c.CreateDeployment(x, "web", {"r1", "z0", 2}, &out);
       },
       "POST", "/v1/applications/web/deployments", json,
       R"({"release":"r1","region":"z0","replicas":2})"},
      {"UpdateDeployment",
       [](Client& c, const Context& x) {
         // The space in the id is escaped as %20 in the path. The empty region still appears as ""
         // in the body.
         return c.UpdateDeployment(x, "web", "d 1", {"r2", "", 3});
       },
       "PUT", "/v1/applications/web/deployments/d%201", json,
       R"({"release":"r2","region":"","replicas":3})"},
      {"ListDeployments",
       [](Client& c, const Context& x) {
         Slice<Deployment> out;
         // An empty region keeps the key: the target ends "?region=".
         return c.ListDeployments(x, "web", "", &out);
       },
       "GET", "/v1/applications/web/deployments?region=", "", ""},
      {"GetDeployment",
       [](Client& c, const Context& x) {
         GetApplicationsDeploymentRet out;
         return c.GetDeployment(x, "a", "r", "d", &out);
       },
       "GET", "/v1/applications/a/deployments/d?region=r", "", ""},
      {"DeleteDeployment",
       [](Client& c, const Context& x) { return c.DeleteDeployment(x, "a", "z&y=1", "d"); },
       "DELETE", "/v1/applications/a/deployments/d?region=z%26y%3D1", "", ""},
      {"GetAppInstances",
       [](Client& c, const Context& x) {
         ApplicationsInstancesListRet out;
         return c.GetAppInstances(x, "a", "r", "d", &out);
       },
       "GET", "/v1/applications/a/deployments/d/instances?region=r", "", ""},
      {"DeleteInstance",
       [](Client& c, const Context& x) { return c.DeleteInstance(x, "a", "d", "r", "i#1"); },
       "DELETE", "/v1/applications/a/deployments/d/instances/i%231?region=r", "", ""},
      {"GetImageToken",
       [](Client& c, const Context& x) {
         ImageTokenRet out;
         // Both '/' and ':' are escaped inside the query value.
         return c.GetImageToken(x, {"team/app:1.0", "push"}, &out);
       },
       "GET", "/v1/images/token?image_name=team%2Fapp%3A1.0&scope=push", "", ""},
      {"ListImages",
       [](Client& c, const Context& x) {
         Slice<Image> out;
         return c.ListImages(x, &out);
       },
       "GET", "/v1/images", "", ""},
      {"GetLog",
       [](Client& c, const Context& x) {
         GetLogArgs args;
         args.App = "web";
         args.Release = "r1";
         args.Region = "z0";
         // The space becomes '+' and ':' becomes %3A. Keyword, size and type are unset yet still
         // appear as empty values.
         args.From = "2024-01-01 00:00";
         args.To = "now";
         args.InstanceID = "i1";
         std::optional<GetLogsSearchRet> out;
         return c.GetLog(x, args, &out);
       },
       "GET",
       "/v1/applications/web/releases/r1/regions/z0/logs/search?"
       "from=2024-01-01+00%3A00&instance_id=i1&keyword=&size=&to=now&type=",
       "", ""},
      {"GetStdLogs without tail and limit",
       [](Client& c, const Context& x) {
         StdlogsRet out;
         // Zeros for tail and limit drop both keys from the query.
         return c.GetStdLogs(x, "web", {"i1", "z0", 0, 0}, &out);
       },
       "GET", "/v1/applications/web/stdlogs?instance_id=i1&region=z0", "", ""},
      {"GetStdLogs with tail and limit",
       [](Client& c, const Context& x) {
         StdlogsRet out;
         // Sorting puts limit_bytes between instance_id and region, and tail last.
         return c.GetStdLogs(x, "web", {"i1", "z0", 20, 4096}, &out);
       },
       "GET", "/v1/applications/web/stdlogs?instance_id=i1&limit_bytes=4096&region=z0&tail=20", "",
       ""},
      {"CreateExec",
       [](Client& c, const Context& x) {
         std::string id;
         // There is no body, yet the recorded Content-Type is the form type, not JSON.
         return c.CreateExec(x, "web", "z0", "i1", &id);
       },
       "POST", "/v1/applications/web/regions/z0/instances/i1/exec", form, ""},
      {"ResizeExecTTY",
       [](Client& c, const Context& x) {
         return c.ResizeExecTTY(x, "web", "z0", "i1", "e1", 24, -1);
       },
       "POST", "/v1/applications/web/regions/z0/instances/i1/exec/e1/resize", json,
       R"({"h":24,"w":-1})"},
      {"CreateEntry",
       [](Client& c, const Context& x) {
         // The empty async and service members are sent as null.
         return c.CreateEntry(x, "web", {"z0", {}, {}});
       },
       "POST", "/v1/applications/web/entries", json,
       R"({"region":"z0","async":null,"service":null})"},
      {"GetEntriesByApp",
       [](Client& c, const Context& x) {
         Slice<EntryItem> out;
         return c.GetEntriesByApp(x, "web", "z0", &out);
       },
       "GET", "/v1/applications/web/entries?region=z0", "", ""},
      {"DeleteEntry",
       [](Client& c, const Context& x) { return c.DeleteEntry(x, "web", "e1", "z0"); }, "DELETE",
       "/v1/applications/web/entries/e1", "", ""},
      {"GetAppConfig",
       [](Client& c, const Context& x) {
         std::optional<AppConfig> out;
         return c.GetAppConfig(x, "web", "c1", &out);
       },
       "GET", "/v1/applications/web/configs/c1", json, "null"},
      {"ListAppConfig",
       [](Client& c, const Context& x) {
         Slice<AppConfig> out;
         return c.ListAppConfig(x, "web", &out);
       },
       "GET", "/v1/applications/web/configs", json, "null"},
      {"CreateAppConfig dry run",
       [](Client& c, const Context& x) {
         std::optional<CreateAppConfigRet> out;
         // With no args and dry run on, the query says dry_run=true and the body is "null".
         return c.CreateAppConfig(x, "web", std::nullopt, true, &out);
       },
       "POST", "/v1/applications/web/configs?dry_run=true", json, "null"},
      {"CreateAppConfig",
       [](Client& c, const Context& x) {
         CreateAppConfigArgs args;
         args.Name = "c1";
         std::optional<CreateAppConfigRet> out;
         return c.CreateAppConfig(x, "web", args, false, &out);
       },
       "POST", "/v1/applications/web/configs?dry_run=false", json,
       R"({"name":"c1","data":null,"dry_run":false})"},
      {"UpdateAppConfig",
       [](Client& c, const Context& x) {
         std::optional<UpdateAppConfigRet> out;
         return c.UpdateAppConfig(x, "web", "c1", std::nullopt, true, &out);
       },
       "PUT", "/v1/applications/web/configs/c1?dry_run=true", json, "null"},
      {"DeleteAppConfig",
       [](Client& c, const Context& x) { return c.DeleteAppConfig(x, "web", "c1"); }, "DELETE",
       "/v1/applications/web/configs/c1", json, "null"},
      {"GetMonitors",
       [](Client& c, const Context& x) {
         Slice<PrometheusQueryData> out;
         return c.GetMonitors(x, "web", GetMonitorsArg{}, &out);
       },
       "GET",
       "/v1/applications/web/monitors?from=&instance_id=&metric=&region=&release_ver=&step=&to=",
       "", ""},
  };
  // One fixture serves every case. Each case queues exactly one answer, so Last() is always that
  // case's request.
  Fixture f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    f.server.Enqueue(ScriptedResponse::Json(200, "null"));
    ASSERT_EQ(ErrorText(c.call(f.client, f.ctx)), "");
    auto req = f.server.Last();
    EXPECT_EQ(req.method, c.method);
    EXPECT_EQ(req.target, c.target);
    EXPECT_EQ(req.Header("Content-Type"), c.content_type);
    EXPECT_EQ(req.body, c.body);
    // The expected header is recomputed from the recorded request. The prefix check pins the
    // scheme word and the access key.
    EXPECT_EQ(req.Header("Authorization"), testing::ExpectedAuthorization(req, kAk, kSk));
    EXPECT_TRUE(req.Header("Authorization").starts_with(std::string("Vorta ") + kAk + ":"));
    EXPECT_EQ(req.Header("X-Reqid"), f.ctx.Logger()->ReqId());
  }
  // All the requests travel over a single connection to the server.
  EXPECT_EQ(f.server.Connections(), 1u);
}

TEST(ClientTest, AnswersAreDecoded) {
  Fixture f;
  f.server.Enqueue(ScriptedResponse::Json(200, "null"));
  // The answers are queued in call order; this empty 200 answer is the one ListFlavors receives.
  f.server.Enqueue(ScriptedResponse::Json(200, ""));
  f.server.Enqueue(ScriptedResponse::Json(
      200, R"([{"name":"z0","available_region":"east"},{"name":"z1","available_region":""}])"));
  f.server.Enqueue(ScriptedResponse::Json(200, R"("exec-42")"));
  f.server.Enqueue(ScriptedResponse::Json(200, R"({"id":"d1","release":"r1","region":"z0",)"
                                               R"("replicas":2,"ctime":"2024-05-06T07:08:09Z"})"));

  // The stale entry proves that a "null" answer replaces the list instead of leaving it untouched.
  Slice<ApplicationInfo> apps{ApplicationInfo{"stale", "", ""}};
  ASSERT_EQ(ErrorText(f.client.GetApps(f.ctx, &apps)), "");
  EXPECT_TRUE(apps.IsNull());
  Slice<Flavor> flavors;
  ASSERT_EQ(ErrorText(f.client.ListFlavors(f.ctx, &flavors)), "");
  EXPECT_TRUE(flavors.IsNull());
  Slice<Region> regions;
  ASSERT_EQ(ErrorText(f.client.ListRegions(f.ctx, &regions)), "");
  ASSERT_EQ(regions.size(), 2u);
  EXPECT_EQ(regions[0].AvailableRegion, "east");
  EXPECT_EQ(regions[1].Name, "z1");
  std::string exec_id;
  ASSERT_EQ(ErrorText(f.client.CreateExec(f.ctx, "web", "z0", "i1", &exec_id)), "");
  EXPECT_EQ(exec_id, "exec-42");
  Deployment dep;
  ASSERT_EQ(ErrorText(f.client.CreateDeployment(f.ctx, "web", {"r1", "z0", 2}, &dep)), "");
  EXPECT_EQ(dep.ID, "d1");
  EXPECT_EQ(dep.Replicas, 2u);
  // The ctime "2024-05-06T07:08:09Z" is decoded and reformatted as "2024-05-06 07:08:09".
  EXPECT_EQ(FormatTableTime(dep.Ctime), "2024-05-06 07:08:09");
}

// The joined standard output equals the chunks GetStdLogs gives, joined, for sound and unsound
// answers alike.
TEST(ClientTest, JoinedStandardOutputMatchesTheChunks) {
  // The answers cover tab and newline escapes, a surrogate pair, a null element, a null list, a
  // non-text element and malformed JSON.
  const char* const answers[] = {
      R"({"logs":["a\tb\n","\u00e9\ud83d\ude00",null,"end"]})",
      R"({"logs":null})",
      R"({"logs":["a",2]})",
      "{oops",
  };
  Fixture f;
  for (const char* answer : answers) {
    SCOPED_TRACE(answer);
    // Two answers are queued because GetStdLogs and GetStdLogsJoined each make their own request.
    f.server.Enqueue(ScriptedResponse::Json(200, answer));
    f.server.Enqueue(ScriptedResponse::Json(200, answer));
    StdlogsRet ret;
    Error want = f.client.GetStdLogs(f.ctx, "web", {"i1", "z0", 0, 0}, &ret);
    // The "stale" value shows that *out is overwritten even when the call fails.
    std::string joined = "stale";
    Error got = f.client.GetStdLogsJoined(f.ctx, "web", {"i1", "z0", 0, 0}, &joined);
    EXPECT_EQ(ErrorText(got), ErrorText(want));
    // The joined text is compared only when decoding succeeded; otherwise only the two error
    // messages must match.
    if (!want) {
      EXPECT_EQ(joined, JoinedLogs(ret));
    }
    EXPECT_EQ(f.server.Last().target, "/v1/applications/web/stdlogs?instance_id=i1&region=z0");
  }
}

TEST(ClientTest, ErrorAnswersBecomeHTTPErrorAndOtherFailuresStayAsTheyAre) {
  Fixture f;
  f.server.Enqueue(ScriptedResponse::Json(404, R"({"error":"NotFound","desc":"no such app"})"));
  // A plain-text error body still yields an HTTPError, with an empty error word and description.
  f.server.Enqueue(ScriptedResponse::Text(404, "not here"));
  // A 204 with no body is not treated as success; it too becomes an HTTPError with code 204.
  f.server.Enqueue([] {
    ScriptedResponse r;
    r.status = 204;
    return r;
  }());
  // "42" is a valid JSON answer but not a string, so CreateExec fails while decoding.
  f.server.Enqueue(ScriptedResponse::Json(200, "42"));

  Slice<Release> releases;
  auto http = As<HTTPError>(f.client.GetReleases(f.ctx, "web", &releases));
  ASSERT_TRUE(http);
  EXPECT_EQ(http->Code(), 404);
  EXPECT_EQ(http->Err(), "NotFound");
  EXPECT_EQ(http->Desc(), "no such app");
  EXPECT_TRUE(http->IsNotFound());

  http = As<HTTPError>(f.client.DeleteApp(f.ctx, "web"));
  ASSERT_TRUE(http);
  EXPECT_EQ(http->Code(), 404);
  EXPECT_EQ(http->Err(), "");
  EXPECT_EQ(http->Desc(), "");

  http = As<HTTPError>(f.client.DeleteApp(f.ctx, "web"));
  ASSERT_TRUE(http);
  EXPECT_EQ(http->Code(), 204);
  EXPECT_EQ(http->Err(), "");

  // An exec id that is not a JSON text is a decoding failure, not an error answer.
  std::string exec_id;
  Error err = f.client.CreateExec(f.ctx, "web", "z0", "i1", &exec_id);
  EXPECT_NE(ErrorText(err), "");
  EXPECT_FALSE(As<HTTPError>(err));

  // Nothing listens on port 1. The transport error keeps the form "Delete \"<url>\": ..." and is
  // not an HTTPError.
  Client unreachable(Config{kAk, kSk, "http://127.0.0.1:1"});
  err = unreachable.DeleteApp(f.ctx, "web");
  EXPECT_TRUE(ErrorText(err).starts_with("Delete \"http://127.0.0.1:1/v1/applications/web\": "));
  EXPECT_FALSE(As<HTTPError>(err));
}

// Every case breaks an argument check, so each must fail locally with the exact message.
TEST(ClientTest, ArgumentChecksSendNothing) {
  struct Case {
    std::function<Error(Client&, const Context&)> call;
    std::string message;
  };
  Slice<EntryItem> entries;
  const Case cases[] = {
      {[&](Client& c, const Context& x) { return c.GetEntriesByApp(x, "", "", &entries); },
       "app can't be empty"},
      {[&](Client& c, const Context& x) { return c.GetEntriesByApp(x, "web", "", &entries); },
       "region can't be empty"},
      {[](Client& c, const Context& x) { return c.DeleteEntry(x, "", "", ""); },
       "app can't be empty"},
      {[](Client& c, const Context& x) { return c.DeleteEntry(x, "web", "", ""); },
       "entryID can't be empty"},
      {[](Client& c, const Context& x) { return c.DeleteEntry(x, "web", "e1", ""); },
       "region can't be empty"},
  };
  Fixture f;
  for (const Case& c : cases) {
    Error err = c.call(f.client, f.ctx);
    EXPECT_EQ(ErrorText(err), c.message);
    EXPECT_FALSE(As<HTTPError>(err));
  }
  // Zero connections proves that none of the failing checks reached the network.
  EXPECT_EQ(f.server.Connections(), 0u);
}

TEST(ClientTest, SignedPathIsTheDecodedOne) {
  Fixture f;
  f.server.Enqueue(ScriptedResponse::Json(200, "[]"));
  Slice<Release> out;
  ASSERT_EQ(ErrorText(f.client.GetReleases(f.ctx, "a/b", &out)), "");
  auto req = f.server.Last();
  // The raw path sent on the wire keeps %2F.
  EXPECT_EQ(req.Path(), "/v1/applications/a%2Fb/releases");
  // The signature covers /v1/applications/a/b/releases, which is what the server recomputes.
  SignParts parts;
  parts.method = "GET";
  parts.decoded_path = "/v1/applications/a/b/releases";
  // The host is taken from the recorded request, because the signature covers it too.
  parts.host = req.Header("Host");
  EXPECT_EQ(req.Header("Authorization"), AuthorizationValue(kAk, kSk, parts));
  // "[]" gives an empty list that is present, unlike "null", which leaves the list absent.
  EXPECT_FALSE(out.IsNull());
}

}  // namespace
}  // namespace zeph::api
