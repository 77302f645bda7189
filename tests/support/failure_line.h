// The one failure line a command writes on standard error, as tests read it.
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/process.h"

namespace zeph::testing {

/// Checks that `r` failed with status 1 and a line that starts with the local date and time;
/// returns standard error without that prefix.
inline std::string failureText(const ProcessResult& r) {
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  static const std::regex kPrefix(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )");
  EXPECT_TRUE(std::regex_search(r.err, kPrefix)) << r.err;
  return r.err.size() > 20 ? r.err.substr(20) : r.err;
}

}  // namespace zeph::testing
