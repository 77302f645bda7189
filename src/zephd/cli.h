// zephd's command line: serve, account add/list/remove.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace zeph::zephd {

/// Runs zephd with the arguments after the program name; returns the exit status. Results go
/// to `out`, diagnostics to `err`.
int Main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

/// The data folder used without --data: $XDG_DATA_HOME/zephd, else $HOME/.local/share/zephd.
std::string DefaultDataDir();

}  // namespace zeph::zephd
