// Checks on the terminal settings a program leaves behind.
#pragma once

#include <gtest/gtest.h>
#include <termios.h>

namespace zeph::testing {

/// The terminal is back in its ordinary mode: echo, line editing, signal keys, output processing.
inline void ExpectCooked(const termios& t) {
  EXPECT_TRUE(t.c_lflag & ECHO);
  EXPECT_TRUE(t.c_lflag & ICANON);
  EXPECT_TRUE(t.c_lflag & ISIG);
  EXPECT_TRUE(t.c_oflag & OPOST);
}

}  // namespace zeph::testing
