// The list command group.
#include "commands/handlers.h"

namespace zeph::commands {

Error listRun(const Command&, const Args&) { return notImplemented("list"); }

}  // namespace zeph::commands
