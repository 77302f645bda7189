// Build-time generator of the installed documents: the manual pages of zephctl and zephd and the
// completion scripts, all taken from the programs' own command tables.
//   zeph_gendoc man zephctl|zephd FILE
//   zeph_gendoc completion bash|zsh|fish FILE
#include <fstream>
#include <iostream>
#include <string>

#include "cli/completion.h"
#include "cli/man_page.h"
#include "cli/tree.h"
#include "commands/vars.h"

int main(int argc, char** argv) {
  using namespace zeph;
  if (argc != 4) {
    std::cerr << "usage: zeph_gendoc man zephctl|zephd FILE | completion bash|zsh|fish FILE\n";
    return 2;
  }
  const std::string kind = argv[1], what = argv[2], path = argv[3];
  commands::cmdName = "zephctl";
  auto root = cli::newRootCmd();
  cli::addHiddenCommands(*root);
  std::string text;
  if (kind == "man" && what == "zephctl") {
    text = cli::zephctlManPage(*root);
  } else if (kind == "man" && what == "zephd") {
    text = cli::zephdManPage();
  } else if (kind == "completion") {
    if (Error err = cli::completionScript(*root, what, "zephctl", &text)) {
      std::cerr << "zeph_gendoc: " << err->Text() << "\n";
      return 2;
    }
  } else {
    std::cerr << "zeph_gendoc: unknown document " << kind << " " << what << "\n";
    return 2;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::cerr << "zeph_gendoc: cannot write " << path << "\n";
    return 1;
  }
  return 0;
}
