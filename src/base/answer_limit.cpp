// The answer size cap and its setting.
#include "base/answer_limit.h"

#include <charconv>
#include <cstdlib>
#include <string>
#include <string_view>

namespace zeph {

// from_chars rejects signs, blanks, trailing text ("10k") and overflow. Zero is refused
// separately. An unset or empty setting falls back to the default.
Error MaxAnswerBytes(uint64_t* out) {
  const char* env = std::getenv(kMaxAnswerBytesSetting);
  if (env == nullptr || *env == '\0') {
    *out = kDefaultMaxAnswerBytes;
    return nullptr;
  }
  std::string_view text(env);
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n == 0) {
    std::string why = kMaxAnswerBytesSetting;
    why.append(" must be a positive number of bytes, got \"").append(text).append("\"");
    return Errorf(why);
  }
  *out = n;
  return nullptr;
}

// Names the setting so the user knows what to raise.
Error AnswerTooLarge(uint64_t limit) {
  return Errorf("answer larger than " + std::to_string(limit) + " bytes (" +
                kMaxAnswerBytesSetting + ")");
}

}  // namespace zeph
