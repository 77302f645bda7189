// Decoding of small JSON objects whose members are all texts.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace zeph {

/// The reason of a JSON syntax error without the library's bracketed prefix.
std::string JsonSyntaxErrorText(std::string_view library_message);

/// Decodes `text` as a JSON object and stores the named text members. Names match without
/// regard to ASCII case and the last matching member wins. Missing members and null values leave
/// the target untouched; unknown members are ignored; the literal null decodes to nothing. Fails on
/// invalid JSON, on a value that is not an object, and on a member of another type ("json: cannot
/// unmarshal number into <record>.<member> of type string").
Error DecodeTextMembers(std::string_view text, const std::string& record,
                        const std::vector<std::pair<std::string, std::string*>>& members);

}  // namespace zeph
