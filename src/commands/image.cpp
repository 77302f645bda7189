// The image command group.
#include "commands/handlers.h"

namespace zeph::commands {

Error listImageRun(const Command&, const Args&) { return notImplemented("images"); }

}  // namespace zeph::commands
