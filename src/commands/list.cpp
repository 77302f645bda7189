// list: the user's applications.
#include "commands/format.h"
#include "commands/handlers.h"

namespace zeph::commands {

// Fetches the applications with one GetApps call and prints names with descriptions; a failed call
// is reported through rpcFailure.
Error listRun(const Command&, const Args&) {
  ReqClient rc;
  if (Error err = obtainReqClient(&rc)) return err;
  Slice<api::ApplicationInfo> apps;
  if (Error err = rc.client->GetApps(rc.ctx, &apps)) return rpcFailure(rc, err);
  printNameDescList(apps);
  return nullptr;
}

}  // namespace zeph::commands
