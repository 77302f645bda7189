// register and unregister: create and remove an application.
#include "commands/format.h"
#include "commands/handlers.h"
#include "commands/vars.h"
#include "output/errors.h"
#include "output/qlogger.h"

namespace zeph::commands {

namespace {
constexpr const char* kMissingAppName = "Missing app name.";
}

Error registerRun(const Command&, const Args& args) {
  // The name is checked before any client is built, so a missing name never reaches the server.
  if (args.empty()) return output::usageError(kMissingAppName);
  const std::string& app = args[0];
  ReqClient rc;
  if (Error err = obtainReqClient(&rc)) return err;

  auto& out = output::logger();
  out.Print("Registering app " + app + "...\n");
  api::CreateAppArgs req;
  req.Name = app;
  // The description may be empty; it is sent and printed as given.
  req.Desc = registerArg.desc;
  // On failure only the "Registering" line and the error appear; the summary lines are skipped.
  if (Error err = rc.client->CreateApp(rc.ctx, req)) return rpcFailure(rc, err);
  out.Println("app name:\t " + app);
  out.Println("Description:\t " + registerArg.desc);
  // The summary ends with an empty line.
  out.Println();
  return nullptr;
}

Error unRegisterRun(const Command&, const Args& args) {
  // As with register, an absent name fails before any client setup.
  if (args.empty()) return output::usageError(kMissingAppName);
  const std::string& app = args[0];
  ReqClient rc;
  if (Error err = obtainReqClient(&rc)) return err;

  output::logger().Print("Unregistering app " + app + "...\n");
  if (Error err = rc.client->DeleteApp(rc.ctx, app)) return rpcFailure(rc, err);
  output::logger().Print("Unregister app " + app + " succeed.");
  return nullptr;
}

}  // namespace zeph::commands
