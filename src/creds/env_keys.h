// Keys given in the environment (ZEPHCTL_ACCESS_KEY and ZEPHCTL_SECRET_KEY), used in place of the
// credential file, for pipelines that can neither prompt nor keep a key file.
#pragma once

#include <string>

#include "base/error.h"

namespace zeph::creds {

inline constexpr const char* kAccessKeyEnv = "ZEPHCTL_ACCESS_KEY";
inline constexpr const char* kSecretKeyEnv = "ZEPHCTL_SECRET_KEY";

/// Reads the two variables; a variable set to the empty text counts as unset. Sets *found and the
/// keys when both are set; *found is false when neither is. When only one is set, fails with a
/// message naming the missing one (and never the value of the other).
Error KeysFromEnvironment(bool* found, std::string* ak, std::string* sk);

}  // namespace zeph::creds
