// zephctl against a real zephd over loopback: the application lifecycle from login to
// unregister, and bad input that must be refused without changing anything.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>

#include "support/process.h"
#include "support/zephd_fixture.h"

namespace zeph::testing {
namespace {

// Every test starts its own zephd. ZEPHCTL_STORE_KEY is removed from every child's environment.
class ZephctlZephd : public ::testing::Test {
 protected:
  // Runs zephctl with its own HOME against the fixture's zephd.
  ProcessResult Run(std::vector<std::string> args, const std::string& home) {
    args.insert(args.begin(), ZEPHCTL_BIN);
    return runProcess(args, {{"HOME", home},
                             {"ZEPHCTL_SERVER_HOST", z.Url()},
                             {"ZEPHCTL_STORE_KEY", std::nullopt}});
  }
  // This overload runs as the fixture's account by using its HOME.
  ProcessResult Run(std::vector<std::string> args) { return Run(std::move(args), z.HomeDir()); }

  // Runs zephctl and expects success; returns its standard output.
  std::string Ok(std::vector<std::string> args) {
    // The check is non-fatal and the output is returned even on failure, so later parses and finds
    // report the problem.
    ProcessResult r = Run(args);
    EXPECT_EQ(r.status, 0) << args[0] << " " << (args.size() > 1 ? args[1] : "") << ": "
                           << r.err << r.out;
    return r.out;
  }

  void Login(const ZephdAccount& who, const std::string& home) {
    ProcessResult r = Run({"login", who.access_key, who.secret_key}, home);
    // A fatal ASSERT in a helper returns only from Login, so the calling test keeps running after
    // a failed login.
    ASSERT_EQ(r.status, 0) << r.err << r.out;
  }

  ZephdFixture z;
};

TEST_F(ZephctlZephd, ApplicationLifecycle) {
  Login(z.Account(), z.HomeDir());
  // The region list must include z1 as well as the z0 used below.
  EXPECT_NE(Ok({"region"}).find("z1"), std::string::npos);
  std::string flavors = Ok({"flavor"});
  EXPECT_NE(flavors.find("C2M4"), std::string::npos);
  EXPECT_NE(flavors.find("Gpu"), std::string::npos);

  Ok({"register", "web", "--description", "the web app"});
  EXPECT_NE(Ok({"list"}).find("the web app"), std::string::npos);

  TempDir release_dir;
  Ok({"release", "mkconfig", "--path", release_dir.Path()});
  Ok({"release", "create", "web", "--config", release_dir.Path()});
  EXPECT_NE(Ok({"release", "list", "web"}).find("release-name"), std::string::npos);

  // The nullptr callback and false for exceptions make invalid JSON parse to a discarded value
  // instead of throwing. The is_object ASSERT then stops the test.
  auto deploy = nlohmann::json::parse(Ok({"deploy", "create", "web", "--release", "release-name",
                                          "--region", "z0", "--expect_replicas", "2", "-o",
                                          "json"}),
                                      nullptr, false);
  ASSERT_TRUE(deploy.is_object());
  // Converting the "id" value to std::string throws if the value is not a string.
  std::string id = deploy["id"];
  EXPECT_EQ(deploy["replicas"], 2);

  std::string got = Ok({"deploy", "get", "web", "--id", id, "--region", "z0"});
  EXPECT_NE(got.find(id), std::string::npos);
  EXPECT_NE(Ok({"deploy", "list", "web", "--region", "z0"}).find(id), std::string::npos);

  // Output that is not a JSON array counts as zero instances, so a failed listing shows up as a
  // count mismatch.
  auto instances = [&] {
    auto j = nlohmann::json::parse(
        Ok({"instance", "list", "web", "--deploy", id, "--region", "z0", "-o", "json"}), nullptr,
        false);
    return j.is_array() ? j.size() : 0u;
  };
  EXPECT_EQ(instances(), 2u);
  EXPECT_NE(Ok({"deploy", "update", "web", "--id", id, "--region", "z0", "--expect_replicas", "3"})
                .find("update succeed"),
            std::string::npos);
  // The update to three expected replicas is already visible in the next listing.
  EXPECT_EQ(instances(), 3u);
  EXPECT_NE(Ok({"instance", "list", "web", "--all", "--region", "z0"}).find("Running"),
            std::string::npos);

  EXPECT_NE(Ok({"entry", "list", "web", "--region", "z0"}).find("web.z0.zeph.localhost"),
            std::string::npos);

  Ok({"deploy", "delete", "web", "--id", id, "--region", "z0"});
  EXPECT_NE(Ok({"deploy", "list", "web", "--region", "z0"}).find("no deployment"),
            std::string::npos);
  Ok({"unregister", "web"});
  // After unregister the account has no applications, and the JSON listing prints null.
  EXPECT_EQ(Ok({"list", "-o", "json"}), "null\n");
}

TEST_F(ZephctlZephd, RefusesBadInputAndOtherAccountsApplications) {
  Login(z.Account(), z.HomeDir());
  Ok({"register", "web"});
  // These names contain a slash, "..", a percent sign, a quote and an upper-case letter. Each is
  // refused with InvalidArgs, and unregistering it fails too, which shows nothing was created.
  for (const char* name : {"a/b", "..", "50%", "it's", "Web"}) {
    ProcessResult r = Run({"register", name});
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_NE(r.err.find("InvalidArgs"), std::string::npos) << name << ": " << r.err;
    ProcessResult gone = Run({"unregister", name});
    EXPECT_EQ(gone.status, 1) << name;
  }

  // Another account neither sees nor changes web.
  TempDir other_home;
  // The second account logs in under its own HOME, so its keys do not replace the first account's
  // stored pair.
  Login(z.AddAccount("other"), other_home.Path());
  ProcessResult list = Run({"list", "-o", "json"}, other_home.Path());
  EXPECT_EQ(list.out, "null\n");
  // Each command on the first account's app is refused with NotFound, as if the app did not exist.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"unregister", "web"},
        {"deploy", "list", "web", "--region", "z0"},
        {"deploy", "create", "web", "--release", "r", "--region", "z0", "-e", "1"}}) {
    ProcessResult r = Run(args, other_home.Path());
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_NE(r.err.find("NotFound"), std::string::npos) << r.err;
  }
  // The first account still lists web after the other account's attempts.
  EXPECT_NE(Ok({"list"}).find("web"), std::string::npos);

  // A forged key pair is refused at login.
  TempDir forged_home;
  // This is a copy of the real account with only the secret replaced. The check requires just a
  // nonzero status and the "Invalid ak sk" text.
  ZephdAccount forged = z.Account();
  forged.secret_key = "forged-secret";
  ProcessResult r = Run({"login", forged.access_key, forged.secret_key}, forged_home.Path());
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("Invalid ak sk"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace zeph::testing
