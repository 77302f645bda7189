// Registry token signing with OpenSSL, and the rules of image tokens.
#include "zephd/registry_token.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "base/base64.h"
#include "base/json_text.h"
#include "zephd/http.h"
#include "zephd/random_id.h"

namespace zeph::zephd {

namespace {

// Base64 with the trailing '=' padding removed, as JWT segments are written; e.g. "a" gives "YQ"
// instead of "YQ==".
std::string base64Url(std::string_view data) {
  std::string s = Base64Encode(data, true);
  while (!s.empty() && s.back() == '=') s.pop_back();
  return s;
}

// Returns the raw 32-byte digest, not hex; TokenBook uses it as the map key, so the map holds
// hashes instead of the tokens themselves.
std::string sha256(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(md), len);
}

// *ok is true when the stream is still good or reached end of file; a missing file leaves the
// stream failed without eof, which gives false.
std::string readFile(const std::string& path, bool* ok) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  *ok = static_cast<bool>(in) || in.eof();
  return s.str();
}

// Writes `data` to `path` through a temporary file, with `mode` from the start.
Error writeFileAtomic(const std::string& path, const std::string& data, mode_t mode) {
  // A leftover temporary file from an earlier failed run is removed first; O_EXCL then makes the
  // open fail rather than reuse a file created in between.
  std::string tmp = path + ".tmp";
  ::unlink(tmp.c_str());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return Errorf("cannot write " + path);
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n <= 0) {
      ::close(fd);
      ::unlink(tmp.c_str());
      return Errorf("cannot write " + path);
    }
    done += static_cast<size_t>(n);
  }
  // fsync comes before rename, so the renamed file's data is on disk; on any failure the temporary
  // file is removed and `path` keeps its old contents.
  if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return Errorf("cannot write " + path);
  }
  return nullptr;
}

// Copies the contents of a memory BIO; the BIO still owns its buffer and is freed by the caller.
std::string bioText(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, n > 0 ? static_cast<size_t>(n) : 0);
}

// A self-signed certificate for `key`, valid for ten years, usable as a root.
X509* makeCertificate(EVP_PKEY* key) {
  X509* x = X509_new();
  if (!x) return nullptr;
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit keeps the serial positive in its DER encoding.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  // Version value 2 means X.509 v3, which the extensions below need. notBefore is set an hour in
  // the past, so a verifier whose clock is a little behind still accepts the certificate.
  bool ok = X509_set_version(x, 2) && bn && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x)) &&
            X509_gmtime_adj(X509_getm_notBefore(x), -3600) &&
            X509_gmtime_adj(X509_getm_notAfter(x), 10L * 365 * 24 * 3600) &&
            X509_set_pubkey(x, key);
  BN_free(bn);
  X509_NAME* name = X509_get_subject_name(x);
  ok = ok && X509_NAME_add_entry_by_txt(
                 name, "CN", MBSTRING_ASC,
                 reinterpret_cast<const unsigned char*>("zephd registry token signer"), -1, -1,
                 0) &&
       X509_set_issuer_name(x, name);
  // Subject and issuer are the same name and the extension context uses x for both roles, which
  // makes the certificate self-signed.
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  // CA:TRUE and keyCertSign let the registry load this certificate as a root in its bundle;
  // digitalSignature covers the token signatures.
  for (auto [nid, value] : {std::pair{NID_basic_constraints, "critical,CA:TRUE"},
                            std::pair{NID_key_usage, "critical,digitalSignature,keyCertSign"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    ok = ok && ext && X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
  }
  ok = ok && X509_sign(x, key, EVP_sha256()) > 0;
  if (!ok) {
    X509_free(x);
    return nullptr;
  }
  return x;
}

}  // namespace

TokenSigner::~TokenSigner() { EVP_PKEY_free(static_cast<EVP_PKEY*>(key_)); }

