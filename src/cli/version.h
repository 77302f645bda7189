// The tool's version and the version line.
#pragma once

#include <string>

namespace zeph::cli {

/// The tool's version, fixed at build time.
inline constexpr const char VERSION[] = ZEPHCTL_VERSION;

/// "Vorta tarn command-line tool, version: " and VERSION joined by a blank, then a line break.
std::string versionLine();

/// Writes the version line to standard output.
void printVersion();

}  // namespace zeph::cli
