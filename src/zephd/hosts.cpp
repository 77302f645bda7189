// Matching of Host header values against the names zephd serves.
#include "zephd/hosts.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "zephd/http.h"

namespace zeph::zephd {

namespace {

struct HostPort {
  std::string_view host;
  std::string_view port;  // empty when none is given
};

// Splits "name:port" or "[v6]:port"; false when the text has another form.
bool splitHost(std::string_view value, HostPort* out) {
  // For "[::1]:8080" the host ends after ']', giving "[::1]" and port "8080"; for "example.com" no
  // colon is found and the whole text is the host.
  size_t host_end = 0;
  if (!value.empty() && value.front() == '[') {
    host_end = value.find(']');
    if (host_end == std::string_view::npos) return false;
    ++host_end;
  } else {
    host_end = std::min(value.find(':'), value.size());
  }
  out->host = value.substr(0, host_end);
  std::string_view rest = value.substr(host_end);
  if (rest.empty()) {
    out->port = {};
  } else if (rest.front() == ':' && rest.size() > 1) {
    out->port = rest.substr(1);
  } else {
    return false;
  }
  // An empty host, as in ":80", fails here, which later code relies on when it reads host.front().
  return !out->host.empty();
}

bool validPort(std::string_view port) {
  unsigned n = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
  // The leading-zero test rejects forms like "080" that from_chars alone would accept.
  return ec == std::errc() && end == port.data() + port.size() && n >= 1 && n <= 65535 &&
         port.front() != '0';
}

bool validName(std::string_view host) {
  if (host.front() == '[') {
    // "[]" fails the size test; the brackets themselves are left out of the character check.
    return host.size() > 2 && std::all_of(host.begin() + 1, host.end() - 1, [](char c) {
             return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
           });
  }
  return std::all_of(host.begin(), host.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
  });
}

bool samePort(std::string_view a, std::string_view b) {
  auto isDefault = [](std::string_view p) { return p == "80" || p == "443"; };
  // "" matches "443" and "80", but "80" never matches "443".
  return a == b || (a.empty() && isDefault(b)) || (b.empty() && isDefault(a));
}

}  // namespace

bool ValidHostName(std::string_view value) {
  HostPort hp;
  return splitHost(value, &hp) && validName(hp.host) && (hp.port.empty() || validPort(hp.port));
}

bool ServesHost(const std::vector<std::string>& served, std::string_view host) {
  HostPort got;
  if (!splitHost(host, &got)) return false;
  // A served name that fails to split never matches.
  return std::any_of(served.begin(), served.end(), [&](const std::string& name) {
    HostPort want;
    return splitHost(name, &want) && EqualsIgnoreCase(want.host, got.host) &&
           samePort(want.port, got.port);
  });
}

}  // namespace zeph::zephd
