// The region command group.
#include "commands/handlers.h"

namespace zeph::commands {

Error regionRun(const Command&, const Args&) { return notImplemented("region"); }

}  // namespace zeph::commands
