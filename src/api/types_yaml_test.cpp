/*
 * Tests FromYaml by encoding what it reads back as JSON through ToJson and EncodeJson, so one
 * expected string checks every field at once. Cases cover the untouched template, every recognised
 * key next to ignored ones, and failures with their exact messages. The failure cases also check
 * that the output argument keeps its old value.
 */
#include <gtest/gtest.h>

#include "api/types.h"
#include "base/json_text.h"

namespace zeph::api {
namespace {

// On failure FromYaml leaves args as constructed, so the returned JSON is that of empty args, and
// the error text is reported by the non-fatal EXPECT_EQ.
std::string ReadAsJson(const std::string& yaml) {
  CreateReleaseArgs args;
  Error err = FromYaml(yaml, &args);
  EXPECT_EQ(ErrorText(err), "") << yaml;
  return EncodeJson(ToJson(args));
}

// The descriptor template as `release mkconfig` writes it (comment wording aside).
const char kTemplate[] = R"(
---
name: release-name # the name of the release
image: you-app:1.0 # the image with its tag; `image` lists them
desc:  # optional description
flavor: C1M1 # machine size; `flavor` lists them and their prices
port: 9100 #OPTIONAL
health_check:
  # path: "/health" # probed to see whether the instance is alive
  # timeout: 3 # seconds between probes
  # uncomment the two lines above when the instance answers the probe
env:  # environment of the application; global for every region, z0 for z0 only
  # - key: ENV_KEY
  #   value: ENV_VALUE
log_file_paths:  # OPTIONAL: collected log paths, cleaned up automatically
  # - "/path1"
  # - "/path2/log"
command:
  # - "/bin/sh"
args:
  # - "-c"
  # - "while true; do echo hello; sleep 10;done"
)";

// Keys followed only by comments (desc, env, log_file_paths, command, args) are YAML nulls and
// stay empty. The comment after 9100 is not part of the port value.
TEST(ReleaseDescriptor, UntouchedTemplateGivesFourFields) {
  EXPECT_EQ(ReadAsJson(kTemplate),
            R"({"name":"release-name","image":"you-app:1.0","flavor":"C1M1","port":9100,)"
            R"("health_check":{}})");
}

// "desc: 12" reads as the text "12" because any scalar reads as text, and "+8080" passes the
// unsigned reader. "Name" and "unknown" leave no trace because keys match case-sensitively and
// only known keys are read.
TEST(ReleaseDescriptor, EveryKeyAndIgnoredOnes) {
  const char* yaml = R"(
name: web
desc: 12
image: web:2
flavor: C2M4
port: +8080
Name: ignored, keys are case-sensitive
unknown: {a: [1, 2]}
command: ["/bin/sh"]
args:
  - -c
  -
  - echo hi
health_check:
  path: /health
  timeout: 3
env:
  - key: A
    value: "1"
  - key: B
log_file_paths: []
config:
  name: cfg
  files:
    - filename: app.ini
      mount_path: /etc/app
      content: |
        a=1
)";
  // The bare "-" item under args becomes "", env entry B without a value gets "", and the literal
  // block keeps its final newline ("a=1\n"). The empty log_file_paths list does not appear at all.
  EXPECT_EQ(ReadAsJson(yaml),
            R"({"name":"web","desc":"12","image":"web:2","flavor":"C2M4","port":8080,)"
            R"("command":["/bin/sh"],"args":["-c","","echo hi"],)"
            R"("health_check":{"path":"/health","timeout":3},)"
            R"("env":[{"key":"A","value":"1"},{"key":"B","value":""}],)"
            R"("config":{"name":"cfg","files":[{"filename":"app.ini","mount_path":"/etc/app",)"
            R"("content":"a=1\n"}]}})");
  // An empty document decodes nothing, yet name, image, flavor and health_check still appear while
  // port and desc do not, so ToJson writes those four fields even when they are empty.
  EXPECT_EQ(ReadAsJson(""), R"({"name":"","image":"","flavor":"","health_check":{}})");
}

// Each message carries the quoted field path and the 1-based line of the node's mark. A top-level
// list has no path, so nothing is quoted. The unclosed list is a parse error from yaml-cpp, not a
// decode error.
TEST(ReleaseDescriptor, ValuesThatDoNotFitFail) {
  struct Case {
    const char* yaml;
    const char* error;
  } cases[] = {
      {"name: a\nport: -1\n",
       R"(cannot read the release descriptor: "port" (line 2): expected an unsigned integer, found "-1")"},
      {"port: http\n",
       R"(cannot read the release descriptor: "port" (line 1): expected an unsigned integer, found "http")"},
      {"port: 99999999999999999999\n",
       R"(cannot read the release descriptor: "port" (line 1): number 99999999999999999999 is too large)"},
      {"command:\n  a: b\n",
       R"(cannot read the release descriptor: "command" (line 2): expected a list, found a mapping)"},
      {"env:\n  - key: [x]\n",
       R"(cannot read the release descriptor: "env[0].key" (line 2): expected a text, found a list)"},
      {"health_check: 3\n",
       R"(cannot read the release descriptor: "health_check" (line 1): expected a mapping, found a value)"},
      {"- a\n- b\n",
       R"(cannot read the release descriptor: (line 1): expected a mapping, found a list)"},
      {"name: [unclosed\n", nullptr},
  };
  for (const auto& c : cases) {
    CreateReleaseArgs args;
    // A preset value shows that FromYaml writes its output only on success, since it decodes into
    // a local copy and moves it out at the end.
    args.Name = "kept";
    std::string err = ErrorText(FromYaml(c.yaml, &args));
    if (c.error) {
      EXPECT_EQ(err, c.error) << c.yaml;
    } else {
      // The parse-error text follows yaml-cpp's own wording after the "line N: " prefix, so only
      // that prefix is checked.
      EXPECT_TRUE(err.starts_with("cannot read the release descriptor: line ")) << err;
    }
    EXPECT_EQ(args.Name, "kept") << c.yaml;
  }
}

}  // namespace
}  // namespace zeph::api
