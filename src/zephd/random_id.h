// Random identifiers and keys from the system's cryptographic generator.
#pragma once

#include <string>

namespace zeph::zephd {

/// `length` characters drawn uniformly from lower-case letters and digits.
std::string RandomLowerId(size_t length);

/// `bytes` random bytes as URL-safe base64 without padding (letters, digits, "-" and "_").
std::string RandomKey(size_t bytes);

}  // namespace zeph::zephd
