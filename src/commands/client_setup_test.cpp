// Endpoint choice and client set-up, with a fake client in place of the controller client.
#include "commands/client_setup.h"

#include <gtest/gtest.h>

#include <fstream>

#include "commands/vars.h"
#include "creds/store.h"
#include "output/errors.h"
#include "support/scoped_env.h"

namespace zeph::commands {
namespace {

// HOME points at a temporary directory so the credential file lands there. The server and
// store-key variables are unset, and the factory records "ak|sk|endpoint" and returns a null
// client.
class ClientSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Set("HOME", home_.Path());
    env_.Unset("ZEPHCTL_SERVER_HOST");
    env_.Unset(creds::kStoreKeyEnv);
    hostsConfigFile.clear();
    setClientFactory([this](const std::string& ak, const std::string& sk,
                            const std::string& endpoint) -> std::shared_ptr<api::apiClient> {
      built_.push_back(ak + "|" + sk + "|" + endpoint);
      return nullptr;
    });
  }
  // hostsConfigFile is process-wide, so it is cleared again, and the real factory is restored for
  // later tests.
  void TearDown() override {
    setClientFactory(nullptr);
    hostsConfigFile.clear();
  }
  // Writes a hosts file and selects it.
  void Hosts(const std::string& content) {
    hostsConfigFile = home_.Path() + "/hosts.json";
    std::ofstream(hostsConfigFile) << content;
  }

  testing::TempDir home_;
  testing::ScopedEnv env_;
  std::vector<std::string> built_;
};

TEST_F(ClientSetupTest, EndpointChoice) {
  EXPECT_EQ(getEnv(), ZEPHCTL_PRODUCTION_ENDPOINT);
  env_.Set("ZEPHCTL_SERVER_HOST", "");
  EXPECT_EQ(getEnv(), ZEPHCTL_PRODUCTION_ENDPOINT) << "an empty variable counts as unset";
  env_.Set("ZEPHCTL_SERVER_HOST", "http://127.0.0.1:9");
  EXPECT_EQ(getEnv(), "http://127.0.0.1:9");

  // Extra members are ignored. A missing member, a null member or a null document all give an
  // empty endpoint, and that empty endpoint is still returned over the variable.
  struct Case {
    const char* content;
    const char* endpoint;
  } cases[] = {
      {R"({"application_controller":"http://127.0.0.1:7","x":[1]})", "http://127.0.0.1:7"},
      {"{}", ""},
      {R"({"application_controller":null})", ""},
      {" null ", ""},
  };
  for (const auto& c : cases) {
    Hosts(c.content);
    EXPECT_EQ(getEnv(), c.endpoint) << c.content << ": the hosts file wins over the variable";
  }
}

using ClientSetupDeathTest = ClientSetupTest;

TEST_F(ClientSetupDeathTest, FaultyHostsFileStopsWithStatus2) {
  // The threadsafe style re-runs the test binary for each death check.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // This matches the stamp printDiag puts before the message: year/month/day, then
  // hour:minute:second.
  const std::string prefix = R"(^[0-9]{4}/[0-9][0-9]/[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9] )";
  // Fixed paths: the threadsafe style runs the test again in a new process, with new temp dirs.
  hostsConfigFile = "/nonexistent-zeph-dir/missing.json";
  EXPECT_EXIT(getEnv(), ::testing::ExitedWithCode(2),
              prefix + "Read hostsConfigFile error: open " + hostsConfigFile +
                  ": no such file or directory\n$");
  // Before the credentials are looked at: not logged in, still status 2.
  ReqClient rc;
  // obtainReqClient asks getEnv for the endpoint before it looks for keys.
  EXPECT_EXIT(obtainReqClient(&rc), ::testing::ExitedWithCode(2), "Read hostsConfigFile error");

  // A directory opens but fails on read, so the message names read rather than open.
  hostsConfigFile = "/";
  EXPECT_EXIT(getEnv(), ::testing::ExitedWithCode(2),
              "Read hostsConfigFile error: read /: is a directory");
  // An unclosed brace, an array, a non-string member and an empty file all fail decoding, unlike
  // the " null " document above.
  for (const char* content : {"{", "[]", R"({"application_controller":5})", ""}) {
    Hosts(content);
    EXPECT_EXIT(getEnv(), ::testing::ExitedWithCode(2),
                prefix + "Unmarshal hostsConfigFile error: ")
        << content;
  }
}

// With no stored file, the error is -4 with no request id, out stays reset and the factory is
// never called.
TEST_F(ClientSetupTest, WithoutStoredKeysAsksToLogIn) {
  ReqClient rc;
  Error err = obtainReqClient(&rc);
  auto cli = As<output::appCliError>(err);
  ASSERT_TRUE(cli) << ErrorText(err);
  EXPECT_EQ(cli->ErrCode, -4);
  EXPECT_EQ(cli->ReqID, "");
  EXPECT_EQ(err->Text(), "Please login with access key/secret key first.");
  EXPECT_FALSE(rc.logger);
  EXPECT_TRUE(built_.empty());

  // A damaged file is the same request to log in.
  std::ofstream(home_.Path() + "/.zephctl/.digestauth") << "garbage";
  EXPECT_EQ(ErrorText(obtainReqClient(&rc)), "Please login with access key/secret key first.");
}

// Each call builds its own client from the saved keys and the variable's endpoint, and gets a
// logger of its own with a distinct 16-character request id.
TEST_F(ClientSetupTest, BuildsTheClientFromStoredKeys) {
  ASSERT_EQ(ErrorText(creds::SaveDigestAuth("the-ak", "the-sk", "zephctl")), "");
  env_.Set("ZEPHCTL_SERVER_HOST", "http://127.0.0.1:8");
  ReqClient first, second;
  ASSERT_EQ(ErrorText(obtainReqClient(&first)), "");
  ASSERT_EQ(ErrorText(obtainReqClient(&second)), "");
  EXPECT_EQ(built_, std::vector<std::string>(2, "the-ak|the-sk|http://127.0.0.1:8"));
  ASSERT_TRUE(first.logger);
  EXPECT_EQ(first.logger->ReqId().size(), 16u);
  EXPECT_EQ(first.ctx.Logger(), first.logger);
  EXPECT_EQ(first.ctx.Value("ak"), "the-ak");
  EXPECT_EQ(first.ctx.Value("sk"), "the-sk");
  EXPECT_NE(first.logger->ReqId(), second.logger->ReqId());
}

}  // namespace
}  // namespace zeph::commands
