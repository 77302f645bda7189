// The register command group.
#include "commands/handlers.h"

namespace zeph::commands {

Error registerRun(const Command&, const Args&) { return notImplemented("register"); }

Error unRegisterRun(const Command&, const Args&) { return notImplemented("unregister"); }

}  // namespace zeph::commands
