// Request ids, the request logger and the cancellable call context.
#include "api/context.h"

#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "base/base64.h"

namespace zeph::api {

// Packs 12 bytes: bytes 0–3 hold the process id and bytes 4–11 the wall clock in nanoseconds, each
// least significant byte first. For example, pid 0x1234 gives 34 12 00 00. Twelve bytes are a
// whole number of 3-byte groups, so the encoding is exactly 16 characters with no padding.
std::string NewReqId() {
  unsigned char raw[12];
  uint32_t pid = static_cast<uint32_t>(getpid());
  int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  for (int i = 0; i < 4; ++i) raw[i] = static_cast<unsigned char>(pid >> (8 * i));
  // The signed count is converted to unsigned so the right shifts act on plain bits.
  uint64_t uns = static_cast<uint64_t>(ns);
  for (int i = 0; i < 8; ++i) raw[4 + i] = static_cast<unsigned char>(uns >> (8 * i));
  return Base64Encode(std::string_view(reinterpret_cast<const char*>(raw), sizeof raw), true);
}

std::shared_ptr<ReqLogger> ReqLogger::NewDummy() { return std::make_shared<ReqLogger>(NewReqId()); }

// The lock makes each call's values land together in order. Concurrent callers' batches follow the
// order in which they take mu_.
void ReqLogger::AppendXLog(const std::vector<std::string>& values) {
  std::lock_guard<std::mutex> lock(mu_);
  xlog_.insert(xlog_.end(), values.begin(), values.end());
}

// Returns a copy made under the lock, so the caller can read it while other threads keep
// appending.
std::vector<std::string> ReqLogger::XLog() const {
  std::lock_guard<std::mutex> lock(mu_);
  return xlog_;
}

void ReqLogger::Errorf(const std::string& message) const {
  auto now = std::chrono::system_clock::now();
  time_t secs = std::chrono::system_clock::to_time_t(now);
  // Keeps only the sub-second part. For example, 12.345678 s past the epoch gives 345678, which is
  // printed as six digits after the seconds.
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()) %
                std::chrono::seconds(1);
  struct tm local;
  // localtime_r fills this caller-owned struct rather than a shared static one, so concurrent
  // loggers do not overwrite each other's fields.
  localtime_r(&secs, &local);
  char stamp[64];
  snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d.%06lld", local.tm_year + 1900,
           local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
           static_cast<long long>(micros.count()));
  std::string line = std::string(stamp) + " [" + req_id_ + "] [ERROR] " + message;
  // A message that already ends in a line break keeps it, instead of gaining an empty line.
  if (line.empty() || line.back() != '\n') line += '\n';
  // One write per line keeps lines whole when several threads log at once.
  static std::mutex write_mu;
  // The mutex is static, so it is shared by every logger in the process, not held per logger.
  std::lock_guard<std::mutex> lock(write_mu);
  fwrite(line.data(), 1, line.size(), stderr);
  fflush(stderr);
}

// state_ is held through a shared_ptr, so plain copies of a Context observe the same cancellation.
Context::Context() : logger_(ReqLogger::NewDummy()), state_(std::make_shared<State>()) {}

Context Context::WithLogger(std::shared_ptr<ReqLogger> logger) {
  Context ctx;
  ctx.logger_ = std::move(logger);
  return ctx;
}

// The child copies the logger and values but gets its own State. The check and the registration
// happen under the parent's lock, which CancelState also takes while setting the flag. A
// concurrent Cancel therefore either finds this child in the list or has already set the flag that
// makes the child start cancelled.
Context Context::WithCancel() const {
  Context child = *this;
  child.state_ = std::make_shared<State>();
  std::lock_guard<std::mutex> lock(state_->mu);
  if (state_->cancelled) {
    child.state_->cancelled = true;
  } else {
    // Forget children that are gone so a long-lived parent does not grow without bound.
    std::erase_if(state_->children, [](const std::weak_ptr<State>& w) { return w.expired(); });
    // Only a weak_ptr is kept, so the parent does not keep a discarded child's state alive.
    state_->children.push_back(child.state_);
  }
  return child;
}

Context Context::WithValue(const std::string& key, const std::string& value) const {
  Context copy = *this;
  // The copy has its own values map but shares state_, so cancelling the copy also cancels the
  // original.
  copy.values_[key] = value;
  return copy;
}

std::string Context::Value(const std::string& key) const {
  auto it = values_.find(key);
  return it == values_.end() ? std::string() : it->second;
}

bool Context::Done() const { return state_->cancelled.load(); }

void Context::Cancel() const { CancelState(state_); }

// Setting the flag and taking the child list happen in one locked step, so a repeated Cancel
// returns at once. Waiters are woken and children cancelled after the lock is released, so a
// child's mutex is never taken while the parent's is held.
void Context::CancelState(const std::shared_ptr<State>& state) {
  std::vector<std::weak_ptr<State>> children;
  {
    std::lock_guard<std::mutex> lock(state->mu);
    if (state->cancelled) return;
    state->cancelled = true;
    children.swap(state->children);
  }
  state->cv.notify_all();
  for (const auto& weak : children) {
    if (auto child = weak.lock()) CancelState(child);
  }
}

// The predicate covers spurious wakeups and returns at once if the context is already cancelled. A
// zero timeout only checks the flag.
bool Context::WaitFor(std::chrono::nanoseconds timeout) const {
  std::unique_lock<std::mutex> lock(state_->mu);
  state_->cv.wait_for(lock, timeout, [this] { return state_->cancelled.load(); });
  return state_->cancelled.load();
}

Error Context::Err() const { return Done() ? zeph::Errorf(kContextCanceled) : nullptr; }

}  // namespace zeph::api
