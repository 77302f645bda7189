// Exec processes in containers: created with a terminal, started on a connection of their own
// that the daemon hands over as the terminal's raw byte stream, and resized.
#include <sys/timerfd.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "api/stream_conn.h"
#include "api/url.h"
#include "docker/client.h"
#include "docker/exchange.h"

namespace zeph::docker {
namespace {

using Json = nlohmann::json;

// How long the start may take when the caller set no deadline: the daemon answers at once.
constexpr auto kStartLimit = std::chrono::seconds(30);

// A descriptor that becomes readable at `deadline` (or never, when it cannot be made).
class DeadlineFd {
 public:
  // Arms a one-shot monotonic timer for the time still left. A deadline already passed is raised
  // to one nanosecond, because an all-zero it_value would disarm the timer instead of firing it.
  explicit DeadlineFd(std::chrono::steady_clock::time_point deadline) {
    fd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    if (fd_ < 0) return;
    auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() < 1) left = std::chrono::nanoseconds(1);
    itimerspec expiry{};
    // Splits the nanoseconds into whole seconds and a remainder; for example, 2500000000 ns gives
    // tv_sec 2 and tv_nsec 500000000.
    expiry.it_value.tv_sec = static_cast<time_t>(left.count() / 1000000000);
    expiry.it_value.tv_nsec = static_cast<long>(left.count() % 1000000000);
    ::timerfd_settime(fd_, 0, &expiry, nullptr);
  }
  ~DeadlineFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  DeadlineFd(const DeadlineFd&) = delete;
  DeadlineFd& operator=(const DeadlineFd&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace

// The source is left holding -1, so only one of the two destructors closes the descriptor.
Client::ExecStream::ExecStream(ExecStream&& other) noexcept
    : fd(std::exchange(other.fd, -1)), early(std::move(other.early)) {}

Client::ExecStream& Client::ExecStream::operator=(ExecStream&& other) noexcept {
  if (this != &other) {
    // The descriptor this stream already owns is closed before the other's is taken, so it is not
    // leaked.
    if (fd >= 0) ::close(fd);
    fd = std::exchange(other.fd, -1);
    early = std::move(other.early);
  }
  return *this;
}

Client::ExecStream::~ExecStream() {
  if (fd >= 0) ::close(fd);
}

// Creates an exec instance with all three streams attached and a terminal. The id it stores is
// what ExecStart and ExecResize take.
Error Client::ExecCreate(const CallContext& ctx, const std::string& container_id,
                         const std::vector<std::string>& cmd, std::string* exec_id) {
  Json body = {{"AttachStdin", true},
               {"AttachStdout", true},
               {"AttachStderr", true},
               {"Tty", true},
               {"Cmd", cmd}};
  Call call{"POST", "/containers/" + container_id + "/exec", {}, {}, true, body.dump()};
  Json doc;
  if (Error err = GetJson(ctx, call, &doc)) return err;
  // Any answer that is not an object with a non-empty string Id is rejected, and *exec_id is then
  // left untouched.
  auto id = doc.is_object() ? doc.find("Id") : doc.end();
  if (id == doc.end() || !id->is_string() || id->get<std::string>().empty()) {
    return Errorf("the daemon's exec answer names no exec id");
  }
  *exec_id = id->get<std::string>();
  return nullptr;
}

// Rows go to the h query parameter and cols to w. The reply body is read to its end and dropped,
// so only its error reaches the caller.
Error Client::ExecResize(const CallContext& ctx, const std::string& exec_id, int rows, int cols) {
  Call call{"POST",
            "/exec/" + exec_id + "/resize",
            {{"h", std::to_string(rows)}, {"w", std::to_string(cols)}},
            {},
            true};
  std::unique_ptr<Body> body;
  if (Error err = Do(ctx, call, &body)) return err;
  std::string ignored;
  return static_cast<Exchange&>(*body).ReadAll(&ignored);
}

// Skips the usual request path and dials the endpoint itself: the Unix socket when one is set,
// else the base URL's target. It sends an upgrade request, and on 101 it moves the raw
// connection's descriptor and any bytes read past the response into *out.
Error Client::ExecStart(const CallContext& ctx, const std::string& exec_id, ExecStream* out) {
  const Endpoint& ep = *endpoint_;
  if (ep.unusable) return ep.unusable;
  // A TLS endpoint is refused before any connection is made.
  if (ep.tls) {
    return Errorf("a terminal stream needs a Docker daemon reached without TLS (DOCKER_CERT_PATH "
                  "is set)");
  }
  api::Request req;
  req.method = "POST";
  req.url = ep.base_url + "/v" + version_ + "/exec/" + api::PathEscape(exec_id) + "/start";
  req.header.Set("User-Agent", "zeph-docker-client/1.0");
  req.header.Set("Content-Type", "application/json");
  req.header.Set("Connection", "Upgrade");
  req.header.Set("Upgrade", "tcp");
  req.body = R"({"Detach":false,"Tty":true})";

  std::unique_ptr<api::StreamConn> conn;
  Error dial_err;
  if (!ep.socket_path.empty()) {
    dial_err = api::dialUnix(ep.socket_path, &conn);
  } else {
    api::DialTarget target;
    dial_err = api::dialTargetOf(ep.base_url, &target);
    if (!dial_err) dial_err = api::dialStream(target, &conn);
  }
  if (dial_err) return Errorf(std::string(kCannotConnect) + " (" + ErrorText(dial_err) + ")");

  // Without a caller deadline the handshake gets kStartLimit. The timer descriptor goes to the
  // exchange so that it can stop waiting once the timer fires.
  CallContext limited = ctx.deadline ? ctx : ctx.WithTimeout(kStartLimit);
  DeadlineFd stop(*limited.deadline);
  api::Response resp;
  if (Error err = api::exchangeUpgrade(*conn, req, &resp, stop.fd())) {
    // A failure after the deadline has passed is reported as a deadline error; any other failure
    // is reported as a connection error.
    if (limited.Err()) return Errorf(std::string(kDeadlineExceeded) + ": " + ErrorText(err));
    return Errorf("An error occurred trying to connect: " + ErrorText(err));
  }
  if (resp.status != 101) {
    // A 2xx or 3xx other than 101 means the stream was not handed over. A 4xx or 5xx goes through
    // AnswerError like any other daemon error.
    if (resp.status >= 200 && resp.status < 400) {
      return Errorf("the daemon answered " + std::to_string(resp.status) +
                    " instead of handing over the exec stream");
    }
    return AnswerError(resp.status, std::to_string(resp.status),
                       resp.header.Get("Content-Type"), req.url, resp.body, version_);
  }
  // Bytes the connection read beyond the response are the stream's first output and must be kept.
  // The released descriptor then belongs to *out, whose destructor closes it.
  out->early = conn->TakeUnread();
  out->fd = conn->Release();
  return nullptr;
}

}  // namespace zeph::docker
