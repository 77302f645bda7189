// RFC 3339 and table forms of Timestamp, with civil-date arithmetic of our own (no TZ lookups).
#include "base/timestamp.h"

#include <chrono>
#include <cstdio>

namespace zeph {
namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Division that rounds toward negative infinity. C++ division truncates toward zero, so one is
// taken off when there is a remainder and the signs differ. FloorDiv(-1, 86400) is 0 - 1 = -1,
// which puts one second before the epoch on the previous day.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// Days since 1970-01-01 of a proleptic Gregorian date (month 1-12).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Years are counted from March, so the leap day falls at the end of the counted year, and
  // January and February belong to the year before. For 1970-01-01: y becomes 1969, era 4, yoe
  // 369, doy 306 and doe 135080, and 4 * 146097 + 135080 - 719468 gives 0.
  y -= m <= 2;
  int64_t era = FloorDiv(y, 400);
  int64_t yoe = y - era * 400;
  // Gives the day of the March-based year from the 153-day, five-month pattern of 31 and 30. March
  // gives 0, and January (m + 9 = 10) gives 306.
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct Civil {
  int64_t year;
  int month, day, hour, minute, second;
};

// Works as the inverse of DaysFromCivil on seconds already shifted into the local offset. Floor
// division keeps times before 1970 right: -1 gives day -1 and second-of-day 86399, which is
// 1969-12-31 23:59:59.
Civil CivilFromUnix(int64_t local_sec) {
  int64_t days = FloorDiv(local_sec, kSecondsPerDay);
  int64_t sod = local_sec - days * kSecondsPerDay;
  int64_t z = days + 719468;
  int64_t era = FloorDiv(z, 146097);
  int64_t doe = z - era * 146097;
  // Finds the year within the 400-year era. The corrections for the 4-, 100- and 400-year cycles
  // keep the last day of each cycle in its own year.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  Civil c;
  c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // Months 1 and 2 were counted in the previous March-based year, so one is added here.
  c.year = yoe + era * 400 + (c.month <= 2);
  c.hour = static_cast<int>(sod / 3600);
  c.minute = static_cast<int>(sod / 60 % 60);
  c.second = static_cast<int>(sod % 60);
  return c;
}

int DaysInMonth(int64_t y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Applies the Gregorian rule: 2024 and 2000 are leap years, and 2023 and 1900 are not.
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

// Writes the local date and time of t into buf and answers a view of it, valid while buf lives.
// Years 0 to 9999 take the fixed 19-character path. Any other year goes through snprintf and is
// printed as %04lld prints it.
std::string_view FormatCivil(const Timestamp& t, char date_time_separator, TimeText* buf) {
  Civil c = CivilFromUnix(t.unix_sec + t.offset_sec);
  char* out = buf->data();
  if (c.year < 0 || c.year > 9999) {
    int n = snprintf(out, buf->size(), "%04lld-%02d-%02d%c%02d:%02d:%02d",
                     static_cast<long long>(c.year), c.month, c.day, date_time_separator, c.hour,
                     c.minute, c.second);
    return std::string_view(out, static_cast<size_t>(n));
  }
  // Tables print one time per row: written digit by digit, without the printf machinery.
  auto put = [out](size_t at, int value, size_t width) {
    // Fills width places right to left, last digit first, with zeros for padding: put(5, 3, 2)
    // writes 03.
    for (size_t i = width; i-- > 0; value /= 10) out[at + i] = static_cast<char>('0' + value % 10);
  };
  put(0, static_cast<int>(c.year), 4);
  out[4] = '-';
  put(5, c.month, 2);
  out[7] = '-';
  put(8, c.day, 2);
  out[10] = date_time_separator;
  put(11, c.hour, 2);
  out[13] = ':';
  put(14, c.minute, 2);
  out[16] = ':';
  put(17, c.second, 2);
  return std::string_view(out, 19);
}

// The number written by exactly `width` digits at `at` (which the caller knows to be inside
// `s`), or -1 when one of them is not a digit.
int FixedDigits(std::string_view s, size_t at, size_t width) {
  int v = 0;
  for (size_t i = 0; i < width; ++i) {
    // Characters below '0' wrap to large unsigned values, so the single comparison with 9 rejects
    // everything outside 0-9.
    auto d = static_cast<unsigned>(s[at + i] - '0');
    if (d > 9) return -1;
    v = v * 10 + static_cast<int>(d);
  }
  return v;
}

}  // namespace

Timestamp Timestamp::Now() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  // Floor division keeps nsec within 0..999999999 even for clock readings before the epoch.
  int64_t sec = FloorDiv(ns, 1000000000);
  return FromUnix(sec, static_cast<int32_t>(ns - sec * 1000000000));
}

Timestamp Timestamp::FromUnix(int64_t sec, int32_t nsec) {
  Timestamp t;
  // Carries whole seconds out of nsec in either direction. FromUnix(10, -1) floors -1 / 1e9 to -1,
  // which gives 9 seconds and 999999999 nanoseconds.
  t.unix_sec = sec + FloorDiv(nsec, 1000000000);
  t.nsec = static_cast<int32_t>(nsec - FloorDiv(nsec, 1000000000) * 1000000000);
  t.offset_sec = 0;
  return t;
}

