// The deploy command group.
#include "commands/handlers.h"

namespace zeph::commands {

Error createDeploy(const Command&, const Args&) { return notImplemented("deploy create"); }

Error getDeploy(const Command&, const Args&) { return notImplemented("deploy get"); }

Error listDeploy(const Command&, const Args&) { return notImplemented("deploy list"); }

Error deleteDeploy(const Command&, const Args&) { return notImplemented("deploy delete"); }

Error updateDeploy(const Command&, const Args&) { return notImplemented("deploy update"); }

}  // namespace zeph::commands
