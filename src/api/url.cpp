// URL escaping, query encoding, URL splitting and redirect resolution.
#include "api/url.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace zeph::api {
namespace {

// Indexed by a nibble value from 0 to 15, giving upper-case hex digits.
constexpr char kHex[] = "0123456789ABCDEF";

// The unreserved set is tested with explicit ASCII ranges, so the locale cannot change which bytes
// stay literal.
bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

// Works on bytes, so a multi-byte UTF-8 character is escaped byte by byte: é (C3 A9) becomes
// "%C3%A9". A literal '+' is always escaped to "%2B", so it cannot be read back as a blank.
std::string Escape(std::string_view s, bool blank_as_plus) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (Unreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ' && blank_as_plus) {
      out += '+';
    } else {
      out += '%';
      // The high nibble comes from c >> 4 and the low nibble from c & 15: '/' (0x2F) becomes
      // "%2F".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Returns -1 for a non-hex byte, which DecodePath uses to spot malformed escapes. Both letter
// cases are accepted.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Casts each byte to unsigned char first, because std::tolower is undefined for negative char
// values.
std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Splits "host[:port]" or "[v6]:port".
Error SplitAuthority(std::string_view authority, UrlParts* out) {
  // By default the whole authority is the host and the port is empty, which means the URL names no
  // port.
  std::string_view host = authority;
  std::string_view port;
  // Colons inside brackets belong to the IPv6 address, so the port is looked for only after ']',
  // and the brackets stay in the host: "[::1]:8080" gives host "[::1]" and port "8080".
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return Errorf("missing ']' in host");
    host = authority.substr(0, close + 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return Errorf("invalid port after host");
      port = rest.substr(1);
    }
  } else if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    // Splits at the last colon: "h:8080" gives host "h" and port "8080".
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    if (port.empty()) return Errorf("invalid port \":\" after host");
  }
  if (host.empty()) return Errorf("http: no Host in request URL");
  // The port must be decimal digits only, at most five of them: "h:x" fails here.
  if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      port.size() > 5) {
    return Errorf("invalid port \":" + std::string(port) + "\" after host");
  }
  out->host = std::string(host);
  out->port = std::string(port);
  return nullptr;
}

}  // namespace

std::string PathEscape(std::string_view s) { return Escape(s, false); }

std::string QueryEscape(std::string_view s) { return Escape(s, true); }

// Takes the pairs by value, so it sorts its own copy. stable_sort with a key-only comparison keeps
// pairs of one key in their given order, and keys compare in std::string byte order.
std::string EncodeQuery(QueryPairs pairs) {
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [k, v] : pairs) {
    // Every pair appends at least "=", so out is empty only before the first pair, and '&' goes
    // only between pairs.
    if (!out.empty()) out += '&';
    out += QueryEscape(k);
    out += '=';
    out += QueryEscape(v);
  }
  return out;
}

// Only "%XX" is translated; '+' and every other byte are copied unchanged.
Error DecodePath(std::string_view escaped, std::string* out) {
  std::string result;
  result.reserve(escaped.size());
  for (size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] != '%') {
      result += escaped[i];
      continue;
    }
    // Needs two more bytes after '%': "/a%4" fails because i + 2 equals the size. lo is looked up
    // only when hi is valid.
    int hi = i + 2 < escaped.size() ? HexValue(escaped[i + 1]) : -1;
    int lo = hi >= 0 ? HexValue(escaped[i + 2]) : -1;
    if (lo < 0) {
      // substr clips at the end of the text, so a truncated escape shows as written, for example
      // "%4".
      return Errorf("invalid URL escape \"" + std::string(escaped.substr(i, 3)) + "\"");
    }
    // "%2F" gives 2 * 16 + 15 = 47, which is '/'.
    result += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  *out = std::move(result);
  return nullptr;
}

std::string UrlParts::HostPort() const { return port.empty() ? host : host + ":" + port; }

