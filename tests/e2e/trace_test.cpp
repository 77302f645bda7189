// ZEPHCTL_TRACE=1 over every command against zephd: each request is described on standard error,
// standard output stays as it is, and no key, token or byte of the key file shows anywhere.
#include <gtest/gtest.h>

#include <regex>

#include "base/base64.h"
#include "base/os_error.h"
#include "support/process.h"
#include "support/zephd_fixture.h"

namespace zeph::testing {
namespace {

// Every test starts its own zephd. Run removes both key variables unless extra sets them, and
// ZEPHCTL_TRACE is set to "1" only when trace is true.
class CommandTraceTest : public ::testing::Test {
 protected:
  ProcessResult Run(std::vector<std::string> args, bool trace, EnvChanges extra = {}) {
    args.insert(args.begin(), ZEPHCTL_BIN);
    EnvChanges env = {{"HOME", zephd_.HomeDir()},
                      {"ZEPHCTL_SERVER_HOST", zephd_.Url()},
                      {"ZEPHCTL_ACCESS_KEY", std::nullopt},
                      {"ZEPHCTL_SECRET_KEY", std::nullopt},
                      {"ZEPHCTL_TRACE", trace ? std::optional<std::string>("1") : std::nullopt}};
    // Entries in extra replace the defaults above, for example to pass keys through the
    // environment.
    for (const auto& [name, value] : extra) env[name] = value;
    ProcessResult r = runProcess(args, env);
    // The output of every run, traced or not, is appended so that the secret checks cover all of
    // it.
    all_ += r.out + r.err;
    return r;
  }

  ZephdFixture zephd_;
  std::string all_;  // everything every traced run wrote
};

TEST_F(CommandTraceTest, EveryCommandTracedWithoutSecrets) {
  const ZephdAccount& who = zephd_.Account();
  TempDir work;
  ProcessResult login = Run({"login", "-u", who.access_key, "-p", who.secret_key}, true);
  ASSERT_EQ(login.status, 0) << login.err;
  EXPECT_EQ(login.out, "login success\n");
  std::string key_file;
  // A nullptr result means the key file was read. Its raw bytes and their base64 form are looked
  // for in the output at the end.
  ASSERT_EQ(ReadWholeFile(zephd_.HomeDir() + "/.zephctl/.digestauth", &key_file), nullptr);

  // The list is in lifecycle order: the app and release must exist before the deploy commands. The
  // "nosuch" ids may make commands fail, and those runs are still checked.
  std::vector<std::vector<std::string>> commands = {
      {"region"},
      {"flavor", "-o", "json"},
      {"images"},
      {"register", "web", "-d", "front end"},
      {"list"},
      {"release", "mkconfig", "-p", work.Path()},
      {"release", "create", "web", "-c", work.Path()},
      {"release", "list", "web", "-o", "json"},
      {"deploy", "create", "web", "-r", "release-name", "--region", "z0", "-e", "1"},
      {"deploy", "list", "web", "--region", "z0"},
      {"instance", "list", "web", "--all", "--region", "z0"},
      {"entry", "list", "web", "-r", "z0"},
      {"log", "web", "--region", "z0", "--release", "release-name", "-f", "1", "-t", "2"},
      {"log", "recent", "web", "--region", "z0", "--release", "release-name"},
      {"log", "std", "web", "--region", "z0", "-i", "nosuch"},
      {"deploy", "get", "web", "--id", "nosuch", "--region", "z0"},
      {"deploy", "update", "web", "--id", "nosuch", "--region", "z0", "-e", "2"},
      {"deploy", "delete", "web", "--id", "nosuch", "--region", "z0"},
      {"push", "busybox:1"},
      {"pull", "busybox:1"},
      {"attach", "web", "-r", "z0", "-i", "i1"},
      {"unregister", "web"},
  };
  static const std::regex traced(
      R"(\[trace\] (GET|POST|PUT|DELETE) http://127\.0\.0\.1:\d+/v1/\S+ -> \d{3} in [\d.]+ms reqid=[\w-]{16}\n)");
  for (const auto& args : commands) {
    const std::string name = args[0] + (args.size() > 1 ? " " + args[1] : "");
    SCOPED_TRACE(name);
    ProcessResult r = Run(args, true);
    // push, pull, attach and release mkconfig skip the trace checks. Their output still goes into
    // all_.
    bool reaches_platform =
        args[0] != "push" && args[0] != "pull" && args[0] != "attach" && name != "release mkconfig";
    if (reaches_platform) {
      // The first line describes the first request.
      EXPECT_TRUE(std::regex_match(r.err.substr(0, r.err.find('\n') + 1), traced)) << r.err;
      // The Authorization header is listed, but its value is replaced by "[redacted]".
      EXPECT_NE(r.err.find("  > Authorization: [redacted]\n"), std::string::npos) << r.err;
    }
  }
  // Keys given in the environment are not shown either.
  Run({"region"}, true,
      {{"ZEPHCTL_ACCESS_KEY", who.access_key}, {"ZEPHCTL_SECRET_KEY", who.secret_key}});
  Run({"logout"}, true);

  for (const std::string& secret :
       {who.access_key, who.secret_key, key_file, Base64Encode(key_file)}) {
    EXPECT_EQ(all_.find(secret), std::string::npos) << secret;
  }
  // The literal "secret_key" must not appear anywhere in the collected output either.
  EXPECT_EQ(all_.find("secret_key"), std::string::npos);
}

TEST_F(CommandTraceTest, StandardOutputIsTheSameWithTheTraceOn) {
  const ZephdAccount& who = zephd_.Account();
  ASSERT_EQ(Run({"login", who.access_key, who.secret_key}, false).status, 0);
  ASSERT_EQ(Run({"register", "web"}, false).status, 0);
  for (std::vector<std::string> args : {std::vector<std::string>{"region"},
                                        {"flavor"},
                                        {"list", "-o", "json"},
                                        {"release", "list", "nosuch"}}) {
    SCOPED_TRACE(args[0]);
    // Each command runs plain and then traced, against the same state. The failing "release list
    // nosuch" also checks that the status is unchanged.
    ProcessResult plain = Run(args, false);
    ProcessResult traced = Run(args, true);
    EXPECT_EQ(traced.status, plain.status);
    EXPECT_EQ(traced.out, plain.out);
    EXPECT_EQ(plain.err.find("[trace]"), std::string::npos);
    // The trace goes only to standard error, and it starts there with the first request's GET
    // line.
    EXPECT_EQ(traced.err.rfind("[trace] GET ", 0), 0u) << traced.err;
  }
}

}  // namespace
}  // namespace zeph::testing
