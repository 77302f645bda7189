// The request signature: HMAC-SHA1 over a canonical text of the request, shared by the client
// (signing) and zephd (verification).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace zeph::api {

/// Largest body that may be signed (16 MiB). Whoever reads a body into SignParts refuses a
/// longer one, announced or found while reading, with kErrTooLargeBody and sends nothing; a body
/// shorter than its announced length fails with the read error.
inline constexpr int64_t kMaxBodyLength = 16 * 1024 * 1024;
inline constexpr const char* kErrNoBody = "no body";
inline constexpr const char* kErrTooLargeBody = "too large body";

/// What the signature covers, as the request will be sent (or as it was received).
struct SignParts {
  std::string method;
  std::string decoded_path;  // percent-escapes resolved
  std::string raw_query;     // exactly as sent, still escaped; empty for none
  std::string host;          // with ":port" when the URL names one
  std::string content_type;  // first Content-Type value, empty when none
  /// All headers as (name, value) in the order given; names in any case. Only the first value of
  /// canonical names starting "X-Vorta-" (and longer than that) are signed.
  std::vector<std::pair<std::string, std::string>> headers;
  int64_t content_length = 0;  // -1 when unannounced
  bool has_body = false;
  std::string_view body;  // the body bytes when has_body
};

/// The exact text to sign (including the body when the rules say it is signed).
std::string StringToSign(const SignParts& parts);

/// 28 characters: URL-safe base64 (with padding) of HMAC-SHA1(secret, StringToSign(parts)).
/// The body is hashed in place, never copied. Bodies over kMaxBodyLength must be refused by the
/// caller that builds the parts ("too large body") before signing. Never fails; aborts the
/// process only if the crypto library cannot provide HMAC-SHA1 at all.
std::string Sign(std::string_view secret_key, const SignParts& parts);

/// "Vorta " + access key + ":" + Sign(...): the Authorization header value.
std::string AuthorizationValue(std::string_view access_key, std::string_view secret_key,
                               const SignParts& parts);

/// Canonical header name: each dash-separated word capitalised ("x-vorta-foo" -> "X-Vorta-Foo").
std::string CanonicalHeaderKey(std::string_view name);

/// Compares two texts in time independent of where they differ.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

}  // namespace zeph::api
