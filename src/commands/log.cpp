// The log command group.
#include "commands/handlers.h"

namespace zeph::commands {

Error getLog(const Command&, const Args&) { return notImplemented("log"); }

Error getRecentLog(const Command&, const Args&) { return notImplemented("log recent"); }

Error getStdLogs(const Command&, const Args&) { return notImplemented("log std"); }

}  // namespace zeph::commands
