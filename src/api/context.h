// The call context of a command: request logger with its request id, cancellation, values.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zeph::api {

/// One per command: the request id sent as X-Reqid and the X-Log trace of the answers.
class ReqLogger {
 public:
  /// A fresh logger with a new request id.
  static std::shared_ptr<ReqLogger> NewDummy();
  const std::string& ReqId() const { return req_id_; }
  /// Appends the X-Log values of an answer to the trace.
  void AppendXLog(const std::vector<std::string>& values);
  std::vector<std::string> XLog() const;
  /// Writes "[reqid] [ERROR] message" through the diagnostic logger on standard error.
  void Errorf(const std::string& message) const;

  explicit ReqLogger(std::string req_id) : req_id_(std::move(req_id)) {}

 private:
  std::string req_id_;
  mutable std::mutex mu_;
  std::vector<std::string> xlog_;
};

/// 16 characters of URL-safe base64 over the process id (u32 LE) and the wall clock in
/// nanoseconds (i64 LE).
std::string NewReqId();

/// A cancellable context with a request logger and text values ("ak", "sk").
/// Copies share cancellation state; WithCancel makes a child that the parent's cancel reaches.
class Context {
 public:
  Context();
  /// Background context carrying `logger`.
  static Context WithLogger(std::shared_ptr<ReqLogger> logger);
  /// A child that is cancelled when this one is, and can be cancelled on its own.
  Context WithCancel() const;
  /// A copy that also carries key=value.
  Context WithValue(const std::string& key, const std::string& value) const;

  const std::shared_ptr<ReqLogger>& Logger() const { return logger_; }
  /// The value under key, or the empty text.
  std::string Value(const std::string& key) const;
  bool Done() const;
  void Cancel() const;

 private:
  struct State {
    std::atomic<bool> cancelled{false};
    std::shared_ptr<State> parent;
  };
  std::shared_ptr<ReqLogger> logger_;
  std::shared_ptr<State> state_;
  std::map<std::string, std::string> values_;
};

/// The error text of a cancelled context.
inline constexpr const char* kContextCanceled = "context canceled";

}  // namespace zeph::api
