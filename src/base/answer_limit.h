// The cap on the size of one answer from another service, so that an endless answer cannot
// take all memory.
#pragma once

#include <cstdint>

#include "base/error.h"

namespace zeph {

/// The cap when the setting is not given: 1 GiB, far above any real answer.
constexpr uint64_t kDefaultMaxAnswerBytes = uint64_t{1} << 30;

/// The environment setting that changes the cap.
constexpr const char* kMaxAnswerBytesSetting = "ZEPHCTL_MAX_ANSWER_BYTES";

/// The cap on the body of one answer: ZEPHCTL_MAX_ANSWER_BYTES when set (a positive decimal
/// number of bytes), else kDefaultMaxAnswerBytes. Fails, naming the setting, when it is set to
/// anything else.
Error MaxAnswerBytes(uint64_t* out);

/// The failure of an answer that passed `limit` bytes:
/// "answer larger than LIMIT bytes (ZEPHCTL_MAX_ANSWER_BYTES)".
Error AnswerTooLarge(uint64_t limit);

/// Counts the body bytes of one answer against the cap. A write callback (libcurl's, for
/// instance) calls Take with each piece and stops the transfer when it answers false; the
/// exchange then fails with AnswerTooLarge(Limit()).
class AnswerBudget {
 public:
  explicit AnswerBudget(uint64_t limit = kDefaultMaxAnswerBytes) : limit_(limit) {}
  /// Counts `n` more bytes; false (and Exceeded() from then on) once the total passes the cap.
  bool Take(uint64_t n) {
    if (n > limit_ - taken_) exceeded_ = true;
    if (!exceeded_) taken_ += n;
    return !exceeded_;
  }
  /// Checks a length the answer announced before its body arrives; false when it passes the cap.
  bool Announced(uint64_t length) {
    if (length > limit_) exceeded_ = true;
    return !exceeded_;
  }
  bool Exceeded() const { return exceeded_; }
  uint64_t Limit() const { return limit_; }

 private:
  uint64_t limit_;
  uint64_t taken_ = 0;
  bool exceeded_ = false;
};

}  // namespace zeph
