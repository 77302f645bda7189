// Decoding request targets: paths split into segments and form-encoded queries.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zeph::zephd {

/// Resolves %XX escapes (and "+" as a blank when `plus_is_space`); nothing on a malformed
/// escape.
std::optional<std::string> PercentDecode(std::string_view text, bool plus_is_space);

/// Splits a raw path at "/" and decodes each segment, so that an escaped "/" stays inside its
/// segment. Nothing when the path does not start with "/" or holds a malformed escape.
std::optional<std::vector<std::string>> SplitPath(std::string_view raw_path);

/// Decoded key/value pairs of a raw query; the first value of a key wins. Nothing on a
/// malformed escape.
std::optional<std::map<std::string, std::string>> ParseQuery(std::string_view raw_query);

}  // namespace zeph::zephd
