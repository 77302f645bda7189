// Dispatch of argument vectors through the command tree: descent, options, words and errors.
#include "cli/command.h"

#include <gtest/gtest.h>

#include "cli/cli_fixture_test.h"
#include "commands/vars.h"
#include "output/errors.h"

namespace zeph::cli {
namespace {

namespace cmds = zeph::commands;

// Every test here builds its tree through the fixture, whose handlers only record their calls.
class DispatchTest : public testing::TreeTest {};

TEST_F(DispatchTest, CommandsOptionsAndWords) {
  struct Case {
    Args args;
    std::vector<std::string> calls;
    std::function<void()> check;
  };
  // Each case gives the arguments, the expected pre and run lines in order, and an optional check
  // on the option variables afterwards.
  const Case cases[] = {
      {{"deploy", "create", "web", "-r", "r1", "--region", "z0", "-e", "2"},
       {"run deploy create [web]"},
       [] {
         EXPECT_EQ(cmds::depReleaseName, "r1");
         EXPECT_EQ(cmds::depRegionName, "z0");
         EXPECT_EQ(cmds::depReplica, 2);
       }},
      // Options before and between the command words.
      {{"-e=0x1F", "deploy", "--region=z0", "create", "web"},
       {"run deploy create [web]"},
       [] {
         // The value after -e= is read as hexadecimal, giving 31.
         EXPECT_EQ(cmds::depReplica, 31);
         EXPECT_EQ(cmds::depRegionName, "z0");
       }},
      // The value of an option is never taken for a command word.
      {{"deploy", "--region", "create", "create", "web"},
       {"run deploy create [web]"},
       [] { EXPECT_EQ(cmds::depRegionName, "create"); }},
      {{"--hosts_config", "deploy", "list", "x"},
       {"run list [x]"},
       [] { EXPECT_EQ(cmds::hostsConfigFile, "deploy"); }},
      {{"log", "std", "app", "--hosts_config", "h.json", "-t", "-0b101", "-l0o17"},
       {"pre log std [app]", "run log std [app]"},
       [] {
         // The word after -t is its value even though it starts with a dash: -0b101 is binary -5.
         // -l0o17 carries its value in the same word, octal 17, which is 15.
         EXPECT_EQ(cmds::hostsConfigFile, "h.json");
         EXPECT_EQ(cmds::logStdTail, -5);
         EXPECT_EQ(cmds::logStdLimitBytes, 15);
       }},
      // Combined short switches, a value in the same word or after "=".
      {{"instance", "list", "-ao", "json", "web"},
       {"pre instance list [web]", "run instance list [web]"},
       [] {
         // -ao sets the a switch and gives the next word, json, to o, which leaves web as the
         // positional word.
         EXPECT_TRUE(cmds::instanceAll);
         EXPECT_EQ(cmds::output, "json");
       }},
      {{"list", "-ojson"}, {"run list"}, [] { EXPECT_EQ(cmds::output, "json"); }},
      {{"flavor", "-o=json"}, {"run flavor"}, [] { EXPECT_EQ(cmds::output, "json"); }},
      {{"instance", "list", "w", "-a", "--all=false"},
       {"pre instance list [w]", "run instance list [w]"},
       [] { EXPECT_FALSE(cmds::instanceAll); }},
      {{"log", "web", "-f", "1_000", "--to", "-0x10", "-k", "-x"},
       {"pre log [web]", "run log [web]"},
       [] {
         // 1_000 uses an underscore between digits. The dash-led words after --to and -k are taken
         // as their values.
         EXPECT_EQ(cmds::logSearchFrom, 1000);
         EXPECT_EQ(cmds::logSearchTo, -16);
         EXPECT_EQ(cmds::logSearchKeyword, "-x");
       }},
      // A subcommand name is a command word, never an application name.
      {{"log", "recent", "app"}, {"pre log recent [app]", "run log recent [app]"}, nullptr},
      // "--" ends the options, and with them the descent.
      {{"log", "--", "recent", "-k"}, {"pre log [recent] [-k]", "run log [recent] [-k]"}, nullptr},
      // Groups below the root pass unknown words on.
      {{"deploy", "foo", "bar"}, {"run deploy [foo] [bar]"}, nullptr},
      {{"release", "-", "x"}, {"pre release [-] [x]", "run release [-] [x]"}, nullptr},
  };
  // Each case gets a fresh tree, so option values from the previous case do not carry over, and an
  // empty call log.
  for (const auto& c : cases) {
    std::string name;
    for (const auto& a : c.args) name += a + " ";
    SCOPED_TRACE(name);
    BuildRecordingTree();
    calls_.clear();
    // Every case here is expected to run without an error.
    EXPECT_EQ(ErrorText(Run(c.args)), "");
    EXPECT_EQ(calls_, c.calls);
    if (c.check) c.check();
  }
}

TEST_F(DispatchTest, OptionDefaultsAreRestoredByEveryBuild) {
  BuildRecordingTree();
  // The update command sets depReplica to 5 and depID to d1.
  ASSERT_EQ(Run({"deploy", "update", "w", "-e", "5", "-i", "d1"}), nullptr);
  EXPECT_EQ(cmds::depReplica, 5);
  BuildRecordingTree();
  // The second build brings back the defaults: -1 for depReplica and empty for depID.
  EXPECT_EQ(cmds::depReplica, -1);
  EXPECT_EQ(cmds::depID, "");
}

TEST_F(DispatchTest, Errors) {
  // exec reaches attach only through a SuggestFor entry, Deploy through case folding, and RE and
  // logs through prefix and edit distance. xyzzy matches nothing, so no suggestion block follows.
  // In "deploy create -o json", json is the value of -o, which leaves no positional word.
  const std::pair<Args, std::string> cases[] = {
      {{"deploy", "-v"}, "unknown shorthand flag: 'v' in -v"},
      {{"instance", "list", "-az"}, "unknown shorthand flag: 'z' in -z"},
      {{"list", "--outputx"}, "unknown flag: --outputx"},
      {{"list", "--output"}, "flag needs an argument: --output"},
      {{"list", "-o"}, "flag needs an argument: 'o' in -o"},
      {{"instance", "list", "-ao"}, "flag needs an argument: 'o' in -o"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"list", "---o"}, "bad flag syntax: ---o"},
      {{"deploy", "create", "web", "-e", "abc"},
       "invalid argument \"abc\" for \"-e, --expect_replicas\" flag: strconv.ParseInt: parsing "
       "\"abc\": invalid syntax"},
      {{"deploy", "create", "web", "--expect_replicas=9223372036854775808"},
       "invalid argument \"9223372036854775808\" for \"-e, --expect_replicas\" flag: "
       "strconv.ParseInt: parsing \"9223372036854775808\": value out of range"},
      {{"instance", "list", "w", "--all=yes"},
       "invalid argument \"yes\" for \"-a, --all\" flag: strconv.ParseBool: parsing \"yes\": "
       "invalid syntax"},
      {{"log", "recent", "w", "--region"}, "flag needs an argument: --region"},
      {{"flavors"},
       "unknown command \"flavors\" for \"zephctl\"\n\nDid you mean this?\n\tflavor\n"},
      {{"dep"}, "unknown command \"dep\" for \"zephctl\"\n\nDid you mean this?\n\tdeploy\n"},
      {{"exec"}, "unknown command \"exec\" for \"zephctl\"\n\nDid you mean this?\n\tattach\n"},
      {{"Deploy"}, "unknown command \"Deploy\" for \"zephctl\"\n\nDid you mean this?\n\tdeploy\n"},
      {{"RE"},
       "unknown command \"RE\" for \"zephctl\"\n\nDid you mean this?\n\tregion\n\tregister\n"
       "\trelease\n"},
      {{"logs"},
       "unknown command \"logs\" for \"zephctl\"\n\nDid you mean this?\n\tlog\n\tlogin\n"},
      {{"xyzzy"}, "unknown command \"xyzzy\" for \"zephctl\""},
      // The unknown word is found whatever options stand around it.
      {{"-v", "--hosts_config", "f", "nope", "--bad"}, "unknown command \"nope\" for \"zephctl\""},
      {{"log"}, "requires at least 1 arg(s), only received 0"},
      {{"deploy", "create", "-o", "json"}, "requires at least 1 arg(s), only received 0"},
  };
  // Each error must also stop the run before any pre-check or handler records a call.
  for (const auto& [args, want] : cases) {
    BuildRecordingTree();
    calls_.clear();
    EXPECT_EQ(ErrorText(Run(args)), want) << args[0];
    EXPECT_TRUE(calls_.empty()) << "no pre-check or handler runs: " << args[0];
  }
}

TEST_F(DispatchTest, GatedCommandsRunThePreCheckFirstAndStopOnItsError) {
  BuildRecordingTree();
  std::vector<std::string> gated;
  // Collects the commands that carry a PreRun. The recorder replaces only existing ones, so the
  // list reflects the tree's own pre-checks.
  std::function<void(const Command&)> walk = [&](const Command& c) {
    for (const auto& child : c.Commands()) {
      // substr(8) drops the root name zephctl and the blank after it.
      if (child->PreRun) gated.push_back(child->CommandPath().substr(8));
      walk(*child);
    }
  };
  walk(*root_);
  EXPECT_EQ(gated,
            (std::vector<std::string>{"instance list", "log", "log recent", "log std", "release",
                                      "release create", "release list", "release mkconfig"}));

  // When the pre-check fails, its error ends the run and Run never records.
  pre_result_ = output::newAppCliError(output::kErrNoCredentials, "login first");
  EXPECT_EQ(ErrorText(Run({"release", "list", "web"})), "login first");
  EXPECT_EQ(calls_, (std::vector<std::string>{"pre release list [web]"}));
}

TEST_F(DispatchTest, HelpOptionPrintsThePageInsteadOfRunning) {
  BuildRecordingTree();
  // --help after the positional word prints the page instead of running the command.
  ASSERT_EQ(Run({"deploy", "create", "web", "--help"}), nullptr);
  EXPECT_TRUE(calls_.empty());
  std::string page = out_;
  EXPECT_EQ(page.rfind("create deploy\n\nUsage:\n  zephctl deploy create [flags]\n", 0), 0u)
      << page;

  // The help command prints the same page; it ignores options it does not know by failing.
  out_.clear();
  // The help command reaches deploy create through Find from the root and prints the same page.
  ASSERT_EQ(Run({"help", "deploy", "create"}), nullptr);
  EXPECT_EQ(out_, page);
  // This error comes from parsing the help command's own options, before runHelpCommand is
  // reached.
  EXPECT_EQ(ErrorText(Run({"help", "deploy", "-x"})), "unknown shorthand flag: 'x' in -x");

  // -h wins over a missing argument and over the pre-check.
  out_.clear();
  // log needs one argument and has a pre-check, yet -h returns before either applies.
  ASSERT_EQ(Run({"log", "-h"}), nullptr);
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(out_.rfind("get logs from app\n\nUsage:\n  zephctl log [flags]\n", 0), 0u);
}

TEST_F(DispatchTest, HelpCommandWithUnknownTopic) {
  BuildRecordingTree();
  // The first word is unknown, so the topic stops at the root. The text and the root's usage go to
  // the error sink, and the run still succeeds.
  ASSERT_EQ(Run({"help", "nope", "more"}), nullptr);
  EXPECT_EQ(out_, "");
  EXPECT_EQ(err_, "Unknown help topic [`nope` `more`]\n" + root_->UsageString());
  // A path that stops inside a group shows the group's page.
  err_.clear();
  ASSERT_EQ(Run({"help", "deploy", "nope"}), nullptr);
  EXPECT_EQ(err_, "");
  // Index 1 expects deploy to be the root's second child in name order. The trailing word nope is
  // ignored.
  EXPECT_EQ(out_, root_->Commands()[1]->HelpPage());
}

TEST(EditDistance, Cases) {
  EXPECT_EQ(editDistance("", ""), 0u);
  // flavors to flavor takes one deletion; logs to login takes one substitution (s to i) and one
  // insertion (n); an empty text against abc takes three insertions.
  EXPECT_EQ(editDistance("flavors", "flavor"), 1u);
  EXPECT_EQ(editDistance("logs", "login"), 2u);
  EXPECT_EQ(editDistance("kitten", "sitting"), 3u);
  EXPECT_EQ(editDistance("", "abc"), 3u);
}

}  // namespace
}  // namespace zeph::cli
