// Raw mode on a pseudo-terminal: entered, restored, and restored when the process is killed.
#include "term/raw_mode.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace zeph::term {
namespace {

// tcgetattr fails on a pipe, so Enter returns an error and leaves `raw` empty.
TEST(RawMode, RefusesWhatIsNotATerminal) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::unique_ptr<RawMode> raw;
  EXPECT_TRUE(RawMode::Enter(fds[0], &raw));
  EXPECT_FALSE(raw);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(RawMode, TerminationSignalRestoresTheTerminal) {
  for (int sig : {SIGTERM, SIGINT}) {
    int master, slave;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios before;
    ASSERT_EQ(::tcgetattr(slave, &before), 0);
    // The child holds the raw mode and takes the signal, so the signal's default action ends the
    // child and not the test process.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::unique_ptr<RawMode> raw;
      // Exit status 3 marks a failed Enter, which the WIFSIGNALED check below then reports.
      if (RawMode::Enter(slave, &raw)) ::_exit(3);
      // Keeps the child alive, in raw mode, until the signal arrives.
      for (;;) ::pause();
    }
    termios now;
    // The signal is sent only after raw mode is visible, so the guard is installed before it can
    // fire.
    do {
      std::this_thread::yield();
      ::tcgetattr(master, &now);
    } while (now.c_lflag & ECHO);
    ASSERT_EQ(::kill(child, sig), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The handler re-raises with the default action, so the child's status carries the very signal
    // it was sent.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
    ASSERT_EQ(::tcgetattr(master, &now), 0);
    EXPECT_EQ(now.c_lflag, before.c_lflag) << "signal " << sig;
    EXPECT_EQ(now.c_oflag, before.c_oflag) << "signal " << sig;
    ::close(master);
    ::close(slave);
  }
}

}  // namespace
}  // namespace zeph::term
