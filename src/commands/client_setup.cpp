// Endpoint choice and client set-up.
#include "commands/client_setup.h"

#include "commands/handlers.h"

namespace zeph::commands {

std::string getEnv() { return ZEPHCTL_PRODUCTION_ENDPOINT; }

Error obtainReqClient(ReqClient*) { return notImplemented("client set-up"); }

Error preRunCheck(const Command&, const Args&) {
  ReqClient rc;
  return obtainReqClient(&rc);
}

}  // namespace zeph::commands
