// Help pages, examples with the program name, group handlers and the usage-error wrapper.
#include <gtest/gtest.h>

#include "cli/cli_fixture_test.h"
#include "cli/version.h"
#include "output/errors.h"
#include "output/qlogger.h"

namespace zeph::cli {
namespace {

// Each test builds its own tree, so option values bound while parsing one run start from the
// tree's defaults.
class HelpTest : public testing::TreeTest {
 protected:
  // The page that -h prints for a command path, from a real tree.
  std::string Page(const Args& path) {
    // A fresh tree is built for each page, so the program name set in a test is already in every
    // text built from it.
    auto root = newRootCmd();
    Args args = path;
    args.push_back("-h");
    // Earlier output is cleared so that only the page from this run is compared.
    out_.clear();
    EXPECT_EQ(root->Execute(args), nullptr);
    return out_;
  }
};

// The whole root page is checked. Essential and Other groups each list their names in one padded
// column. Only -h and -v appear under Flags, because hosts_config is hidden. The version line
// closes the page.
TEST_F(HelpTest, RootPageWhole) {
  const std::string want =
      "To create, deploy and maintain your Vorta app with ease. With this tool, you can:\n"
      "    * Register/unregister an app;\n"
      "    * Build and deploy an app;\n"
      "    * List existing apps;\n"
      "\n"
      "Usage:\n"
      "  zephctl <command> [flags]\n"
      "\n"
      "Essential Commands:\n"
      "  deploy      List deploys or resize a running deploy.\n"
      "  list        List apps\n"
      "  login       Login your account. You must login before running other commands.\n"
      "  logout      Logout your account.\n"
      "  push        Push a docker image to register the vorta app repository.\n"
      "  register    Register an app.\n"
      "  release     List releases or create one release.\n"
      "\n"
      "Other Commands:\n"
      "  attach      Attach into a running instance\n"
      "  entry       List entries\n"
      "  flavor      List flavors.\n"
      "  images      List images\n"
      "  instance    List instances\n"
      "  log         get logs from app\n"
      "  pull        Pull a docker image from the vorta app repository.\n"
      "  region      List regions.\n"
      "  unregister  Unregister an app.\n"
      "\n"
      "Flags:\n"
      "  -h, --help      help for zephctl\n"
      "  -v, --version   Show version of this tool.\n"
      "\n"
      "Vorta tarn command-line tool, version: 0.2.3\n";
  // With -h the root prints its help page and returns no error.
  EXPECT_EQ(Page({}), want);
  // Run alone, the root prints the same page; the help command without a topic too.
  auto root = newRootCmd();
  out_.clear();
  // With no words, rootRun finds -v unset and prints the help page.
  ASSERT_EQ(root->Execute({}), nullptr);
  EXPECT_EQ(out_, want);
  out_.clear();
  ASSERT_EQ(root->Execute({"help"}), nullptr);
  EXPECT_EQ(out_, want);
}

// --version prints only the version line, which has two blanks before the number, unlike the
// closing line of a help page.
TEST_F(HelpTest, VersionLine) {
  auto root = newRootCmd();
  ASSERT_EQ(root->Execute({"--version"}), nullptr);
  EXPECT_EQ(out_, "Vorta tarn command-line tool, version:  0.2.3\n");
  EXPECT_EQ(std::string(VERSION), "0.2.3");
}

// release list has neither Long nor Short, so its page begins with the two line breaks that would
// follow a description.
TEST_F(HelpTest, PageWithoutLongOrShortStartsWithTwoEmptyLines) {
  EXPECT_EQ(
      Page({"release", "list"}),
      "\n\nUsage:\n  zephctl release list [flags]\n\nExamples:\nzephctl release list <app>\n\n"
      "Flags:\n"
      "  -h, --help            help for list\n"
      "  -o, --output string   output format, currently only support json\n\n"
      "Vorta tarn command-line tool, version: 0.2.3\n");
  // Listed under its group as the padded name and a single blank.
  std::string group = Page({"release"});
  // Children without Short show as the name padded to 11 plus one blank. The empty Other heading
  // is still written.
  EXPECT_NE(group.find("\n\nEssential Commands:\n  create      \n  list        \n  mkconfig    "
                       "\n\nOther Commands:\n\nFlags:\n  -h, --help   help for release\n\n"),
            std::string::npos)
      << group;
}

// The name the program was started with replaces "zephctl" in examples built through named(), with
// two leading blanks, and also appears in the usage line and the help option's text.
TEST_F(HelpTest, ProgramStartedByPath) {
  // cmdName is set before Page builds the tree, because examples, the root's use line and login's
  // Long all read it at construction.
  commands::cmdName = "/opt/tools/zephctl";
  EXPECT_EQ(Page({"deploy", "create"}),
            "create deploy\n\n"
            "Usage:\n  /opt/tools/zephctl deploy create [flags]\n\n"
            "Examples:\n  /opt/tools/zephctl deploy create <app> --release <release> --region "
            "<region> --expect_replicas <num>\n\n"
            "Flags:\n"
            "  -e, --expect_replicas int   expected replica num (default -1)\n"
            "  -h, --help                  help for create\n"
            "  -o, --output string         output format, currently only support json\n"
            "      --region string         region\n"
            "  -r, --release string        release_name\n\n"
            "Vorta tarn command-line tool, version: 0.2.3\n");
  // attach and push keep the literal word; login's description names the program.
  EXPECT_NE(Page({"attach"}).find("Examples:\nzephctl attach <app>"), std::string::npos);
  // push's example is a plain literal and keeps the fixed word, while its usage line still shows
  // the path.
  EXPECT_NE(Page({"push"}).find("Usage:\n  /opt/tools/zephctl push <image> [flags]\n\n"
                                "Examples:\nzephctl push ubuntu:14.04\n"),
            std::string::npos);
  EXPECT_NE(Page({"pull"}).find("Examples:\n  /opt/tools/zephctl pull ubuntu:14.04\n"),
            std::string::npos);
  // rfind with position 0 only matches at the start, so login's page must begin with its Long
  // text, which names the program.
  EXPECT_EQ(Page({"login"}).rfind(
                "you can login with Access Key and Secret Key:\n    /opt/tools/zephctl -u <access "
                "key> -p <secret key>\nIf you don't provide necessary credentials, a command-line "
                "prompt will show for you to enter your access key and secret key.\n\nUsage:\n",
                0),
            0u);
  // The help option's text is built from the root's name, so here it names the path.
  EXPECT_NE(Page({}).find("  -h, --help      help for /opt/tools/zephctl\n"), std::string::npos);
}

// attach's --instance option has an empty usage and keeps its padding; --region is the last line
// and loses it to the trim.
TEST_F(HelpTest, OptionWithEmptyUsageAndHiddenOptions) {
  // An empty usage text leaves the aligning blanks; only the last line is trimmed.
  EXPECT_NE(Page({"attach"})
                .find("Flags:\n  -h, --help              help for attach\n"
                      "  -i, --instance string   \n  -r, --region string\n\n"),
            std::string::npos);
  // autoscaling is a hidden local option and hosts_config a hidden inherited one; neither may
  // appear on the page.
  std::string create = Page({"deploy", "create"});
  EXPECT_EQ(create.find("autoscaling"), std::string::npos);
  EXPECT_EQ(create.find("hosts_config"), std::string::npos);
}

// Groups without their own work print their stored or fixed text. A stray argument such as "extra"
// changes nothing, because printExample ignores its arguments.
TEST_F(HelpTest, GroupHandlersPrintTheirTexts) {
  const std::pair<Args, std::string> cases[] = {
      {{"deploy"},
       "zephctl deploy list <app> \nzephctl deploy create <app> --release <release_name> "
       "--region <region> --expect_replicas <num>\n\nFurther help:\n\nzephctl deploy -h for "
       "usage info\n"},
      {{"deploy", "extra"},
       "zephctl deploy list <app> \nzephctl deploy create <app> --release <release_name> "
       "--region <region> --expect_replicas <num>\n\nFurther help:\n\nzephctl deploy -h for "
       "usage info\n"},
      {{"entry"},
       "Example usage:\n\nzephctl entry list <app> -r <region>\t| list entries\n\nFurther "
       "help:\n\nzephctl entry -h for usage info\n"},
      {{"instance"},
       "zephctl instance list <app> --deploy <deploymentID>\nuse `zephctl deploy list` first to "
       "get deploymentID \n"},
  };
  // A new tree per case keeps option values from one run out of the next.
  for (const auto& [args, want] : cases) {
    auto root = newRootCmd();
    out_.clear();
    ASSERT_EQ(root->Execute(args), nullptr);
    EXPECT_EQ(out_, want) << args[0];
  }
}

// A handler's usage error becomes its message, an empty line and the command's help page. The run
// then returns no error, so the process would exit with 0.
TEST_F(HelpTest, WrapErrorTurnsUsageErrorsIntoHelp) {
  Command cmd;
  cmd.Use = "thing";
  cmd.Short = "a thing";
  Error next;
  cmd.Run = wrapError([&next](const Command&, const Args&) { return next; });

  // Any appCliError whose code is kErrUsage takes this path.
  next = output::usageError("expect_replicas can't be empty");
  EXPECT_EQ(cmd.Execute({}), nullptr);
  EXPECT_EQ(out_, "expect_replicas can't be empty\n\n" + cmd.HelpPage());

  // Other codes and plain errors are passed back as the same object, with nothing printed.
  for (Error other :
       {output::newAppCliError(output::kErrLocal, "local"),
        output::newAppCliError(output::kErrNoCredentials, "login"), Errorf("plain")}) {
    out_.clear();
    next = other;
    EXPECT_EQ(cmd.Execute({}), other);
    EXPECT_EQ(out_, "");
  }
}

// The handler learns the output format from the option: JSON only for exactly "json".
TEST_F(HelpTest, WrapErrorHandsTheOutputFormatDown) {
  Command cmd;
  cmd.Use = "thing";
  bool json = false;
  cmd.Run = wrapError([&json](const Command&, const Args&) -> Error {
    json = output::jsonOutputWanted();
    return nullptr;
  });
  // Only the exact word json turns JSON output on; a different case, a trailing blank or another
  // format leaves it off.
  for (const auto& [option, want] : std::vector<std::pair<std::string, bool>>{
           {"json", true}, {"", false}, {"JSON", false}, {"yaml", false}, {"json ", false}}) {
    commands::output = option;
    ASSERT_EQ(cmd.Execute({}), nullptr);
    EXPECT_EQ(json, want) << option;
  }
  // Both globals are reset so later tests do not inherit JSON output.
  commands::output.clear();
  output::setJsonOutput(false);
}

// The check is exact and case-sensitive: plural or capitalised forms and the empty name fall into
// Other.
TEST(CommandType, EssentialWordsAreExact) {
  for (const char* w : {"get", "list", "push", "image", "login", "create", "delete", "deploy",
                        "logout", "update", "release", "mkconfig", "register"}) {
    EXPECT_EQ(commandType(w), "Essential") << w;
  }
  for (const char* w : {"images", "pull", "log", "recent", "std", "List", ""}) {
    EXPECT_EQ(commandType(w), "Other") << w;
  }
}

}  // namespace
}  // namespace zeph::cli