// Builds the parts in a local and assigns out only after every check passes, so out is untouched
// on failure.
Error ParseUrl(std::string_view url, UrlParts* out) {
  auto fail = [&](const std::string& why) {
    return Errorf("parse \"" + std::string(url) + "\": " + why);
  };
  // Rejects control bytes, blanks and DEL before any splitting. Bytes at 0x80 and above are
  // allowed.
  for (unsigned char c : url) {
    if (c <= ' ' || c == 0x7f) return fail("invalid character in URL");
  }
  // The scheme is everything before the first "://", so "h/x" fails here.
  size_t sep = url.find("://");
  if (sep == std::string_view::npos) return fail("missing protocol scheme");
  UrlParts parts;
  // Lower-casing lets "HTTPS" through and stores it as "https".
  parts.scheme = Lower(url.substr(0, sep));
  if (parts.scheme != "http" && parts.scheme != "https") {
    return Errorf("unsupported protocol scheme \"" + parts.scheme + "\"");
  }
  std::string_view rest = url.substr(sep + 3);
  // The fragment is dropped first, so a '#' never reaches the path or the query.
  rest = rest.substr(0, rest.find('#'));
  // The authority ends at the first '/' or '?'. With neither, the whole rest is the authority.
  size_t auth_end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, auth_end);
  if (authority.find('@') != std::string_view::npos) return fail("user info is not supported");
  if (Error err = SplitAuthority(authority, &parts)) return fail(ErrorText(err));
  rest = auth_end == std::string_view::npos ? std::string_view() : rest.substr(auth_end);
  size_t q = rest.find('?');
  parts.raw_path = std::string(rest.substr(0, q));
  // "p?" and "p" both leave raw_query empty.
  if (q != std::string_view::npos) parts.raw_query = std::string(rest.substr(q + 1));
  if (Error err = DecodePath(parts.raw_path, &parts.decoded_path)) return fail(ErrorText(err));
  *out = std::move(parts);
  return nullptr;
}

// The second curl_url_set on the same handle resolves a relative location against the base it
// already holds, while an absolute one replaces it. CURLU_PATH_AS_IS keeps dot segments as
// written.
Error ResolveReference(const std::string& base, const std::string& location, std::string* out) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
  if (!u) return Errorf("out of memory");
  constexpr unsigned kFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS;
  if (curl_url_set(u.get(), CURLUPART_URL, base.c_str(), kFlags) != CURLUE_OK ||
      curl_url_set(u.get(), CURLUPART_URL, location.c_str(), kFlags) != CURLUE_OK) {
    return Errorf("failed to parse Location header \"" + location + "\"");
  }
  char* text = nullptr;
  if (curl_url_get(u.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) {
    return Errorf("failed to parse Location header \"" + location + "\"");
  }
  *out = text;
  // Text from curl_url_get must be released with curl_free, so it is copied into out first.
  curl_free(text);
  return nullptr;
}

namespace {

using CurlUrl = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// A null handle means either allocation or parsing failed, so callers test one condition.
CurlUrl parseWithCurl(const std::string& url) {
  CurlUrl u(curl_url(), &curl_url_cleanup);
  if (u && curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
               CURLUE_OK) {
    u.reset();
  }
  return u;
}

// One part of a parsed URL, or nothing when it has none.
std::optional<std::string> urlPart(CURLU* u, CURLUPart part, unsigned flags = 0) {
  // nullopt when libcurl reports the part as absent or the call fails.
  char* text = nullptr;
  if (curl_url_get(u, part, &text, flags) != CURLUE_OK) return std::nullopt;
  std::string out = text;
  curl_free(text);
  return out;
}

}  // namespace

bool SameOrigin(const std::string& a, const std::string& b) {
  CurlUrl ua = parseWithCurl(a), ub = parseWithCurl(b);
  if (!ua || !ub) return false;
  for (CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
    auto pa = urlPart(ua.get(), part, CURLU_DEFAULT_PORT);
    auto pb = urlPart(ub.get(), part, CURLU_DEFAULT_PORT);
    // A part missing on either side counts as a different origin. Parts compare without case.
    if (!pa || !pb || Lower(*pa) != Lower(*pb)) return false;
  }
  return true;
}

std::string UrlWithoutCredentials(const std::string& url) {
  CurlUrl u = parseWithCurl(url);
  if (!u) return url;
  // Setting a part to nullptr clears it. The results are not checked, since a part that is already
  // absent needs no clearing.
  curl_url_set(u.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(u.get(), CURLUPART_PASSWORD, nullptr, 0);
  curl_url_set(u.get(), CURLUPART_OPTIONS, nullptr, 0);
  // Falls back to the original text if libcurl cannot rebuild the URL.
  return urlPart(u.get(), CURLUPART_URL).value_or(url);
}

}  // namespace zeph::api
