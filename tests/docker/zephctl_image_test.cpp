// zephctl push, pull and images end to end: zephctl, zephd with its registry, and the private
// Docker daemon.
#include <regex>

#include <nlohmann/json.hpp>

#include "docker/docker_daemon.h"
#include "support/zephd_fixture.h"

namespace zeph::testing {
namespace {

// Each test gets its own zephd and a DockerCli with a fresh configuration folder; SetUp logs
// zephctl in and learns the registry address from a pull token for an arbitrary name.
class ZephctlImages : public ::testing::Test {
 protected:
  void SetUp() override {
    ZEPH_REQUIRE_DOCKER();
    ProcessResult r = Run({"login", z.Account().access_key, z.Account().secret_key});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    // The registry's address, as zephd hands it out.
    HttpReply token = z.Send("GET", "/v1/images/token?image_name=x&scope=pull");
    ASSERT_EQ(token.status, 200) << token.body;
    address_ = nlohmann::json::parse(token.body)["registry_address"];
  }

  // The Docker host is a parameter so a test can point zephctl at an unreachable or malformed
  // daemon address.
  EnvChanges Env(const std::string& home, const std::string& docker_host) const {
    return {{"HOME", home},
            {"ZEPHCTL_SERVER_HOST", z.Url()},
            {"ZEPHCTL_STORE_KEY", std::nullopt},
            {"DOCKER_HOST", docker_host},
            {"DOCKER_CERT_PATH", std::nullopt},
            {"DOCKER_API_VERSION", std::nullopt}};
  }
  ProcessResult Run(std::vector<std::string> args, const std::string& home,
                    const std::string& docker_host) {
    args.insert(args.begin(), ZEPHCTL_BIN);
    return runProcess(args, Env(home, docker_host));
  }
  // The usual case: the fixture's home folder and the private daemon.
  ProcessResult Run(std::vector<std::string> args) {
    return Run(std::move(args), z.HomeDir(), DockerDaemon::Get().host);
  }

  // The reference of `name` in the registry, for the fixture's account.
  std::string Ref(const std::string& name) const { return address_ + "/tester/" + name; }

  // A local image of its own (a fresh import, so a distinct id) under `ref`, holding `bytes`
  // bytes that do not compress.
  void Import(const std::string& ref, size_t bytes = 0) {
    // The image root holds busybox and, when bytes is nonzero, a random payload, and is imported
    // into the daemon as a tarball.
    TempDir dir;
    std::string root = dir.Path() + "/root";
    ASSERT_EQ(runProcess({"/bin/mkdir", "-p", root + "/bin"}, {}).status, 0);
    ASSERT_EQ(runProcess({"/bin/cp", "/bin/busybox", root + "/bin/"}, {}).status, 0);
    if (bytes > 0) {
      // Bytes from /dev/urandom do not compress, so the image's pushed size stays close to
      // `bytes`.
      ASSERT_EQ(runProcess({"/bin/sh", "-c",
                            "head -c " + std::to_string(bytes) + " /dev/urandom >" + root +
                                "/payload"},
                           {})
                    .status,
                0);
    }
    ASSERT_EQ(runProcess({"/bin/tar", "-C", root, "-cf", dir.Path() + "/image.tar", "."}, {})
                  .status,
              0);
    docker.Ok({"import", dir.Path() + "/image.tar", ref});
  }

