// The pull command group.
#include "commands/handlers.h"

namespace zeph::commands {

Error pullImageRun(const Command&, const Args&) { return notImplemented("pull"); }

}  // namespace zeph::commands
