// The request signature: canonical text, HMAC-SHA1 and the Authorization value.
#include "api/signature.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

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

struct MacCtxFree {
  void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
};

// HMAC-SHA1 over the concatenation of `pieces`, fed without copying them together.
std::string HmacSha1(std::string_view key, std::initializer_list<std::string_view> pieces) {
  // The fetched algorithm is immutable and safe to share between threads.
  static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(mac ? EVP_MAC_CTX_new(mac) : nullptr);
  char digest_name[] = "SHA1";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
                         OSSL_PARAM_construct_end()};
  // A null key would mean "keep the previous key"; an empty key must still be a key.
  static const unsigned char kEmpty = 0;
  const unsigned char* key_bytes =
      key.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(key.data());
  unsigned char out[EVP_MAX_MD_SIZE];
  size_t out_len = 0;
  bool ok = ctx && EVP_MAC_init(ctx.get(), key_bytes, key.size(), params) == 1;
  for (std::string_view piece : pieces) {
    ok = ok && EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(piece.data()),
                              piece.size()) == 1;
  }
  ok = ok && EVP_MAC_final(ctx.get(), out, &out_len, sizeof out) == 1;
  // Only a broken crypto library fails here. Going on with some stand-in value could let a
  // verifier accept a forged request, so stop instead.
  if (!ok || out_len != 20) {
    fputs("zeph: HMAC-SHA1 is unavailable in the crypto library\n", stderr);
    std::abort();
  }
  return std::string(reinterpret_cast<const char*>(out), out_len);
}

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
