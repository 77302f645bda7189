// push: tag a local image with the registry reference the controller names, have the daemon
// push it, and remove the tag again.
#include <chrono>

#include "base/duration.h"
#include "commands/image_transfer.h"
#include "commands/vars.h"
#include "output/diag.h"
#include "output/errors.h"
#include "output/qlogger.h"

namespace zeph::commands {
namespace {

// Removes the temporary tag under a deadline of its own: after an interrupt the command
// context is already cancelled, and the tag must still go.
void removeTemporaryTag(docker::Client& cli, const std::string& imageFullName) {
  docker::CallContext own{api::Context(), std::nullopt};
  Error err = cli.ImageRemove(own.WithTimeout(std::chrono::seconds(DOCKER_OP_TIMEOUT_SECOND)),
                              imageFullName, true);
  if (err) {
    output::printDiag("The tagged docker image deleted failed. You could delete the image by ` "
                      "docker rmi " + imageFullName + " ` ");
  }
}

Error pushTagged(ImageCommand& cmd, const std::string& imageFullName) {
  auto started = std::chrono::steady_clock::now();
  std::string auth = genDockerAuth(cmd.token.Token, cmd.token.RegistryAddress);
  std::unique_ptr<docker::Body> body;
  if (Error err = cmd.cli->ImagePush(cmd.Call(), imageFullName, auth, &body)) {
    return output::newRPCErrorWithReqid(err, cmd.rc.logger->ReqId());
  }
  Error shown = cmd.ShowProgress(*body);
  body.reset();  // closed before the tag is removed
  if (shown) return Errorf("Image push error: " + shown->Text() + "\n");
  std::string elapsed = FormatDuration(std::chrono::steady_clock::now() - started);
  output::logger().Printf(
      "Push image succeed, total time elapsed %s, run `%s image` to view the image.\n",
      elapsed.c_str(), cmdName.c_str());
  return nullptr;
}

}  // namespace

Error pushImageRun(const Command&, const Args& args) {
  ImageCommand cmd;
  if (Error err = cmd.Start(args, "push",
                            "Missing docker image name, run `docker images` to find one.")) {
    return err;
  }
  const std::string& imageFullName = cmd.token.ImageName;
  if (Error err = tagDockerImage(cmd.Call(), *cmd.cli, args[0], imageFullName)) return err;
  Error err = pushTagged(cmd, imageFullName);
  removeTemporaryTag(*cmd.cli, imageFullName);
  return err;
}

}  // namespace zeph::commands
