// The cipher of the property store: AES-128 in ECB mode with PKCS#7 padding.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace zeph::creds {

/// Key used when ZEPHCTL_STORE_KEY is not set. Files written with one key can be read only with
/// the same key, so this value must never change.
inline constexpr std::string_view kDefaultStoreKey = "Tm7wXc2LbQ9vNs4R";
/// Environment variable that replaces the default store key.
inline constexpr const char* kStoreKeyEnv = "ZEPHCTL_STORE_KEY";

/// The store key: ZEPHCTL_STORE_KEY when set and not empty, else kDefaultStoreKey. A value that
/// is not exactly 16 bytes long fails with a message naming the variable.
Error storeKey(std::string* key);

/// Appends n bytes of value n, n = 16 - len % 16 (1 to 16).
std::string pkcs7Pad(std::string_view data);

/// Pads `plain` and encrypts it block by block with the store key.
Error encrypt(std::string_view plain, std::string* cipher);

/// Decrypts block by block and removes the padding named by the last byte. Fails with
/// "Need a multiple of the blocksize 16" for a ragged length, and with a padding error for empty
/// input or a last byte of 0 or larger than the data.
Error decrypt(std::string_view cipher, std::string* plain);

/// The text of a length that is not a whole number of blocks.
inline constexpr const char* kErrBlockSize = "Need a multiple of the blocksize 16";

}  // namespace zeph::creds
