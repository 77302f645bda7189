// What the fuzz targets share: a failed expectation stops the process with its story, so that
// libFuzzer keeps the input and the corpus replay fails.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace zeph::fuzz {

[[noreturn]] inline void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "fuzz check failed: %s\n%s\n", what, detail.c_str());
  std::abort();
}

/// Reads the input front to back: a few leading bytes steer the target, the rest is the text.
class Input {
 public:
  Input(const uint8_t* data, size_t size)
      : rest_(reinterpret_cast<const char*>(data), size) {}
  /// The next byte, or 0 when none is left.
  uint8_t Byte() {
    if (rest_.empty()) return 0;
    uint8_t b = static_cast<uint8_t>(rest_[0]);
    rest_.remove_prefix(1);
    return b;
  }
  /// The text up to the next `sep` (or to the end), which is passed over.
  std::string_view Field(char sep) {
    size_t at = rest_.find(sep);
    std::string_view f = rest_.substr(0, at);
    rest_.remove_prefix(at == std::string_view::npos ? rest_.size() : at + 1);
    return f;
  }
  std::string_view Rest() const { return rest_; }

 private:
  std::string_view rest_;
};

}  // namespace zeph::fuzz

#define FUZZ_CHECK(cond, detail)                                   \
  do {                                                             \
    if (!(cond)) ::zeph::fuzz::Fail(#cond, std::string(detail));   \
  } while (0)
