// System call failures as the user reads them: "<op> <path>: <reason>" in lower case.
#pragma once

#include <string>

#include "base/error.h"

namespace zeph {

/// The reason text of an errno value, first letter in lower case ("no such file or directory").
std::string ErrnoText(int errnum);

/// A failed operation on a path: "<op> <path>: <reason>", e.g.
/// "open /home/u/.zephctl/.digestauth: no such file or directory". Keeps the errno.
class PathError : public ErrorBase {
 public:
  PathError(std::string op, std::string path, int errnum)
      : op_(std::move(op)), path_(std::move(path)), errno_(errnum) {}
  std::string Text() const override { return op_ + " " + path_ + ": " + ErrnoText(errno_); }
  const std::string& Op() const { return op_; }
  const std::string& Path() const { return path_; }
  int Errno() const { return errno_; }

 private:
  std::string op_;
  std::string path_;
  int errno_;
};

/// Makes a PathError.
inline Error NewPathError(std::string op, std::string path, int errnum) {
  return std::make_shared<PathError>(std::move(op), std::move(path), errnum);
}

/// Reads a whole file. Fails with "open <path>: ..." or "read <path>: ..." (a directory gives
/// "read <path>: is a directory").
Error ReadWholeFile(const std::string& path, std::string* out);

}  // namespace zeph
