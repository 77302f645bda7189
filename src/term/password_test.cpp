// The password prompt over a pipe and over a real pseudo-terminal.
#include "term/password.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <thread>

namespace zeph::term {
namespace {

// Owns both ends of a pipe and closes whichever are still open; CloseWrite sets w to -1 so the
// destructor does not close it a second time.
struct Pipe {
  int r = -1, w = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    r = fds[0];
    w = fds[1];
  }
  ~Pipe() {
    if (r >= 0) ::close(r);
    if (w >= 0) ::close(w);
  }
  void CloseWrite() {
    ::close(w);
    w = -1;
  }
};

// Everything readable on fd right now, without waiting.
std::string drain(int fd) {
  // The fd is made non-blocking, so read returns -1 once the pipe is empty instead of waiting; the
  // old flags are put back before returning.
  int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::fcntl(fd, F_SETFL, flags);
  return out;
}

// In the last case 300 + 213 = 513 bytes come before '\n', so it fails even though the edited
// secret would only be 87 bytes long.
TEST(ReadPassword, EditingAndEndsOfInput) {
  struct Case {
    const char* name;
    std::string input;  // the writer closes after it
    bool ok;
    std::string secret;
  } cases[] = {
      {"line feed", "abc\nrest", true, "abc"},
      {"carriage return", "abc\r", true, "abc"},
      {"backspace and delete",
       "ab\bc\x7f\x7f\x7f\x7f"
       "d\n",
       true, "d"},
      {"zero bytes ignored", std::string("a\0b\n", 4), true, "ab"},
      {"empty line", "\n", true, ""},
      {"end of input", "abc", false, ""},
      {"ctrl-c",
       "ab\x03"
       "cd\n",
       false, ""},
      {"512 bytes", std::string(512, 'x') + "\n", true, std::string(512, 'x')},
      {"513 bytes", std::string(513, 'x') + "\n", false, ""},
      {"edits count as bytes read", std::string(300, 'x') + std::string(213, '\b') + "\n", false,
       ""},
  };
  for (const auto& c : cases) {
    Pipe in, out;
    // The whole input is written before readPassword starts, so it must fit in the pipe's buffer
    // while nothing reads yet.
    ASSERT_EQ(::write(in.w, c.input.data(), c.input.size()), static_cast<ssize_t>(c.input.size()));
    // Closing the write end makes read return 0 after the data, which is the "end of input" case.
    in.CloseWrite();
    // The "stale" value shows that readPassword clears `out` first, also on failure.
    std::string secret = "stale";
    Error err = readPassword(in.r, out.w, &secret);
    EXPECT_EQ(!err, c.ok) << c.name << ": " << ErrorText(err);
    EXPECT_EQ(secret, c.secret) << c.name;
    // A pipe is not a terminal, so no raw mode is entered and nothing is written to out_fd.
    EXPECT_EQ(drain(out.r), "") << c.name << ": no line break when input is not a terminal";
  }
}

class PtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The slave side is the terminal readPassword reads; the master plays the keyboard and
    // receives any echo.
    ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(::tcgetattr(slave_, &before_), 0);
    // Echo must be on beforehand; otherwise the wait in ReadTyped could not tell that raw mode has
    // started.
    ASSERT_TRUE(before_.c_lflag & ECHO);
  }
  void TearDown() override {
    ::close(master_);
    ::close(slave_);
  }
  // Reads on the slave in a thread; types `keys` on the master once the terminal has left
  // echo mode, so nothing typed could be echoed by the line discipline.
  Error ReadTyped(const std::string& keys, std::string* secret, std::string* printed) {
    Pipe out;
    Error err;
    // readPassword blocks until keys arrive, so it runs on its own thread while this thread types.
    std::thread reader([&] { err = readPassword(slave_, out.w, secret); });
    termios now;
    // Polls until ECHO is cleared, meaning RawMode has taken effect; keys written earlier could be
    // echoed.
    do {
      std::this_thread::yield();
      ::tcgetattr(master_, &now);
    } while (now.c_lflag & ECHO);
    EXPECT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    reader.join();
    *printed = drain(out.r);
    return err;
  }
  void ExpectRestored() {
    termios after;
    ASSERT_EQ(::tcgetattr(slave_, &after), 0);
    // Only the three flag words are compared, not the control characters.
    EXPECT_EQ(after.c_lflag, before_.c_lflag);
    EXPECT_EQ(after.c_iflag, before_.c_iflag);
    EXPECT_EQ(after.c_oflag, before_.c_oflag);
  }

  int master_ = -1, slave_ = -1;
  termios before_{};
};

TEST_F(PtyTest, ReadsWithoutEchoAndRestoresTheTerminal) {
  std::string secret, printed;
  // "\x7f" deletes the 'r' of "s3cr", leaving "s3c" + "ret" = "s3cret"; "\r" ends the line.
  Error err = ReadTyped("s3cr\x7fret\r", &secret, &printed);
  ASSERT_EQ(ErrorText(err), "");
  EXPECT_EQ(secret, "s3cret");
  EXPECT_EQ(printed, "\n");
  // Anything echoed by the line discipline would be readable on the master.
  EXPECT_EQ(drain(master_), "") << "nothing typed is echoed";
  ExpectRestored();
}

TEST_F(PtyTest, CtrlCFailsAndRestoresTheTerminal) {
  std::string secret, printed;
  // In raw mode the Ctrl-C byte (3) reaches readPassword as data instead of raising SIGINT, so it
  // ends in an error return rather than a signal.
  Error err = ReadTyped("abc\x03", &secret, &printed);
  EXPECT_TRUE(err);
  EXPECT_EQ(secret, "");
  EXPECT_EQ(printed, "\n");
  ExpectRestored();
}

}  // namespace
}  // namespace zeph::term
