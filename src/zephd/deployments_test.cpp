// Deployments, instances and entries through the handlers.
#include <gtest/gtest.h>

#include <set>

#include "support/zephd_service.h"

namespace zeph::zephd {
namespace {

using testing::ServiceHarness;
using testing::ZephdAccount;

// Every test starts with alice's app "web" and three releases. gpu uses a flavor that the cases
// below treat as offered only in z1.
class ZephdDeployments : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(h.Do(h.alice, "POST", "/v1/applications", R"({"name":"web"})").status, 200);
    for (const char* r : {R"({"name":"r1","image":"web:1.0","flavor":"C1M1"})",
                          R"({"name":"r2","image":"web:2.0","flavor":"C1M1"})",
                          R"({"name":"gpu","image":"web:1.0","flavor":"C8M32G1"})"}) {
      ASSERT_EQ(h.Do(h.alice, "POST", "/v1/applications/web/releases", r).status, 200) << r;
    }
  }

  // Expectations are non-fatal, so a wrong status is reported and the test goes on with whatever
  // body came back.
  api::Json create(const std::string& body, int want = 200) {
    Response r = h.Do(h.alice, "POST", "/v1/applications/web/deployments", body);
    EXPECT_EQ(r.status, want) << r.body;
    return ServiceHarness::Body(r);
  }

  // The region query is fixed to z0, so this helper fits only deployments in z0.
  api::Json instances(const std::string& id) {
    Response r = h.Do(h.alice, "GET", "/v1/applications/web/deployments/" + id + "/instances?region=z0");
    EXPECT_EQ(r.status, 200) << r.body;
    return ServiceHarness::Body(r);
  }

  static std::set<std::string> ids(const api::Json& list) {
    std::set<std::string> out;
    for (const auto& i : list["instances"]) out.insert(i["id"].get<std::string>());
    return out;
  }

  // With these settings, more than 5 replicas are refused and domains end in apps.test, as the
  // cases below expect.
  ServiceHarness h{Settings{5, "apps.test", 1 << 20, {}}};
};

TEST_F(ZephdDeployments, CreateResizeChangeReleaseAndDelete) {
  api::Json dep = create(R"({"release":"r1","region":"z0","replicas":2})");
  std::string id = dep["id"];
  EXPECT_EQ(dep["release"], "r1");
  EXPECT_EQ(dep["replicas"], 2);
  std::vector<std::string> keys;
  for (const auto& [k, v] : dep.items()) keys.push_back(k);
  // A created deployment answers exactly these keys in this order, with no status or config.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "release", "region", "replicas", "ctime"}));

  api::Json list = instances(id);
  EXPECT_EQ(list["region"], "z0");
  EXPECT_EQ(list["release"], "r1");
  ASSERT_EQ(list["instances"].size(), 2u);
  // Instances of the test runtime report Running right away.
  EXPECT_EQ(list["instances"][0]["status"], "Running");
  std::set<std::string> first = ids(list);

  // Growing keeps the running instances and adds one.
  auto put = [&](const std::string& body) {
    return h.Do(h.alice, "PUT", "/v1/applications/web/deployments/" + id, body);
  };
  // An empty release keeps r1, and naming the region it already runs in is accepted.
  ASSERT_EQ(put(R"({"release":"","region":"z0","replicas":3})").status, 200);
  std::set<std::string> grown = ids(instances(id));
  EXPECT_EQ(grown.size(), 3u);
  for (const auto& i : first) EXPECT_TRUE(grown.count(i));

  // Shrinking keeps a subset.
  ASSERT_EQ(put(R"({"release":"","region":"","replicas":1})").status, 200);
  std::set<std::string> shrunk = ids(instances(id));
  ASSERT_EQ(shrunk.size(), 1u);
  // The one instance left must be one of the three from before.
  EXPECT_TRUE(grown.count(*shrunk.begin()));

  // A new release replaces every instance.
  Response changed = put(R"({"release":"r2","region":"z0","replicas":2})");
  ASSERT_EQ(changed.status, 200);
  api::Json got = ServiceHarness::Body(
      h.Do(h.alice, "GET", "/v1/applications/web/deployments/" + id + "?region=z0"));
  EXPECT_EQ(got["release"], "r2");
  // The counts come from the live status of the two new instances, both on r2 and Running.
  EXPECT_EQ(got["status"]["updated_replicas"], 2);
  EXPECT_EQ(got["status"]["ready_replicas"], 2);
  // No instance of the old release survives the change.
  for (const auto& i : ids(instances(id))) EXPECT_FALSE(shrunk.count(i));

  ASSERT_EQ(h.Do(h.alice, "DELETE", "/v1/applications/web/deployments/" + id + "?region=z0").status,
            200);
  EXPECT_EQ(h.Do(h.alice, "GET", "/v1/applications/web/deployments/" + id + "?region=z0").status,
            404);
  // An empty region query lists every region; after the delete nothing remains.
  EXPECT_EQ(ServiceHarness::Body(h.Do(h.alice, "GET", "/v1/applications/web/deployments?region=")),
            api::Json::array());
}

