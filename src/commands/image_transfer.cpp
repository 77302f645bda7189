// Shared steps of push and pull.
#include "commands/image_transfer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "api/http_error.h"
#include "base/base64.h"
#include "base/json_text.h"
#include "docker/progress.h"
#include "output/diag.h"
#include "output/errors.h"

namespace zeph::commands {

// Defaults that readDockerSettings may overwrite at start; obtainDockerCli and the short-call
// limits read them afterwards.
std::string DOCKER_API_VERSION = docker::kDefaultAPIVersion;
bool dockerAPIVersionFromEnv = false;
int64_t DOCKER_OP_TIMEOUT_SECOND = 5;

namespace {

// Whether `text` is an optional sign and one or more decimal digits.
bool isDecimal(std::string_view text) {
  // A lone sign is rejected, since the view is empty once the sign is removed: "+12" and "-3"
  // pass, "1.5" and "" do not.
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A function-local static, so the sink exists before any caller uses it; an empty sink means
// standard output.
std::function<void(std::string_view)>& progressOutput() {
  static std::function<void(std::string_view)> sink;
  return sink;
}

// The write end of the pipe that the signal handler writes one byte into per signal.
int signalPipe[2] = {-1, -1};

// Runs as a signal handler, so it only writes. It restores errno because the code it interrupted
// may be about to read it.
void onSignal(int) {
  int saved = errno;
  char byte = 1;
  // A full pipe already holds a signal: dropping this one loses nothing.
  [[maybe_unused]] ssize_t n = write(signalPipe[1], &byte, 1);
  errno = saved;
}

// Subscribes the process to SIGINT and SIGTERM once; from then on neither ends it.
void subscribeSignals() {
  static std::once_flag once;
  std::call_once(once, [] {
    // If the pipe cannot be made, no handler is installed and the signals keep their default
    // action. SA_RESTART lets system calls that a signal interrupts resume instead of failing with
    // EINTR.
    if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
  });
}

// ordered_json keeps the keys in this written order; the token goes in as the password, and the
// compact text is then Base64-encoded.
std::string genAuth(const std::string& user, const std::string& token,
                    const std::string& registry) {
  nlohmann::ordered_json auth = {{"auth", ""},
                                 {"email", ""},
                                 {"password", token},
                                 {"serveraddress", registry},
                                 {"username", user}};
  return Base64Encode(EncodeJson(auth));
}

}  // namespace

void readDockerSettings() {
  const char* version = std::getenv("DOCKER_API_VERSION");
  // An empty variable counts as unset, so the default version and a false flag remain.
  dockerAPIVersionFromEnv = version != nullptr && *version != '\0';
  if (dockerAPIVersionFromEnv) DOCKER_API_VERSION = version;
  const char* timeout = std::getenv("DOCKER_OP_TIMEOUT");
  // Text that is not a decimal integer, or one outside long long (strtoll sets ERANGE), keeps the
  // previous limit: "30" gives 30, while "1e3" changes nothing.
  if (timeout != nullptr && isDecimal(timeout)) {
    errno = 0;
    long long v = std::strtoll(timeout, nullptr, 10);
    if (errno == 0) DOCKER_OP_TIMEOUT_SECOND = v;
  }
}

Error obtainDockerCli(std::unique_ptr<docker::Client>* out) {
  docker::Settings settings;
  settings.api_version = DOCKER_API_VERSION;
  settings.api_version_is_default = !dockerAPIVersionFromEnv;
  return docker::Client::New(docker::SettingsFromEnvironment(settings), out);
}

Error checkDockerDaemonVersion(const std::string& version) {
  std::vector<long> parts;
  size_t start = 0;
  for (;;) {
    // Splits at every dot, and a part that is not wholly decimal counts 0. "1.11.2" gives {1, 11,
    // 2} and is rejected; "17.03.1-ce" gives {17, 3, 0} and is accepted.
    size_t dot = version.find('.', start);
    std::string part = version.substr(start, dot == std::string::npos ? dot : dot - start);
    parts.push_back(isDecimal(part) ? std::strtol(part.c_str(), nullptr, 10) : 0);
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  // A major of 0 or a non-numeric first part is rejected. A major of 1 needs a minor of at least
  // 12. A single part such as "2" is judged by its major alone.
  if (parts[0] <= 0 || (parts.size() >= 2 && parts[0] == 1 && parts[1] < 12)) {
    return output::newAppCliError(
        output::kErrLocal,
        "Docker version " + version + " not supported, please upgrade to at least 1.12");
  }
  return nullptr;
}

Error shortCallError(const Error& err) {
  // Only the error's text is matched, so any error that mentions the deadline gets the daemon
  // hint.
  if (ErrorText(err).find(docker::kDeadlineExceeded) != std::string::npos) {
    return Errorf("Cannot connect to the Docker daemon. Is 'docker -d' running on this host?");
  }
  return err;
}

std::string stripImageName(const std::string& name) {
  // "a/b/c" gives "c"; a trailing slash gives the empty string.
  size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

Error tagDockerImage(const docker::CallContext& ctx, docker::Client& cli,
                     const std::string& imageName, const std::string& imageFullName) {
  // An argument of exactly 12 digits or lowercase letters is taken as an id and tagged as it is.
  // The listing still runs, and its errors still end the call.
  bool is_id = imageName.size() == 12;
  for (char c : imageName) is_id = is_id && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'));
  std::string lookup = imageName;
  if (lookup.find(':') == std::string::npos) lookup += ":latest";

  std::vector<docker::ImageSummary> images;
  // Only the listing is bounded by DOCKER_OP_TIMEOUT_SECOND; the tag call uses ctx unchanged.
  auto seconds = std::chrono::seconds(DOCKER_OP_TIMEOUT_SECOND);
  if (Error err = cli.ImageList(ctx.WithTimeout(seconds), lookup, &images)) {
    return shortCallError(err);
  }
  std::string id = imageName;
  if (!is_id) {
    if (images.empty()) {
      return Errorf("Invalid docker image name " + api::Quote(lookup) +
                    " , run `docker images` to find one");
    }
    if (images.size() > 1) {
      return Errorf(
          "More than one docker images matched, please specify the docker image name with tag, "
          "for example 'ubuntu:14.04'");
    }
    id = images[0].Id;
  }
  return cli.ImageTag(ctx, id, imageFullName);
}

std::string genDockerAuth(const std::string& token, const std::string& registry) {
  return genAuth("__MIRVOCTL__", token, registry);
}

std::string genDockerAuthForPull(const std::string& token, const std::string& registry) {
  return genAuth("__MIRVOCTL_PULL__", token, registry);
}

void setProgressOutput(std::function<void(std::string_view)> sink) {
  progressOutput() = std::move(sink);
}

/// Cancels the command context at the first SIGINT or SIGTERM, until it is destroyed.
struct ImageCommand::Watch {
  int stop[2] = {-1, -1};
  std::thread thread;

  explicit Watch(const api::Context& ctx) {
    subscribeSignals();
    // No thread starts while the signal pipe is missing or the stop pipe cannot be made, and the
    // destructor then has nothing to join. The drain relies on the signal pipe being non-blocking:
    // read fails once the pipe is empty.
    if (signalPipe[0] < 0 || pipe2(stop, O_CLOEXEC) != 0) return;
    // Signals that came before this command are not its own.
    char drain[64];
    while (read(signalPipe[0], drain, sizeof drain) > 0) {
    }
    // fds[1] is checked first, so a stop request wins when both descriptors are ready.
    thread = std::thread([this, ctx] {
      pollfd fds[2] = {{signalPipe[0], POLLIN, 0}, {stop[0], POLLIN, 0}};
      for (;;) {
        if (poll(fds, 2, -1) < 0 && errno == EINTR) continue;
        if (fds[1].revents != 0) return;
        if (fds[0].revents != 0) {
          // Only the first signal cancels. After that, later signals collect in the pipe until the
          // next Watch drains them.
          ctx.Cancel();
          return;
        }
      }
    });
  }
  // The byte on stop[1] wakes the poll so that join returns; the shared signal pipe stays open for
  // later commands.
  ~Watch() {
    if (thread.joinable()) {
      char byte = 1;
      [[maybe_unused]] ssize_t n = write(stop[1], &byte, 1);
      thread.join();
    }
    for (int fd : stop) {
      if (fd >= 0) close(fd);
    }
  }
};

ImageCommand::ImageCommand() = default;

// Cancels before stopping the watch, so calls still running on ctx end. watch_ is set only once
// Start has got past obtainReqClient.
ImageCommand::~ImageCommand() {
  if (watch_) ctx.Cancel();
  watch_.reset();
}

// ctx derives from rc.ctx, so obtainReqClient must succeed first. The watch starts before the
// argument check. The token is requested for the name without its path: "a/b/app" asks for "app".
Error ImageCommand::Start(const Args& args, const char* scope, const char* missing) {
  if (Error err = obtainReqClient(&rc)) return err;
  ctx = rc.ctx.WithCancel();
  watch_ = std::make_unique<Watch>(ctx);
  if (args.size() != 1) return output::usageError(missing);
  api::ImageTokenArg arg{stripImageName(args[0]), scope};
  if (Error err = rc.client->GetImageToken(ctx, arg, &token)) {
    return output::newRPCErrorWithReqid(err, rc.logger->ReqId());
  }
  if (Error err = obtainDockerCli(&cli)) return err;
  docker::VersionInfo version;
  // The version query uses the short limit, so a daemon that is not running fails quickly with the
  // hint from shortCallError.
  if (Error err = cli->ServerVersion(ShortCall(), &version)) return shortCallError(err);
  return checkDockerDaemonVersion(version.Version);
}

docker::CallContext ImageCommand::ShortCall() const {
  return Call().WithTimeout(std::chrono::seconds(DOCKER_OP_TIMEOUT_SECOND));
}

// now_ns reads wall-clock nanoseconds since the epoch. The sink is copied, so replacing it later
// does not affect a display already running; an empty one falls back to full writes to standard
// output.
Error ImageCommand::ShowProgress(docker::Body& body) const {
  docker::DisplayOptions options;
  options.width = docker::TerminalWidth();
  options.now_ns = [] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  auto sink = progressOutput();
  if (!sink) sink = [](std::string_view text) { output::writeAll(STDOUT_FILENO, text); };
  return docker::DisplayJSONMessagesStream(body, sink, std::move(options));
}

}  // namespace zeph::commands