// Reuses `dir`/token.key when it is present; otherwise it generates a 2048-bit RSA key and saves
// it with mode 0600. The certificate is reused only when it matches the key; otherwise it is made
// again and written with mode 0644. Finally it precomputes the JWT header with the certificate in
// x5c.
Error TokenSigner::LoadOrCreate(const std::string& dir, std::unique_ptr<TokenSigner>* out) {
  std::unique_ptr<TokenSigner> s(new TokenSigner());
  std::string key_path = dir + "/token.key";
  s->cert_path_ = dir + "/token.crt";
  bool ok = false;
  std::string key_pem = readFile(key_path, &ok);
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  // An empty or unreadable key file counts as having no key, so a new one is created; a non-empty
  // file that does not parse is an error.
  if (ok && !key_pem.empty()) {
    BIO* bio = BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size()));
    key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!key) return Errorf("cannot read the registry signing key " + key_path);
    std::string cert_pem = readFile(s->cert_path_, &ok);
    bio = BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size()));
    cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    // A certificate that is missing or belongs to another key is made anew.
    if (cert && X509_check_private_key(cert, key) != 1) {
      X509_free(cert);
      cert = nullptr;
    }
  } else {
    key = EVP_RSA_gen(2048);
    if (!key) return Errorf("cannot create the registry signing key");
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    key_pem = bioText(bio);
    BIO_free(bio);
    if (Error err = writeFileAtomic(key_path, key_pem, 0600)) {
      EVP_PKEY_free(key);
      return err;
    }
  }
  s->key_ = key;
  if (!cert) {
    cert = makeCertificate(key);
    if (!cert) return Errorf("cannot create the registry certificate");
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    std::string pem = bioText(bio);
    BIO_free(bio);
    if (Error err = writeFileAtomic(s->cert_path_, pem, 0644)) {
      X509_free(cert);
      return err;
    }
  }
  // The DER form is kept for the x5c header, and the X509 object is freed once it is encoded.
  unsigned char* der = nullptr;
  int n = i2d_X509(cert, &der);
  X509_free(cert);
  if (n <= 0) return Errorf("cannot encode the registry certificate");
  s->cert_der_.assign(reinterpret_cast<char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);

  // ordered_json keeps typ, alg and x5c in this order, so the header segment is the same for every
  // token.
  nlohmann::ordered_json header = {{"typ", "JWT"},
                                   {"alg", "RS256"},
                                   {"x5c", {Base64Encode(s->cert_der_)}}};
  s->header_b64_ = base64Url(EncodeJson(header));
  *out = std::move(s);
  return nullptr;
}

// Returns header.claims.signature, with an RS256 signature over the first two segments joined by a
// dot.
std::string TokenSigner::Sign(std::string_view claims_json) const {
  std::string input = header_b64_ + "." + base64Url(claims_json);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  size_t len = 0;
  std::string sig;
  if (ctx &&
      EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, static_cast<EVP_PKEY*>(key_)) ==
          1 &&
      EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(input.data()),
                     input.size()) == 1) {
    // The first EVP_DigestSign call only reported the maximum length; this one fills the buffer
    // and may lower len, hence the second resize.
    sig.resize(len);
    if (EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                       reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1) {
      sig.resize(len);
    } else {
      sig.clear();
    }
  }
  EVP_MD_CTX_free(ctx);
  return input + "." + base64Url(sig);
}

// Returns a fresh 32-byte random token, which is 43 characters, and stores only its hash with an
// expiry of now plus kLifetime. Each call also sweeps out expired grants, so the map only holds
// grants that have not expired.
std::string TokenBook::Issue(ImageGrant grant, time_t now) {
  std::string token = RandomKey(32);
  grant.expires = now + kLifetime;
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = grants_.begin(); it != grants_.end();) {
    // A grant whose expiry equals `now` already counts as expired.
    it = it->second.expires <= now ? grants_.erase(it) : std::next(it);
  }
  grants_[sha256(token)] = std::move(grant);
  return token;
}

// Looks the token up by its hash; an expired grant that has not been swept yet is treated as
// absent. Returns a copy of the grant.
std::optional<ImageGrant> TokenBook::Find(std::string_view token, time_t now) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = grants_.find(sha256(token));
  if (it == grants_.end() || it->second.expires <= now) return std::nullopt;
  return it->second;
}

