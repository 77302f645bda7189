// The entry command group.
#include "commands/handlers.h"

namespace zeph::commands {

Error getEntry(const Command&, const Args&) { return notImplemented("entry list"); }

}  // namespace zeph::commands
