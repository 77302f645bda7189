// Command handlers: each takes the selected command and its positional words, returns an error.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace zeph::cli {
class Command;
}

namespace zeph::commands {

using Args = std::vector<std::string>;
using cli::Command;

Error attachRun(const Command& cmd, const Args& args);
Error createDeploy(const Command& cmd, const Args& args);
Error getDeploy(const Command& cmd, const Args& args);
Error listDeploy(const Command& cmd, const Args& args);
Error deleteDeploy(const Command& cmd, const Args& args);
Error updateDeploy(const Command& cmd, const Args& args);
Error getEntry(const Command& cmd, const Args& args);
Error flavorsRun(const Command& cmd, const Args& args);
Error listImageRun(const Command& cmd, const Args& args);
Error listInstanceRun(const Command& cmd, const Args& args);
Error listRun(const Command& cmd, const Args& args);
Error getLog(const Command& cmd, const Args& args);
Error getRecentLog(const Command& cmd, const Args& args);
Error getStdLogs(const Command& cmd, const Args& args);
Error loginRun(const Command& cmd, const Args& args);
Error logoutRun(const Command& cmd, const Args& args);
Error pullImageRun(const Command& cmd, const Args& args);
Error pushImageRun(const Command& cmd, const Args& args);
Error regionRun(const Command& cmd, const Args& args);
Error registerRun(const Command& cmd, const Args& args);
Error unRegisterRun(const Command& cmd, const Args& args);
Error listReleases(const Command& cmd, const Args& args);
Error makeConfig(const Command& cmd, const Args& args);
Error createRelease(const Command& cmd, const Args& args);

/// The credential pre-check of gated commands: obtainReqClient's error, or null.
Error preRunCheck(const Command& cmd, const Args& args);

/// The error of a handler that a later piece of work provides.
Error notImplemented(const std::string& command);

}  // namespace zeph::commands
