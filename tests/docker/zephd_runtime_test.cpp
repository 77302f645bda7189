// zephd running instances as containers of the private Docker daemon: deployments' containers
// follow the commands, their output reaches `log std` and log search, a failed start leaves
// nothing behind, and a zephd killed with SIGKILL comes back consistent with the daemon.
#include <chrono>
#include <csignal>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "docker/docker_daemon.h"
#include "support/zephd_fixture.h"

namespace zeph::testing {
namespace {

using nlohmann::json;

// What every instance of the test release prints before it waits.
constexpr const char* kScript =
    "echo \"$GREETING from the container\"; echo to stderr >&2; echo last line; "
    "exec busybox sleep 3600";

class ZephdDockerRuntime : public ::testing::Test {
 protected:
  // SetUp order matters: DOCKER_HOST is put into this process's environment before z_ is emplaced,
  // so the daemon address is already set when the fixture is built. docker_ and Run reach the same
  // daemon through DockerDaemon::Get().host.
  void SetUp() override {
    ZEPH_REQUIRE_DOCKER();
    env_.Set("DOCKER_HOST", DockerDaemon::Get().host);
    // z_ is an optional so that building the fixture waits until the Docker check and the
    // environment change above. It is built with the flags --runtime docker.
    z_.emplace(std::vector<std::string>{"--runtime", "docker"});
    // The login saves keys under z().HomeDir(), which Run passes as HOME to every later zephctl
    // call, so later commands run as this account.
    ProcessResult r = Run({"login", z().Account().access_key, z().Account().secret_key});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    // Every test deploys into application "web", so it is registered once here.
    Ok({"register", "web"});
  }

  ZephdFixture& z() { return *z_; }

  // Each zephctl call gets the fixture's home and server URL and the same DOCKER_HOST, and
  // ZEPHCTL_STORE_KEY is given no value.
  ProcessResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), ZEPHCTL_BIN);
    return runProcess(args, {{"HOME", z().HomeDir()},
                             {"ZEPHCTL_SERVER_HOST", z().Url()},
                             {"ZEPHCTL_STORE_KEY", std::nullopt},
                             {"DOCKER_HOST", DockerDaemon::Get().host}});
  }
  // The failure is non-fatal and names the command and its first word, e.g. "deploy create: " for
  // {"deploy","create",...}. Standard output is returned even on failure, so the test goes on and
  // later checks report what went wrong.
  std::string Ok(std::vector<std::string> args) {
    ProcessResult r = Run(args);
    EXPECT_EQ(r.status, 0) << args[0] << " " << (args.size() > 1 ? args[1] : "") << ": "
                           << r.err << r.out;
    return r.out;
  }

  // Creates release `name` of `image` running kScript (or `command`).
  void Release(const std::string& name, const std::string& image,
               const std::string& command = "/bin/sh") {
    // The script becomes one single-quoted YAML item after "-c", so the container runs `<command>
    // -c '<kScript>'`. With the default command that is /bin/sh. GREETING=hello is what makes the
    // first line read "hello from the container".
    TempDir dir;
    std::ofstream(dir.Path() + "/tarn.yaml")
        << "name: " << name << "\nimage: " << image << "\nflavor: C1M1\n"
        << "env:\n  - key: GREETING\n    value: hello\n"
        << "command:\n  - " << command << "\nargs:\n  - -c\n  - '" << kScript << "'\n";
    Ok({"release", "create", "web", "--config", dir.Path()});
  }

  std::string Deploy(const std::string& release, int replicas) {
    // The reply is parsed with exceptions off. Output that is not JSON gives a discarded value
    // that is not an object, so Deploy returns "" and callers assert on that.
    auto j = json::parse(Ok({"deploy", "create", "web", "--release", release, "--region", "z0",
                             "-e", std::to_string(replicas), "-o", "json"}),
                         nullptr, false);
    return j.is_object() ? j.value("id", "") : "";
  }

  // Instance id -> status, as zephctl lists them.
  std::map<std::string, std::string> Instances(const std::string& dep) {
    // A reply that is not a JSON array, such as an error text, gives an empty map. Ids are map
    // keys, so a repeated id would count once.
    auto j = json::parse(
        Ok({"instance", "list", "web", "--deploy", dep, "--region", "z0", "-o", "json"}), nullptr,
        false);
    std::map<std::string, std::string> out;
    for (const auto& i : j.is_array() ? j : json::array()) out[i["id"]] = i["status"];
    return out;
  }

  // Instance id -> container state of the containers labelled `label`.
  std::map<std::string, std::string> Containers(const std::string& label) {
    // `ps -a` also lists stopped and created containers. The format prints the zephd.instance
    // label and the state on one line, and the stream below reads them back two words at a time.
    std::string text = docker_.Ok({"ps", "-a", "--filter", "label=" + label, "--format",
                                   "{{.Label \"zephd.instance\"}} {{.State}}"});
    std::map<std::string, std::string> out;
    std::istringstream in(text);
    for (std::string id, state; in >> id >> state;) out[id] = state;
    return out;
  }

  std::string Owner() {
    // Reads the first whitespace-delimited word of runtime.id in zephd's data directory, or "" if
    // the file is missing. Tests use it as the zephd.owner label value and inside container names.
    std::ifstream in(z().DataDir() + "/runtime.id");
    std::string id;
    in >> id;
    return id;
  }

  ScopedEnv env_;
  // Kept in an optional so SetUp controls when it is constructed.
  std::optional<ZephdFixture> z_;
  DockerCli docker_;
};

