// Diagnostic lines on standard error.
#include "output/diag.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace zeph::output {

std::string diagPrefix() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  // strftime returns the bytes written without the terminator: 20 for a four-digit year, well
  // inside the 32-byte buffer.
  size_t n = std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &local);
  return std::string(buf, n);
}

void printDiag(std::string_view text) {
  std::string line = diagPrefix();
  line += text;
  if (line.back() != '\n') line += '\n';
  writeAll(STDERR_FILENO, line);
}

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      // A write interrupted by a signal is retried; any other error drops the rest of the text.
      if (errno == EINTR) continue;
      return;
    }
    // A short write advances past the bytes taken, and the loop writes the remainder.
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace zeph::output
