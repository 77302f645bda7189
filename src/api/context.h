// The call context of a command: request logger with its request id, cancellation, values.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"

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
  /// Writes "YYYY/MM/DD HH:MM:SS.micro [reqid] [ERROR] message" (local time) and a line break to
  /// standard error in one write.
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
/// Safe to use from several threads (Cancel, Done and WaitFor in particular).
class Context {
 public:
  /// A background context that is never cancelled; it gets a fresh request logger right away, so
  /// Logger() is never null.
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
  /// True once this context or one of its ancestors was cancelled.
  bool Done() const;
  /// Cancels this context and every child made from it; a second call does nothing.
  void Cancel() const;
  /// Waits until the context is done or `timeout` has passed; returns Done().
  bool WaitFor(std::chrono::nanoseconds timeout) const;
  /// Errorf(kContextCanceled) once done, null before.
  Error Err() const;

 private:
  struct State {
    std::atomic<bool> cancelled{false};
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::weak_ptr<State>> children;  // guarded by mu
  };
  static void CancelState(const std::shared_ptr<State>& state);
  std::shared_ptr<ReqLogger> logger_;
  std::shared_ptr<State> state_;
  std::map<std::string, std::string> values_;
};

/// The error text of a cancelled context.
inline constexpr const char* kContextCanceled = "context canceled";

}  // namespace zeph::api
