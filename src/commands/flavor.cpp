// The flavor command group.
#include "commands/handlers.h"

namespace zeph::commands {

Error flavorsRun(const Command&, const Args&) { return notImplemented("flavor"); }

}  // namespace zeph::commands
