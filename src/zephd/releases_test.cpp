// Releases and configurations through the handlers.
#include <gtest/gtest.h>

#include "support/zephd_service.h"

namespace zeph::zephd {
namespace {

using testing::ServiceHarness;

// Every case posts to the same application. Only the tagged image with valid fields succeeds, and
// the final case reuses its name, so the order of the cases decides the 409. A port sent as a
// string is refused while decoding.
TEST(ZephdReleases, ValidatesTheDescriptor) {
  ServiceHarness h;
  ASSERT_EQ(h.Do(h.alice, "POST", "/v1/applications", R"({"name":"web"})").status, 200);
  struct Case {
    const char* body;
    int status;
  } cases[] = {
      {R"({"name":"r1","image":"web","flavor":"C1M1"})", 400},             // no tag
      {R"({"name":"r1","image":"Web:1","flavor":"C1M1"})", 400},           // upper case
      {R"({"name":"r1","image":"","flavor":"C1M1"})", 400},
      {R"({"name":"r1","image":"web:1","flavor":"C9"})", 400},
      {R"({"name":"R1","image":"web:1","flavor":"C1M1"})", 400},
      {R"({"name":"r1","image":"web:1","flavor":"C1M1","port":70000})", 400},
      {R"({"name":"r1","image":"web:1","flavor":"C1M1","log_file_paths":["logs"]})", 400},
      {R"({"name":"r1","image":"web:1","flavor":"C1M1","config":{"name":"c",)"
       R"("files":[{"filename":"../x","mount_path":"/etc"}]}})", 400},
      {R"({"name":"r1","image":"web:1","flavor":"C1M1","port":"80"})", 400},
      {R"({"name":"r1","image":"team/web:1.0","flavor":"C1M1","port":9100,)"
       R"("health_check":{},"env":[{"key":"A","value":"b"}],"log_file_paths":["/var/log"]})", 200},
      {R"({"name":"r1","image":"web:2","flavor":"C1M1"})", 409},
  };
  for (const auto& c : cases) {
    Response r = h.Do(h.alice, "POST", "/v1/applications/web/releases", c.body);
    EXPECT_EQ(r.status, c.status) << c.body << " -> " << r.body;
  }
  // Refused requests stored nothing, so exactly one release remains, with its fields as sent.
  api::Json list = ServiceHarness::Body(h.Do(h.alice, "GET", "/v1/applications/web/releases"));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["image"], "team/web:1.0");
  EXPECT_EQ(list[0]["port"], 9100);
  // The body held "health_check":{}, yet the stored release has no check.
  EXPECT_FALSE(list[0].contains("health_check"));  // an empty check is no check
  EXPECT_EQ(list[0]["env"][0]["value"], "b");
}

// A dry run returns the configuration rendered per region without saving it. The same body then
// saves once and a second create conflicts. A dry-run update shows the new data while the stored
// copy stays as it was.
TEST(ZephdConfigs, DryRunRendersWithoutStoring) {
  ServiceHarness h;
  ASSERT_EQ(h.Do(h.alice, "POST", "/v1/applications", R"({"name":"web"})").status, 200);
  const std::string body =
      R"({"name":"main","data":{"A":"1","B":"2"},"overrides":[{"region":"z1","values":"B=3\n# c\nC=4"}]})";
  Response dry = h.Do(h.alice, "POST", "/v1/applications/web/configs?dry_run=true", body);
  ASSERT_EQ(dry.status, 200) << dry.body;
  api::Json rendered = ServiceHarness::Body(dry)["rendered"];
  ASSERT_EQ(rendered.size(), 2u);
  // z0 has no override and gets the base data. z1 takes B=3 and adds C=4 from its override lines,
  // skipping the line that starts with '#'.
  EXPECT_EQ(rendered[0], api::Json::parse(R"({"region":"z0","data":{"A":"1","B":"2"}})"));
  EXPECT_EQ(rendered[1], api::Json::parse(R"({"region":"z1","data":{"A":"1","B":"3","C":"4"}})"));
  // The dry run stored nothing, so the configuration is not found yet.
  EXPECT_EQ(h.Do(h.alice, "GET", "/v1/applications/web/configs/main").status, 404);

  ASSERT_EQ(h.Do(h.alice, "POST", "/v1/applications/web/configs?dry_run=false", body).status, 200);
  EXPECT_EQ(h.Do(h.alice, "POST", "/v1/applications/web/configs", body).status, 409);
  Response upd = h.Do(h.alice, "PUT", "/v1/applications/web/configs/main?dry_run=true",
                      R"({"data":{"A":"9"}})");
  EXPECT_EQ(ServiceHarness::Body(upd)["data"], api::Json::parse(R"({"A":"9"})"));
  api::Json stored =
      ServiceHarness::Body(h.Do(h.alice, "GET", "/v1/applications/web/configs/main", "null"));
  EXPECT_EQ(stored["data"], api::Json::parse(R"({"A":"1","B":"2"})"));

  // dry_run accepts only true or false. An override for a region outside the catalogue, such as
  // z9, is also refused.
  EXPECT_EQ(h.Do(h.alice, "POST", "/v1/applications/web/configs?dry_run=maybe", body).status, 400);
  EXPECT_EQ(h.Do(h.alice, "POST", "/v1/applications/web/configs",
                 R"({"name":"x","data":{},"overrides":[{"region":"z9","values":""}]})")
                .status,
            400);
  // After deletion the list comes back as an empty array.
  ASSERT_EQ(h.Do(h.alice, "DELETE", "/v1/applications/web/configs/main", "null").status, 200);
  EXPECT_EQ(ServiceHarness::Body(h.Do(h.alice, "GET", "/v1/applications/web/configs", "null")),
            api::Json::array());
}

}  // namespace
}  // namespace zeph::zephd
