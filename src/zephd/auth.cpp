// Signature verification of received requests.
#include "zephd/auth.h"

#include <charconv>
#include <mutex>

namespace zeph::zephd {

bool ParseAuthorization(std::string_view value, std::string* access_key,
                        std::string* signature) {
  constexpr std::string_view kScheme = "Vorta ";
  // The scheme is matched exactly, trailing space and case included.
  if (value.substr(0, kScheme.size()) != kScheme) return false;
  value.remove_prefix(kScheme.size());
  size_t colon = value.find(':');
  if (colon == 0 || colon == std::string_view::npos || colon + 1 == value.size()) return false;
  *access_key = std::string(value.substr(0, colon));
  *signature = std::string(value.substr(colon + 1));
  return signature->find(':') == std::string::npos;
}

api::SignParts ReceivedSignParts(const Request& req, std::string_view decoded_path,
                                 std::string_view raw_query) {
  api::SignParts p;
  p.method = req.method;
  p.decoded_path = std::string(decoded_path);
  p.raw_query = std::string(raw_query);
  p.host = std::string(req.Header("Host"));
  p.content_type = std::string(req.Header("Content-Type"));
  p.headers = req.headers;
  // The sender signs the body unless it announced a length of 0 (or sent none at all).
  std::string_view length = req.Header("Content-Length");
  // With no Content-Length, a body or a Transfer-Encoding header gives -1, marking a body of
  // unannounced length. An absent length with an empty body and no Transfer-Encoding stays 0.
  int64_t n = 0;
  if (!length.empty()) {
    std::from_chars(length.data(), length.data() + length.size(), n);
  } else if (!req.body.empty() || req.HasHeader("Transfer-Encoding")) {
    n = -1;
  }
  p.content_length = n;
  // "Content-Length: 0" and a request with no body at all both give has_body false.
  p.has_body = n != 0;
  p.body = req.body;
  return p;
}

std::optional<Account> Authenticate(const Request& req, std::string_view decoded_path,
                                    std::string_view raw_query, Store& store, std::string* why) {
  std::string access_key, signature;
  if (!req.HasHeader("Authorization")) {
    *why = "missing Authorization header";
    return std::nullopt;
  }
  if (!ParseAuthorization(req.Header("Authorization"), &access_key, &signature)) {
    *why = "malformed Authorization header";
    return std::nullopt;
  }
  std::optional<Account> account;
  {
    // The store lock covers only the key lookup; the signature is computed after the lock is
    // released.
    std::lock_guard<std::mutex> lock(store.Mutex());
    if (Error err = store.FindAccountByKey(access_key, &account)) {
      *why = "cannot read accounts";
      return std::nullopt;
    }
  }
  // An unknown key still costs one signature, so that timing does not tell keys apart.
  std::string expected =
      api::Sign(account ? account->secret_key : std::string(40, 'x'),
                ReceivedSignParts(req, decoded_path, raw_query));
  // Both cases fail through the same branch and the same message, so the reply does not tell an
  // unknown key from a wrong signature.
  bool match = api::ConstantTimeEquals(expected, signature);
  if (!account || !match) {
    *why = "bad access key or signature";
    return std::nullopt;
  }
  return account;
}

}  // namespace zeph::zephd
