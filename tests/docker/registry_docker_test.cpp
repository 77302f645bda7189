// The Docker daemon pushing to and pulling from zephd's registry with image tokens, through the
// docker command line: the token flow as dockerd speaks it.
#include <nlohmann/json.hpp>

#include "docker/docker_daemon.h"
#include "support/zephd_fixture.h"

namespace zeph::testing {
namespace {

nlohmann::json imageToken(ZephdFixture& z, const ZephdAccount& who, const std::string& name,
                          const std::string& scope) {
  HttpReply r = z.Send(who, "GET", "/v1/images/token?image_name=" + name + "&scope=" + scope);
  EXPECT_EQ(r.status, 200) << r.body;
  return nlohmann::json::parse(r.body, nullptr, false);
}

TEST(RegistryWithDockerCli, PushAndPullWithTokensLimitedToTheirRepositoryAndKind) {
  ZEPH_REQUIRE_DOCKER();
  ZephdFixture z;
  DockerCli docker;
  auto push = imageToken(z, z.Account(), "cli%3A1.0", "push");
  std::string address = push["registry_address"], ref = push["image_name"];

  docker.Ok({"tag", DockerDaemon::Get().test_image, ref});
  ProcessResult login = docker.Login(address, "__MIRVOCTL__", push["token"]);
  ASSERT_EQ(login.status, 0) << login.err;
  docker.Ok({"push", ref});
  docker.Ok({"rmi", ref});
  ASSERT_FALSE(docker.HasImage(ref));

  // The image list shows it, with the time its configuration records.
  HttpReply list = z.Send("GET", "/v1/images");
  ASSERT_EQ(list.status, 200) << list.body;
  auto images = nlohmann::json::parse(list.body);
  ASSERT_EQ(images.size(), 1u) << list.body;
  EXPECT_EQ(images[0]["name"], "cli");
  EXPECT_EQ(images[0]["tag"], "1.0");
  EXPECT_NE(images[0]["ctime"].get<std::string>().rfind("0001-", 0), 0u);

  // A pull token pulls, and does not push.
  auto pull = imageToken(z, z.Account(), "cli%3A1.0", "pull");
  EXPECT_EQ(pull["image_name"], ref);
  ASSERT_EQ(docker.Login(address, "__MIRVOCTL_PULL__", pull["token"]).status, 0);
  docker.Ok({"pull", ref});
  EXPECT_TRUE(docker.HasImage(ref));
  ProcessResult denied = docker.Run({"push", ref});
  EXPECT_NE(denied.status, 0);
  EXPECT_TRUE(denied.err.find("denied") != std::string::npos ||
              denied.err.find("authentication required") != std::string::npos)
      << denied.err;

  // Another account's token opens its own repository only.
  ZephdAccount bob = z.AddAccount("bob");
  auto bob_pull = imageToken(z, bob, "cli%3A1.0", "pull");
  ASSERT_EQ(docker.Login(address, "__MIRVOCTL_PULL__", bob_pull["token"]).status, 0);
  docker.Ok({"rmi", ref});
  ProcessResult refused = docker.Run({"pull", ref});
  EXPECT_NE(refused.status, 0);
  EXPECT_TRUE(refused.err.find("denied") != std::string::npos ||
              refused.err.find("authentication required") != std::string::npos)
      << refused.err;
  EXPECT_EQ(z.Send(bob, "GET", "/v1/images").body, "[]");
}

}  // namespace
}  // namespace zeph::testing
