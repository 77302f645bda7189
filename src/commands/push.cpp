// The push command group.
#include "commands/handlers.h"

namespace zeph::commands {

Error pushImageRun(const Command&, const Args&) { return notImplemented("push"); }

}  // namespace zeph::commands
