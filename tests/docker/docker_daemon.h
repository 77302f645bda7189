// The private Docker daemon of the test run (scripts/test-dockerd.sh, started once before the
// first test of this binary and stopped after the last), and the docker command line against it.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/scoped_env.h"

namespace zeph::testing {

/// What the start script recorded: the daemon's address and test image, or why there is none.
struct DockerDaemon {
  std::string host;        // DOCKER_HOST
  std::string test_image;  // a tiny local image (busybox)
  std::string skip;        // why the machine cannot run a daemon; empty when it runs

  static const DockerDaemon& Get() {
    static const DockerDaemon d = [] {
      DockerDaemon d;
      std::ifstream in(ZEPH_DOCKER_STATE);
      if (!in) d.skip = "no private Docker daemon: run the tests through ctest";
      for (std::string line; std::getline(in, line);) {
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
          value = value.substr(1, value.size() - 2);
        }
        if (key == "DOCKER_HOST") d.host = value;
        if (key == "TEST_IMAGE") d.test_image = value;
        if (key == "SKIP") d.skip = value;
      }
      if (d.skip.empty() && d.host.empty()) d.skip = "the Docker daemon state is unreadable";
      return d;
    }();
    return d;
  }
};

/// Skips the test (one line: the reason) when there is no daemon.
#define ZEPH_REQUIRE_DOCKER()                                                       \
  do {                                                                              \
    if (!::zeph::testing::DockerDaemon::Get().skip.empty()) {                       \
      GTEST_SKIP() << "no Docker daemon: " << ::zeph::testing::DockerDaemon::Get().skip; \
    }                                                                               \
  } while (0)

/// The docker command line of the distribution against the private daemon, with its own
/// client configuration folder (logins never touch the user's).
class DockerCli {
 public:
  ProcessResult Run(std::vector<std::string> args,
                    const std::optional<std::string>& input = std::nullopt) const {
    args.insert(args.begin(), {"/usr/bin/docker", "--config", config_.Path()});
    return runProcess(args, {{"DOCKER_HOST", DockerDaemon::Get().host}}, input);
  }
  /// Runs and expects success; returns standard output.
  std::string Ok(const std::vector<std::string>& args,
                 const std::optional<std::string>& input = std::nullopt) const {
    ProcessResult r = Run(args, input);
    EXPECT_EQ(r.status, 0) << "docker " << args[0] << ": " << r.err << r.out;
    return r.out;
  }
  /// docker login with a user name and a password given on standard input.
  ProcessResult Login(const std::string& registry, const std::string& user,
                      const std::string& password) const {
    return Run({"login", "-u", user, "--password-stdin", registry}, password);
  }
  bool HasImage(const std::string& ref) const {
    return Run({"image", "inspect", ref}).status == 0;
  }

 private:
  TempDir config_;
};

}  // namespace zeph::testing
