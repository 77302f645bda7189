// The password prompt.
#include "term/password.h"

#include <unistd.h>

#include <cerrno>

#include "base/os_error.h"
#include "term/raw_mode.h"

namespace zeph::term {
namespace {

constexpr unsigned char kCtrlC = 3;
constexpr unsigned char kBackspace = 8;
constexpr unsigned char kDelete = 127;

Error readLine(int fd, std::string* out) {
  // The end of line may follow kMaxPasswordBytes other bytes; one more byte fails.
  for (size_t count = 0; count <= kMaxPasswordBytes;) {
    unsigned char c;
    ssize_t n = ::read(fd, &c, 1);
    // An interrupted read is retried without counting, since no byte arrived.
    if (n < 0 && errno == EINTR) continue;
    ++count;
    if (n < 0) return Errorf("read password: " + ErrnoText(errno));
    if (n == 0) return Errorf("read password: end of input");
    if (c == '\r' || c == '\n') return nullptr;
    if (c == kCtrlC) return Errorf("interrupted");
    if (c == kBackspace || c == kDelete) {
      if (!out->empty()) out->pop_back();
    } else if (c != 0) {
      out->push_back(static_cast<char>(c));
    }
  }
  return Errorf("password longer than " + std::to_string(kMaxPasswordBytes) + " bytes");
}

}  // namespace

Error readPassword(int in_fd, int out_fd, std::string* out) {
  out->clear();
  std::unique_ptr<RawMode> raw;
  if (isTerminal(in_fd)) {
    if (Error err = RawMode::Enter(in_fd, &raw)) return err;
  }
  Error err = readLine(in_fd, out);
  if (raw) {
    // The terminal is restored before the line break is written, so the break replaces the Enter
    // key that raw mode did not echo.
    raw->Restore();
    while (::write(out_fd, "\n", 1) < 0 && errno == EINTR) {
    }
  }
  // A failed read leaves no partial secret behind; after Ctrl-C the caller sees an empty string.
  if (err) out->clear();
  return err;
}

}  // namespace zeph::term
