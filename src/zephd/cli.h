// zephd's command line: serve, account add/list/remove.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace zeph::zephd {

/// One option of zephd's command line: the parser accepts exactly these; the manual lists them.
struct OptionDoc {
  const char* name;   // without "--"
  const char* value;  // what the value is, for the manual
  const char* text;
};

/// One command of zephd: its words, its arguments and what it does.
struct CommandDoc {
  const char* words;
  const char* args;
  const char* text;
};

const std::vector<OptionDoc>& Options();
const std::vector<CommandDoc>& Commands();

/// Runs zephd with the arguments after the program name; returns the exit status. Results go
/// to `out`, diagnostics to `err`.
int Main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

/// The data folder used without --data: $XDG_DATA_HOME/zephd, else $HOME/.local/share/zephd.
std::string DefaultDataDir();

}  // namespace zeph::zephd
