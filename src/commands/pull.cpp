// pull: have the daemon pull the registry reference the controller names.
#include <chrono>

#include "base/duration.h"
#include "commands/image_transfer.h"
#include "output/qlogger.h"

namespace zeph::commands {

Error pullImageRun(const Command&, const Args& args) {
  ImageCommand cmd;
  // Start fills token and cli from the arguments; if it fails, no daemon call is made.
  if (Error err = cmd.Start(args, "pull",
                            "Missing docker image name, run `tarnctl image` to find one.")) {
    return err;
  }
  const std::string& imageFullName = cmd.token.ImageName;
  // The timer starts after Start, so the reported time covers only the image creation and its
  // progress.
  auto started = std::chrono::steady_clock::now();
  std::string auth = genDockerAuthForPull(cmd.token.Token, cmd.token.RegistryAddress);
  std::unique_ptr<docker::Body> body;
  // The daemon pulls using the credential built with the pull username; body streams its progress.
  if (Error err = cmd.cli->ImageCreate(cmd.Call(), imageFullName, auth, &body)) return err;
  // A progress error is rewrapped as "Image pull error: <text>" with a trailing line break.
  if (Error err = cmd.ShowProgress(*body)) return Errorf("Image pull error: " + err->Text() + "\n");
  std::string elapsed = FormatDuration(std::chrono::steady_clock::now() - started);
  output::logger().Printf(
      "Pull image `%s` succeed, total time elapsed %s, run `docker image` to view the image.\n",
      imageFullName.c_str(), elapsed.c_str());
  return nullptr;
}

}  // namespace zeph::commands
