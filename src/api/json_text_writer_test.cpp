// The text writer against the tree path it replaces: EncodeJson(ToJson(v), true).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

#include "api/types.h"
#include "base/json_text.h"

namespace zeph::api {
namespace {

// What the writer gives and what the tree path gives.
using Texts = std::pair<std::string, std::string>;

// Both outputs start with the same prefix, so a writer that cleared its output instead of
// appending to it shows up as a mismatch.
template <class T>
Texts Both(const T& v) {
  std::string written = "keep:";  // the writer appends
  WriteJsonText(v, &written);
  return {written, "keep:" + EncodeJson(ToJson(v), true)};
}

// The value comes from the tree decoder, so the writer is checked on exactly what decoding yields;
// a decoding error fails the test but the value is still returned.
template <class T>
T Decoded(const char* text) {
  T v{};
  Error err = FromJson(Json::parse(text), &v);
  EXPECT_EQ(ErrorText(err), "") << text;
  return v;
}

template <class T>
Texts FromSample(const char* text) {
  return Both(Decoded<T>(text));
}

struct Case {
  const char* name;
  // Runs only inside the loop, so each case builds its values when it is checked.
  std::function<Texts()> texts;
};

TEST(JsonTextWriter, WritesWhatTheTreePathWrites) {
  const Case cases[] = {
      {"deployments with odd strings and times",
       [] {
         // Quotes, backslashes, a slash and the three bytes the writer's plain table leaves out,
         // then control characters, non-ASCII and line separators, which take the full encoder's
         // path; replicas reaches the largest unsigned 64-bit value, and the list ends in null.
         return FromSample<Slice<Deployment>>(R"([
           {"id": "plain-1", "release": "r\"q\\b/s", "region": "<&>", "replicas": 3,
            "ctime": "2026-01-01T00:00:01.123456789+08:00"},
           {"id": "ctl\u0001\u001f\t\n\r\b\f", "release": "caf\u00e9 \u6f22 \ud83d\ude00",
            "region": "line\u2028para\u2029", "replicas": 18446744073709551615,
            "ctime": "1999-12-31T23:59:59.5-05:30"},
           {"id": "", "release": "x\u007fy", "region": "a&b", "replicas": 0,
            "ctime": "0001-01-01T00:00:00Z"},
           null])");
       }},
      {"invalid UTF-8 bytes are replaced alike",
       [] {
         // Invalid UTF-8 cannot pass through the JSON decoder, so the record is built directly;
         // both paths agree because any byte outside the plain table sends the whole string to
         // EncodeJson.
         Slice<Record> records = {
             Record{"i\xff", "bad \xc3\x28 and \xe2\x80", "t", "\xed\xa0\x80"}};
         return Both(records);
       }},
      {"deployment with status, config inline twice over",
       [] {
         return FromSample<GetApplicationsDeploymentRet>(R"({
           "id": "d1", "release": "r1", "region": "z0", "replicas": 2,
           "ctime": "2024-05-01T10:00:00.25+08:00",
           "status": {"updated_replicas": 1, "ready_replicas": 0},
           "config": {"name": "cfg", "utime": "2024-05-02T00:00:00Z", "files": [
             {"filename": "a.conf", "mount_path": "/etc/a", "content": "k=v\n<x>"},
             {"filename": "b.conf", "mount_path": "/etc/b", "content": ""}]}})");
       }},
      {"deployment without config, config with absent and empty files",
       [] {
         // A deployment with no config, then files as null and as an empty list, which must come
         // out as "null" and "[]" respectively.
         auto d = Decoded<GetApplicationsDeploymentRet>(R"({"id": "d2", "status": {}})");
         auto absent = Decoded<DeployConfig>(R"({"name": "n", "files": null})");
         auto empty = Decoded<DeployConfig>(R"({"name": "n", "files": []})");
         auto [a1, b1] = Both(d);
         auto [a2, b2] = Both(absent);
         auto [a3, b3] = Both(empty);
         return Texts{a1 + a2 + a3, b1 + b2 + b3};
       }},
      {"full release: nested optionals, empty health check, kept and omitted lists",
       [] {
         // An empty health check against a null one, nested optional volumes and lists both kept
         // and omitted, which exercise each omit-empty rule of the field lists.
         return FromSample<Slice<Release>>(R"([{
           "name": "r", "desc": "d", "image": "img:1", "flavor": "C1M1", "port": 8080,
           "addon_ports": [{"name": "p", "port": 9}], "ctime": "2024-01-01T00:00:00Z",
           "command": ["sh", "-c"], "args": ["echo <hi> && exit"], "health_check": {},
           "env": [{"key": "K", "value": "V\u0000"}],
           "volumes": [{"vesk": {"goofys": {"bucket_name": "b", "access_key": "a",
                                            "secret_key": "s"},
                                 "veskfs": {"volume": "v", "access_token": "t"},
                                 "region": "z", "mount_path": "/m", "read_only": true}},
                       {"vesk": null}, {}],
           "log_file_paths": [], "config": {"name": "c", "files": []}},
           {"name": "bare", "addon_ports": [], "command": [], "health_check": null}])");
       }},
      {"descriptor body: health check held by value", [] { return Both(CreateReleaseArgs{}); }},
      {"metrics: text maps and free JSON values at depth",
       [] {
         // Map keys that need escaping go through Text rather than the plain key path; free JSON
         // values with line breaks must be re-indented to their depth.
         return FromSample<Slice<PrometheusQueryData>>(R"([
           {"metric": {"job": "web", "odd key <\n>": "v\u2028", "": ""},
            "values": [[1700000000, "0.5"], {"nested": {"deep": [1, -2.5, {}, [], null]},
                                             "s": "a\nb</script>"}, [], {}, null, "x", 1e300]},
           {"metric": {}, "values": []},
           {"metric": null, "values": null},
           {}])");
       }},
      {"configurations: inline configuration then rendered",
       [] {
         return FromSample<CreateAppConfigRet>(R"({
           "name": "c", "data": {"b": "2", "a": "1"}, "overrides": [{"region": "z", "values": "x"}],
           "utime": "2024-01-01T00:00:00Z", "ctime": "2023-01-01T00:00:00.000000001Z",
           "rendered": [{"region": "z", "data": {}}, {"region": "y", "data": null}]})");
       }},
      {"entries: access control with numbers of every width",
       [] {
         // Numbers at both ends of the signed 64-bit range and the top of the 32-bit one, written
         // by to_chars.
         return FromSample<Slice<EntryItem>>(R"([
           {"domain": "a.example", "ctime": "2024-01-01T00:00:00Z",
            "service": {"default_permit": [0, 4294967295], "policies": [
              {"path_pattern": "/x", "accesses": [
                {"uids": [], "access": true, "rate_limit": {"qps": -9223372036854775808,
                                                            "burst": 9223372036854775807}},
                {"uids": null, "access": false}]}, {"path_pattern": "/y", "accesses": []}],
              "default_rate_lmt": {"qps": 0, "burst": 0}},
            "async": {"default_permit": null}},
           {"application": "a>b", "region": "<", "domain": ""}])");
       }},
      {"absent and empty lists, empty objects at the top",
       [] {
         auto [a1, b1] = Both(Slice<Flavor>{});
         auto [a2, b2] = Both(Decoded<Slice<Flavor>>("[]"));
         auto [a3, b3] = Both(Decoded<Slice<Flavor>>(R"([{"regions": []}, {"regions": ["z"]}])"));
         auto [a4, b4] = Both(VolumeInfo{});
         auto [a5, b5] = Both(Decoded<Slice<StdlogsRet>>(R"([{"logs": []}, {}])"));
         return Texts{a1 + a2 + a3 + a4 + a5, b1 + b2 + b3 + b4 + b5};
       }},
      {"a short first item does not cut the items after it",
       [] {
         // An empty first item makes the reservation judged from it far too small, so the longer
         // items after it must still be written whole as the text grows.
         Slice<Image> images(3);
         images[1].Name = std::string(5000, 'n');
         images[2].Tag = std::string(70000, 't');
         return Both(images);
       }},
      {"plain values",
       [] {
         // A string with '<' and a paragraph separator takes the escaping path; a default Json is
         // written as the tree path writes it.
         auto [a1, b1] = Both(std::string("x<y\u2029"));
         auto [a2, b2] = Both(uint32_t{4294967295u});
         auto [a3, b3] = Both(Json::parse(R"({"a": [1, {"b": "<"}], "c": {}})"));
         auto [a4, b4] = Both(Json());
         return Texts{a1 + a2 + a3 + a4, b1 + b2 + b3 + b4};
       }},
  };
  for (const Case& c : cases) {
    auto [written, expected] = c.texts();
    // Every case's two texts must match whole; the name tells which case failed.
    EXPECT_EQ(written, expected) << c.name;
  }
}

}  // namespace
}  // namespace zeph::api
