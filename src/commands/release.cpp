// The release command group.
#include "commands/handlers.h"

namespace zeph::commands {

Error listReleases(const Command&, const Args&) { return notImplemented("release list"); }

Error makeConfig(const Command&, const Args&) { return notImplemented("release mkconfig"); }

Error createRelease(const Command&, const Args&) { return notImplemented("release create"); }

}  // namespace zeph::commands
