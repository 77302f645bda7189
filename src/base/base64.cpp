// Base64 with padding, two alphabets.
#include "base/base64.h"

#include <cstdint>

namespace zeph {
namespace {

// The two alphabets differ only in the characters for values 62 and 63.
const char* Alphabet(bool url_safe) {
  return url_safe ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
                  : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

}  // namespace

std::string Base64Encode(std::string_view data, bool url_safe) {
  const char* alpha = Alphabet(url_safe);
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  // Each full group of three bytes forms a 24-bit number, read as four 6-bit indices: "foo" gives
  // "Zm9v".
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t n = uint8_t(data[i]) << 16 | uint8_t(data[i + 1]) << 8 | uint8_t(data[i + 2]);
    out += alpha[n >> 18];
    out += alpha[(n >> 12) & 63];
    out += alpha[(n >> 6) & 63];
    out += alpha[n & 63];
  }
  // One leftover byte gives two characters and "==", two leftover bytes give three characters and
  // "=": "f" gives "Zg==".
  size_t rest = data.size() - i;
  if (rest > 0) {
    uint32_t n = uint8_t(data[i]) << 16 | (rest == 2 ? uint8_t(data[i + 1]) << 8 : 0);
    out += alpha[n >> 18];
    out += alpha[(n >> 12) & 63];
    out += rest == 2 ? alpha[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text, bool url_safe) {
  if (text.size() % 4 != 0) return std::nullopt;
  // Reverse lookup table: -1 marks any byte outside the chosen alphabet, '=' included.
  int value[256];
  for (int& v : value) v = -1;
  const char* alpha = Alphabet(url_safe);
  for (int k = 0; k < 64; ++k) value[uint8_t(alpha[k])] = k;
  size_t pad = 0;
  // Padding counts only at the very end. A '=' anywhere else looks up -1 and fails. text.size() -
  // 2 is in range because the size is a nonzero multiple of four here.
  if (!text.empty() && text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    uint32_t n = 0;
    for (size_t k = 0; k < 4; ++k) {
      // Padded positions in the last group count as 0 bits. Lines below then drop the bytes they
      // would have produced.
      bool padded = last && k >= 4 - pad;
      int v = padded ? 0 : value[uint8_t(text[i + k])];
      if (v < 0) return std::nullopt;
      n = n << 6 | uint32_t(v);
    }
    out += char(n >> 16);
    // Pad 2 leaves one byte from the last group, pad 1 leaves two.
    if (!last || pad < 2) out += char((n >> 8) & 0xff);
    if (!last || pad < 1) out += char(n & 0xff);
  }
  return out;
}

}  // namespace zeph
