// The instance command group.
#include "commands/handlers.h"

namespace zeph::commands {

Error listInstanceRun(const Command&, const Args&) { return notImplemented("instance list"); }

}  // namespace zeph::commands