  ZephdFixture z;
  DockerCli docker;
  std::string address_;
};

TEST_F(ZephctlImages, PushByNameTagAndIdListAndPullBack) {
  // One image under two local names, pushed below as "zt-web:1.0" and as "zt-web" (":latest").
  docker.Ok({"tag", DockerDaemon::Get().test_image, "zt-web:1.0"});
  docker.Ok({"tag", DockerDaemon::Get().test_image, "zt-web"});

  // By name and tag: the success line, and the temporary tag is gone afterwards.
  ProcessResult r = Run({"push", "zt-web:1.0"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_TRUE(std::regex_search(
      r.out, std::regex("Push image succeed, total time elapsed [0-9.]+(ms|s|m[0-9.]+s), run `" +
                        std::string(ZEPHCTL_BIN) + " image` to view the image.\n$")))
      << r.out;
  // Only the registry-named tag zephctl creates must be gone; the local name is left alone.
  EXPECT_FALSE(docker.HasImage(Ref("zt-web:1.0")));

  // By name alone (":latest") and by 12-character id; a path in front is the user's own.
  ASSERT_EQ(Run({"push", "zt-web"}).status, 0);
  // Image ids read "sha256:<hex>"; the first 12 hex digits after the colon are the short id.
  std::string id = docker.Ok({"image", "inspect", "--format", "{{.Id}}", "zt-web:1.0"});
  id = id.substr(id.find(':') + 1, 12);
  r = Run({"push", id});
  ASSERT_EQ(r.status, 0) << r.err << r.out;

  r = Run({"images"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The creation time column must start with a year 20xx, a real date from the image
  // configuration.
  EXPECT_TRUE(std::regex_search(r.out, std::regex("zt-web +1\\.0 +20[0-9]{2}-")) ) << r.out;
  EXPECT_TRUE(std::regex_search(r.out, std::regex("zt-web +latest ")) ) << r.out;
  // An image pushed by id is listed under that id as its name, tagged latest.
  EXPECT_TRUE(std::regex_search(r.out, std::regex(id + " +latest ")) ) << r.out;
  auto listed = nlohmann::json::parse(Run({"images", "-o", "json"}).out, nullptr, false);
  ASSERT_TRUE(listed.is_array());
  // Three pushes (name and tag, name alone, id) give three images.
  EXPECT_EQ(listed.size(), 3u);

  // Pull: the daemon holds the registry reference afterwards, named in the success line.
  docker.Ok({"rmi", "zt-web:1.0", "zt-web"});
  // The "someone/" prefix is not kept: the success line names the image in the fixture account's
  // own repository.
  r = Run({"pull", "someone/zt-web:1.0"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_TRUE(std::regex_search(
      r.out, std::regex("Pull image `" + Ref("zt-web:1\\.0") +
                        "` succeed, total time elapsed [0-9.]+(ms|s|m[0-9.]+s), run `docker "
                        "image` to view the image.\n$")))
      << r.out;
  EXPECT_TRUE(docker.HasImage(Ref("zt-web:1.0")));
  // Cleanup uses Run, not Ok, so a failed removal does not fail the test.
  docker.Run({"rmi", Ref("zt-web:1.0")});
}

TEST_F(ZephctlImages, LocalLookupFailuresAndAnotherAccountsImage) {
  // No such image; two images matching one name.
  ProcessResult r = Run({"push", "zt-nosuch"});
  // "zt-nosuch" was looked up as "zt-nosuch:latest".
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Invalid docker image name \"zt-nosuch:latest\" , run `docker images` to "
                       "find one"),
            std::string::npos)
      << r.err;
  Import("zt-dup-a/dup:1");
  Import("zt-dup-b/dup:1");
  // The wildcard pattern matches both imports, so the push is refused as ambiguous.
  r = Run({"push", "zt-dup-*/dup:1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("More than one docker images matched, please specify the docker image "
                       "name with tag, for example 'ubuntu:14.04'"),
            std::string::npos)
      << r.err;

  // tester's image is out of bob's reach: his names all lie in his own repository.
  ASSERT_EQ(Run({"push", "zt-dup-a/dup:1"}).status, 0);
  ZephdAccount bob = z.AddAccount("bob");
  TempDir bob_home;
  ASSERT_EQ(Run({"login", bob.access_key, bob.secret_key}, bob_home.Path(),
                DockerDaemon::Get().host)
                .status,
            0);
  // bob's "tester/dup:1" resolves to his own repository, where no such image exists.
  r = Run({"pull", "tester/dup:1"}, bob_home.Path(), DockerDaemon::Get().host);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(address_ + "/bob/dup:1 not found"), std::string::npos) << r.err;
  EXPECT_FALSE(docker.HasImage(address_ + "/bob/dup:1"));
  r = Run({"images"}, bob_home.Path(), DockerDaemon::Get().host);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("dup"), std::string::npos) << r.out;
  // The image is still listed for its owner.
  EXPECT_NE(Run({"images"}).out.find("dup"), std::string::npos);
  docker.Run({"rmi", "zt-dup-a/dup:1", "zt-dup-b/dup:1"});
}

TEST_F(ZephctlImages, DaemonUnreachableOrItsAddressMalformed) {
  struct Case {
    std::string docker_host, message;
  } cases[] = {
      {"unix:///nonexistent/docker.sock",
       "Cannot connect to the Docker daemon. Is the docker daemon running on this host?"},
      {"localhost:2375",
       "dockerclient.NewClient error: \"unable to parse docker host `localhost:2375`\""},
  };
  // Each bad host must give the same message for both push and pull.
  for (const auto& c : cases) {
    for (const char* verb : {"push", "pull"}) {
      ProcessResult r = Run({verb, "zt-web:1.0"}, z.HomeDir(), c.docker_host);
      EXPECT_EQ(r.status, 1) << verb << " " << c.docker_host;
      EXPECT_NE(r.err.find(c.message), std::string::npos) << verb << ": " << r.err;
    }
  }
}

TEST_F(ZephctlImages, InterruptDuringPushFailsAndRemovesTheTemporaryTag) {
  // 96 << 20 is 96 MiB of incompressible data, so the push is still running when the interrupt
  // arrives.
  Import("zt-big:1", 96 << 20);
  PtyProcess push({ZEPHCTL_BIN, "push", "zt-big:1"}, Env(z.HomeDir(), DockerDaemon::Get().host));
  // Interrupting only after "Pushing" appears means the push has started.
  push.ReadUntil("Pushing");
  push.Type("\x03");  // Ctrl-C: SIGINT to the command
  ProcessResult r = push.Finish();
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(r.err.find("Image push error: ") != std::string::npos ||
              r.err.find("An error occurred trying to connect: ") != std::string::npos)
      << r.err;
  // The cleanup failure message being absent shows the temporary tag was removed despite the
  // interrupt.
  EXPECT_EQ(r.err.find("The tagged docker image deleted failed."), std::string::npos) << r.err;
  EXPECT_FALSE(docker.HasImage(Ref("zt-big:1")));
  // The user's local image survives the interrupted push.
  EXPECT_TRUE(docker.HasImage("zt-big:1"));
  docker.Run({"rmi", "zt-big:1"});
}

}  // namespace
}  // namespace zeph::testing
