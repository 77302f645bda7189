// Base64 in the standard and the URL- and filename-safe alphabets, always with "=" padding.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zeph {

/// Encodes `data` with "=" padding; `url_safe` selects "-" and "_" in place of "+" and "/".
std::string Base64Encode(std::string_view data, bool url_safe = false);

/// Decodes padded base64 of the chosen alphabet; nullopt for any other text (a wrong length,
/// a character outside the alphabet, misplaced padding).
std::optional<std::string> Base64Decode(std::string_view text, bool url_safe = false);

}  // namespace zeph
