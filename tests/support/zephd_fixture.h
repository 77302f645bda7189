// A zephd for tests: started on a free loopback port with a fresh data folder and one account,
// plus a small client that sends signed (or deliberately broken) requests to it.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/scoped_env.h"

namespace zeph::testing {

/// An account as `zephd account add` hands it out.
struct ZephdAccount {
  std::string name;
  std::string access_key;
  std::string secret_key;
};

/// One answer of zephd. Header names are lower-case.
struct HttpReply {
  int status = 0;
  std::map<std::string, std::string> headers;
  std::string body;
};

/// A running zephd. Failures to start are reported as test failures.
class ZephdFixture {
 public:
  /// Starts `zephd serve --listen 127.0.0.1:0` with a fresh data folder and the account
  /// "tester"; `extra_args` are appended to the serve command.
  explicit ZephdFixture(std::vector<std::string> extra_args = {});
  /// Stops zephd (SIGTERM) and removes its folders.
  ~ZephdFixture();
  ZephdFixture(const ZephdFixture&) = delete;
  ZephdFixture& operator=(const ZephdFixture&) = delete;

  /// "http://127.0.0.1:PORT", the value for ZEPHCTL_SERVER_HOST.
  const std::string& Url() const { return url_; }
  /// "127.0.0.1:PORT".
  std::string HostPort() const;
  /// The process id of the running zephd.
  pid_t Pid() const { return pid_; }
  /// The account created at start.
  const ZephdAccount& Account() const { return account_; }
  /// The data folder and a fresh home folder for client processes.
  const std::string& DataDir() const { return data_dir_; }
  const std::string& HomeDir() const { return home_.Path(); }

  /// Adds an account with `zephd account add` (while zephd serves).
  ZephdAccount AddAccount(const std::string& name);
  /// Stops zephd with SIGTERM (or SIGKILL); returns its exit status (128 + signal if killed).
  int Stop(bool kill = false);
  /// Starts zephd again on the same data folder (on a new free port).
  void Restart();
  /// What zephd wrote on standard error so far (access log and diagnostics).
  std::string Log() const;

  /// Sends one request signed with `who`'s keys over a fresh connection.
  HttpReply Send(const ZephdAccount& who, const std::string& method, const std::string& target,
                 const std::string& body = "", const std::string& content_type = "") const;
  /// The same with the fixture's own account.
  HttpReply Send(const std::string& method, const std::string& target,
                 const std::string& body = "", const std::string& content_type = "") const {
    return Send(account_, method, target, body, content_type);
  }
  /// Sends raw bytes and reads the answer (connection closed by the request or by zephd).
  HttpReply SendRaw(const std::string& bytes) const;

  /// The Authorization value for a request as zephctl would sign it.
  static std::string Authorization(const ZephdAccount& who, const std::string& method,
                                   const std::string& target, const std::string& host,
                                   const std::string& body, const std::string& content_type);

 private:
  void start();
  TempDir root_;
  TempDir home_;
  std::string data_dir_;
  std::string log_path_;
  std::vector<std::string> extra_args_;
  std::string url_;
  ZephdAccount account_;
  pid_t pid_ = -1;
};

/// Sends raw bytes to the server at `url` ("http://HOST:PORT") and reads the answer until the
/// connection closes.
HttpReply SendRawTo(const std::string& url, const std::string& bytes);

/// Runs `zephd` with `args` and a temporary HOME; returns exit status and output.
struct ZephdRun {
  int status;
  std::string out;
  std::string err;
};
ZephdRun runZephd(const std::vector<std::string>& args, const std::string& home);

/// Parses the JSON printed by `zephd account add`.
ZephdAccount parseAccount(const std::string& json);

}  // namespace zeph::testing
