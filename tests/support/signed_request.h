// Recomputes, from what a test server received, the Authorization value a signer must have sent.
#pragma once

#include <string>

#include "support/recording_server.h"

namespace zeph::testing {

/// "Vorta <ak>:<sig>" for `req` as received: method, decoded path, raw query, the Host header,
/// Content-Type, X-Vorta- headers, Content-Length and body, signed with `secret_key`.
std::string ExpectedAuthorization(const RecordedRequest& req, const std::string& access_key,
                                  const std::string& secret_key);

}  // namespace zeph::testing
