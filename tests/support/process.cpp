// Child processes for tests.
#include "support/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace zeph::testing {
namespace {

// A guard against a hung child, not a measure of speed.
constexpr int kQuietLimitMs = 30000;

// Copies the current environment into a map sorted by name. Entries without '=' are dropped, and a
// duplicated name keeps its last value. A change with a value sets or replaces its variable; one
// without a value removes it.
std::vector<std::string> buildEnv(const EnvChanges& changes) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    size_t eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : changes) {
    if (value) {
      vars[name] = *value;
    } else {
      vars.erase(name);
    }
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

// The argument and environment arrays of execve, built before fork: the child of a process with
// threads may only make async-signal-safe calls, so it must not allocate.
struct ExecArgs {
  // args points into the caller's argv and envp into the owned env strings. argv must therefore
  // outlive the object, and env must not change after construction.
  ExecArgs(const std::vector<std::string>& argv, const EnvChanges& changes)
      : env(buildEnv(changes)) {
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }
  // In the child: exec, or end with 127.
  [[noreturn]] void Exec() {
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  std::vector<std::string> env;
  std::vector<char*> args, envp;
};

// Retries waitpid when a signal interrupts it. The result is the exit code, or 128 plus the signal
// number, e.g. 137 for SIGKILL, and -1 for any other kind of status.
int waitStatus(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Reads to end of file, retrying on EINTR and stopping at the first other error.
void readAll(int fd, std::string* out) {
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;  // EIO on a terminal whose other side is gone
    out->append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

// The pipes are close-on-exec so the parent's ends do not reach the child. dup2 onto 0, 1 and 2
// clears that flag on the copies the child keeps.
ProcessResult runProcess(const std::vector<std::string>& argv, const EnvChanges& env,
                         const std::optional<std::string>& input,
                         const std::function<void(pid_t)>& on_start) {
  ProcessResult result;
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return result;
  }
  ExecArgs exec(argv, env);
  pid_t pid = ::fork();
  if (pid == 0) {
    // Without input the child reads from /dev/null and sees end of file at once.
    int null_fd = ::open("/dev/null", O_RDONLY);
    ::dup2(input ? in[0] : null_fd, 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    exec.Exec();
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // Runs before any input is written, so the caller can act on the running child first.
  if (on_start) on_start(pid);
  // The input is small; a closed reader (the child ignoring it) must not kill the test.
  signal(SIGPIPE, SIG_IGN);
  if (input) {
    size_t done = 0;
    while (done < input->size()) {
      ssize_t n = ::write(in[1], input->data() + done, input->size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      done += static_cast<size_t>(n);
    }
  }
  ::close(in[1]);
  // Standard error is drained on its own thread while standard output is read here. Reading one
  // pipe to its end first could block for good while the child waits on the other, full pipe.
  std::thread err_reader([&] { readAll(err[0], &result.err); });
  readAll(out[0], &result.out);
  err_reader.join();
  ::close(out[0]);
  ::close(err[0]);
  result.status = waitStatus(pid);
  return result;
}

// The child's terminal comes from forkpty, while its standard error goes to a separate pipe so
// error text stays apart from what the terminal shows.
PtyProcess::PtyProcess(const std::vector<std::string>& argv, const EnvChanges& env) {
  int err[2];
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return;
  }
  ExecArgs exec(argv, env);
  pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
  if (pid_ == 0) {
    ::dup2(err[1], 2);
    exec.Exec();
  }
  ::close(err[1]);
  err_fd_ = err[0];
  if (pid_ < 0) ADD_FAILURE() << "forkpty: " << std::strerror(errno);
}

// A child that has not been reaped is killed and waited for, so none outlives the object.
PtyProcess::~PtyProcess() {
  if (pid_ > 0 && !exited_) {
    ::kill(pid_, SIGKILL);
    waitStatus(pid_);
  }
  if (master_ >= 0) ::close(master_);
  if (err_fd_ >= 0) ::close(err_fd_);
}

// Returns false on timeout, poll error, end of file or read error, which is EIO once the child has
// closed the terminal.
bool PtyProcess::ReadSome(std::string* into, int timeout_ms) {
  pollfd p{master_, POLLIN, 0};
  int ready = ::poll(&p, 1, timeout_ms);
  if (ready <= 0) return false;
  char buf[4096];
  ssize_t n = ::read(master_, buf, sizeof buf);
  if (n <= 0) return false;
  into->append(buf, static_cast<size_t>(n));
  return true;
}

// pending_ keeps whatever was read past the previous match. For example, pending "ab" plus a read
// of "cdOKxy", waiting for "OK", returns "abcdOK" and keeps "xy". If output stops first,
// everything read is returned and nothing is kept.
std::string PtyProcess::ReadUntil(const std::string& text) {
  std::string got = std::move(pending_);
  pending_.clear();
  size_t at;
  while ((at = got.find(text)) == std::string::npos) {
    if (!ReadSome(&got, kQuietLimitMs)) {
      ADD_FAILURE() << "terminal output ended without \"" << text << "\"; got: " << got;
      return got;
    }
  }
  pending_ = got.substr(at + text.size());
  return got.substr(0, at + text.size());
}

// Polls until the child clears ECHO. If the child ends first, its status is kept in exited_ so
// Finish and the destructor do not wait for it again. A tcgetattr failure ends the loop quietly.
void PtyProcess::WaitEchoOff() {
  termios now;
  while (::tcgetattr(master_, &now) == 0 && (now.c_lflag & ECHO)) {
    int status;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      ADD_FAILURE() << "the child ended before it switched the terminal to raw mode";
      return;
    }
    std::this_thread::yield();
  }
}

// A single write must take every byte; otherwise the assertion fails and the function returns.
void PtyProcess::Type(const std::string& bytes) {
  ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// Drains the terminal until it ends or stays quiet for the limit, then standard error, then takes
// the status. pid_ becomes -1 so the destructor leaves the child alone.
ProcessResult PtyProcess::Finish() {
  ProcessResult result;
  result.out = std::move(pending_);
  pending_.clear();
  while (ReadSome(&result.out, kQuietLimitMs)) {
  }
  readAll(err_fd_, &result.err);
  result.status = exited_ ? *exited_ : waitStatus(pid_);
  pid_ = -1;
  return result;
}

}  // namespace zeph::testing
