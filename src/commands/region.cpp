// region: the regions open to the user.
#include "commands/format.h"
#include "commands/handlers.h"

namespace zeph::commands {

Error regionRun(const Command&, const Args&) {
  ReqClient rc;
  if (Error err = obtainReqClient(&rc)) return err;
  Slice<api::Region> regions;
  if (Error err = rc.client->ListRegions(rc.ctx, &regions)) return rpcFailure(rc, err);
  printNameDescList(regions);
  return nullptr;
}

}  // namespace zeph::commands
