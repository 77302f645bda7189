// Compact duration texts.
#include "base/duration.h"

namespace zeph {
namespace {

// v / 10^prec with the fraction's trailing zeros (and a bare dot) left out.
std::string fraction(uint64_t v, int prec) {
  std::string digits;
  bool any = false;
  for (int i = 0; i < prec; ++i) {
    int digit = static_cast<int>(v % 10);
    any = any || digit != 0;
    if (any) digits.insert(digits.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  std::string out = std::to_string(v);
  if (!digits.empty()) out += "." + digits;
  return out;
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  int64_t n = d.count();
  if (n == 0) return "0s";
  bool neg = n < 0;
  // The magnitude of the most negative value still fits in an unsigned 64-bit number.
  uint64_t u = neg ? uint64_t{0} - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  std::string out;
  if (u < 1000000000) {
    if (u < 1000) {
      out = std::to_string(u) + "ns";
    } else if (u < 1000000) {
      out = fraction(u, 3) + "\u00b5s";
    } else {
      out = fraction(u, 6) + "ms";
    }
  } else {
    out = fraction(u % 60000000000, 9) + "s";
    uint64_t minutes = u / 60000000000;
    if (minutes > 0) {
      out = std::to_string(minutes % 60) + "m" + out;
      if (minutes >= 60) out = std::to_string(minutes / 60) + "h" + out;
    }
  }
  return neg ? "-" + out : out;
}

}  // namespace zeph
