// The pieces of push and pull that need no daemon: settings, version gate, names, credentials.
#include "commands/image_transfer.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "output/errors.h"
#include "support/scoped_env.h"

namespace zeph::commands {
namespace {

// Pins how readDockerSettings reads DOCKER_API_VERSION and DOCKER_OP_TIMEOUT. An empty version
// counts as unset and keeps the default "v1.20", and any non-empty version is taken as given. The
// timeout must be a whole number that fits in int64_t, with an optional sign. Otherwise the
// current value stays, so "abc", "1.5" and a 20-digit number leave 5, while "+7" gives 7 and "-3"
// gives -3.
TEST(ImageTransfer, StartUpSettings) {
  struct Case {
    // An empty string behaves like nullptr here: the default stays and from_env stays false.
    const char* version;  // nullptr: unset
    const char* timeout;
    std::string want_version;
    // Expected value of dockerAPIVersionFromEnv, which is true only for a non-empty
    // DOCKER_API_VERSION.
    bool from_env;
    int64_t want_timeout;
  } cases[] = {
      {nullptr, nullptr, "v1.20", false, 5},
      {"", "", "v1.20", false, 5},
      {"1.24", "30", "1.24", true, 30},
      {"v1.24", "abc", "v1.24", true, 5},
      {"anything", "+7", "anything", true, 7},
      {nullptr, "-3", "v1.20", false, -3},
      {nullptr, "1.5", "v1.20", false, 5},
      {nullptr, "99999999999999999999", "v1.20", false, 5},
  };
  for (const auto& c : cases) {
    testing::ScopedEnv env;
    c.version ? env.Set("DOCKER_API_VERSION", c.version) : env.Unset("DOCKER_API_VERSION");
    c.timeout ? env.Set("DOCKER_OP_TIMEOUT", c.timeout) : env.Unset("DOCKER_OP_TIMEOUT");
    // The globals are reset before each case, because a case whose timeout is rejected would
    // otherwise see the 30 left by an earlier case.
    DOCKER_API_VERSION = docker::kDefaultAPIVersion;
    DOCKER_OP_TIMEOUT_SECOND = 5;
    readDockerSettings();
    EXPECT_EQ(DOCKER_API_VERSION, c.want_version);
    EXPECT_EQ(dockerAPIVersionFromEnv, c.from_env);
    EXPECT_EQ(DOCKER_OP_TIMEOUT_SECOND, c.want_timeout) << (c.timeout ? c.timeout : "unset");
  }
  // Restores the process-wide settings so that later tests start from the defaults.
  DOCKER_API_VERSION = docker::kDefaultAPIVersion;
  dockerAPIVersionFromEnv = false;
  DOCKER_OP_TIMEOUT_SECOND = 5;
}

// Versions at 1.12 or later pass, including a bare "1", a "-ce" suffix and later majors such as
// 24. Empty, negative and non-numeric versions fail with appCliError code -1, and the raw text is
// quoted in the message.
TEST(ImageTransfer, DaemonVersionGate) {
  for (const char* ok : {"1.12.0", "17.03.1-ce", "1", "24.0.7", "2.0"}) {
    // An empty ErrorText means the check returned no error.
    EXPECT_EQ(ErrorText(checkDockerDaemonVersion(ok)), "") << ok;
  }
  for (const char* old : {"1.11.2", "0.9", "", "-1.20", "x.13"}) {
    Error err = checkDockerDaemonVersion(old);
    auto cli = As<output::appCliError>(err);
    ASSERT_TRUE(cli) << old;
    EXPECT_EQ(cli->ErrCode, -1);
    EXPECT_EQ(err->Text(), std::string("Docker version ") + old +
                               " not supported, please upgrade to at least 1.12");
  }
}

// Only a "context deadline exceeded" text is turned into the daemon connection hint. Other errors
// pass through unchanged, and a null error stays null.
TEST(ImageTransfer, ShortCallErrorMapping) {
  EXPECT_EQ(ErrorText(shortCallError(Errorf("read: context deadline exceeded"))),
            "Cannot connect to the Docker daemon. Is 'docker -d' running on this host?");
  EXPECT_EQ(ErrorText(shortCallError(Errorf("other"))), "other");
  EXPECT_EQ(shortCallError(nullptr), nullptr);
}

// Keeps what follows the last '/', tag included. This also drops a registry host with a port, and
// a trailing slash leaves an empty name.
TEST(ImageTransfer, StripImageName) {
  EXPECT_EQ(stripImageName("web:1.0"), "web:1.0");
  EXPECT_EQ(stripImageName("myteam/web:1.0"), "web:1.0");
  EXPECT_EQ(stripImageName("localhost:5000/a/b"), "b");
  EXPECT_EQ(stripImageName("team/"), "");
}

// The value is base64 of a JSON object with its keys sorted, an empty auth and email, the token as
// password and a fixed username. The pull variant differs only in that username.
TEST(ImageTransfer, RegistryCredentialValue) {
  EXPECT_EQ(genDockerAuth("tok", "127.0.0.1:5000"),
            "eyJhdXRoIjoiIiwiZW1haWwiOiIiLCJwYXNzd29yZCI6InRvayIsInNlcnZlcmFkZHJlc3MiOiIxMjcuMC4w"
            "LjE6NTAwMCIsInVzZXJuYW1lIjoiX19NSVJWT0NUTF9fIn0=");
  EXPECT_EQ(Base64Decode(genDockerAuth("a<b>&\"\\\n", "r")),
            R"({"auth":"","email":"","password":"a\u003cb\u003e\u0026\"\\\n",)"
            R"("serveraddress":"r","username":"__MIRVOCTL__"})");
  EXPECT_EQ(Base64Decode(genDockerAuthForPull("t", "r")),
            R"({"auth":"","email":"","password":"t","serveraddress":"r",)"
            R"("username":"__MIRVOCTL_PULL__"})");
}

}  // namespace
}  // namespace zeph::commands
