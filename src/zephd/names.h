// Rules for the names users give to applications, releases, accounts and regions.
#pragma once

#include <string>
#include <string_view>

namespace zeph::zephd {

/// Longest name accepted: one DNS label, since application and region names make up domains.
inline constexpr size_t kMaxNameLength = 63;

/// True for 1 to 63 lower-case letters, digits and dashes, beginning and ending with a letter
/// or digit.
bool IsValidName(std::string_view name);

/// Empty when `name` is valid; otherwise a description for the user naming `what` ("application
/// name") and the rule.
std::string CheckName(std::string_view what, std::string_view name);

/// The name quoted for an error text: printable ASCII kept, every other byte as \xHH, cut after
/// 80 characters.
std::string QuoteForMessage(std::string_view text);

}  // namespace zeph::zephd
