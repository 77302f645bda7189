// The request signature: canonical text, HMAC-SHA1 and the Authorization value.
#include "api/signature.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "base/base64.h"

namespace zeph::api {
namespace {

constexpr std::string_view kVortaPrefix = "X-Vorta-";

bool IsTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool BodyIsSigned(const SignParts& parts) {
  return parts.content_length != 0 && parts.has_body && !parts.content_type.empty() &&
         parts.content_type != "application/octet-stream";
}

// Everything the signature covers except the body.
std::string HeadText(const SignParts& parts) {
  std::string text = parts.method + " " + parts.decoded_path;
  if (!parts.raw_query.empty()) text += "?" + parts.raw_query;
  text += "\nHost: " + parts.host;
  if (!parts.content_type.empty()) text += "\nContent-Type: " + parts.content_type;

  std::vector<std::pair<std::string, const std::string*>> signed_headers;
  for (const auto& [name, value] : parts.headers) {
    std::string key = CanonicalHeaderKey(name);
    if (key.size() <= kVortaPrefix.size() || !key.starts_with(kVortaPrefix)) continue;
    bool seen = std::any_of(signed_headers.begin(), signed_headers.end(),
                            [&](const auto& h) { return h.first == key; });
    if (!seen) signed_headers.emplace_back(std::move(key), &value);
  }
  // std::string compares bytewise as unsigned chars, a shorter prefix first.
  std::sort(signed_headers.begin(), signed_headers.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [key, value] : signed_headers) text += "\n" + key + ": " + *value;
  text += "\n\n";
  return text;
}

// OpenSSL's SHA-1 block functions, not EVP: the first EVP MAC and digest in a process build
// OpenSSL's tables of every MAC and digest, a few tenths of a millisecond of each command's start.
// The functions are marked deprecated since OpenSSL 3.0 but remain part of its interface.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

// Only a broken crypto library fails here. Going on with some stand-in value could let a
// verifier accept a forged request, so stop instead.
[[noreturn]] void Sha1Unavailable() {
  fputs("zeph: HMAC-SHA1 is unavailable in the crypto library\n", stderr);
  std::abort();
}

// HMAC-SHA1 (RFC 2104) over the concatenation of `pieces`, fed without copying them together.
std::string HmacSha1(std::string_view key, std::initializer_list<std::string_view> pieces) {
  constexpr size_t kBlock = SHA_CBLOCK;  // 64
  unsigned char k[kBlock] = {};
  SHA_CTX ctx;
  if (key.size() > kBlock) {
    // A key longer than a block is replaced by its hash. Not the one-shot SHA1(), which goes
    // through EVP in OpenSSL 3.
    if (SHA1_Init(&ctx) != 1 || SHA1_Update(&ctx, key.data(), key.size()) != 1 ||
        SHA1_Final(k, &ctx) != 1) {
      Sha1Unavailable();
    }
  } else {
    std::copy(key.begin(), key.end(), k);
  }
  unsigned char pad[kBlock];
  unsigned char inner[SHA_DIGEST_LENGTH];
  unsigned char out[SHA_DIGEST_LENGTH];
  for (size_t i = 0; i < kBlock; ++i) pad[i] = k[i] ^ 0x36;
  bool ok = SHA1_Init(&ctx) == 1 && SHA1_Update(&ctx, pad, kBlock) == 1;
  for (std::string_view piece : pieces) ok = ok && SHA1_Update(&ctx, piece.data(), piece.size()) == 1;
  ok = ok && SHA1_Final(inner, &ctx) == 1;
  for (size_t i = 0; i < kBlock; ++i) pad[i] = k[i] ^ 0x5c;
  ok = ok && SHA1_Init(&ctx) == 1 && SHA1_Update(&ctx, pad, kBlock) == 1 &&
       SHA1_Update(&ctx, inner, sizeof inner) == 1 && SHA1_Final(out, &ctx) == 1;
  OPENSSL_cleanse(k, sizeof k);
  OPENSSL_cleanse(pad, sizeof pad);
  OPENSSL_cleanse(inner, sizeof inner);
  OPENSSL_cleanse(&ctx, sizeof ctx);
  if (!ok) Sha1Unavailable();
  return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

#pragma GCC diagnostic pop

}  // namespace

std::string CanonicalHeaderKey(std::string_view name) {
  std::string key(name);
  for (unsigned char c : key) {
    if (!IsTokenChar(c)) return key;  // not a valid header name: left as it is
  }
  bool upper = true;
  for (char& c : key) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return key;
}

std::string StringToSign(const SignParts& parts) {
  std::string text = HeadText(parts);
  if (BodyIsSigned(parts)) text += parts.body;
  return text;
}

std::string Sign(std::string_view secret_key, const SignParts& parts) {
  std::string head = HeadText(parts);
  std::string_view body = BodyIsSigned(parts) ? parts.body : std::string_view();
  return Base64Encode(HmacSha1(secret_key, {head, body}), true);
}

std::string AuthorizationValue(std::string_view access_key, std::string_view secret_key,
                               const SignParts& parts) {
  return "Vorta " + std::string(access_key) + ":" + Sign(secret_key, parts);
}

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace zeph::api
