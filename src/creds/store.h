// The property store: named properties of an application kept as encrypted files in
// $HOME/.<app>, and the credential record kept as the property "digestauth".
#pragma once

#include <string>

#include "base/error.h"
#include "creds/cipher.h"

namespace zeph::creds {

/// The tool's own application name in the store.
inline constexpr const char* kAppName = "zephctl";
/// The property that holds the credential record.
inline constexpr const char* kDigestAuthProperty = "digestauth";

/// $HOME + "/." + lower-case app, created with missing parents (0700). An existing directory is
/// left as it is. Fails with the creation error ("mkdir <path>: <reason>").
Error GetAppDataDir(const std::string& app, std::string* dir);

/// Encrypts `value` into <data dir>/.<prop>. The file is replaced atomically: a reader sees the
/// old content or the new, never a part. A new file gets 0600; an existing one keeps the bits
/// of its mode that 0600 allows (0644 becomes 0600, 0400 stays). Errors are wrapped; their text
/// is the cause's.
Error SaveProperty(const std::string& app, const std::string& prop, const std::string& value);

/// Reads and decrypts <data dir>/.<prop>. A missing file fails with
/// "open <path>: no such file or directory"; errors are wrapped.
Error LoadProperty(const std::string& app, const std::string& prop, std::string* value);

/// Deletes <data dir>/.<prop>; a missing file fails with "remove <path>: no such file or
/// directory".
Error RemoveProperty(const std::string& app, const std::string& prop);

/// Saves {"access_key":ak,"secret_key":sk} (compact JSON, <, > and & escaped) as "digestauth".
/// The keys are stored exactly as given.
Error SaveDigestAuth(const std::string& ak, const std::string& sk, const std::string& app);

/// Loads the credential record. Missing members give empty keys; unknown members are ignored.
/// Fails on a load error or a record that is not a JSON object of texts.
Error LoadDigestAuth(const std::string& app, std::string* ak, std::string* sk);

}  // namespace zeph::creds
