// Image references of the form host[:port]/path[:tag][@digest], as the daemon's registry code
// reads them.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace zeph::docker {

/// A reference split into its parts. `name` is the repository (host and path).
struct Reference {
  std::string name;    // "registry.example.com:5000/team/web"
  std::string tag;     // "1.0", empty when the reference has none
  std::string digest;  // "sha256:<hex>", empty when the reference has none
};

/// Splits a reference in canonical form: it must start with a registry host (a name with a dot
/// or a port, or "localhost", or an IP address), then lower-case path components, then an
/// optional ":tag" and an optional "@algorithm:hex" digest. Answers false for anything else,
/// including short names such as "ubuntu" that a daemon would complete with its default
/// registry.
bool ParseCanonicalReference(std::string_view text, Reference* out);

}  // namespace zeph::docker
