// Raw mode of a terminal: entered for a scope, restored on every way out.
#pragma once

#include <termios.h>

#include <memory>

#include "base/error.h"

namespace zeph::term {

/// True when fd refers to a terminal.
bool isTerminal(int fd);

/// Columns and rows of the terminal on fd. Fails with the system's reason ("inappropriate ioctl
/// for device") when fd is not a terminal.
Error WindowSize(int fd, unsigned short* cols, unsigned short* rows);

/// Holds a terminal in raw mode (no echo, no line editing, no signal keys, no output
/// processing, reads of one byte) and restores the saved settings when destroyed. While a
/// RawMode is alive, SIGINT, SIGTERM and SIGHUP restore the terminal before the process ends.
class RawMode {
 public:
  /// Switches fd to raw mode. Fails with the system's reason when fd is not a terminal or its
  /// settings cannot be changed; the terminal is then left as it was.
  static Error Enter(int fd, std::unique_ptr<RawMode>* out);
  ~RawMode();
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;

  /// Puts the saved settings back now; later calls and the destructor do nothing.
  void Restore();

 private:
  RawMode(int fd, const termios& saved) : fd_(fd), saved_(saved) {}
  int fd_;
  termios saved_;
  bool restored_ = false;
};

}  // namespace zeph::term
