// zephctl run as a process against the recording server, logged in with a temporary HOME.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.h"
#include "support/recording_server.h"
#include "support/scoped_env.h"

namespace zeph::testing {

/// Logs in once against a fresh recording server; Run() starts zephctl with the same HOME and
/// endpoint. Sent() holds only the requests of the commands run after the login.
class RecordedCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Route("GET", "/v1/regions", ScriptedResponse::Json(200, "[]"));
    ProcessResult login = Run({"login", "-u", "test-ak", "-p", "test-sk"});
    ASSERT_EQ(login.status, 0) << login.out << login.err;
    login_requests_ = server_.Requests().size();
    login_connections_ = server_.Connections();
  }

  ProcessResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), ZEPHCTL_BIN);
    return runProcess(args, {{"HOME", home_.Path()}, {"ZEPHCTL_SERVER_HOST", server_.BaseUrl()}});
  }

  /// Requests sent since the login.
  std::vector<RecordedRequest> Sent() const {
    std::vector<RecordedRequest> all = server_.Requests();
    return {all.begin() + static_cast<long>(login_requests_), all.end()};
  }
  size_t ConnectionsSinceLogin() const { return server_.Connections() - login_connections_; }

  /// A failure as the entry point reports it: nothing on standard output, status 1, and one
  /// dated line on standard error whose text (after "yyyy/mm/dd hh:mm:ss ") is `text`.
  static void ExpectFailure(const ProcessResult& r, const std::string& text) {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    ASSERT_GE(r.err.size(), 20u) << r.err;
    EXPECT_EQ(r.err.substr(20), text + "\n");
  }

  /// A usage error: the message, an empty line and the command's help page, status 0.
  static void ExpectUsage(const ProcessResult& r, const std::string& message,
                          const std::string& command) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.substr(0, message.size() + 2), message + "\n\n") << r.out;
    EXPECT_NE(r.out.find("Usage:\n  " + std::string(ZEPHCTL_BIN) + " " + command), std::string::npos)
        << r.out;
  }

  struct UsageCase {
    std::vector<std::string> args;
    std::string message;
    std::string command;  // the command path shown in the help page's usage line
  };
  /// Runs each case and expects its usage error.
  void ExpectUsageErrors(const std::vector<UsageCase>& cases) {
    for (const UsageCase& c : cases) {
      SCOPED_TRACE(c.message);
      ExpectUsage(Run(c.args), c.message, c.command);
    }
  }

  TempDir home_;
  RecordingServer server_;
  size_t login_requests_ = 0;
  size_t login_connections_ = 0;
};

}  // namespace zeph::testing
