// Reading a secret from standard input without echo.
#pragma once

#include <string>

#include "base/error.h"

namespace zeph::term {

/// Longest secret the prompt accepts, in bytes read before the end of the line.
inline constexpr size_t kMaxPasswordBytes = 512;

/// Reads a secret byte by byte from in_fd until a carriage return or line feed. Backspace (8)
/// and delete (127) remove the last byte, a zero byte is ignored. Fails on Ctrl-C (3), a read
/// error, end of input, or more than kMaxPasswordBytes bytes without an end of line. When in_fd
/// is a terminal it is held in raw mode for the read (so nothing is echoed) and restored
/// afterwards, also on failure, and then a line break is written to out_fd.
Error readPassword(int in_fd, int out_fd, std::string* out);

}  // namespace zeph::term