TEST_F(ZephdDeployments, RefusesWhatCannotRun) {
  struct Case {
    const char* body;
    int status;
  } cases[] = {
      {R"({"release":"nope","region":"z0","replicas":1})", 404},
      {R"({"release":"r1","region":"z9","replicas":1})", 400},
      {R"({"release":"r1","region":"","replicas":1})", 400},
      {R"({"release":"r1","region":"z0","replicas":6})", 400},
      {R"({"release":"r1","region":"z0","replicas":18446744073709551615})", 400},
      {R"({"release":"r1","region":"z0","replicas":-1})", 400},
      {R"({"release":"gpu","region":"z0","replicas":1})", 400},  // flavor only in z1
      {R"({"release":"../r1","region":"z0","replicas":1})", 400},
  };
  // Every case is refused: an unknown release is 404, and the empty or unknown region, the counts
  // over 5 including 2^64-1, -1, the z1-only flavor and the bad name are 400. The empty list
  // confirms none was created.
  for (const Case& c : cases) create(c.body, c.status);
  EXPECT_EQ(ServiceHarness::Body(h.Do(h.alice, "GET", "/v1/applications/web/deployments")),
            api::Json::array());

  std::string id = create(R"({"release":"r1","region":"z0","replicas":1})")["id"];
  // The same release in the same region conflicts even with another replica count.
  create(R"({"release":"r1","region":"z0","replicas":2})", 409);
  Response moved = h.Do(h.alice, "PUT", "/v1/applications/web/deployments/" + id,
                        R"({"release":"","region":"z1","replicas":1})");
  EXPECT_EQ(moved.status, 400);
  // The refused move leaves the deployment in z0, so looking it up with region z1 is 404.
  EXPECT_EQ(h.Do(h.alice, "GET", "/v1/applications/web/deployments/" + id + "?region=z1").status,
            404);
  // Without a region query the lookup goes by id alone.
  EXPECT_EQ(h.Do(h.alice, "GET", "/v1/applications/web/deployments/nope").status, 404);
}

TEST_F(ZephdDeployments, ListsOldestFirstAndFiltersByRegion) {
  // A deployment with zero replicas is still created and listed.
  std::string a = create(R"({"release":"r1","region":"z0","replicas":0})")["id"];
  std::string b = create(R"({"release":"r1","region":"z1","replicas":1})")["id"];
  std::string c = create(R"({"release":"r2","region":"z0","replicas":1})")["id"];
  auto list = [&](const std::string& q) {
    std::vector<std::string> out;
    for (const auto& d : ServiceHarness::Body(
             h.Do(h.alice, "GET", "/v1/applications/web/deployments" + q))) {
      out.push_back(d["id"]);
    }
    return out;
  };
  EXPECT_EQ(list("?region=z0"), (std::vector<std::string>{a, c}));
  EXPECT_EQ(list("?region="), (std::vector<std::string>{a, b, c}));
  // An unknown region in the query is refused, while an empty one means all regions.
  EXPECT_EQ(h.Do(h.alice, "GET", "/v1/applications/web/deployments?region=z7").status, 400);
}

TEST_F(ZephdDeployments, FirstDeploymentOfARegionMakesItsEntry) {
  // A second deployment in z0 adds no entry, so exactly one entry is expected.
  create(R"({"release":"r1","region":"z0","replicas":1})");
  create(R"({"release":"r2","region":"z0","replicas":1})");
  api::Json entries = ServiceHarness::Body(h.Do(h.alice, "GET", "/v1/applications/web/entries?region=z0"));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["domain"], "web.z0.apps.test");
  EXPECT_EQ(entries[0]["region"], "z0");
  EXPECT_TRUE(entries[0].contains("ctime"));
  EXPECT_EQ(ServiceHarness::Body(h.Do(h.alice, "GET", "/v1/applications/web/entries?region=z1")),
            api::Json::array());

  // The entries route sets access rules and makes entries of its own.
  Response put = h.Do(h.alice, "POST", "/v1/applications/web/entries",
                      R"({"region":"z1","async":null,"service":{"default_permit":[7]}})");
  ASSERT_EQ(put.status, 200) << put.body;
  EXPECT_EQ(ServiceHarness::Body(put)["service"]["default_permit"], api::Json::parse("[7]"));
  EXPECT_EQ(h.Do(h.alice, "DELETE", "/v1/applications/web/entries/z1").status, 200);
  // Once the entry is gone, a second delete finds nothing.
  EXPECT_EQ(h.Do(h.alice, "DELETE", "/v1/applications/web/entries/z1").status, 404);
}

