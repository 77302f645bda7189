// The terminal relay: two copy tasks, an end signal, and a window-size watcher.
#include "commands/exec_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "output/diag.h"
#include "term/raw_mode.h"

namespace zeph::commands {
namespace {

constexpr size_t kCopyBuffer = 32 * 1024;
constexpr auto kFirstResizeDelay = std::chrono::milliseconds(100);
// How long the relay waits, after the end, for its tasks to let go of the terminal. A task still
// blocked then (a write the far side never takes) is left to the process's exit.
constexpr auto kTaskGrace = std::chrono::milliseconds(300);

// The end signal and the bookkeeping of the relay's tasks. Tasks hold it by shared_ptr, so a task
// that outlives StartExec still finds it.
class Relay {
 public:
  Relay() {
    if (::pipe2(end_pipe_, O_CLOEXEC) != 0) end_pipe_[0] = end_pipe_[1] = -1;
  }
  ~Relay() {
    if (end_pipe_[0] >= 0) ::close(end_pipe_[0]);
    if (end_pipe_[1] >= 0) ::close(end_pipe_[1]);
  }
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  bool ok() const { return end_pipe_[0] >= 0; }
  // Readable once the end signal has fired: every waiter polls it, nobody reads it.
  int endFd() const { return end_pipe_[0]; }
  bool ended() const { return ended_.load(); }

  // Fires the end signal; later calls do nothing.
  void fire() {
    if (ended_.exchange(true)) return;
    char b = 1;
    while (::write(end_pipe_[1], &b, 1) < 0 && errno == EINTR) {
    }
    std::lock_guard<std::mutex> lock(mu_);
    cv_.notify_all();
  }
  void waitEnd() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return ended_.load(); });
  }

  // Runs fn on a task of its own that does not hold up the process's exit.
  template <class Fn>
  void spawn(Fn fn) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++running_;
    }
    std::thread([this, fn = std::move(fn)]() mutable {
      fn();
      std::lock_guard<std::mutex> lock(mu_);
      --running_;
      cv_.notify_all();
    }).detach();
  }
  // Waits until every task has ended or `limit` has passed.
  void waitTasks(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, limit, [this] { return running_ == 0; });
  }

 private:
  int end_pipe_[2];
  std::atomic<bool> ended_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  int running_ = 0;
};

bool writeOut(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Standard input to the connection. Waits for input and the end signal together, so that after
// the end it never reads a key that was meant for the shell the user returns to.
void copyInput(Relay& relay, api::StreamConn& conn, int in_fd) {
  std::unique_ptr<char[]> buf(new char[kCopyBuffer]);
  for (;;) {
    pollfd fds[2] = {{in_fd, POLLIN, 0}, {relay.endFd(), POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || fds[1].revents != 0 || relay.ended()) return;
    ssize_t r = ::read(in_fd, buf.get(), kCopyBuffer);
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (r <= 0) return;
    if (!conn.WriteAll(std::string_view(buf.get(), static_cast<size_t>(r)), relay.endFd())) return;
  }
}

// The connection to standard output; nothing is written once the end signal has fired.
void copyOutput(Relay& relay, api::StreamConn& conn, int out_fd) {
  std::unique_ptr<char[]> buf(new char[kCopyBuffer]);
  for (;;) {
    size_t n = conn.Read(buf.get(), kCopyBuffer, relay.endFd());
    if (n == 0 || relay.ended()) return;
    if (!writeOut(out_fd, buf.get(), n)) return;
  }
}

// Runs the two copy directions and fires the end signal when the first one ends. The other one
// stops at its next wait, or when the connection is closed.
void startExec(const std::shared_ptr<Relay>& relay, const std::shared_ptr<api::StreamConn>& conn,
               int in_fd, int out_fd) {
  relay->spawn([relay, conn, in_fd] {
    copyInput(*relay, *conn, in_fd);
    relay->fire();
  });
  relay->spawn([relay, conn, out_fd] {
    copyOutput(*relay, *conn, out_fd);
    relay->fire();
  });
}

// Window changes, merged: a signal that arrives while one is pending adds nothing.
std::atomic<bool> winch_pending{false};
int winch_pipe[2] = {-1, -1};

void onWindowChange(int) {
  if (winch_pending.exchange(true)) return;
  int saved = errno;
  char b = 1;
  ssize_t ignored = ::write(winch_pipe[1], &b, 1);
  (void)ignored;
  errno = saved;
}

// Subscribes to SIGWINCH once per process; the read end of the notification pipe.
int subscribeWindowChanges() {
  static const int fd = [] {
    if (::pipe2(winch_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = onWindowChange;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &sa, nullptr);
    return winch_pipe[0];
  }();
  return fd;
}

void resizeOrWarn(const StartExecArgs& args, int out_fd) {
  if (Error err = resizeExecTty(args, out_fd)) {
    output::printDiag("[WARNING] failed resize: " + err->Text());
  }
}

// Waits 100 ms, then starts the watcher: one resize at once, one more after each (merged) window
// change, until the end signal.
void monitorExecTty(const std::shared_ptr<Relay>& relay, const StartExecArgs& args, int out_fd) {
  std::this_thread::sleep_for(kFirstResizeDelay);
  int winch_fd = subscribeWindowChanges();
  if (relay->ended()) return;  // the far side is gone: nothing left to size
  relay->spawn([relay, args, out_fd, winch_fd] {
    resizeOrWarn(args, out_fd);
    for (;;) {
      pollfd fds[2] = {{relay->endFd(), POLLIN, 0}, {winch_fd, POLLIN, 0}};
      int n = ::poll(fds, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || fds[0].revents != 0) return;
      char drain[16];
      while (::read(winch_fd, drain, sizeof drain) > 0) {
      }
      winch_pending.store(false);
      resizeOrWarn(args, out_fd);
    }
  });
}

}  // namespace

Error resizeExecTty(const StartExecArgs& args, int out_fd) {
  unsigned short cols = 0, rows = 0;
  if (Error err = term::WindowSize(out_fd, &cols, &rows)) return err;
  if (cols == 0 && rows == 0) return nullptr;
  return args.Client->ResizeExecTTY(args.Ctx, args.App, args.Region, args.InstId, args.ExecId,
                                    rows, cols);
}

Error StartExec(const StartExecArgs& args) {
  std::unique_ptr<term::RawMode> raw;
  if (Error err = term::RawMode::Enter(STDIN_FILENO, &raw)) return err;
  auto relay = std::make_shared<Relay>();
  if (!relay->ok()) return Errorf("end signal: " + std::string(std::strerror(errno)));
  startExec(relay, args.Conn, STDIN_FILENO, STDOUT_FILENO);
  monitorExecTty(relay, args, STDOUT_FILENO);
  relay->waitEnd();
  // The copies stop at their next wait; give them the moment to do so before the terminal is
  // put back, so that none of them reads or writes it afterwards.
  relay->waitTasks(kTaskGrace);
  raw->Restore();
  return nullptr;
}

}  // namespace zeph::commands
