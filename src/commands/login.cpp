// The login command group.
#include "commands/handlers.h"

namespace zeph::commands {

Error loginRun(const Command&, const Args&) { return notImplemented("login"); }

Error logoutRun(const Command&, const Args&) { return notImplemented("logout"); }

}  // namespace zeph::commands
