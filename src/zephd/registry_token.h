// zephd as the token service of its image registry: the signing key and certificate, the
// short-lived image tokens handed to zephctl, and the signed registry tokens (JWT) that the
// Docker daemon fetches with them.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zeph::zephd {

/// The fixed user names under which the Docker daemon presents an image token: the push form
/// and the pull form.
inline constexpr std::string_view kPushUser = "__MIRVOCTL__";
inline constexpr std::string_view kPullUser = "__MIRVOCTL_PULL__";

/// An RSA key and its self-signed certificate, kept as PEM files in a folder; signs registry
/// tokens with RS256. The registry trusts the certificate as its root bundle.
class TokenSigner {
 public:
  ~TokenSigner();
  TokenSigner(const TokenSigner&) = delete;
  TokenSigner& operator=(const TokenSigner&) = delete;

  /// Reads `dir`/token.key and `dir`/token.crt, creating both (the key private to the user)
  /// when the key is missing.
  static Error LoadOrCreate(const std::string& dir, std::unique_ptr<TokenSigner>* out);

  /// Path of the certificate (PEM).
  const std::string& CertPath() const { return cert_path_; }
  /// The certificate in DER form.
  const std::string& CertDer() const { return cert_der_; }

  /// A compact JWT of `claims_json` (a JSON object), signed with RS256; its header carries the
  /// certificate (x5c) so that the registry finds the key in its root bundle.
  std::string Sign(std::string_view claims_json) const;

 private:
  TokenSigner() = default;
  void* key_ = nullptr;  // EVP_PKEY
  std::string cert_path_;
  std::string cert_der_;
  std::string header_b64_;
};

/// What one image token allows: an account's repository, for pulling or also for pushing.
struct ImageGrant {
  int64_t account_id = 0;
  std::string repository;
  bool push = false;
  time_t expires = 0;
};

/// Access to one registry resource, as the registry token lists it.
struct RegistryAccess {
  std::string type;  // "repository" or "registry"
  std::string name;
  std::vector<std::string> actions;
};

/// Issued image tokens. Only a digest of each token is kept. Thread-safe.
class TokenBook {
 public:
  /// How long an image token is valid.
  static constexpr time_t kLifetime = 15 * 60;

  /// A fresh random token for `grant` (its `expires` is set to now + kLifetime).
  std::string Issue(ImageGrant grant, time_t now);
  /// The grant of `token` while it is valid.
  std::optional<ImageGrant> Find(std::string_view token, time_t now);

 private:
  std::mutex mu_;
  std::map<std::string, ImageGrant> grants_;  // by SHA-256 of the token
};

/// The grant behind Basic credentials `authorization` ("Basic base64(user:token)"): the user must
/// be the fixed name that matches the token's kind (push or pull). Nothing otherwise; `why` says
/// what was wrong without repeating the credentials.
std::optional<ImageGrant> CheckBasicCredentials(std::string_view authorization, TokenBook& book,
                                                time_t now, std::string* why);

/// The access a grant gives for requested scopes ("repository:NAME:ACTIONS" with actions
/// separated by commas): only its own repository, only pull for a pull token, push and pull for
/// a push token. Scopes of anything else are left out.
std::vector<RegistryAccess> GrantedAccess(const ImageGrant& grant,
                                          const std::vector<std::string>& scopes);

/// The claims of a registry token as a JSON object. It is valid from `now` to `expires`.
std::string RegistryClaims(std::string_view issuer, std::string_view audience,
                           std::string_view subject, const std::vector<RegistryAccess>& access,
                           time_t now, time_t expires);

}  // namespace zeph::zephd
