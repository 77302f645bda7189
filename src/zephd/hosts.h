// The host names zephd answers for: a request signed for another host must not work here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zeph::zephd {

/// Whether `value` is a host name, an IPv4 address or a bracketed IPv6 address, optionally
/// followed by ":" and a port of 1 to 65535: the form --public-host takes.
bool ValidHostName(std::string_view value);

/// Whether the Host header value `host` names one of `served` ("name" or "name:port"). Names
/// compare without case; a port left out on one side matches 80 or 443 on the other, since that
/// is how a client names the default port of its scheme.
bool ServesHost(const std::vector<std::string>& served, std::string_view host);

}  // namespace zeph::zephd
