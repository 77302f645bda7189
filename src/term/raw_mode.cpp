// Raw mode through termios, with a signal guard that restores the terminal.
#include "term/raw_mode.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "base/os_error.h"

namespace zeph::term {
namespace {

constexpr int kGuardedSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The one terminal that the signal guard restores. Only async-signal-safe calls touch it from
// the handler; the mutex orders installs and removals between threads.
std::mutex guard_mu;
volatile sig_atomic_t guard_active = 0;
int guard_fd = -1;
termios guard_saved;
struct sigaction guard_previous[sizeof kGuardedSignals / sizeof kGuardedSignals[0]];

void onFatalSignal(int sig) {
  if (guard_active) tcsetattr(guard_fd, TCSANOW, &guard_saved);
  // Let the default action end the process with the signal's own status.
  signal(sig, SIG_DFL);
  raise(sig);
}

void installGuard(int fd, const termios& saved) {
  std::lock_guard<std::mutex> lock(guard_mu);
  if (guard_active) return;  // an outer RawMode already guards a terminal
  guard_fd = fd;
  guard_saved = saved;
  guard_active = 1;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = onFatalSignal;
  sigemptyset(&sa.sa_mask);
  for (size_t i = 0; i < std::size(kGuardedSignals); ++i) {
    sigaction(kGuardedSignals[i], &sa, &guard_previous[i]);
  }
}

void removeGuard(int fd) {
  std::lock_guard<std::mutex> lock(guard_mu);
  if (!guard_active || guard_fd != fd) return;
  for (size_t i = 0; i < std::size(kGuardedSignals); ++i) {
    sigaction(kGuardedSignals[i], &guard_previous[i], nullptr);
  }
  guard_active = 0;
}

}  // namespace

bool isTerminal(int fd) { return ::isatty(fd) == 1; }

Error WindowSize(int fd, unsigned short* cols, unsigned short* rows) {
  winsize ws{};
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0) return Errorf(ErrnoText(errno));
  *cols = ws.ws_col;
  *rows = ws.ws_row;
  return nullptr;
}

Error RawMode::Enter(int fd, std::unique_ptr<RawMode>* out) {
  termios saved;
  if (tcgetattr(fd, &saved) != 0) return Errorf("tcgetattr: " + ErrnoText(errno));
  termios raw = saved;
  cfmakeraw(&raw);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  installGuard(fd, saved);
  if (tcsetattr(fd, TCSANOW, &raw) != 0) {
    int saved_errno = errno;
    removeGuard(fd);
    return Errorf("tcsetattr: " + ErrnoText(saved_errno));
  }
  out->reset(new RawMode(fd, saved));
  return nullptr;
}

void RawMode::Restore() {
  if (restored_) return;
  restored_ = true;
  tcsetattr(fd_, TCSANOW, &saved_);
  removeGuard(fd_);
}

RawMode::~RawMode() { Restore(); }

}  // namespace zeph::term
