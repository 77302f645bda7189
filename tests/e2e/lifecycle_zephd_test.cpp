// The life of one application, zephctl against a real zephd on loopback.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/scoped_env.h"
#include "support/zephd_fixture.h"

namespace zeph::testing {
namespace {

// Every test gets its own ZephdFixture. Each Run uses the fixture's HOME, so the keys stored by
// login serve every later command in the same test.
class LifecycleZephdTest : public ::testing::Test {
 protected:
  ProcessResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), ZEPHCTL_BIN);
    return runProcess(args, {{"HOME", zephd_.HomeDir()}, {"ZEPHCTL_SERVER_HOST", zephd_.Url()}});
  }
  // Runs a command that must succeed and answers its standard output.
  std::string Ok(std::vector<std::string> args) {
    // Both checks are non-fatal, so the output is still returned after a failure and the later
    // expectations can report on it.
    ProcessResult r = Run(args);
    EXPECT_EQ(r.status, 0) << args[0] << " " << (args.size() > 1 ? args[1] : "") << ": " << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
  }
  static size_t lineCount(const std::string& text) {
    // Only '\n' characters are counted, so a final line without a newline would not count. The
    // tables below are counted as a header plus rows.
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  }

  ZephdFixture zephd_;
};

// Each step relies on the state left by the steps before it (the login, the registered app, the
// release, the deploy id), so the order cannot change.
TEST_F(LifecycleZephdTest, TheLifeOfAnApplication) {
  EXPECT_EQ(Ok({"login", "-u", zephd_.Account().access_key, "-p", zephd_.Account().secret_key}),
            "login success\n");
  // The region list has a row starting with "z0 " somewhere after its first line.
  EXPECT_NE(Ok({"region"}).find("\nz0 "), std::string::npos);
  // rfind with position 0 tests for a prefix: the flavor table must start with its "Name " header.
  EXPECT_EQ(Ok({"flavor"}).rfind("Name ", 0), 0u);

  EXPECT_EQ(Ok({"register", "web", "-d", "front end"}),
            "Registering app web...\napp name:\t web\nDescription:\t front end\n\n");
  EXPECT_EQ(Ok({"list", "-o", "json"}),
            "[\n  {\n    \"name\": \"web\",\n    \"desc\": \"front end\"\n  }\n]\n");

  TempDir work;
  Ok({"release", "mkconfig", "-p", work.Path()});
  std::string created = Ok({"release", "create", "web", "-c", work.Path()});
  EXPECT_NE(created.find("Build success, Release info:\nApp:               web\n"), std::string::npos)
      << created;
  EXPECT_NE(created.find("\nPort:      9100\n"), std::string::npos) << created;
  std::string releases = Ok({"release", "list", "web"});
  // Two lines means the header plus the single release. The next check makes sure the second line
  // is the one that starts with "release-name".
  EXPECT_EQ(lineCount(releases), 2u) << releases;
  EXPECT_EQ(releases.find("\nrelease-name "), releases.find('\n')) << releases;

  std::string deployed =
      Ok({"deploy", "create", "web", "-r", "release-name", "--region", "z0", "-e", "2"});
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      deployed, m, std::regex("create deploy of web success, deployID: (\\S+)\n")))
      << deployed;
  // The generated deploy id is captured here and used by every later deploy and instance command.
  const std::string id = m[1];

  std::string listed = Ok({"deploy", "list", "web", "--region", "z0"});
  // Three lines are the "list deploys of web" title, the header and one row. The row must show the
  // id, the release, the region, two replicas and a timestamp.
  EXPECT_EQ(lineCount(listed), 3u) << listed;
  EXPECT_TRUE(std::regex_search(listed, std::regex("\n" + id + " +release-name +z0 +2 +\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\n")))
      << listed;
  EXPECT_NE(Ok({"deploy", "get", "web", "--id", id, "--region", "z0", "-o", "json"})
                .find("\"status\": {\n    \"updated_replicas\": 2"),
            std::string::npos);

  std::string instances = Ok({"instance", "list", "web", "-d", id, "--region", "z0"});
  EXPECT_EQ(instances.rfind("App: web\nDeployID: " + id + "\nID ", 0), 0u) << instances;
  // Five lines are the App and DeployID lines, the table header and one row for each of the two
  // expected replicas.
  EXPECT_EQ(lineCount(instances), 5u) << instances;

  EXPECT_EQ(Ok({"deploy", "update", "web", "--id", id, "--region", "z0", "-e", "3"}),
            "update succeed: web: " + id + "\n");
  std::string all = Ok({"instance", "list", "web", "--all", "--region", "z0"});
  // This list is taken after the deploy was changed to expect three replicas.
  EXPECT_EQ(lineCount(all), 4u) << all;

  std::string entries = Ok({"entry", "list", "web", "-r", "z0"});
  EXPECT_EQ(entries.rfind("[ID] ", 0), 0u) << entries;
  // The listing is the "[ID] " header plus one entry.
  EXPECT_EQ(lineCount(entries), 2u) << entries;

  // A deploy with no logs prints a single empty line, the same as the empty searches against the
  // recording server.
  EXPECT_EQ(Ok({"log", "recent", "web", "--region", "z0", "--release", "release-name"}), "\n");

  EXPECT_EQ(Ok({"deploy", "delete", "web", "--id", id, "--region", "z0"}), "");
  EXPECT_EQ(Ok({"deploy", "list", "web", "--region", "z0"}), "list deploys of web\nno deployment\n");
  EXPECT_EQ(Ok({"unregister", "web"}), "Unregistering app web...\nUnregister app web succeed.\n");
  // With no applications left, the JSON listing prints null and the table prints only its header.
  EXPECT_EQ(Ok({"list", "-o", "json"}), "null\n");
  EXPECT_EQ(Ok({"list"}), "Name      Desc\n");
}

TEST_F(LifecycleZephdTest, FailuresAsTheUserReadsThem) {
  Ok({"login", "-u", zephd_.Account().access_key, "-p", zephd_.Account().secret_key});
  // The pattern is a date prefix, "Error", the code word captured as group 1, a message, and a
  // request id of 16 letters, digits, '_' or '-'.
  const std::regex failure(
      "\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d Error (\\w+): .+ \\(Request ID: [A-Za-z0-9_-]{16}\\)\n");
  struct Case {
    std::vector<std::string> args;
    std::string word;
  } cases[] = {
      {{"deploy", "get", "nosuch", "--id", "d1", "--region", "z0"}, "NotFound"},
      {{"release", "list", "nosuch"}, "NotFound"},
      {{"register", "Bad_Name"}, "InvalidArgs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    ProcessResult r = Run(c.args);
    EXPECT_EQ(r.status, 1);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.err, m, failure)) << r.err;
    // Only the code word is compared. The rest of each message is checked just for its shape by
    // the pattern above.
    EXPECT_EQ(m[1], c.word);
  }
  // Without stored keys nothing reaches zephd.
  EXPECT_EQ(Ok({"logout"}), "");
  // After logout, the command fails at the credential check with status 1.
  ProcessResult r = Run({"deploy", "list", "web"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.substr(20), "Please login with access key/secret key first.\n");
}

}  // namespace
}  // namespace zeph::testing