void AppendRFC3339Nano(const Timestamp& t, std::string* out) {
  TimeText buf;
  out->append(FormatCivil(t, 'T', &buf));
  if (t.nsec != 0) {
    char frac[16];
    // Room for the dot and nine digits. Trailing zeros are trimmed afterwards, and because nsec is
    // nonzero a nonzero digit always stops the trimming before the dot: 500000000 gives .5.
    size_t n = 10;
    if (t.nsec > 0 && t.nsec < 1000000000) {
      // Long lists write one time per record: digit by digit, without the printf machinery.
      frac[0] = '.';
      for (int i = 9, v = t.nsec; i > 0; --i, v /= 10) frac[i] = static_cast<char>('0' + v % 10);
    } else {
      // Values outside the nanosecond range go through snprintf instead, so their text may run
      // past nine digits.
      n = static_cast<size_t>(snprintf(frac, sizeof frac, ".%09d", t.nsec));
    }
    while (frac[n - 1] == '0') --n;
    out->append(frac, n);
  }
  // A zero offset is always written as Z, so input ending in +00:00 comes back ending in Z.
  if (t.offset_sec == 0) {
    out->push_back('Z');
    return;
  }
  // Seconds below a whole minute are dropped. For 19800 seconds this gives 330 minutes and hours
  // 5, written +05:30; -60 gives -00:01.
  int minutes = (t.offset_sec < 0 ? -t.offset_sec : t.offset_sec) / 60;
  char zone[16];
  char sign = t.offset_sec < 0 ? '-' : '+';
  int hours = minutes / 60;
  // Hours with at most two digits are written directly; larger ones go through snprintf.
  if (hours >= 0 && hours < 100) {
    char digits[] = {sign,
                     static_cast<char>('0' + hours / 10),
                     static_cast<char>('0' + hours % 10),
                     ':',
                     static_cast<char>('0' + minutes % 60 / 10),
                     static_cast<char>('0' + minutes % 60 % 10)};
    out->append(digits, sizeof digits);
    return;
  }
  snprintf(zone, sizeof zone, "%c%02d:%02d", sign, hours, minutes % 60);
  out->append(zone);
}

std::string FormatRFC3339Nano(const Timestamp& t) {
  std::string out;
  AppendRFC3339Nano(t, &out);
  return out;
}

std::string FormatTableTime(const Timestamp& t) {
  TimeText buf;
  return std::string(FormatTableTime(t, &buf));
}

std::string_view FormatTableTime(const Timestamp& t, TimeText* buf) {
  return FormatCivil(t, ' ', buf);
}

// Writes *out only after every check has passed, so a failed parse leaves it as it was.
bool ParseRFC3339(std::string_view s, Timestamp* out) {
  // "2006-01-02T15:04:05" at fixed places, then an optional fraction and the zone.
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') ||
      s[13] != ':' || s[16] != ':') {
    return false;
  }
  int year = FixedDigits(s, 0, 4), month = FixedDigits(s, 5, 2), day = FixedDigits(s, 8, 2);
  int hour = FixedDigits(s, 11, 2), minute = FixedDigits(s, 14, 2);
  int second = FixedDigits(s, 17, 2);
  // DaysInMonth only sees months already checked to lie in 1-12, and it rejects 2023-02-29. A
  // second of 60 is refused.
  if (year < 0 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) ||
      hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
    return false;
  }
  size_t pos = 19;
  int32_t nsec = 0;
  if (s[pos] == '.') {
    ++pos;
    size_t digits = 0;
    // Digits past the ninth are below a nanosecond and dropped.
    for (; pos < s.size() && s[pos] >= '0' && s[pos] <= '9'; ++pos, ++digits) {
      if (digits < 9) nsec = nsec * 10 + (s[pos] - '0');
    }
    if (digits == 0) return false;
    // Scales the digits read to nanoseconds: .120 reads as 120 and becomes 120000000.
    for (; digits < 9; ++digits) nsec *= 10;
  }
  int32_t offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else {
    // "+07:00" or "-07:00", and nothing after it.
    if (pos + 6 != s.size() || (s[pos] != '+' && s[pos] != '-') || s[pos + 3] != ':') return false;
    int oh = FixedDigits(s, pos + 1, 2), om = FixedDigits(s, pos + 4, 2);
    // Offsets of up to 23:59 are accepted in either direction.
    if (oh < 0 || oh > 23 || om < 0 || om > 59) return false;
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  }
  if (pos != s.size()) return false;
  int64_t local =
      DaysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  // Subtracts the offset east of UTC from the local time: 23:59:59+05:30 is 19800 seconds earlier
  // in UTC.
  out->unix_sec = local - offset;
  out->nsec = nsec;
  out->offset_sec = offset;
  return true;
}

}  // namespace zeph
