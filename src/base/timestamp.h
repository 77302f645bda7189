// A point in time that keeps the zone offset it was written with.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zeph {

/// Seconds since the Unix epoch, nanoseconds and the offset east of UTC in seconds.
/// The default value is the zero time: 0001-01-01 00:00:00 UTC.
struct Timestamp {
  static constexpr int64_t kZeroUnix = -62135596800;
  int64_t unix_sec = kZeroUnix;
  int32_t nsec = 0;
  int32_t offset_sec = 0;

  bool IsZero() const { return unix_sec == kZeroUnix && nsec == 0; }
  /// Strictly earlier instant (offsets do not matter).
  bool Before(const Timestamp& o) const {
    return unix_sec < o.unix_sec || (unix_sec == o.unix_sec && nsec < o.nsec);
  }
  /// Now, in UTC, with nanoseconds.
  static Timestamp Now();
  /// From Unix seconds and nanoseconds in UTC.
  static Timestamp FromUnix(int64_t sec, int32_t nsec = 0);
};

/// RFC 3339 with up to nine fractional digits, trailing zeros removed, "Z" for offset 0.
std::string FormatRFC3339Nano(const Timestamp& t);
/// The same, appended to *out.
void AppendRFC3339Nano(const Timestamp& t, std::string* out);

/// Parses any RFC 3339 text, keeping its offset. Returns false on malformed input.
bool ParseRFC3339(std::string_view text, Timestamp* out);

/// "2006-01-02 15:04:05" in the offset the timestamp carries.
std::string FormatTableTime(const Timestamp& t);

/// Room for the text of one time.
using TimeText = std::array<char, 48>;
/// The same, written into *buf; the answer views it.
std::string_view FormatTableTime(const Timestamp& t, TimeText* buf);

}  // namespace zeph