TEST_F(ZephdDeployments, DeletingAnInstanceReplacesIt) {
  std::string id = create(R"({"release":"r1","region":"z0","replicas":2})")["id"];
  std::set<std::string> before = ids(instances(id));
  // The set is ordered, so the victim is the smallest id.
  std::string victim = *before.begin();
  ASSERT_EQ(h.Do(h.alice, "DELETE", "/v1/applications/web/deployments/" + id + "/instances/" +
                                        victim + "?region=z0")
                .status,
            200);
  std::set<std::string> after = ids(instances(id));
  // The count is back to 2 without the victim, so a new instance replaced it.
  EXPECT_EQ(after.size(), 2u);
  EXPECT_FALSE(after.count(victim));
}

TEST_F(ZephdDeployments, LogsAnswerWhatTheRuntimeHas) {
  std::string id = create(R"({"release":"r1","region":"z0","replicas":1})")["id"];
  std::string inst = *ids(instances(id)).begin();
  Response std_logs = h.Do(h.alice, "GET",
                           "/v1/applications/web/stdlogs?instance_id=" + inst + "&region=z0");
  EXPECT_EQ(ServiceHarness::Body(std_logs), api::Json::parse(R"({"logs":[]})"));
  // An instance id the deployment does not have is 404.
  EXPECT_EQ(h.Do(h.alice, "GET", "/v1/applications/web/stdlogs?instance_id=x&region=z0").status,
            404);
  Response search = h.Do(h.alice, "GET",
                         "/v1/applications/web/releases/r1/regions/z0/logs/search?from=1&"
                         "instance_id=&keyword=&size=&to=2&type=");
  EXPECT_EQ(ServiceHarness::Body(search), api::Json::parse(R"({"records":[]})"));
  EXPECT_EQ(h.Do(h.alice, "GET", "/v1/applications/web/monitors?metric=cpu").body, "[]");
}

// An exec is opened only on an instance of the caller's application in the region named; the
// record runtime has no process to open one in.
TEST_F(ZephdDeployments, ExecNeedsTheCallersInstanceAndAProcess) {
  std::string id = create(R"({"release":"r1","region":"z0","replicas":1})")["id"];
  std::string inst = *ids(instances(id)).begin();
  struct Case {
    const ZephdAccount* who;
    std::string region, instance;
    int status;
  };
  // Alice's own instance gets 501 because there is no process. Bob is not the owner and gets 404,
  // an unknown instance gets 404 and an unknown region gets 400.
  for (const Case& c : {Case{&h.alice, "z0", inst, 501}, Case{&h.bob, "z0", inst, 404},
                        Case{&h.alice, "z0", "nosuch", 404}, Case{&h.alice, "nowhere", inst, 400}}) {
    Response r = h.Do(*c.who, "POST",
                      "/v1/applications/web/regions/" + c.region + "/instances/" + c.instance +
                          "/exec");
    EXPECT_EQ(r.status, c.status) << c.who->name << " " << c.region << " " << c.instance;
  }
}

TEST_F(ZephdDeployments, UnregisterRemovesEverything) {
  create(R"({"release":"r1","region":"z0","replicas":1})");
  ASSERT_EQ(h.Do(h.alice, "DELETE", "/v1/applications/web").status, 200);
  // Once the app is unregistered, its routes answer 404.
  EXPECT_EQ(h.Do(h.alice, "GET", "/v1/applications/web/releases").status, 404);
  // The name is free again and starts empty.
  ASSERT_EQ(h.Do(h.alice, "POST", "/v1/applications", R"({"name":"web"})").status, 200);
  EXPECT_EQ(ServiceHarness::Body(h.Do(h.alice, "GET", "/v1/applications/web/releases")),
            api::Json::array());
  EXPECT_EQ(ServiceHarness::Body(h.Do(h.alice, "GET", "/v1/applications/web/entries")),
            api::Json::array());
}

}  // namespace
}  // namespace zeph::zephd
