// The attach command group.
#include "commands/handlers.h"

namespace zeph::commands {

Error attachRun(const Command&, const Args&) { return notImplemented("attach"); }

}  // namespace zeph::commands