// Accepts "Basic base64(user:token)" where the scheme word may be in any case and user is
// kPushUser or kPullUser. The user must agree with the grant's push flag, so a pull token is
// refused under the push user and a push token under the pull user.
std::optional<ImageGrant> CheckBasicCredentials(std::string_view authorization, TokenBook& book,
                                                time_t now, std::string* why) {
  constexpr std::string_view kScheme = "Basic ";
  if (!EqualsIgnoreCase(authorization.substr(0, kScheme.size()), kScheme)) {
    *why = "Basic credentials are required";
    return std::nullopt;
  }
  std::optional<std::string> pair = Base64Decode(authorization.substr(kScheme.size()));
  // Splits at the first colon, so a token containing ':' stays whole; a failed decode is handled
  // like a missing colon.
  size_t colon = pair ? pair->find(':') : std::string::npos;
  if (colon == std::string::npos) {
    *why = "malformed Basic credentials";
    return std::nullopt;
  }
  std::string_view user = std::string_view(*pair).substr(0, colon);
  std::string_view token = std::string_view(*pair).substr(colon + 1);
  std::optional<ImageGrant> grant;
  if (user == kPushUser || user == kPullUser) grant = book.Find(token, now);
  if (!grant || (user == kPushUser) != grant->push) {
    *why = "unknown or expired image token";
    return std::nullopt;
  }
  return grant;
}

// Narrows the requested scopes to the grant's repository: pull is allowed, push only for push
// grants, and any other action is dropped. Entries with the same name are merged and their actions
// deduplicated; e.g. a pull grant for "a/b" with scopes "repository:a/b:pull,push" and
// "repository:c:pull" yields one entry "a/b" with ["pull"].
std::vector<RegistryAccess> GrantedAccess(const ImageGrant& grant,
                                          const std::vector<std::string>& scopes) {
  std::vector<RegistryAccess> out;
  for (const std::string& scope : scopes) {
    // repository:NAME:ACTIONS; NAME holds no colon (it is a path without host or tag).
    size_t first = scope.find(':');
    size_t last = scope.rfind(':');
    // first == last means the scope has only one colon, so there is no action part.
    if (first == std::string::npos || first == last) continue;
    if (scope.compare(0, first, "repository") != 0) continue;
    std::string name = scope.substr(first + 1, last - first - 1);
    if (name != grant.repository) continue;
    RegistryAccess* entry = nullptr;
    for (auto& a : out) {
      if (a.name == name) entry = &a;
    }
    std::string_view actions = std::string_view(scope).substr(last + 1);
    while (!actions.empty()) {
      size_t comma = actions.find(',');
      std::string_view action = actions.substr(0, comma);
      actions = comma == std::string_view::npos ? "" : actions.substr(comma + 1);
      if (action != "pull" && !(action == "push" && grant.push)) continue;
      // The entry is created only when an action is allowed, so a scope with no allowed actions
      // adds nothing.
      if (!entry) {
        out.push_back({"repository", name, {}});
        entry = &out.back();
      }
      bool seen = false;
      for (const auto& a : entry->actions) seen = seen || a == action;
      if (!seen) entry->actions.emplace_back(action);
    }
  }
  return out;
}

// nbf is set five seconds before `now` to allow for small clock differences, and jti is random so
// that no two tokens are identical; ordered_json fixes the order of the claims.
std::string RegistryClaims(std::string_view issuer, std::string_view audience,
                           std::string_view subject, const std::vector<RegistryAccess>& access,
                           time_t now, time_t expires) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& a : access) {
    list.push_back({{"type", a.type}, {"name", a.name}, {"actions", a.actions}});
  }
  nlohmann::ordered_json claims = {{"iss", issuer},        {"sub", subject},
                                   {"aud", audience},      {"exp", expires},
                                   {"nbf", now - 5},       {"iat", now},
                                   {"jti", RandomKey(16)}, {"access", list}};
  return EncodeJson(claims);
}

}  // namespace zeph::zephd
