// A client of the Docker Engine API: a Unix socket or TCP (optionally TLS with client
// certificates), one request per operation, answers read as they arrive. It depends on no
// command-line state: everything it needs comes in through Settings.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/context.h"
#include "api/http_message.h"
#include "base/error.h"

namespace zeph::docker {

/// The default daemon address.
inline constexpr const char* kDefaultHost = "unix:///var/run/docker.sock";
/// The API version used when none is configured.
inline constexpr const char* kDefaultAPIVersion = "v1.20";

/// How to reach the daemon.
struct Settings {
  std::string host = kDefaultHost;  // "unix:///path", "tcp://host:port[/base]", "x://host:port"
  std::string cert_path;            // directory with ca.pem, cert.pem, key.pem; empty: no TLS
  std::string api_version = kDefaultAPIVersion;  // "1.24" or "v1.24"; a leading "v" is dropped
  /// The version was not chosen by the user: when the daemon refuses it as too old, the client
  /// switches to the daemon's minimum version for the rest of its life.
  bool api_version_is_default = true;
};

/// Reads DOCKER_HOST and DOCKER_CERT_PATH (unset or empty: the defaults) into `base`.
Settings SettingsFromEnvironment(Settings base);

/// The context of one daemon call: the caller's cancellable context and, for short calls, a
/// deadline.
struct CallContext {
  api::Context ctx;
  std::optional<std::chrono::steady_clock::time_point> deadline;

  /// The same context with a deadline `limit` from now (or the earlier one already set).
  CallContext WithTimeout(std::chrono::nanoseconds limit) const;
  /// Null while the call may go on; "context canceled" or "context deadline exceeded" after.
  Error Err() const;
};

/// Texts of the context errors.
inline constexpr const char* kDeadlineExceeded = "context deadline exceeded";
/// Error of a call that could not reach the daemon or whose deadline passed before the answer.
inline constexpr const char* kCannotConnect =
    "Cannot connect to the Docker daemon. Is the docker daemon running on this host?";

/// The body of an answer, read as it arrives. Reading stops with the call's context: a read
/// after the context ended fails with the context's error. Closing (destruction) drops the
/// connection.
class Body {
 public:
  virtual ~Body() = default;
  /// Appends the next bytes to *out; sets *eof at the end of the body (with nothing appended).
  virtual Error Read(std::string* out, bool* eof) = 0;
};

/// One completed exchange, for tracing: what went out and how it ended.
struct ExchangeRecord {
  std::string method;
  std::string url;
  int status = 0;  // 0 when no answer came
  std::chrono::nanoseconds duration{0};
  const api::Header* request_header = nullptr;   // X-Registry-Auth carries a token: never print
  const api::Header* response_header = nullptr;  // null when no answer came
};

/// "Version", "ApiVersion" and "MinAPIVersion" of the version answer.
struct VersionInfo {
  std::string Version;
  std::string ApiVersion;
  std::string MinAPIVersion;
};

/// One element of the image list; only its id is read.
struct ImageSummary {
  std::string Id;
};

/// An answer of the daemon with a status outside 200-399; the text is built from its body.
class DaemonError : public ErrorBase {
 public:
  DaemonError(int status, std::string text) : status_(status), text_(std::move(text)) {}
  std::string Text() const override { return text_; }
  int Status() const { return status_; }

 private:
  int status_;
  std::string text_;
};

/// The daemon client. Not thread-safe: one command uses one client from one thread.
class Client {
 public:
  /// Builds a client. Fails when the address has no "://" ("unable to parse docker host `%s`")
  /// or when the TLS files cannot be read or used (the messages name the file and the cause).
  static Error New(const Settings& settings, std::unique_ptr<Client>* out);
  ~Client();

  /// GET /version.
  Error ServerVersion(const CallContext& ctx, VersionInfo* out);
  /// GET /images/json with the filter "filter".
  Error ImageList(const CallContext& ctx, const std::string& filter,
                  std::vector<ImageSummary>* out);
  /// POST /images/{id}/tag with the repository and tag of `ref` ("latest" when it has none).
  Error ImageTag(const CallContext& ctx, const std::string& image_id, const std::string& ref);
  /// POST /images/{name}/push with the tag of `ref`; answers the progress stream.
  Error ImagePush(const CallContext& ctx, const std::string& ref, const std::string& registry_auth,
                  std::unique_ptr<Body>* out);
  /// POST /images/create for `ref` (its tag, "latest", or its digest); answers the progress
  /// stream.
  Error ImageCreate(const CallContext& ctx, const std::string& ref,
                    const std::string& registry_auth, std::unique_ptr<Body>* out);
  /// DELETE /images/{ref}, noprune when asked; the answer is read and ignored.
  Error ImageRemove(const CallContext& ctx, const std::string& ref, bool noprune);

