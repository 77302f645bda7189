// zephctl run as a process: streams, exit statuses, diagnostics and the program name in texts.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "creds/store.h"
#include "support/process.h"
#include "support/scoped_env.h"

namespace {

namespace fs = std::filesystem;
using zeph::testing::ProcessResult;
using zeph::testing::runProcess;

class CliProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zephctl-cli-XXXXXX";
    // Each test gets its own directory from mkdtemp, removed in TearDown.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // `bin` lets a test start the program through another path, such as a symlink.
  ProcessResult Run(std::vector<std::string> args, std::string bin = ZEPHCTL_BIN) {
    args.insert(args.begin(), bin);
    return runProcess(args, {{"HOME", dir_.string()}, {"ZEPHCTL_SERVER_HOST", "127.0.0.1:9"}});
  }

  // A failure: nothing on standard output, one dated line (plus the text's own line breaks) on
  // standard error, status 1.
  static void ExpectFailure(const ProcessResult& r, const std::string& text) {
    // The check skips 20 characters: the 19-character "YYYY/MM/DD HH:MM:SS" plus a space. std::min
    // keeps substr valid when stderr is shorter.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    static const std::regex kPrefix(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )");
    EXPECT_TRUE(std::regex_search(r.err, kPrefix)) << r.err;
    EXPECT_EQ(r.err.substr(std::min<size_t>(20, r.err.size())), text);
  }

  fs::path dir_;
};

TEST_F(CliProcessTest, NoArgumentsPrintsRootHelpWithFixedName) {
  ProcessResult r = Run({});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind("To create, deploy and maintain your Vorta app with ease.", 0), 0u);
  // Help shows the fixed name zephctl, not the path of the binary.
  EXPECT_NE(r.out.find("\nUsage:\n  zephctl <command> [flags]\n"), std::string::npos);
  EXPECT_NE(r.out.find("  -h, --help      help for zephctl\n"), std::string::npos);
}

TEST_F(CliProcessTest, Version) {
  for (const char* opt : {"-v", "--version"}) {
    ProcessResult r = Run({opt});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Vorta tarn command-line tool, version:  0.2.3\n");
    EXPECT_EQ(r.err, "");
  }
  // -v and --version are root-only flags; subcommands reject them.
  ExpectFailure(Run({"deploy", "-v"}), "unknown shorthand flag: 'v' in -v\n");
  ExpectFailure(Run({"deploy", "--version"}), "unknown flag: --version\n");
}

TEST_F(CliProcessTest, UnknownCommandSuggestions) {
  std::string bin = ZEPHCTL_BIN;
  // The message quotes the binary as it was started, then suggests the closest command.
  ExpectFailure(Run({"flavors"}), "unknown command \"flavors\" for \"" + bin +
                                      "\"\n\nDid you mean this?\n\tflavor\n");
  ExpectFailure(Run({"dep"}),
                "unknown command \"dep\" for \"" + bin + "\"\n\nDid you mean this?\n\tdeploy\n");
}

TEST_F(CliProcessTest, OptionAndArgumentErrors) {
  ExpectFailure(Run({"deploy", "create", "web", "-e", "abc"}),
                "invalid argument \"abc\" for \"-e, --expect_replicas\" flag: strconv.ParseInt: "
                "parsing \"abc\": invalid syntax\n");
  // The argument rule fails before any credential check (HOME holds no keys).
  ExpectFailure(Run({"log"}), "requires at least 1 arg(s), only received 0\n");
}

TEST_F(CliProcessTest, UsageErrorPrintsMessageAndHelpAndSucceeds) {
  ProcessResult r = Run({"deploy", "create", "web"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // A missing option is a usage error: the message, a blank line and the command's own help on
  // stdout, with status 0.
  EXPECT_EQ(r.out, "expect_replicas can't be empty\n\n" + Run({"deploy", "create", "-h"}).out);
}

TEST_F(CliProcessTest, CredentialGate) {
  const std::string login = "Please login with access key/secret key first.\n";
  ExpectFailure(Run({"release"}), login);
  ExpectFailure(Run({"log", "web"}), login);
  // deploy has no gate: its example shows without credentials.
  EXPECT_EQ(Run({"deploy"}).status, 0);

  {
    // HOME points at dir_ only while the keys are saved, so they land where the children started
    // by Run look.
    zeph::testing::ScopedEnv env;
    env.Set("HOME", dir_.string());
    ASSERT_EQ(zeph::creds::SaveDigestAuth("ak", "sk", zeph::creds::kAppName), nullptr);
  }
  ProcessResult r = Run({"release"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // With keys, `release` alone prints its command summary.
  EXPECT_EQ(r.out,
            "zephctl release list <app>\t| list releases\nzephctl release mkconfig --path/-p "
            "<path>\t| create tarn.yml\nzephctl release create <app> --config/-c <path>\t| build "
            "one release from tarn.yml\n\nFurther help:\n\nzephctl release -h for usage info\n");
}

TEST_F(CliProcessTest, HelpCommand) {
  std::string bin = ZEPHCTL_BIN;
  ProcessResult r = Run({"help", "deploy", "create"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind("create deploy\n\nUsage:\n  " + bin +
                            " deploy create [flags]\n\n"
                            "Examples:\n  " +
                            bin + " deploy create <app>",
                        0),
            0u)
      << r.out;
  // `help deploy create` and `deploy create -h` print the same text.
  EXPECT_EQ(Run({"deploy", "create", "-h"}).out, r.out);

  // An unknown help topic goes to stderr with the root usage, and the status is still 0.
  r = Run({"help", "nope"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(
      r.err.rfind("Unknown help topic [`nope`]\nUsage:\n  " + bin + " <command> [flags]\n", 0), 0u)
      << r.err;
}

TEST_F(CliProcessTest, ProgramStartedByAPathShowsThatPath) {
  fs::path tools = dir_ / "opt" / "tools";
  fs::create_directories(tools);
  fs::path link = tools / "zephctl";
  // The symlink path is what the usage and example lines show.
  fs::create_symlink(ZEPHCTL_BIN, link);
  ProcessResult r = Run({"deploy", "create", "-h"}, link.string());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Usage:\n  " + link.string() + " deploy create [flags]\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("Examples:\n  " + link.string() + " deploy create <app> --release"),
            std::string::npos)
      << r.out;
  // The push example keeps the fixed name zephctl whatever path was used.
  EXPECT_NE(Run({"push", "-h"}, link.string()).out.find("Examples:\nzephctl push ubuntu:14.04\n"),
            std::string::npos);
}

TEST_F(CliProcessTest, GroupsRunAlone) {
  // An extra argument after a command group prints the group's list text and succeeds.
  ProcessResult r = Run({"deploy", "extra"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("zephctl deploy list <app> \n", 0), 0u) << r.out;
  r = Run({"instance"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "zephctl instance list <app> --deploy <deploymentID>\n"
            "use `zephctl deploy list` first to get deploymentID \n");
}

}  // namespace
