// The command tree: every command with its texts, options, argument rule and handlers.
#include "cli/tree.h"

#include "cli/completion.h"
#include "cli/version.h"
#include "commands/handlers.h"
#include "commands/image_transfer.h"
#include "commands/vars.h"
#include "output/diag.h"
#include "output/errors.h"
#include "output/qlogger.h"
#include "output/render.h"

namespace zeph::cli {

namespace cmds = zeph::commands;
using output::logger;

namespace {

// Describes a command so it can be written as a designated initializer; fields left out keep their
// defaults.
struct CommandDef {
  std::string use{};
  std::string shortText{};
  Handler run{};
  // Checked before the handler runs; 0 allows a command with no positional words.
  size_t minArgs = 0;  // argument rule: at least this many positional words
  bool gate = false;   // runs the credential pre-check
  std::vector<std::string> suggestFor{};
  std::string example{};
  bool appArg = false;  // the first positional word names an application
};

// Both the handler and the optional credential pre-check are wrapped in wrapError, so a usage
// error from either prints help instead of failing.
std::unique_ptr<Command> newCommand(CommandDef def) {
  auto c = std::make_unique<Command>();
  c->Use = std::move(def.use);
  c->Short = std::move(def.shortText);
  c->Example = std::move(def.example);
  c->SuggestFor = std::move(def.suggestFor);
  c->MinArgs = def.minArgs;
  c->AppArg = def.appArg;
  c->Run = wrapError(std::move(def.run));
  // The pre-check runs only for commands marked gate.
  if (def.gate) c->PreRun = wrapError(cmds::preRunCheck);
  return c;
}

// An example that shows the program name as it was started: "zephctl" becomes two blanks and
// the name.
std::string named(std::string_view text) {
  // For example, with cmdName "/opt/tools/zephctl", "zephctl pull x" becomes "  /opt/tools/zephctl
  // pull x". Only examples built through this helper follow the start name.
  const std::string replacement = "  " + cmds::cmdName;
  std::string out;
  for (size_t pos = 0;;) {
    size_t hit = text.find("zephctl", pos);
    // When no match is left, hit is npos and substr takes the rest of the text.
    out += text.substr(pos, hit - pos);
    if (hit == std::string_view::npos) return out;
    out += replacement;
    // 7 is the length of "zephctl", so the search continues after the replaced word.
    pos = hit + 7;
  }
}

// The root has no work of its own: -v prints the version line, and anything else, including no
// words at all, prints the help page.
Error rootRun(const Command& cmd, const Args&) {
  if (cmds::showVersion) {
    printVersion();
  } else {
    logger().Print(cmd.HelpPage());
  }
  return nullptr;
}

// Group commands reuse their Example text as output and ignore any arguments.
Error printExample(const Command& cmd, const Args&) {
  logger().Print(cmd.Example);
  return nullptr;
}

// The group's text is fixed here rather than taken from its Example.
Error entryRun(const Command&, const Args&) {
  logger().Print(
      "Example usage:\n\nzephctl entry list <app> -r <region>\t| list entries\n\nFurther "
      "help:\n\nzephctl entry -h for usage info");
  return nullptr;
}

// Two separate Print calls give two lines of output.
Error instanceRun(const Command&, const Args&) {
  logger().Print("zephctl instance list <app> --deploy <deploymentID>");
  logger().Print("use `zephctl deploy list` first to get deploymentID ");
  return nullptr;
}

constexpr const char* kDeploymentID = "deployment id";
constexpr const char* kRegion = "region";

std::unique_ptr<Command> deployGroup() {
  auto deploy =
      newCommand({.use = "deploy",
                  .shortText = "List deploys or resize a running deploy.",
                  .run = printExample,
                  .suggestFor = {"deploy", "dep"},
                  .example = output::renderText(
                      "\nzephctl deploy list <app> \nzephctl deploy create <app> --release "
                      "<release_name> --region <region> --expect_replicas <num>\n\nFurther "
                      "help:\n\nzephctl deploy -h for usage info")});

  // create takes the app as its first word. Its options write into shared command variables that
  // createDeploy reads after parsing.
  auto create =
      newCommand({.use = "create",
                  .shortText = "create deploy",
                  .run = cmds::createDeploy,
                  .minArgs = 1,
                  .example = named("zephctl deploy create <app> --release <release> --region "
                                   "<region> --expect_replicas <num>"),
                  .appArg = true});
  FlagSet& cf = create->Flags();
  cf.Text(&cmds::depReleaseName, "release", 'r', "", "release_name");
  // Every deploy subcommand binds --region to the same depRegionName variable.
  cf.Text(&cmds::depRegionName, "region", 0, "", kRegion);
  // -1 is the default replica count; being non-zero, it is shown in help as "(default -1)".
  cf.Int(&cmds::depReplica, "expect_replicas", 'e', -1, "expected replica num");
  // autoscaling is accepted but left out of help listings and the manual page.
  cf.Text(&cmds::depExpectAutoscaling, "autoscaling", 0, "", "autoscaling name").hidden = true;
  AddOutputFlag(cf);

  auto get = newCommand({.use = "get",
                         .shortText = "get deploy",
                         .run = cmds::getDeploy,
                         .minArgs = 1,
                         .example = named("zephctl deploy get <app> --id <ID> --region <region>"),
                         .appArg = true});
  get->Flags().Text(&cmds::depID, "id", 'i', "", kDeploymentID);
  get->Flags().Text(&cmds::depRegionName, "region", 0, "", kRegion);
  AddOutputFlag(get->Flags());

  auto list = newCommand({.use = "list",
                          .shortText = "list deploy",
                          .run = cmds::listDeploy,
                          .minArgs = 1,
                          .example = named("zephctl deploy list <app> --region <region>"),
                          .appArg = true});
  list->Flags().Text(&cmds::depRegionName, "region", 0, "", kRegion);
  AddOutputFlag(list->Flags());

  auto del = newCommand(
      {.use = "delete",
       .shortText = "delete deploy",
       .run = cmds::deleteDeploy,
       .minArgs = 1,
       .example = named("zephctl deploy delete <app> --id <deploy_id> --region <region>"),
       .appArg = true});
  del->Flags().Text(&cmds::depID, "id", 'i', "", kDeploymentID);
  del->Flags().Text(&cmds::depRegionName, "region", 0, "", kRegion);

  auto update =
      newCommand({.use = "update",
                  .shortText = "update deploy",
                  .run = cmds::updateDeploy,
                  .minArgs = 1,
                  .example = named("zephctl deploy update <app> --id <deploy_id> --region <region> "
                                   "--expect_replicas <num>"),
                  .appArg = true});
  update->Flags().Text(&cmds::depID, "id", 'i', "", kDeploymentID);
  update->Flags().Int(&cmds::depReplica, "expect_replicas", 'e', -1, "expected replica num");
  update->Flags().Text(&cmds::depRegionName, "region", 0, "", kRegion);

  // Ownership of each subcommand moves into the group; the local pointers are empty afterwards.
  for (auto* c : {&create, &get, &list, &del, &update}) deploy->AddCommand(std::move(*c));
  return deploy;
}

std::unique_ptr<Command> logGroup() {
  // log runs a search by itself and also has recent and std below it. All three are gated and take
  // the app as their first word.
  auto log = newCommand(
      {.use = "log",
       .shortText = "get logs from app",
       .run = cmds::getLog,
       .minArgs = 1,
       .gate = true,
       .suggestFor = {"log", "logs", "std"},
       .example = output::renderText(
           "\nzephctl log <app> --from 1614829212123 --to 1615433629456 --region z0 --release "
           "<release>\nzephctl log recent <app> --region <region> --release <release>\nzephctl "
           "log std <app> --region <region> --instance_id <instance_id>"),
       .appArg = true});
  FlagSet& lf = log->Flags();
  lf.Text(&cmds::logSearchKeyword, "keyword", 'k', "", "e.g ERROR");
  // This region option has an empty usage, so its help line ends in aligning blanks only when
  // another line follows it.
  lf.Text(&cmds::logSearchRegion, "region", 0, "", "");
  lf.Text(&cmds::logSearchRelease, "release", 0, "", "release name");
  // from and to are millisecond unix timestamps; 0, the zero value, is left out of the help
  // default.
  lf.Int(&cmds::logSearchFrom, "from", 'f', 0, "starttime(ms) of filter, unix timestamp");
  lf.Int(&cmds::logSearchTo, "to", 't', 0, "endtime(ms) of filter, unix timestamp");

  auto recent = newCommand({.use = "recent",
                            .shortText = "get recent 5 mins logs",
                            .run = cmds::getRecentLog,
                            .minArgs = 1,
                            .gate = true,
                            .suggestFor = {"log"},
                            .appArg = true});
  recent->Flags().Text(&cmds::logSearchRegion, "region", 0, "", "region name");
  recent->Flags().Text(&cmds::logSearchRelease, "release", 0, "", "release name");

  // This example is a plain literal, so it keeps the fixed word whatever name the program was
  // started with.
  auto std_logs =
      newCommand({.use = "std",
                  .shortText = "get stsout/stderr",
                  .run = cmds::getStdLogs,
                  .minArgs = 1,
                  .gate = true,
                  .suggestFor = {"log"},
                  .example = "zephctl log std <app> --region <region> --instance_id <instance_id>",
                  .appArg = true});
  FlagSet& sf = std_logs->Flags();
  sf.Text(&cmds::logStdRegion, "region", 'r', "", "region name");
  sf.Text(&cmds::logStdInstanceID, "instance_id", 'i', "", "instance id");
  sf.Int(&cmds::logStdTail, "tail", 't', 0, "lines of recent log file to display");
  sf.Int(&cmds::logStdLimitBytes, "limit_byte", 'l', 0, "limit size of return logs");

  log->AddCommand(std::move(recent));
  log->AddCommand(std::move(std_logs));
  return log;
}

std::unique_ptr<Command> releaseGroup() {
  // release is gated even though it only prints its example, so the credential pre-check runs
  // before the text is shown.
  auto release = newCommand(
      {.use = "release",
       .shortText = "List releases or create one release.",
       .run = printExample,
       .gate = true,
       .suggestFor = {"build", "release", "releases"},
       .example = "zephctl release list <app>\t| list releases\nzephctl release mkconfig --path/-p "
                  "<path>\t| create tarn.yml\nzephctl release create <app> --config/-c <path>\t| "
                  "build one "
                  "release from tarn.yml\n\nFurther help:\n\nzephctl release -h for usage info"});

  // list, mkconfig and create have no short text, so group listings show them as a padded name and
  // a blank, and their help pages start with two line breaks.
  auto list = newCommand({.use = "list",
                          .run = cmds::listReleases,
                          .minArgs = 1,
                          .gate = true,
                          .example = "zephctl release list <app>",
                          .appArg = true});
  AddOutputFlag(list->Flags());

  auto mkconfig = newCommand({.use = "mkconfig",
                              .run = cmds::makeConfig,
                              .gate = true,
                              .example = "zephctl release mkconfig -p \"./\""});
  // The directory hint marks the option's value as a folder path.
  mkconfig->Flags().Text(&cmds::mkRelConfigPath, "path", 'p', "", "init tarn.yml").valueHint =
      ValueHint::kDirectory;

  auto create = newCommand({.use = "create",
                            .run = cmds::createRelease,
                            .minArgs = 1,
                            .gate = true,
                            .example = "zephctl release create <app> -c ./",
                            .appArg = true});
  create->Flags().Text(&cmds::createRelConfig, "config", 'c', "", "config path").valueHint =
      ValueHint::kDirectory;

  release->AddCommand(std::move(list));
  release->AddCommand(std::move(mkconfig));
  release->AddCommand(std::move(create));
  return release;
}

std::unique_ptr<Command> instanceGroup() {
  // The group is not gated; only its list subcommand runs the credential pre-check.
  auto instance = newCommand({.use = "instance",
                              .shortText = "List instances",
                              .run = instanceRun,
                              .suggestFor = {"list"}});
  auto list = newCommand(
      {.use = "list",
       .run = cmds::listInstanceRun,
       .minArgs = 1,
       .gate = true,
       .example =
           "zephctl instance list <app> --deploy <deployID> --region <region> (use zephctl deploy "
           "list first to get deploymentID)\nzephctl instance list <app> -a\n",
       .appArg = true});
  FlagSet& f = list->Flags();
  f.Text(&cmds::instanceDeployID, "deploy", 'd', "", kDeploymentID);
  // -a is a switch whose default is false, so no default is shown for it.
  f.Switch(&cmds::instanceAll, "all", 'a', false, "list all instances");
  f.Text(&cmds::instanceRegionName, "region", 0, "", kRegion);
  AddOutputFlag(f);
  instance->AddCommand(std::move(list));
  return instance;
}

std::unique_ptr<Command> entryGroup() {
  auto entry = newCommand(
      {.use = "entry", .shortText = "List entries", .run = entryRun, .suggestFor = {"entry"}});
  auto list = newCommand({.use = "list",
                          .shortText = "list entry",
                          .run = cmds::getEntry,
                          .minArgs = 1,
                          .example = named("zephctl entry list <app> -r <region>"),
                          .appArg = true});
  // The usage text only says "(required)"; no check is shown here that enforces it.
  list->Flags().Text(&cmds::entryRegion, "region", 'r', "", "(required)");
  entry->AddCommand(std::move(list));
  return entry;
}

// The commands without children, apart from log's group.
void addLeafCommands(Command& root) {
  auto attach =
      newCommand({.use = "attach",
                  .shortText = "Attach into a running instance",
                  .run = cmds::attachRun,
                  .minArgs = 1,
                  .suggestFor = {"exec"},
                  .example = "zephctl attach <app> --region <region> --instance <instanceId>",
                  .appArg = true});
  // Both attach options bind fields of one shared struct that attachRun reads.
  attach->Flags().Text(&cmds::attachArgs.region, "region", 'r', "", "");
  attach->Flags().Text(&cmds::attachArgs.instId, "instance", 'i', "", "");
  root.AddCommand(std::move(attach));

  auto flavor = newCommand({.use = "flavor",
                            .shortText = "List flavors.",
                            .run = cmds::flavorsRun,
                            .suggestFor = {"flavor", "flavors"}});
  AddOutputFlag(flavor->Flags());
  root.AddCommand(std::move(flavor));

  auto images =
      newCommand({.use = "images", .shortText = "List images", .run = cmds::listImageRun});
  AddOutputFlag(images->Flags());
  root.AddCommand(std::move(images));

  auto list = newCommand(
      {.use = "list", .shortText = "List apps", .run = cmds::listRun, .suggestFor = {"list"}});
  AddOutputFlag(list->Flags());
  root.AddCommand(std::move(list));

  auto login =
      newCommand({.use = "login",
                  .shortText = "Login your account. You must login before running other commands.",
                  .run = cmds::loginRun});
  // The Long text embeds cmdName when the tree is built, so cmdName must already hold the start
  // name at that point.
  login->Long = "you can login with Access Key and Secret Key:\n    " + cmds::cmdName +
                " -u <access key> -p <secret key>\nIf you don't provide necessary credentials, a "
                "command-line prompt will show for you to enter your access key and secret "
                "key.\n    ";
  login->Flags().Text(&cmds::username, "ak", 'u', "", "Your access key");
  login->Flags().Text(&cmds::password, "sk", 'p', "", "Your secret key.");
  root.AddCommand(std::move(login));

  root.AddCommand(
      newCommand({.use = "logout", .shortText = "Logout your account.", .run = cmds::logoutRun}));
  // The use line carries an argument placeholder; help listings show the command as "pull".
  root.AddCommand(newCommand({.use = "pull <image>",
                              .shortText = "Pull a docker image from the vorta app repository.",
                              .run = cmds::pullImageRun,
                              .example = named("zephctl pull ubuntu:14.04")}));
  root.AddCommand(
      newCommand({.use = "push <image>",
                  .shortText = "Push a docker image to register the vorta app repository.",
                  .run = cmds::pushImageRun,
                  .example = "zephctl push ubuntu:14.04"}));

  auto region = newCommand({.use = "region",
                            .shortText = "List regions.",
                            .run = cmds::regionRun,
                            .suggestFor = {"region"}});
  AddOutputFlag(region->Flags());
  root.AddCommand(std::move(region));

  // register has no minimum argument count and is not marked as taking an app.
  auto reg = newCommand({.use = "register <app>",
                         .shortText = "Register an app.",
                         .run = cmds::registerRun,
                         .suggestFor = {"reg"}});
  reg->Flags().Text(&cmds::registerArg.desc, "description", 'd', "", "Description of this app.");
  root.AddCommand(std::move(reg));

  // unregister is marked as taking an app but sets no minimum argument count.
  root.AddCommand(newCommand({.use = "unregister",
                              .shortText = "Unregister an app.",
                              .run = cmds::unRegisterRun,
                              .suggestFor = {"unreg"},
                              .appArg = true}));
}

}  // namespace

// Only an appCliError with kErrUsage is changed. It prints its message, an empty line and the
// command's help page, then reports success. Any other error, or none, is returned as it came.
Handler wrapError(Handler h) {
  return [h = std::move(h)](const Command& cmd, const Args& args) -> Error {
    Error err = h(cmd, args);
    auto cli_err = As<output::appCliError>(err);
    // A null error, an error of another type or another code all pass through here.
    if (!cli_err || cli_err->ErrCode != output::kErrUsage) return err;
    logger().Println(cli_err->Message);
    logger().Println();
    logger().Print(cmd.HelpPage());
    return nullptr;
  };
}

void AddOutputFlag(FlagSet& flags) {
  // Every command that takes this option writes into the same cmds::output variable. The single
  // choice also becomes the man page's "one of: json".
  flags.Text(&cmds::output, "output", 'o', "", "output format, currently only support json")
      .choices = {"json"};
}

std::unique_ptr<Command> newRootCmd() {
  auto root = std::make_unique<Command>();
  // The use line starts with the start name, so usage lines show it; runMain sets cmdName before
  // calling this.
  root->Use = cmds::cmdName + " <command>";
  root->Short = "Vorta tarn command-line tool.";
  root->Long =
      "To create, deploy and maintain your Vorta app with ease. With this tool, you can:\n    * "
      "Register/unregister an app;\n    * Build and deploy an app;\n    * List existing apps;\n";
  root->Run = rootRun;
  // A persistent option is inherited by every command below the root. It is hidden from help
  // listings, and its file hint marks the value as a file path.
  Flag& hosts = root->PersistentFlags().Text(&cmds::hostsConfigFile, "hosts_config", 0, "",
                                             "Use local host config file.");
  hosts.hidden = true;
  hosts.valueHint = ValueHint::kFile;
  // -v only sets showVersion; rootRun reads it.
  root->Flags().Switch(&cmds::showVersion, "version", 'v', false, "Show version of this tool.");

  root->AddCommand(deployGroup());
  root->AddCommand(entryGroup());
  root->AddCommand(instanceGroup());
  root->AddCommand(logGroup());
  root->AddCommand(releaseGroup());
  // Leaf commands are added after the groups, onto the same root.
  addLeafCommands(*root);
  return root;
}

// The completion command is added only in runMain, not in newRootCmd, so trees built by newRootCmd
// alone do not include it.
void addHiddenCommands(Command& root) { root.AddCommand(newCompletionCmd()); }

std::string programName(int argc, char** argv) {
  // argv[0] is used only when at least one argument follows; run with no arguments the name is
  // "zephctl". For example, "./zephctl list" gives "./zephctl", and "./zephctl" alone gives
  // "zephctl".
  return argc >= 2 ? std::string(argv[0]) : std::string("zephctl");
}

int runMain(int argc, char** argv) {
  // The name must be set before newRootCmd, because named() examples, the root's use line and
  // login's Long read it while the tree is built.
  cmds::cmdName = programName(argc, argv);
  cmds::readDockerSettings();
  auto root = newRootCmd();
  addHiddenCommands(*root);
  // argv[0] is skipped so the tree sees only the words after the program name.
  Error err = root->Execute(Args(argv + 1, argv + argc));
  if (!err) return 0;
  // A failed command prints its message through printDiag and exits with 1; usage errors never get
  // here because wrapError returns no error for them.
  output::printDiag(err->Text());
  return 1;
}

}  // namespace zeph::cli
