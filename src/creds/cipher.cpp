// AES-128-ECB through OpenSSL's block functions, with our own PKCS#7 padding.
#include "creds/cipher.h"

#include <openssl/aes.h>
#include <openssl/crypto.h>

#include <cstdlib>

namespace zeph::creds {
namespace {

constexpr size_t kBlockSize = 16;

// The block functions, not EVP: the first EVP cipher in a process builds OpenSSL's table of
// every cipher, about a millisecond of each command's start for two blocks of work. They are
// marked deprecated since OpenSSL 3.0 but remain part of its interface.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

// Runs the whole input through AES-128-ECB, so the output has exactly the input's length.
Error runEcb(std::string_view in, bool encrypting, std::string* out) {
  std::string key;
  if (Error err = storeKey(&key)) return err;
  if (in.size() % kBlockSize != 0) return Errorf(kErrBlockSize);
  AES_KEY schedule;
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  int rc = encrypting ? AES_set_encrypt_key(k, 128, &schedule)
                      : AES_set_decrypt_key(k, 128, &schedule);
  if (rc != 0) return Errorf("crypto: cipher set-up failed");
  out->assign(in.size(), '\0');
  const auto* src = reinterpret_cast<const unsigned char*>(in.data());
  auto* dst = reinterpret_cast<unsigned char*>(out->data());
  for (size_t at = 0; at < in.size(); at += kBlockSize) {
    if (encrypting) {
      AES_encrypt(src + at, dst + at, &schedule);
    } else {
      AES_decrypt(src + at, dst + at, &schedule);
    }
  }
  OPENSSL_cleanse(&schedule, sizeof schedule);
  OPENSSL_cleanse(key.data(), key.size());
  return nullptr;
}

#pragma GCC diagnostic pop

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
