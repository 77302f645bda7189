// Random identifiers and keys.
#include "zephd/random_id.h"

#include <openssl/rand.h>

#include <cstdlib>
#include <vector>

namespace zeph::zephd {

static std::vector<unsigned char> randomBytes(size_t n) {
  std::vector<unsigned char> buf(n);
  // Without a working generator no key or id would be safe to hand out.
  if (n > 0 && RAND_bytes(buf.data(), static_cast<int>(n)) != 1) std::abort();
  return buf;
}

std::string RandomLowerId(size_t length) {
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  while (out.size() < length) {
    for (unsigned char b : randomBytes(length)) {
      // 252 = 7 * 36: drop the top values so that every character is equally likely.
      if (b < 252 && out.size() < length) out += kAlphabet[b % 36];
    }
  }
  return out;
}

std::string RandomKey(size_t bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::vector<unsigned char> b = randomBytes(bytes);
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : b) {
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kAlphabet[(acc >> bits) & 63];
    }
  }
  if (bits > 0) out += kAlphabet[(acc << (6 - bits)) & 63];
  return out;
}

}  // namespace zeph::zephd
