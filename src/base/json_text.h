// JSON text as the platform writes it: <, > and & escaped, compact or indented by two blanks.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace zeph {

/// Compact (no blanks) or indented (two blanks a level, ": " after keys) JSON text, with <, >
/// and & written as \u003c, \u003e, \u0026 and invalid UTF-8 replaced. Never throws.
std::string EncodeJson(const nlohmann::ordered_json& value, bool indent = false);

}  // namespace zeph
