// Request handling without sockets: signatures, routing, error answers and tenancy.
#include <gtest/gtest.h>

#include "support/zephd_service.h"

namespace zeph::zephd {
namespace {

using testing::ServiceHarness;

// One signed request is made and replayed with a single change each. Any change to path, query,
// method, body, content type or the Authorization value, or an added X-Vorta header, must turn 200
// into 401.
TEST(ZephdAuth, AcceptsSignedRequestsAndRefusesAlteredOnes) {
  ServiceHarness h;
  const std::string body = R"({"name":"web"})";
  Request good = h.Signed(h.alice, "POST", "/v1/applications?x=1", body);
  // This first send creates web; every altered replay is refused, so the count at the end stays at
  // one.
  ASSERT_EQ(handle(good, h.svc).status, 200);

  struct Case {
    const char* what;
    void (*alter)(Request*);
  } cases[] = {
      {"path", [](Request* r) { r->target = "/v1/applications/?x=1"; }},
      {"query", [](Request* r) { r->target = "/v1/applications?x=2"; }},
      {"method", [](Request* r) { r->method = "PUT"; }},
      {"body", [](Request* r) { r->body = R"({"name":"wab"})"; }},
      {"content type", [](Request* r) { r->headers[2].second = "text/json"; }},
      {"maker header added", [](Request* r) { r->headers.emplace_back("X-Vorta-Thing", "1"); }},
      {"no header", [](Request* r) { r->headers.pop_back(); }},
      {"other scheme", [](Request* r) { r->headers.back().second = "Basic abc"; }},
      {"no colon", [](Request* r) { r->headers.back().second = "Vorta AKalice"; }},
      {"empty signature", [](Request* r) { r->headers.back().second = "Vorta AKalice:"; }},
      {"unknown key",
       [](Request* r) {
         // Keeps alice's signature but names a key id that no account has.
         std::string& v = r->headers.back().second;
         v.replace(v.find("AKalice"), 7, "AKnobody");
       }},
      {"signed by bob as alice",
       [](Request* r) {
         // Names bob's key id while the signature was made with alice's key.
         std::string& v = r->headers.back().second;
         v.replace(v.find("AKalice"), 7, "AKbob");
       }},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh copy of the good request.
    Request bad = good;
    c.alter(&bad);
    Response r = handle(bad, h.svc);
    EXPECT_EQ(r.status, 401) << c.what;
    EXPECT_EQ(ServiceHarness::Body(r)["error"], "Unauthorized") << c.what;
  }
  // A request for another host is refused before its signature is looked at.
  Request elsewhere = good;
  // headers[0] is Host in the harness's header layout.
  elsewhere.headers[0].second = "other:7090";
  // 400 rather than 401, because the host check runs before authentication.
  EXPECT_EQ(handle(elsewhere, h.svc).status, 400);
  // Refused requests change nothing: web was created once, by the good request.
  Response list = h.Do(h.alice, "GET", "/v1/applications");
  EXPECT_EQ(ServiceHarness::Body(list).size(), 1u);
}

// Headers outside the signature may change freely. headers[1] is replaced, and a plain X-Reqid
// comes back unchanged.
TEST(ZephdAuth, UnsignedHeadersMayChange) {
  ServiceHarness h;
  Request req = h.Signed(h.alice, "GET", "/v1/regions");
  req.headers[1].second = "another agent";
  req.headers.emplace_back("X-Reqid", "abc123");
  Response r = handle(req, h.svc);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("X-Reqid"), "abc123");
}

// Two requests get a generated 16-character id with no spaces or line breaks. One is unsigned and
// refused early; the other carries an X-Reqid with spaces and line breaks.
TEST(ZephdRouter, EveryAnswerCarriesARequestId) {
  ServiceHarness h;
  Request unsigned_req{"GET", "/v1/regions", {{"Host", "h"}}, ""};
  Request odd_id = h.Signed(h.alice, "GET", "/v1/regions");
  odd_id.headers.emplace_back("X-Reqid", "has spaces\r\nand lines");
  for (const Request& req : {unsigned_req, odd_id}) {
    Response r = handle(req, h.svc);
    std::string_view id = r.Header("X-Reqid");
    EXPECT_EQ(id.size(), 16u);
    EXPECT_EQ(id.find_first_of(" \r\n"), std::string_view::npos);
  }
}

TEST(ZephdRouter, ErrorAnswersHaveStatusWordAndJsonType) {
  // The 65-byte body of spaces below gets 413, so these settings set a body limit under 65 bytes.
  ServiceHarness h(Settings{20, "zeph.localhost", 64, {}});
  h.Do(h.alice, "POST", "/v1/applications", R"({"name":"web"})");
  struct Case {
    const char* method;
    const char* target;
    std::string body;
    int status;
    const char* word;
  } cases[] = {
      {"GET", "/v1/nothing", "", 404, "NotFound"},
      {"GET", "/v1/applications/web/nothing", "", 404, "NotFound"},
      {"PATCH", "/v1/applications", "", 405, "InvalidArgs"},
      {"GET", "/v1/applications/web", "", 405, "InvalidArgs"},
      {"POST", "/v1/applications", "{not json", 400, "InvalidArgs"},
      {"POST", "/v1/applications", "[1,2]", 400, "InvalidArgs"},
      {"POST", "/v1/applications", R"({"name":7})", 400, "InvalidArgs"},
      {"POST", "/v1/applications", R"({"name":"web"})", 409, "Conflict"},
      {"POST", "/v1/applications", std::string(65, ' '), 413, "InvalidArgs"},
      {"GET", "/v1/applications/%zz/releases", "", 400, "InvalidArgs"},
      {"GET", "/v1/images/token?image_name=a&scope=push", "", 503, "ServiceUnavailable"},
      {"POST", "/v1/applications/web/regions/z0/instances/i1/exec", "", 404, "NotFound"},
      {"POST", "/v1/applications/web/regions/z0/instances/i1/exec/e1/start", "", 400,
       "InvalidArgs"},
      {"POST", "/v1/applications/web/regions/z0/instances/i1/exec/e1/resize", R"({"h":1,"w":1})",
       404, "NotFound"},
  };
  // Every error stage must answer in the same shape: JSON, with an error word and a string desc.
  // GET on /v1/applications/web matches only the DELETE route's path, hence 405. The image token
  // answers 503 in this harness.
  for (const Case& c : cases) {
    Response r = h.Do(h.alice, c.method, c.target, c.body);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(r.Header("Content-Type"), "application/json") << c.target;
    api::Json j = ServiceHarness::Body(r);
    EXPECT_EQ(j["error"], c.word) << c.target;
    EXPECT_TRUE(j["desc"].is_string()) << c.target;
  }
}

// Only JSON bodies are covered by the signature, so a route that reads a body reads JSON only.
TEST(ZephdRouter, BodiesAreReadOnlyWhenTheyAreJson) {
  // Each request is built by hand so that the Content-Type can be chosen. The Authorization helper
  // signs with that same type, so only the router's type check decides the outcome.
  ServiceHarness h;
  ASSERT_EQ(h.Do(h.alice, "POST", "/v1/applications", R"({"name":"web"})").status, 200);
  auto send = [&](const std::string& method, const std::string& target, const std::string& body,
                  const std::string& type) {
    Request req{method, target, {{"Host", ServiceHarness::kHost}}, body};
    if (!type.empty()) req.headers.emplace_back("Content-Type", type);
    req.headers.emplace_back("Content-Length", std::to_string(body.size()));
    req.headers.emplace_back(
        "Authorization", testing::ZephdFixture::Authorization(h.alice, method, target,
                                                              ServiceHarness::kHost, body, type));
    return handle(req, h.svc);
  };
  struct {
    const char* type;
    int status;
  } cases[] = {
      {"", 415},
      {"text/plain", 415},
      {"application/octet-stream", 415},
      {"application/x-www-form-urlencoded", 415},
      {"application/jsonp", 415},
      {"application/json", 200},
      {"application/json; charset=utf-8", 200},
      {"Application/JSON", 200},
  };
  // n numbers the application names so that each accepted case creates a new one: app5, app6 and
  // app7 pass.
  int n = 0;
  for (const auto& c : cases) {
    std::string name = "app" + std::to_string(n++);
    Response r = send("POST", "/v1/applications", R"({"name":")" + name + R"("})", c.type);
    EXPECT_EQ(r.status, c.status) << c.type;
    if (c.status == 415) {
      EXPECT_EQ(ServiceHarness::Body(r)["error"], "InvalidArgs");
    }
  }
  // A route that reads a body refuses a missing type even for an empty JSON object.
  EXPECT_EQ(send("POST", "/v1/applications/web/releases", "{}", "").status, 415);
  EXPECT_EQ(send("PUT", "/v1/applications/web/deployments/d1?region=z0", R"({"replicas":1})", "")
                .status,
            415);
  // Routes without a body take none of it into account.
  EXPECT_EQ(send("GET", "/v1/applications", "", "").status, 200);
  // Only the three accepted posts plus web exist, since each 415 was refused before its handler
  // ran.
  EXPECT_EQ(ServiceHarness::Body(h.Do(h.alice, "GET", "/v1/applications")).size(), 4u);
}

// A body is one JSON object and nothing else; nothing after it is overlooked, not even past a
// NUL byte.
TEST(ZephdRouter, BodiesThatAreNotOneJsonObjectAreRefused) {
  using namespace std::string_literals;
  // All of these answer 400 and create no application: a NUL byte before, after or between
  // objects, a second value after the object, an array, an unfinished object, or plain whitespace.
  ServiceHarness h;
  for (std::string body : {R"({"name":"web"})"s + "\0"s + R"({"name":"x"})"s,
                           R"({"name":"web"})"s + "\0"s, "\0"s + R"({"name":"web"})"s,
                           R"({"name":"web"} {})"s, R"([{"name":"web"}])"s, "{"s, " "s}) {
    Response r = h.Do(h.alice, "POST", "/v1/applications", body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_EQ(ServiceHarness::Body(r)["error"], "InvalidArgs") << body;
  }
  EXPECT_EQ(ServiceHarness::Body(h.Do(h.alice, "GET", "/v1/applications")), api::Json::array());
}

// A body is refused for a name with a slash, dots, quotes, upper case, a leading or trailing
// hyphen, a space, no characters, or 64 characters. In a path, the escaped forms decode inside
// their segment and are refused as names with 400.
TEST(ZephdRouter, RejectsBadNamesInBodiesAndPaths) {
  ServiceHarness h;
  for (const char* name :
       {"a/b", "..", ".", "a%2Fb", "it's", "a\"b", "Web", "-web", "web-", "", "a b",
        "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}) {
    api::Json body = {{"name", name}};
    Response r = h.Do(h.alice, "POST", "/v1/applications", body.dump());
    EXPECT_EQ(r.status, 400) << name;
  }
  // An escaped slash stays inside its path segment and is refused as a name.
  for (const char* target : {"/v1/applications/a%2Fb/releases", "/v1/applications/%2E%2E/releases",
                             "/v1/applications/a%25b/releases", "/v1/applications/a%22b/releases"}) {
    EXPECT_EQ(h.Do(h.alice, "GET", target).status, 400) << target;
  }
  // None of the refused names was stored.
  EXPECT_EQ(ServiceHarness::Body(h.Do(h.alice, "GET", "/v1/applications")), api::Json::array());
}

// bob sees an empty list. Every route under alice's web answers him 404, the same as for a name
// that does not exist. Names stay global, so his create of web conflicts. Afterwards alice's data
// is unchanged.
TEST(ZephdRouter, AccountsSeeOnlyTheirOwnApplications) {
  ServiceHarness h;
  ASSERT_EQ(h.Do(h.alice, "POST", "/v1/applications", R"({"name":"web","desc":"d"})").status, 200);
  ASSERT_EQ(h.Do(h.alice, "POST", "/v1/applications/web/releases",
                 R"({"name":"r1","image":"web:1.0","flavor":"C1M1"})")
                .status,
            200);
  EXPECT_EQ(ServiceHarness::Body(h.Do(h.bob, "GET", "/v1/applications")), api::Json::array());
  struct Case {
    const char* method;
    const char* target;
    const char* body;
  } cases[] = {
      {"GET", "/v1/applications/web/releases", ""},
      {"POST", "/v1/applications/web/releases", R"({"name":"r2","image":"x:1","flavor":"C1M1"})"},
      {"POST", "/v1/applications/web/deployments", R"({"release":"r1","region":"z0","replicas":1})"},
      {"GET", "/v1/applications/web/deployments?region=z0", ""},
      {"GET", "/v1/applications/web/entries?region=z0", ""},
      {"GET", "/v1/applications/web/configs", ""},
      {"DELETE", "/v1/applications/web", ""},
  };
  for (const Case& c : cases) {
    Response r = h.Do(h.bob, c.method, c.target, c.body);
    EXPECT_EQ(r.status, 404) << c.method << " " << c.target;
    EXPECT_EQ(ServiceHarness::Body(r)["error"], "NotFound");
  }
  // Names are global, so bob cannot take alice's name either.
  EXPECT_EQ(h.Do(h.bob, "POST", "/v1/applications", R"({"name":"web"})").status, 409);
  api::Json apps = ServiceHarness::Body(h.Do(h.alice, "GET", "/v1/applications"));
  EXPECT_EQ(apps, api::Json::parse(R"([{"name":"web","desc":"d","fop":""}])"));
  EXPECT_EQ(ServiceHarness::Body(h.Do(h.alice, "GET", "/v1/applications/web/releases")).size(),
            1u);
}

// Regions come in catalogue order, z0 then z1, and at least one flavor carries a gpu field. The
// image list answers 503 rather than an empty list.
TEST(ZephdRouter, CatalogueAnswers) {
  ServiceHarness h;
  api::Json regions = ServiceHarness::Body(h.Do(h.alice, "GET", "/v1/regions"));
  ASSERT_TRUE(regions.is_array());
  EXPECT_EQ(regions[0]["name"], "z0");
  EXPECT_EQ(regions[1]["name"], "z1");
  api::Json flavors = ServiceHarness::Body(h.Do(h.alice, "GET", "/v1/flavors"));
  bool gpu = false;
  for (const auto& f : flavors) gpu = gpu || f.contains("gpu");
  EXPECT_TRUE(gpu);
  // Without a registry behind it the image list is unavailable, not empty.
  EXPECT_EQ(h.Do(h.alice, "GET", "/v1/images").status, 503);
}

}  // namespace
}  // namespace zeph::zephd
