// Test helpers that run a binary as a child process: with pipes for its standard streams, or on
// a real pseudo-terminal for prompts.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zeph::testing {

/// Environment changes for a child: a value sets the variable, nullopt removes it. Everything
/// else is inherited.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

/// How a child ended and what it wrote.
struct ProcessResult {
  int status = -1;  // exit status, or 128 + the signal that ended it
  std::string out;  // standard output
  std::string err;  // standard error
};

/// Runs argv (argv[0] is the binary path) to its end. `input` is written to its standard input,
/// which is then closed; nullopt gives it /dev/null. `on_start`, when set, is called with the
/// child's process id right after it was started (for example to hand it to a thread that sends
/// it a signal later).
ProcessResult runProcess(const std::vector<std::string>& argv, const EnvChanges& env,
                         const std::optional<std::string>& input = std::nullopt,
                         const std::function<void(pid_t)>& on_start = nullptr);

/// A child whose standard input and output are the slave side of a pseudo-terminal (it is the
/// session leader with that terminal as its controlling terminal); its standard error goes to a
/// pipe. The test reads and types on the master side.
class PtyProcess {
 public:
  PtyProcess(const std::vector<std::string>& argv, const EnvChanges& env);
  ~PtyProcess();
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;

  /// Reads terminal output until `text` has appeared; returns everything read by this call
  /// (fails the test when the output ends or nothing comes for a long while).
  std::string ReadUntil(const std::string& text);
  /// Waits until the terminal no longer echoes input (the child has switched to raw mode).
  void WaitEchoOff();
  /// Types bytes on the terminal.
  void Type(const std::string& bytes);
  /// Reads the remaining terminal output and waits for the child; `out` of the result holds what
  /// was read by this call, `err` the whole standard error.
  ProcessResult Finish();

 private:
  bool ReadSome(std::string* into, int timeout_ms);
  pid_t pid_ = -1;
  int master_ = -1;
  int err_fd_ = -1;
  std::string pending_;        // read from the terminal but not yet returned
  std::optional<int> exited_;  // status of a child already reaped
};

}  // namespace zeph::testing
