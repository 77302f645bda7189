// AES-128-ECB through OpenSSL EVP with our own PKCS#7 padding.
#include "creds/cipher.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <memory>

namespace zeph::creds {
namespace {

constexpr size_t kBlockSize = 16;

Error opensslError(const std::string& what) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return Errorf("crypto: " + what + " failed");
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return Errorf("crypto: " + what + " failed: " + buf);
}

// Runs the whole input through AES-128-ECB with EVP's own padding switched off, so the output
// has exactly the input's length.
Error runEcb(std::string_view in, bool encrypting, std::string* out) {
  std::string key;
  if (Error err = storeKey(&key)) return err;
  if (in.size() % kBlockSize != 0) return Errorf(kErrBlockSize);
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  if (!ctx) return opensslError("cipher context");
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, k, nullptr, encrypting ? 1 : 0) != 1)
    return opensslError("cipher set-up");
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  out->assign(in.size() + kBlockSize, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out->data());
  int n = 0, tail = 0;
  if (EVP_CipherUpdate(ctx.get(), dst, &n, reinterpret_cast<const unsigned char*>(in.data()),
                       static_cast<int>(in.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), dst + n, &tail) != 1) {
    out->clear();
    return opensslError(encrypting ? "encryption" : "decryption");
  }
  out->resize(static_cast<size_t>(n + tail));
  return nullptr;
}

}  // namespace

Error storeKey(std::string* key) {
  const char* env = std::getenv(kStoreKeyEnv);
  if (env == nullptr || *env == '\0') {
    *key = kDefaultStoreKey;
    return nullptr;
  }
  std::string value(env);
  if (value.size() != kBlockSize)
    return Errorf(std::string(kStoreKeyEnv) + " must be exactly 16 bytes long, not " +
                  std::to_string(value.size()));
  *key = std::move(value);
  return nullptr;
}

std::string pkcs7Pad(std::string_view data) {
  size_t n = kBlockSize - data.size() % kBlockSize;
  std::string out(data);
  out.append(n, static_cast<char>(n));
  return out;
}

Error encrypt(std::string_view plain, std::string* cipher) {
  return runEcb(pkcs7Pad(plain), true, cipher);
}

Error decrypt(std::string_view cipher, std::string* plain) {
  plain->clear();
  std::string out;
  if (Error err = runEcb(cipher, false, &out)) return err;
  if (out.empty()) return Errorf("invalid padding: no data to decrypt");
  auto pad = static_cast<unsigned char>(out.back());
  if (pad == 0 || pad > out.size())
    return Errorf("invalid padding: last byte " + std::to_string(pad) + " does not fit " +
                  std::to_string(out.size()) + " decrypted bytes");
  out.resize(out.size() - pad);
  *plain = std::move(out);
  return nullptr;
}

}  // namespace zeph::creds
