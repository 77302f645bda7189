// Keys from the environment.
#include "creds/env_keys.h"

#include <cstdlib>

namespace zeph::creds {
namespace {

// A missing variable and one set to the empty text both come back as the empty text, which is how
// KeysFromEnvironment treats an empty value as unset.
std::string variable(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

Error KeysFromEnvironment(bool* found, std::string* ak, std::string* sk) {
  *found = false;
  std::string access = variable(kAccessKeyEnv);
  std::string secret = variable(kSecretKeyEnv);
  // Neither variable being set is not an error: *found stays false and both keys are left
  // untouched, so the caller can fall back to its other source.
  if (access.empty() && secret.empty()) return nullptr;
  if (access.empty() || secret.empty()) {
    const char* missing = access.empty() ? kAccessKeyEnv : kSecretKeyEnv;
    const char* given = access.empty() ? kSecretKeyEnv : kAccessKeyEnv;
    return Errorf(std::string(given) + " is set but " + missing +
                  " is not: set both to use keys from the environment, or neither");
  }
  *found = true;
  *ak = std::move(access);
  *sk = std::move(secret);
  return nullptr;
}

}  // namespace zeph::creds