  // ---- Containers (containers.cpp) ----
  /// What a new container runs.
  struct ContainerConfig {
    std::string image;
    std::vector<std::string> entrypoint;  // empty: the image's
    std::vector<std::string> cmd;         // empty: the image's (unless entrypoint is set)
    std::vector<std::string> env;         // "KEY=VALUE"
    std::vector<std::pair<std::string, std::string>> labels;
    std::string network_mode;  // empty: the daemon's default
  };
  /// One element of the container list.
  struct ContainerSummary {
    std::string id;
    std::string state;  // "running", "exited", ...
    std::vector<std::pair<std::string, std::string>> labels;
    std::string Label(const std::string& key) const;
  };
  /// One line of a container's output.
  struct LogLine {
    bool stderr_stream = false;
    std::string text;  // with its line break, when it had one; a time stamp first when asked
  };
  /// GET /images/{ref}/json: whether the daemon has the image.
  Error ImageExists(const CallContext& ctx, const std::string& ref, bool* found);
  /// POST /containers/create?name=NAME; answers the new container's id.
  Error ContainerCreate(const CallContext& ctx, const std::string& name,
                        const ContainerConfig& config, std::string* id);
  /// POST /containers/{id}/start.
  Error ContainerStart(const CallContext& ctx, const std::string& id);
  /// GET /containers/{id}/json: the id and state ("running", ...). A DaemonError with status
  /// 404 when there is no such container.
  Error ContainerInspect(const CallContext& ctx, const std::string& id, ContainerSummary* out);
  /// GET /containers/json?all=1 with label filters ("key=value" or "key").
  Error ContainerList(const CallContext& ctx, const std::vector<std::string>& labels,
                      std::vector<ContainerSummary>* out);
  /// DELETE /containers/{id}?force=1&v=1: a running container is killed. A container that is
  /// not there counts as removed.
  Error ContainerRemove(const CallContext& ctx, const std::string& id);
  /// GET /containers/{id}/logs of standard output and error, split into lines: the last `tail`
  /// lines when tail > 0; each prefixed with its RFC 3339 time and a blank when `timestamps`;
  /// from `since` seconds since the epoch when since > 0. For containers without a terminal.
  Error ContainerLogs(const CallContext& ctx, const std::string& id, int64_t tail,
                      bool timestamps, int64_t since, std::vector<LogLine>* out);

  // ---- Exec processes (exec.cpp) ----
  /// A started exec process whose terminal the daemon hands over as a raw byte stream.
  struct ExecStream {
    ExecStream() = default;
    ExecStream(ExecStream&& other) noexcept;
    ExecStream& operator=(ExecStream&& other) noexcept;
    ~ExecStream();
    int fd = -1;        // the connected stream socket, owned; closed with the object
    std::string early;  // bytes of the terminal that came with the answer head
  };
  /// POST /containers/{id}/exec: runs `cmd` with a terminal attached to its standard input,
  /// output and error; answers the exec id.
  Error ExecCreate(const CallContext& ctx, const std::string& container_id,
                   const std::vector<std::string>& cmd, std::string* exec_id);
  /// POST /exec/{id}/start on a connection of its own, upgraded ("Upgrade: tcp"): once the
  /// daemon answers 101 the connection carries the terminal's bytes both ways. Not for a daemon
  /// reached over TLS.
  Error ExecStart(const CallContext& ctx, const std::string& exec_id, ExecStream* out);
  /// POST /exec/{id}/resize: the terminal's new rows and columns.
  Error ExecResize(const CallContext& ctx, const std::string& exec_id, int rows, int cols);

  /// The version that goes into request paths, without "v" (it changes when the daemon refuses
  /// the default as too old).
  const std::string& APIVersion() const { return version_; }
  /// Sees every exchange when it completes.
  void SetTracer(std::function<void(const ExchangeRecord&)> tracer) { tracer_ = std::move(tracer); }

  struct Endpoint;
  struct Call;

 private:
  Client() = default;
  Error Do(const CallContext& ctx, const Call& call, std::unique_ptr<Body>* body);
  Error DoOnce(const CallContext& ctx, const Call& call, std::unique_ptr<Body>* body);
  Error Stream(const CallContext& ctx, Call call, const std::string& registry_auth,
               std::unique_ptr<Body>* out);
  Error UseMinimumVersion(const CallContext& ctx);
  Error GetText(const CallContext& ctx, const Call& call, std::string* out);
  Error GetJson(const CallContext& ctx, const Call& call, void* json_out);

  std::unique_ptr<Endpoint> endpoint_;
  std::string version_;
  bool may_fall_back_ = false;
  std::function<void(const ExchangeRecord&)> tracer_;
};

}  // namespace zeph::docker
