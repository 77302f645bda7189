#include "api/types.h"

#include <gtest/gtest.h>

#include "base/json_text.h"

namespace zeph::api {
namespace {

template <class T>
std::string Text(const T& v) {
  return EncodeJson(ToJson(v));
}

template <class T>
T Decoded(const std::string& text) {
  T v;
  Error err = FromJson(Json::parse(text), &v);
  EXPECT_EQ(ErrorText(err), "") << text;
  return v;
}

Timestamp At(const char* text) {
  Timestamp t;
  EXPECT_TRUE(ParseRFC3339(text, &t)) << text;
  return t;
}

TEST(Records, DeploymentWithStatusPutsDeploymentKeysInline) {
  GetApplicationsDeploymentRet d;
  d.ID = "d1";
  d.Release = "r1";
  d.Region = "z0";
  d.Replicas = 2;
  d.Ctime = At("2024-05-01T10:00:00.25+08:00");
  d.Status.ReadyReplicas = 1;
  EXPECT_EQ(Text(d), R"({"id":"d1","release":"r1","region":"z0","replicas":2,)"
                     R"("ctime":"2024-05-01T10:00:00.25+08:00",)"
                     R"("status":{"updated_replicas":0,"ready_replicas":1}})");

  d.Config = DeployConfig{};
  d.Config->Config.Name = "cfg";
  EXPECT_EQ(Text(*d.Config), R"({"name":"cfg","files":null,"utime":"0001-01-01T00:00:00Z"})");
  EXPECT_TRUE(
      Text(d).ends_with(R"("status":{"updated_replicas":0,"ready_replicas":1},)"
                        R"("config":{"name":"cfg","files":null,"utime":"0001-01-01T00:00:00Z"}})"));

  auto back = Decoded<GetApplicationsDeploymentRet>(Text(d));
  EXPECT_EQ(Text(back), Text(d));
  EXPECT_EQ(back.Ctime.offset_sec, 8 * 3600);
}

TEST(Records, OmitEmptyRules) {
  Release bare;
  bare.Name = "r";
  EXPECT_EQ(Text(bare), R"({"name":"r","image":"","flavor":"","ctime":"0001-01-01T00:00:00Z"})");

  CreateReleaseArgs args;
  args.Name = "n";
  args.Image = "i:1";
  args.Flavor = "C1M1";
  EXPECT_EQ(Text(args), R"({"name":"n","image":"i:1","flavor":"C1M1","health_check":{}})");

  CreateEntryArg entry;
  entry.Region = "z0";
  EXPECT_EQ(Text(entry), R"({"region":"z0","async":null,"service":null})");

  EntryItem item;
  item.Domain = "a.example";
  EXPECT_EQ(Text(item), R"({"domain":"a.example","ctime":"0001-01-01T00:00:00Z"})");

  // A present but empty optional record is written; lists are null when absent, [] when present.
  AccessControl ac;
  ac.DefaultRateLmt = RateLimit{};
  EXPECT_EQ(Text(ac), R"({"default_permit":null,"default_rate_lmt":{"qps":0,"burst":0}})");
  ac.DefaultPermit.MakePresent();
  EXPECT_EQ(Text(ac), R"({"default_permit":[],"default_rate_lmt":{"qps":0,"burst":0}})");

  GetAppStdlogsArgs std_args;
  std_args.Tail = -1;
  EXPECT_EQ(Text(std_args), R"({"instance_id":"","region":"","tail":-1})");
  GetMonitorsArg mon;
  mon.Release = "r1";
  EXPECT_EQ(Text(mon), R"({"metric":"","from":"","to":"","step":"","instance_id":"","region":"",)"
                       R"("release_ver":"r1"})");
}

TEST(Records, AppConfigAnswerPutsConfigInlineThenRendered) {
  CreateAppConfigRet ret;
  ret.Name = "c";
  ret.Data["k"] = "v<";
  ret.Rendered.push_back(RegionData{"z0", {}});
  EXPECT_EQ(Text(ret), R"({"name":"c","data":{"k":"v\u003c"},"overrides":null,)"
                       R"("utime":"0001-01-01T00:00:00Z","ctime":"0001-01-01T00:00:00Z",)"
                       R"("rendered":[{"region":"z0","data":null}]})");
  EXPECT_EQ(Text(Decoded<CreateAppConfigRet>(Text(ret))), Text(ret));
}

TEST(Records, FullReleaseRoundTrips) {
  const std::string text =
      R"({"name":"r","desc":"d","image":"i:1","flavor":"C1M1","port":8080,)"
      R"("addon_ports":[{"name":"admin","port":9000}],"ctime":"2024-01-02T03:04:05.123456789Z",)"
      R"("command":["sh"],"args":["-c","x"],"health_check":{"path":"/hz","timeout":3},)"
      R"("env":[{"key":"A","value":"1"}],)"
      R"("volumes":[{"vesk":{"goofys":{"bucket_name":"b","access_key":"a","secret_key":"s"},)"
      R"("veskfs":{"volume":"v","access_token":"t"},"region":"z","mount_path":"/m","read_only":true}}],)"
      R"("log_file_paths":["/var/log/x"],)"
      R"("config":{"name":"c","files":[{"filename":"f","mount_path":"/etc/f","content":"x"}]}})";
  EXPECT_EQ(Text(Decoded<Release>(text)), text);
}

TEST(Records, DecodingIgnoresUnknownKeysAndTreatsNullAsMissing) {
  auto list = Decoded<ApplicationsInstancesListRet>(
      R"({"region":null,"extra":{"deep":[1,2]},"release":"r",)"
      R"("instances":[{"id":"i1","status":"Running","ips":null,"ctime":null}, null]})");
  EXPECT_EQ(list.Region, "");
  EXPECT_EQ(list.Release, "r");
  ASSERT_EQ(list.Instances.size(), 2u);
  EXPECT_EQ(list.Instances[0].ID, "i1");
  EXPECT_TRUE(list.Instances[0].Ctime.IsZero());
  EXPECT_EQ(list.Instances[1].ID, "");

  EXPECT_TRUE(Decoded<StdlogsRet>(R"({})").Logs.IsNull());
  EXPECT_TRUE(Decoded<StdlogsRet>(R"({"logs":null})").Logs.IsNull());
  EXPECT_EQ(Text(Decoded<StdlogsRet>(R"({"logs":[]})")), R"({"logs":[]})");

  auto rl = Decoded<RateLimit>(R"({"qps":-5,"burst":9223372036854775807})");
  EXPECT_EQ(rl.Qps, -5);
  EXPECT_EQ(rl.Burst, INT64_MAX);
  auto prom = Decoded<PrometheusQueryData>(R"({"metric":{"a":"b"},"values":[[1.5,"2"]]})");
  EXPECT_EQ(Text(prom), R"({"metric":{"a":"b"},"values":[[1.5,"2"]]})");
}

TEST(Records, WrongTypesFailTheWholeDecodingAndNameTheField) {
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"replicas":-1})",
       R"(cannot decode "replicas": negative number -1 for an unsigned field)"},
      {R"({"replicas":1.5})", R"(cannot decode "replicas": number 1.5 is not an integer)"},
      {R"({"replicas":2.0})", R"(cannot decode "replicas": number 2.0 is not an integer)"},
      {R"({"replicas":"2"})", R"(cannot decode "replicas": expected a number, got string)"},
      {R"({"id":7})", R"(cannot decode "id": expected a string, got number)"},
      {R"({"ctime":"yesterday"})", R"(cannot decode "ctime": invalid RFC 3339 time "yesterday")"},
      {R"([1])", R"(cannot decode JSON: expected an object, got array)"},
  };
  for (const auto& c : cases) {
    Deployment d;
    d.ID = "kept";
    EXPECT_EQ(ErrorText(FromJson(Json::parse(c.json), &d)), c.error) << c.json;
    EXPECT_EQ(d.ID, "kept") << "a failed decoding leaves the record alone: " << c.json;
  }

  struct Nested {
    const char* json;
    const char* error;
  } nested[] = {
      {R"({"service":{"default_permit":[1,4294967296]}})",
       R"(cannot decode "service.default_permit[1]": number 4294967296 is too large for its field)"},
      {R"({"async":{"policies":[{"accesses":[{"access":"yes"}]}]}})",
       R"(cannot decode "async.policies[0].accesses[0].access": expected true or false, got string)"},
      {R"({"service":{"default_rate_lmt":{"qps":9223372036854775808}}})",
       R"(cannot decode "service.default_rate_lmt.qps": number 9223372036854775808 is too large for its field)"},
      {R"({"service":[]})", R"(cannot decode "service": expected an object, got array)"},
  };
  for (const auto& c : nested) {
    EntryItem e;
    EXPECT_EQ(ErrorText(FromJson(Json::parse(c.json), &e)), c.error) << c.json;
  }
  CreateAppConfigArgs cfg;
  EXPECT_EQ(ErrorText(FromJson(Json::parse(R"({"data":{"k":1}})"), &cfg)),
            R"(cannot decode "data.k": expected a string, got number)");
}

TEST(Records, ListsOfAnswers) {
  Slice<Deployment> list;
  ASSERT_EQ(FromJson(Json::parse(R"([{"id":"a"},null,{"id":"c"}])"), &list), nullptr);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[2].ID, "c");

  Slice<Deployment> kept{Deployment{}};
  EXPECT_EQ(
      ErrorText(FromJson(Json::parse(R"([{"id":"a"},{"replicas":-2}])"), &kept)),
      R"(cannot decode item 1: cannot decode "replicas": negative number -2 for an unsigned field)");
  EXPECT_EQ(ErrorText(FromJson(Json::parse(R"({"id":"a"})"), &kept)),
            "cannot decode JSON: expected an array, got object");
  EXPECT_EQ(kept.size(), 1u);

  ASSERT_EQ(FromJson(Json(nullptr), &kept), nullptr);
  EXPECT_TRUE(kept.IsNull());
  EXPECT_EQ(EncodeJson(ToJson(kept)), "null");
}

}  // namespace
}  // namespace zeph::api