// Comparing key sets lets a test match instance ids against container labels while ignoring the
// two status spellings, "Running" and "running".
std::set<std::string> keys(const std::map<std::string, std::string>& m) {
  std::set<std::string> out;
  for (const auto& [k, v] : m) out.insert(k);
  return out;
}

TEST_F(ZephdDockerRuntime, ContainersFollowTheDeploymentAndTheirOutputIsRead) {
  // The startup log must show that zephd picked the docker runtime.
  EXPECT_NE(z().Log().find("zephd: runtime: docker (daemon "), std::string::npos) << z().Log();
  Release("r1", DockerDaemon::Get().test_image);
  std::string dep = Deploy("r1", 2);
  ASSERT_FALSE(dep.empty());
  // This label filter selects only the containers of this deployment.
  std::string label = "zephd.deployment=" + dep;

  auto instances = Instances(dep);
  ASSERT_EQ(instances.size(), 2u);
  for (const auto& [id, status] : instances) EXPECT_EQ(status, "Running") << id;
  auto containers = Containers(label);
  // There is exactly one container per listed instance, and no extra ones.
  EXPECT_EQ(keys(containers), keys(instances));
  for (const auto& [id, state] : containers) EXPECT_EQ(state, "running") << id;
  // std::map is ordered, so `first` is the smallest instance id.
  std::string first = instances.begin()->first;

  // What the container printed, stdout and stderr; the tail and the byte limit.
  std::string out;
  // The output is read while the container is still printing. The loop polls up to 300 times, 100
  // ms apart (about 30 s), until both the last stdout line and the stderr line appear. The first
  // attempt is made without sleeping.
  for (int i = 0; i < 300 && (out.find("last line") == std::string::npos ||
                              out.find("to stderr") == std::string::npos);
       ++i) {
    if (i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    out = Ok({"log", "std", "web", "--region", "z0", "--instance_id", first});
  }
  EXPECT_NE(out.find("hello from the container\n"), std::string::npos) << out;
  EXPECT_NE(out.find("to stderr\n"), std::string::npos) << out;
  // (The daemon reads standard output and error apart: their lines may come in either order.)
  std::string last = out.substr(out.rfind('\n', out.size() - 2) + 1);
  EXPECT_EQ(Ok({"log", "std", "web", "--region", "z0", "--instance_id", first, "--tail", "1"}),
            last);
  // --limit_byte 5 must return exactly the first 5 bytes of the full log.
  EXPECT_EQ(Ok({"log", "std", "web", "--region", "z0", "--instance_id", first, "--limit_byte",
                "5"}),
            out.substr(0, 5));

  // Log search: within the window, by keyword and instance, at most `size` records.
  auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  // The window runs from ten minutes ago to one minute ahead, in milliseconds since the epoch, and
  // covers everything the containers printed.
  std::string window =
      "from=" + std::to_string(now_ms - 600000) + "&to=" + std::to_string(now_ms + 60000);
  // The lambda captures `window` by reference, so reassigning it further down changes every later
  // search.
  auto search = [&](const std::string& query) {
    HttpReply r = z().Send("GET", "/v1/applications/web/releases/r1/regions/z0/logs/search?" +
                                      window + query);
    EXPECT_EQ(r.status, 200) << r.body;
    return json::parse(r.body, nullptr, false)["records"];
  };
  auto all = search("");
  // The target is 6 records: three lines from each of the two instances. The loop polls up to
  // about 30 s.
  for (int i = 0; i < 300 && all.size() < 6; ++i) {  // until both have printed everything
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    all = search("");
  }
  EXPECT_EQ(all.size(), 6u) << all;
  // Keyword plus instance narrows the result to the single greeting line of `first`.
  auto hello = search("&keyword=hello&instance_id=" + first);
  ASSERT_EQ(hello.size(), 1u) << hello;
  EXPECT_EQ(hello[0]["message"], "hello from the container");
  EXPECT_EQ(hello[0]["instance_id"], first);
  EXPECT_EQ(hello[0]["type"], "stdout");
  // `size` caps the count: 4 of the 6 records.
  EXPECT_EQ(search("&size=4").size(), 4u);
  // The "to stderr" line of each of the two instances, typed stderr, gives 2.
  EXPECT_EQ(search("&keyword=stderr&type=stderr").size(), 2u);
  // This window runs from ten to five minutes ago, before the containers existed, so the search
  // must find nothing.
  window = "from=" + std::to_string(now_ms - 600000) + "&to=" + std::to_string(now_ms - 300000);
  EXPECT_EQ(search("").size(), 0u);
  // `zephctl log` searches the same window and prints records with key=value fields.
  std::string found = Ok({"log", "web", "--region", "z0", "--release", "r1", "--from",
                          std::to_string(now_ms - 600000), "--to", std::to_string(now_ms + 60000)});
  EXPECT_NE(found.find("message=hello from the container"), std::string::npos) << found;

  // Resizing starts and removes containers.
  Ok({"deploy", "update", "web", "--id", dep, "--region", "z0", "--expect_replicas", "1"});
  // After the update to 1 replica, exactly one instance and one matching container remain.
  instances = Instances(dep);
  ASSERT_EQ(instances.size(), 1u);
  EXPECT_EQ(keys(Containers(label)), keys(instances));

  // Deleting an instance removes its container and starts a replacement.
  std::string old = instances.begin()->first;
  // The instance is deleted through the HTTP API directly.
  HttpReply del = z().Send("DELETE", "/v1/applications/web/deployments/" + dep + "/instances/" + old);
  ASSERT_EQ(del.status, 200) << del.body;
  instances = Instances(dep);
  ASSERT_EQ(instances.size(), 1u);
  // The replacement has a new id and is Running. Its container replaces the old one, with no
  // leftover.
  EXPECT_NE(instances.begin()->first, old);
  EXPECT_EQ(instances.begin()->second, "Running");
  EXPECT_EQ(keys(Containers(label)), keys(instances));

  // Deleting the deployment removes them all.
  Ok({"deploy", "delete", "web", "--id", dep, "--region", "z0"});
  // `ps -a` is used, so even stopped containers of the deployment would show here; none may
  // remain.
  EXPECT_TRUE(Containers(label).empty());
}

TEST_F(ZephdDockerRuntime, AContainerThatCannotStartLeavesNothingAndFailsClearly) {
  // Each case is a release whose containers cannot start, plus the text the failed `deploy create`
  // must print. The first uses an image the daemon lacks; the second uses a command that does not
  // exist in the image.
  struct Case {
    std::string release, image, command, message;
  } cases[] = {
      {"no-image", "zt-nosuch:1.0", "/bin/sh", "image zt-nosuch:1.0 is not on the Docker daemon"},
      {"no-command", DockerDaemon::Get().test_image, "/no/such/program",
       "cannot run the container of instance"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.release);
    Release(c.release, c.image, c.command);
    ProcessResult r = Run({"deploy", "create", "web", "--release", c.release, "--region", "z0",
                           "-e", "2"});
    // Exit status 1, with the case's message on stderr.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // The check filters on the owner label, not a deployment label, because the failed create
    // returned no deployment id. No container of this zephd may remain, whatever its state.
    EXPECT_TRUE(Containers("zephd.owner=" + Owner()).empty());
    // The failed deployment is not kept either.
    EXPECT_NE(Ok({"deploy", "list", "web", "--region", "z0"}).find("no deployment"),
              std::string::npos);
  }
}

TEST_F(ZephdDockerRuntime, AfterAKillZephdComesBackConsistentWithTheDaemon) {
  // A pushed image, no longer on the daemon under its own name: it comes from the registry.
  std::string image = "zt-run-" + Owner() + ":1.0";
  docker_.Ok({"tag", DockerDaemon::Get().test_image, image});
  Ok({"push", image});
  // After the push the local tag is removed, so starting an instance needs the image from the
  // registry.
  docker_.Ok({"rmi", image});
  Release("r1", image);
  std::string dep = Deploy("r1", 2);
  auto instances = Instances(dep);
  ASSERT_EQ(instances.size(), 2u);
  // `kept` is the smallest id and `lost` the largest. The map holds exactly 2, so they differ.
  std::string kept = instances.begin()->first, lost = instances.rbegin()->first;

  // A process killed by SIGKILL is reported as 128+9 = 137.
  EXPECT_EQ(z().Stop(/*kill=*/true), 128 + SIGKILL);
  // While zephd is down: one container disappears, and one appears that no record knows (as
  // when zephd dies between starting a container and recording it).
  std::string owner = Owner();
  // Containers are named zephd-<owner>-<instance id>.
  docker_.Ok({"rm", "-f", "zephd-" + owner + "-" + lost});
  // The stray container is only created, never started. It carries the owner label and an instance
  // label that matches no record.
  docker_.Ok({"create", "--network", "none", "--label", "zephd.owner=" + owner, "--label",
              "zephd.instance=" + dep + "-stray", DockerDaemon::Get().test_image, "true"});
  // Before the restart the daemon holds two containers of this owner: the kept one and the stray
  // one.
  ASSERT_EQ(Containers("zephd.owner=" + owner).size(), 2u);

  z().Restart();
  // On restart zephd reconciles with the daemon. It removes the stray container and marks the
  // instance whose container vanished as Gone, reporting both counts in one log line.
  EXPECT_NE(z().Log().find("removed 1 container(s) that had no instance record; 1 instance(s) "
                           "lost their container (status Gone)"),
            std::string::npos)
      << z().Log();
  // The login is repeated after the restart, and must succeed, before any listing.
  ProcessResult login = Run({"login", z().Account().access_key, z().Account().secret_key});
  ASSERT_EQ(login.status, 0) << login.err;
  instances = Instances(dep);
  // The records survive the kill: `kept` is still Running and `lost` is listed as Gone.
  EXPECT_EQ(instances, (std::map<std::string, std::string>{{kept, "Running"}, {lost, "Gone"}}));
  EXPECT_EQ(Containers("zephd.owner=" + owner),
            (std::map<std::string, std::string>{{kept, "running"}}));
  ProcessResult logs = Run({"log", "std", "web", "--region", "z0", "--instance_id", lost});
  // Reading the log of a Gone instance fails with status 1 and names the instance.
  EXPECT_EQ(logs.status, 1);
  EXPECT_NE(logs.err.find("the container of instance " + lost + " is gone"), std::string::npos)
      << logs.err;

  // The lost instance is replaced like any other.
  HttpReply del = z().Send("DELETE", "/v1/applications/web/deployments/" + dep + "/instances/" + lost);
  ASSERT_EQ(del.status, 200) << del.body;
  instances = Instances(dep);
  ASSERT_EQ(instances.size(), 2u);
  EXPECT_EQ(instances.count(lost), 0u);
  for (const auto& [id, status] : instances) EXPECT_EQ(status, "Running") << id;
  EXPECT_EQ(keys(Containers("zephd.owner=" + owner)), keys(instances));
  Ok({"deploy", "delete", "web", "--id", dep, "--region", "z0"});
}

}  // namespace
}  // namespace zeph::testing
