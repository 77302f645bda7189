// The signing step: puts "Authorization: Vorta <ak>:<sig>" on a request right before it goes out.
#pragma once

#include <string>
#include <string_view>

#include "api/http_message.h"
#include "api/signature.h"
#include "base/error.h"

namespace zeph::api {

/// The key pair. The secret key is used only as the HMAC key and never sent.
struct Mac {
  std::string AccessKey;
  std::string SecretKey;
};

/// What the signature covers for `req` exactly as it will be sent: method, decoded path, raw
/// query, host with the port the URL names, first Content-Type, headers, length and body.
/// `parts.body` points into `req`. Fails when the URL cannot be parsed, when a body that is signed
/// is larger than kMaxBodyLength ("too large body"), or shorter than its announced length.
Error BuildSignParts(const Request& req, SignParts* parts);

/// Signs `req` and sets its Authorization header (replacing any earlier value). On failure the
/// request is left unchanged and must not be sent.
Error SignRequest(const Mac& mac, Request& req);

/// "Vorta " + access key + ":" + signature of `req`, for requests sent on a connection of their
/// own. Empty when the request cannot be signed (it never fails for a request without body).
std::string mkAuthToken(std::string_view access_key, std::string_view secret_key,
                        const Request& req);

}  // namespace zeph::api
