// Keys from ZEPHCTL_ACCESS_KEY and ZEPHCTL_SECRET_KEY: zephctl against zephd with no key file.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/os_error.h"
#include "support/process.h"
#include "support/zephd_fixture.h"

namespace zeph::testing {
namespace {

class EnvKeysTest : public ::testing::Test {
 protected:
  // Runs zephctl with `keys` as the only key variables of its environment.
  ProcessResult Run(std::vector<std::string> args, const EnvChanges& keys) {
    args.insert(args.begin(), ZEPHCTL_BIN);
    // Both key variables start unset so the outer environment cannot add keys to a run; keys then
    // overrides only the ones given, and HOME is the fixture's home where a key file would live.
    EnvChanges env = {{"HOME", zephd_.HomeDir()},
                      {"ZEPHCTL_SERVER_HOST", zephd_.Url()},
                      {"ZEPHCTL_ACCESS_KEY", std::nullopt},
                      {"ZEPHCTL_SECRET_KEY", std::nullopt}};
    for (const auto& [name, value] : keys) env[name] = value;
    return runProcess(args, env);
  }
  EnvChanges Keys() const {
    return {{"ZEPHCTL_ACCESS_KEY", zephd_.Account().access_key},
            {"ZEPHCTL_SECRET_KEY", zephd_.Account().secret_key}};
  }
  std::string KeyFile() const { return zephd_.HomeDir() + "/.zephctl/.digestauth"; }
  static void ExpectNoKeys(const ProcessResult& r, const ZephdAccount& a) {
    // Neither key may appear anywhere in stdout or stderr.
    for (const std::string* key : {&a.access_key, &a.secret_key}) {
      EXPECT_EQ(r.out.find(*key), std::string::npos);
      EXPECT_EQ(r.err.find(*key), std::string::npos);
    }
  }

  ZephdFixture zephd_;
};

TEST_F(EnvKeysTest, CommandsUseTheKeysAndNeverTouchTheFile) {
  ProcessResult r = Run({"register", "web"}, Keys());
  EXPECT_EQ(r.status, 0) << r.err;
  r = Run({"list", "-o", "json"}, Keys());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"name\": \"web\""), std::string::npos) << r.out;
  // The credential pre-check passes: release alone prints its example.
  r = Run({"release"}, Keys());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("zephctl release list <app>", 0), 0u) << r.out;
  ExpectNoKeys(r, zephd_.Account());
  // Working from environment keys created no key file.
  EXPECT_FALSE(std::filesystem::exists(KeyFile()));

  // A stored pair is neither read nor replaced: wrong stored keys do not matter.
  ASSERT_EQ(Run({"login", "--ak", "stored-ak", "--sk", "stored-sk"}, {}).status, 1);
  std::string before;
  // The login with wrong keys fails yet leaves a key file, which this read requires; its bytes are
  // kept to compare after list.
  ASSERT_EQ(ReadWholeFile(KeyFile(), &before), nullptr);
  r = Run({"list"}, Keys());
  EXPECT_EQ(r.status, 0) << r.err;
  std::string after;
  ASSERT_EQ(ReadWholeFile(KeyFile(), &after), nullptr);
  // list with the environment keys neither rewrote nor replaced the stored pair.
  EXPECT_EQ(after, before);
}

TEST_F(EnvKeysTest, LoginAndLogoutSayWhereTheKeysComeFromAndChangeNothing) {
  const std::string note =
      "The keys come from ZEPHCTL_ACCESS_KEY and ZEPHCTL_SECRET_KEY in the environment; ";
  ProcessResult r = Run({"login"}, Keys());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, note + "nothing to log in, no key file written.\n");
  EXPECT_FALSE(std::filesystem::exists(KeyFile()));

  // Keys given on the command line while environment keys are set are refused with status 1, and
  // nothing is written.
  r = Run({"login", "-u", "other", "-p", "keys"}, Keys());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.substr(20), note + "unset both to store other keys with login.\n");
  EXPECT_FALSE(std::filesystem::exists(KeyFile()));

  // logout leaves a stored file alone.
  ASSERT_EQ(Run({"login", zephd_.Account().access_key, zephd_.Account().secret_key}, {}).status, 0);
  r = Run({"logout"}, Keys());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, note + "nothing to log out, no key file removed.\n");
  // The file written by the plain login survives the logout.
  EXPECT_TRUE(std::filesystem::exists(KeyFile()));
}

TEST_F(EnvKeysTest, OneKeyWithoutTheOtherIsAnErrorNamingTheMissingOne) {
  const std::string secret = zephd_.Account().secret_key;
  struct Case {
    EnvChanges env;
    std::string message;
  } cases[] = {
      {{{"ZEPHCTL_ACCESS_KEY", "ak-only"}},
       "ZEPHCTL_ACCESS_KEY is set but ZEPHCTL_SECRET_KEY is not: set both to use keys from the "
       "environment, or neither"},
      {{{"ZEPHCTL_ACCESS_KEY", ""}, {"ZEPHCTL_SECRET_KEY", secret}},
       "ZEPHCTL_SECRET_KEY is set but ZEPHCTL_ACCESS_KEY is not: set both to use keys from the "
       "environment, or neither"},
  };
  // An empty ZEPHCTL_ACCESS_KEY counts as not set, so the second case reports the access key as
  // missing although the variable exists.
  for (const Case& c : cases) {
    // Each message is expected alike from a plain command, a gated one, login and logout.
    for (std::vector<std::string> args : {std::vector<std::string>{"list"},
                                          {"log", "web"},  // a gated command
                                          {"login"},
                                          {"logout"}}) {
      SCOPED_TRACE(args[0]);
      ProcessResult r = Run(args, c.env);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      // substr throws when its start is past the end, so at least the 20-character date and time
      // prefix must be present before it is cut off.
      ASSERT_GE(r.err.size(), 20u);
      EXPECT_EQ(r.err.substr(20), c.message + "\n");
      // The secret key given in the second case must not be echoed in the error.
      EXPECT_EQ(r.err.find(secret), std::string::npos);
    }
  }
  // Both empty is the same as neither set: the file decides.
  ProcessResult r = Run({"list"}, {{"ZEPHCTL_ACCESS_KEY", ""}, {"ZEPHCTL_SECRET_KEY", ""}});
  EXPECT_EQ(r.status, 1);
  // The expected text shows no stored pair is found either, so the run fails with the usual login
  // prompt.
  EXPECT_EQ(r.err.substr(20), "Please login with access key/secret key first.\n");
}

}  // namespace
}  // namespace zeph::testing
