// URL pieces the client needs: escaping of path segments and query values, form-encoded queries,
// splitting an absolute http(s) URL, resolving a redirect target.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace zeph::api {

/// Escapes `s` so that it is exactly one path segment: A-Z a-z 0-9 - _ . ~ stay, every other byte
/// becomes %XX (upper-case hex), so "/", "?", "#", "%" and blanks can never change the route.
std::string PathEscape(std::string_view s);

/// Escapes `s` as one form-encoded query key or value: unreserved bytes stay, a blank becomes
/// "+", every other byte becomes %XX (upper-case hex).
std::string QueryEscape(std::string_view s);

/// Pairs to encode as a query; keys may repeat.
using QueryPairs = std::vector<std::pair<std::string, std::string>>;

/// "k1=v1&k2=v2" with keys and values escaped by QueryEscape, keys in ascending byte order (pairs
/// of one key keep the order they were given in).
std::string EncodeQuery(QueryPairs pairs);

/// Resolves percent-escapes of a URL path ("/v1/applications/a%2Fb" -> "/v1/applications/a/b").
/// "+" stays "+". Fails on a malformed escape such as "%zz" or a trailing "%4".
Error DecodePath(std::string_view escaped, std::string* out);

/// An absolute http or https URL split into the parts the client sends and signs.
struct UrlParts {
  std::string scheme;        // "http" or "https", lower case
  std::string host;          // name or address; IPv6 in brackets
  std::string port;          // as written in the URL, empty when the URL names none
  std::string raw_path;      // escaped, as sent; may be empty
  std::string decoded_path;  // raw_path with escapes resolved
  std::string raw_query;     // after "?", before "#", as sent; empty when none

  /// host, plus ":" and the port when the URL names one.
  std::string HostPort() const;
};

/// Splits an absolute URL. Fails on another scheme, a missing host, user info, a bad port,
/// control characters or blanks, or a malformed escape in the path.
Error ParseUrl(std::string_view url, UrlParts* out);

/// The absolute URL that `location` (absolute, scheme-relative, absolute-path or relative) names
/// when read against `base`.
Error ResolveReference(const std::string& base, const std::string& location, std::string* out);

/// Whether two absolute URLs share scheme, host (compared without case) and port, a port left
/// out counting as the scheme's default: https://h and https://h:443 are one origin. False when
/// either cannot be parsed.
bool SameOrigin(const std::string& a, const std::string& b);

/// `url` with any user name and password left out, for messages; unchanged when it cannot be
/// parsed.
std::string UrlWithoutCredentials(const std::string& url);

}  // namespace zeph::api
