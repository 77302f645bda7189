// Checking the signature of a received request against the account's secret key.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/signature.h"
#include "zephd/http.h"
#include "zephd/store.h"

namespace zeph::zephd {

/// Splits "Vorta ACCESS_KEY:SIGNATURE"; false when the value has another form.
bool ParseAuthorization(std::string_view value, std::string* access_key, std::string* signature);

/// The signed parts of a received request, as the sender computed them. `decoded_path` is the
/// path with percent-escapes resolved, `raw_query` the query exactly as received.
api::SignParts ReceivedSignParts(const Request& req, std::string_view decoded_path,
                                 std::string_view raw_query);

/// The account whose key signed the request, or nothing when the header is missing or
/// malformed, the key is unknown or the signature does not match. `why` gets a short reason
/// that names no secret. Locks the store while reading the account.
std::optional<Account> Authenticate(const Request& req, std::string_view decoded_path,
                                    std::string_view raw_query, Store& store, std::string* why);

}  // namespace zeph::zephd
