// make install into a temporary DESTDIR, the installed programs and documents, make uninstall;
// and the manual pages against the command tree they come from.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/command.h"
#include "cli/man_page.h"
#include "cli/tree.h"
#include "commands/vars.h"
#include "support/process.h"
#include "support/scoped_env.h"
#include "zephd/cli.h"

namespace zeph::testing {
namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary mode so the bytes compare exactly; a path that cannot be opened
// gives an empty string instead of throwing, and the comparison that uses it then fails.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each entry is appended to the temporary DESTDIR, so the /usr in these paths has to match the
// PREFIX=/usr given to install below.
const char* kInstalled[] = {
    "/usr/bin/zephctl",
    "/usr/bin/zephd",
    "/usr/share/man/man1/zephctl.1",
    "/usr/share/man/man1/zephd.1",
    "/usr/share/bash-completion/completions/zephctl",
    "/usr/share/zsh/site-functions/_zephctl",
    "/usr/share/fish/vendor_completions.d/zephctl.fish",
};

TEST(InstallTest, InstallsIntoDestdirAndUninstalls) {
  TempDir dest;
  // Runs make quietly (-s) in the source tree with one job, installing from the existing build
  // directory; DESTDIR roots every installed path under the temporary directory.
  ProcessResult r =
      runProcess({"/usr/bin/make", "-s", "-C", ZEPH_SOURCE_DIR, "install", "BUILD=" ZEPH_BINARY_DIR,
                  "JOBS=1", "PREFIX=/usr", "DESTDIR=" + dest.Path()},
                 {{"MAKEFLAGS", std::nullopt}});
  // ASSERT stops here, because file and program checks after a failed install would only add
  // noise; make's output is printed with the failure.
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const char* file : kInstalled) {
    EXPECT_TRUE(fs::is_regular_file(dest.Path() + file)) << file;
  }
  // Runs the installed copy rather than the build-tree binary, so this also shows that the
  // installed file is executable.
  ProcessResult version = runProcess({dest.Path() + "/usr/bin/zephctl", "--version"}, {});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "Vorta tarn command-line tool, version:  0.2.3\n");
  // The installed script is the one the program prints.
  ProcessResult bash = runProcess({dest.Path() + "/usr/bin/zephctl", "completion", "bash"}, {});
  // Byte-for-byte match between the installed completion file and what the installed program
  // prints now.
  EXPECT_EQ(readFile(dest.Path() + "/usr/share/bash-completion/completions/zephctl"), bash.out);

  // Only the build directory is passed here; the loop below still expects every path under the
  // temporary DESTDIR to be gone.
  r = runProcess(
      {"/usr/bin/make", "-s", "-C", ZEPH_SOURCE_DIR, "uninstall", "BUILD=" ZEPH_BINARY_DIR},
      {{"MAKEFLAGS", std::nullopt}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Uses exists rather than is_regular_file, so a leftover of any kind fails.
  for (const char* file : kInstalled) EXPECT_FALSE(fs::exists(dest.Path() + file)) << file;
}

// Every command path and every listed option of the tree is in zephctl's page; every zephd
// option in zephd's. groff reads both without a warning.
TEST(InstallTest, ManualPagesCoverTheCommandTables) {
  // Reads the page generated in the build tree, not an installed copy, so this test does not
  // depend on the install test.
  const std::string page = readFile(ZEPH_BINARY_DIR "/doc/zephctl.1");
  commands::cmdName = "zephctl";
  auto root = cli::newRootCmd();
  // Hidden commands are added too, so the page must also hold a section for each of them.
  cli::addHiddenCommands(*root);
  // Depth-first walk over an explicit stack; visiting order does not matter because each node is
  // checked on its own.
  std::vector<const cli::Command*> todo = {root.get()};
  while (!todo.empty()) {
    const cli::Command* c = todo.back();
    todo.pop_back();
    for (const auto& child : c->Commands()) todo.push_back(child.get());
    // The root has no parent and needs no heading; every other command needs a line that is
    // exactly .SS, its full path in quotes after roffEscape, and a newline.
    if (c->Parent()) {
      EXPECT_NE(page.find(".SS \"" + cli::roffEscape(c->CommandPath()) + "\"\n"), std::string::npos)
          << c->CommandPath();
    }
    for (const cli::Flag& f : c->AcceptedFlags()) {
      // Hidden flags are skipped, except hosts_config, which must still be in the page.
      if (f.hidden && f.name != "hosts_config") continue;
      EXPECT_NE(page.find("\\fB\\-\\-" + cli::roffEscape(f.name) + "\\fR"), std::string::npos)
          << f.name;
    }
  }
  // Each variable must follow a .B request.
  for (const char* var : {"ZEPHCTL_SERVER_HOST", "ZEPHCTL_ACCESS_KEY", "ZEPHCTL_SECRET_KEY",
                          "ZEPHCTL_TRACE", "ZEPHCTL_STORE_KEY", "HOME", "DOCKER_HOST"}) {
    EXPECT_NE(page.find(".B " + cli::roffEscape(var)), std::string::npos) << var;
  }
  const std::string zephd_page = readFile(ZEPH_BINARY_DIR "/doc/zephd.1");
  for (const auto& o : zephd::Options()) {
    EXPECT_NE(zephd_page.find("\\fB\\-\\-" + cli::roffEscape(o.name) + "\\fR"), std::string::npos)
        << o.name;
  }
  EXPECT_NE(zephd_page.find(".B XDG_DATA_HOME"), std::string::npos);

  // Failures already recorded above still count; the skip drops only the groff check.
  if (::access("/usr/bin/groff", X_OK) != 0) GTEST_SKIP() << "groff is not installed";
  for (const char* man : {ZEPH_BINARY_DIR "/doc/zephctl.1", ZEPH_BINARY_DIR "/doc/zephd.1"}) {
    // -ww turns on all warnings and -z discards the formatted output, so any warning shows up as
    // text on stderr and fails the empty-stderr check.
    ProcessResult r = runProcess({"/usr/bin/groff", "-man", "-ww", "-z", man}, {});
    EXPECT_EQ(r.status, 0) << man;
    EXPECT_EQ(r.err, "") << man;
  }
}

}  // namespace
}  // namespace zeph::testing
