// System call failures and whole-file reads.
#include "base/os_error.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace zeph {

std::string ErrnoText(int errnum) {
  char buf[256];
  // GNU strerror_r may return a static text instead of filling buf.
  std::string text = strerror_r(errnum, buf, sizeof buf);
  // Only the first byte is lowered, to fit "<op> <path>: <reason>"; for example "No such file or
  // directory" becomes "no such file or directory".
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

Error ReadWholeFile(const std::string& path, std::string* out) {
  out->clear();
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return NewPathError("open", path, errno);
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is saved before close, because close may change it.
      int saved = errno;
      ::close(fd);
      // On a failed read the output is emptied, so a caller never sees part of a file.
      out->clear();
      return NewPathError("read", path, saved);
    }
    if (n == 0) break;
    out->append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return nullptr;
}

}  // namespace zeph
