// The completion scripts loaded into real shells: bash answers through its completion function,
// fish through `complete -C`, zsh is checked for syntax and for its walk over the typed words.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/process.h"
#include "support/scoped_env.h"
#include "support/zephd_fixture.h"

namespace zeph::testing {
namespace {

// The path of a shell on PATH, or empty.
std::string findShell(const std::string& name) {
  // Only these three fixed folders are searched, in this order, and the first executable match
  // wins; an empty result makes the zsh and fish tests skip.
  for (const char* dir : {"/usr/bin/", "/bin/", "/usr/local/bin/"}) {
    std::string path = dir + name;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

std::string binDir() {
  std::string bin = ZEPHCTL_BIN;
  // Cuts off the last path component, so a binary at /out/bin/zephctl gives /out/bin; a path with
  // no slash comes back whole, because rfind returns npos and substr then keeps everything.
  return bin.substr(0, bin.rfind('/'));
}

// A single-quoted word for bash and fish.
std::string shellWord(const std::string& s) {
  std::string out = "'";
  // Each quote closes the word, adds an escaped quote and reopens the word, so it's becomes
  // 'it'\''s'; no other character needs escaping inside single quotes.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  // getline drops the final newline without yielding an empty last element, so "a\nb\n" gives two
  // lines and empty text gives none.
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class CompletionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each script is produced by the binary under test and saved in the test folder, and scripts_
    // maps the shell name to that file.
    for (const char* shell : {"bash", "zsh", "fish"}) {
      ProcessResult r = runProcess({ZEPHCTL_BIN, "completion", shell}, {});
      ASSERT_EQ(r.status, 0) << r.err;
      std::string path = dir_.Path() + "/script." + shell;
      std::ofstream(path) << r.out;
      scripts_[shell] = path;
    }
    ::mkdir((dir_.Path() + "/conf").c_str(), 0700);
    std::ofstream(dir_.Path() + "/hosts.json") << "{}";
  }

  // What bash's completion function offers for the typed words (the last one being completed),
  // run in the test folder, sorted.
  std::vector<std::string> Bash(const std::vector<std::string>& words, EnvChanges env = {}) {
    std::string array;
    for (const auto& w : words) array += " " + shellWord(w);
    // COMP_WORDS and COMP_CWORD copy what bash sets before it calls a completion function; words
    // must not be empty, since the index is its size minus one.
    std::string script = "cd " + shellWord(dir_.Path()) + " && source " +
                         shellWord(scripts_["bash"]) + " && COMP_WORDS=(" + array +
                         ") && COMP_CWORD=" + std::to_string(words.size() - 1) +
                         " && _zephctl && printf '%s\\n' \"${COMPREPLY[@]}\" | sort";
    // HOME is always the empty home_ folder, overriding any HOME in env, so no stored keys exist
    // unless a test copies some there.
    env["HOME"] = home_.Path();
    ProcessResult r = runProcess({"/bin/bash", "--norc", "-c", script}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> got = lines(r.out);
    // printf with an empty COMPREPLY still prints one empty line, which would otherwise count as
    // one empty offer.
    if (got.size() == 1 && got[0].empty()) got.clear();
    return got;
  }

  // What fish offers for the command line (words only, without descriptions), sorted.
  std::vector<std::string> Fish(const std::string& line, EnvChanges env = {}) {
    // complete -C prints each candidate as word, tab, description; the replace strips everything
    // from the tab on.
    std::string script = "cd " + shellWord(dir_.Path()) + "; source " +
                         shellWord(scripts_["fish"]) + "; complete -C " + shellWord(line) +
                         " | string replace -r '\\t.*' ''" + " | sort";
    env["HOME"] = home_.Path();
    // The folder of the tested binary comes first on PATH, ahead of the system folders.
    env["PATH"] = binDir() + ":/usr/bin:/bin";
    ProcessResult r = runProcess({fish_, "--no-config", "-c", script}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    return lines(r.out);
  }

  TempDir dir_;
  TempDir home_;
  std::map<std::string, std::string> scripts_;
  // Looked up once per fixture; empty means fish is absent and the fish test skips.
  std::string fish_ = findShell("fish");
};

using Words = std::vector<std::string>;

TEST_F(CompletionTest, BashCompletesCommandsOptionsAndValues) {
  struct Case {
    Words typed;
    Words offered;
  } cases[] = {
      {{"zephctl", ""},
       {"attach", "deploy", "entry", "flavor", "images", "instance", "list", "log", "login",
        "logout", "pull", "push", "region", "register", "release", "unregister"}},
      {{"zephctl", "re"}, {"region", "register", "release"}},
      {{"zephctl", "--hosts_config", "hosts.json", "deploy", ""},
       {"create", "delete", "get", "list", "update"}},
      {{"zephctl", "log", ""}, {"recent", "std"}},  // no application names when not logged in
      {{"zephctl", "deploy", "create", "-"},
       {"--expect_replicas", "--help", "--output", "--region", "--release", "-e", "-h", "-o",
        "-r"}},
      {{"zephctl", "-"}, {"--help", "--version", "-h", "-v"}},
      {{"zephctl", "list", "--output", ""}, {"json"}},
      {{"zephctl", "deploy", "get", "web", "-o", "j"}, {"json"}},
      {{"zephctl", "region", "--output", "=", ""}, {"json"}},  // --output= split by bash
      {{"zephctl", "release", "create", "web", "-c", ""}, {"conf"}},
      {{"zephctl", "release", "mkconfig", "--path", ""}, {"conf"}},
      {{"zephctl", "list", "--hosts_config", ""},
       {"conf", "hosts.json", "script.bash", "script.fish", "script.zsh"}},
      {{"zephctl", "instance", "list", "web", "-ad", ""}, {}},  // a deployment id: anything
      {{"zephctl", "instance", "list", "-a", ""}, {}},
      {{"zephctl", "login", "-u", "ak", ""}, {}},
      {{"zephctl", "completio"}, {}},  // hidden
  };
  for (const Case& c : cases) {
    // Every case has at least two words, so the trace names the word before the completed one and
    // the completed one.
    SCOPED_TRACE(c.typed[c.typed.size() - 2] + " " + c.typed.back());
    EXPECT_EQ(Bash(c.typed), c.offered);
  }
  // A separate shell checks that sourcing the script registers _zephctl as the function for
  // zephctl.
  ProcessResult r =
      runProcess({"/bin/bash", "--norc", "-c",
                  "source " + shellWord(scripts_["bash"]) + " && complete -p zephctl"},
                 {});
  EXPECT_EQ(r.out, "complete -F _zephctl zephctl\n");
}

// Application names come from `zephctl list -o json` with the user's keys (a stored file here,
// the environment would do too), and from the hosts file given on the line.
TEST_F(CompletionTest, ApplicationNamesComeFromTheLoggedInUser) {
  ZephdFixture zephd;
  EnvChanges env = {{"HOME", zephd.HomeDir()}, {"ZEPHCTL_SERVER_HOST", zephd.Url()}};
  const ZephdAccount& who = zephd.Account();
  // Login and register run with the fixture's home, so the key file they write lands under
  // zephd.HomeDir().
  ASSERT_EQ(runProcess({ZEPHCTL_BIN, "login", who.access_key, who.secret_key}, env).status, 0);
  for (const char* app : {"web", "worker"}) {
    ASSERT_EQ(runProcess({ZEPHCTL_BIN, "register", app}, env).status, 0);
  }
  std::string home = home_.Path();
  // Bash always sets HOME to home_, so the stored keys are copied there for the completion to
  // find.
  std::filesystem::copy(zephd.HomeDir() + "/.zephctl", home + "/.zephctl");
  env = {{"ZEPHCTL_SERVER_HOST", zephd.Url()}};
  EXPECT_EQ(Bash({ZEPHCTL_BIN, "deploy", "list", "w"}, env), (Words{"web", "worker"}));
  EXPECT_EQ(Bash({ZEPHCTL_BIN, "log", ""}, env), (Words{"recent", "std", "web", "worker"}));
  // Once an application name is given, deploy list offers nothing more.
  EXPECT_EQ(Bash({ZEPHCTL_BIN, "deploy", "list", "web", ""}, env), Words{});
  EXPECT_EQ(Bash({ZEPHCTL_BIN, "register", ""}, env), Words{});  // a new name

  std::ofstream(dir_.Path() + "/local.json")
      << "{\"application_controller\": \"" << zephd.Url() << "\"}";
  // Port 1 on the loopback address leaves the default controller unreachable, so names can only
  // come from the controller named in local.json.
  env = {{"ZEPHCTL_SERVER_HOST", "http://127.0.0.1:1"}};
  EXPECT_EQ(Bash({ZEPHCTL_BIN, "unregister", "--hosts_config", "local.json", "wo"}, env),
            Words{"worker"});
  EXPECT_EQ(Bash({ZEPHCTL_BIN, "unregister", "wo"}, env), Words{});  // unreachable: quietly none
}

TEST_F(CompletionTest, ZshScriptParsesAndWalksTheWords) {
  std::string zsh = findShell("zsh");
  if (zsh.empty()) GTEST_SKIP() << "zsh is not installed (apt-get install zsh)";
  // -n parses the script without running it.
  ProcessResult r = runProcess({zsh, "-n", scripts_["zsh"]}, {});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Loaded into a real completion system, the walk finds the command path, the words after it
  // and an option waiting for its value.
  std::string script =
      "autoload -U compinit && compinit -u -d " + shellWord(dir_.Path() + "/zcompdump") +
      " && source " + shellWord(scripts_["zsh"]) +
      " && words=(zephctl --hosts_config h.json deploy create web -o '') &&"
      " __zephctl_walk 2 8 \"${words[@]}\" && print -r -- \"$cpath|$npos|$skip|${hosts[*]}\"";
  // -f skips the user's startup files; compinit -u loads without its security prompt and -d keeps
  // the dump in the test folder. The walk gets the eight-word array ending in the empty word being
  // completed, and the expected line reads: command path deploy create, 1 for web after it, -o
  // waiting for its value, and the --hosts_config pair.
  r = runProcess({zsh, "-f", "-c", script}, {{"HOME", home_.Path()}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "deploy create|1|-o|--hosts_config h.json\n");
}

TEST_F(CompletionTest, FishCompletesFromTheSameTree) {
  if (fish_.empty()) GTEST_SKIP() << "fish is not installed (apt-get install fish)";
  // fish -n checks the syntax only.
  ProcessResult r = runProcess({fish_, "-n", scripts_["fish"]}, {});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Fish("zephctl deploy "), (Words{"create", "delete", "get", "list", "update"}));
  EXPECT_EQ(Fish("zephctl list --output "), Words{"json"});
  // fish offers the folder with a trailing slash, where bash offered conf.
  EXPECT_EQ(Fish("zephctl release create web -c "), Words{"conf/"});
  Words options = Fish("zephctl deploy delete -");
  for (const char* o : {"--id", "--region", "--help", "-i", "-h"}) {
    EXPECT_NE(std::find(options.begin(), options.end(), o), options.end()) << o;
  }
  // --output does not belong to deploy delete, while --id does.
  EXPECT_EQ(std::find(options.begin(), options.end(), "--output"), options.end());
  Words top = Fish("zephctl ");
  // completion stays out of fish's top-level list while ordinary commands such as unregister are
  // offered.
  EXPECT_EQ(std::find(top.begin(), top.end(), "completion"), top.end());
  EXPECT_NE(std::find(top.begin(), top.end(), "unregister"), top.end());
}

TEST_F(CompletionTest, TheCommandStaysHidden) {
  ProcessResult help = runProcess({ZEPHCTL_BIN, "-h"}, {});
  // The help output never names the completion command.
  EXPECT_EQ(help.out.find("completion"), std::string::npos);
  ProcessResult typo = runProcess({ZEPHCTL_BIN, "completio"}, {});
  EXPECT_EQ(typo.status, 1);
  // The first 20 characters of stderr are the date and time prefix, so the rest is compared
  // exactly.
  EXPECT_EQ(typo.err.substr(20),
            "unknown command \"completio\" for \"" + std::string(ZEPHCTL_BIN) + "\"\n");
  ProcessResult bad = runProcess({ZEPHCTL_BIN, "completion", "tcsh"}, {});
  // An unknown shell still exits 0; rfind at position 0 only checks that the output starts with
  // the message and its blank line.
  EXPECT_EQ(bad.status, 0);
  EXPECT_EQ(bad.out.rfind("unknown shell 'tcsh': choose bash, zsh or fish\n\n", 0), 0u) << bad.out;
}

}  // namespace
}  // namespace zeph::testing
