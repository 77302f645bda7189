// What push and pull share: the Docker settings read at start, the daemon client, the version
// gate, the interrupt handling, the registry credential value and the progress output.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "api/context.h"
#include "api/types.h"
#include "base/error.h"
#include "commands/client_setup.h"
#include "commands/handlers.h"
#include "docker/client.h"

namespace zeph::commands {

/// The Engine API version put into request paths; DOCKER_API_VERSION, default "v1.20".
extern std::string DOCKER_API_VERSION;
/// Whether DOCKER_API_VERSION came from the environment (else a daemon that refuses the default
/// as too old is spoken to in its minimum version).
extern bool dockerAPIVersionFromEnv;
/// The limit in seconds of the short daemon calls; DOCKER_OP_TIMEOUT, default 5.
extern int64_t DOCKER_OP_TIMEOUT_SECOND;

/// The start-up hook: reads DOCKER_API_VERSION and DOCKER_OP_TIMEOUT (a decimal integer with an
/// optional sign; anything else keeps 5) from the environment.
void readDockerSettings();

/// The daemon client for DOCKER_HOST, DOCKER_CERT_PATH and the settings above.
Error obtainDockerCli(std::unique_ptr<docker::Client>* out);

/// Accepts daemon versions from 1.12 on (parts that are not numbers count 0); else appCliError
/// -1 "Docker version %s not supported, please upgrade to at least 1.12".
Error checkDockerDaemonVersion(const std::string& version);

/// A short call's error: one whose text contains "context deadline exceeded" becomes "Cannot
/// connect to the Docker daemon. Is 'docker -d' running on this host?"; others pass unchanged.
Error shortCallError(const Error& err);

/// The text after the last "/" (the whole name when it has none).
std::string stripImageName(const std::string& name);

/// Gives the local image `imageName` (a 12-character id, or a name; ":latest" is added to a
/// name without ":") the extra reference `imageFullName`. Fails when no image or several match.
Error tagDockerImage(const docker::CallContext& ctx, docker::Client& cli,
                     const std::string& imageName, const std::string& imageFullName);

/// The registry credential value (Base64 of compact JSON) of a push and of a pull.
std::string genDockerAuth(const std::string& token, const std::string& registry);
std::string genDockerAuthForPull(const std::string& token, const std::string& registry);

/// Where the progress display writes (standard output; tests replace it, null restores it).
void setProgressOutput(std::function<void(std::string_view)> sink);

/// One image command from its start to the daemon's version check: request client, command
/// context cancelled by SIGINT or SIGTERM, registry token, daemon client. The command context
/// is cancelled and the signal watch stopped when it is destroyed.
class ImageCommand {
 public:
  ImageCommand();
  ~ImageCommand();
  /// Runs the shared steps for `args` with the token scope ("push" or "pull"); `missing` is the
  /// usage message when there is not exactly one argument.
  Error Start(const Args& args, const char* scope, const char* missing);

  ReqClient rc;
  api::Context ctx;  // the command context
  api::ImageTokenRet token;
  std::unique_ptr<docker::Client> cli;

  /// The command context for a daemon call, and the same with the short-call limit.
  docker::CallContext Call() const { return {ctx, std::nullopt}; }
  docker::CallContext ShortCall() const;
  /// Renders a progress stream on the progress output.
  Error ShowProgress(docker::Body& body) const;

 private:
  struct Watch;
  std::unique_ptr<Watch> watch_;
};

}  // namespace zeph::commands
