// Decoding of small JSON objects whose members are all texts.
#include "base/json_decode.h"

#include <cctype>
#include <nlohmann/json.hpp>

namespace zeph {
namespace {

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

}  // namespace

std::string JsonSyntaxErrorText(std::string_view message) {
  // The library writes "[json.exception.parse_error.101] parse error at ...".
  if (!message.empty() && message.front() == '[') {
    size_t close = message.find("] ");
    if (close != std::string_view::npos) message.remove_prefix(close + 2);
  }
  return std::string(message);
}

Error DecodeTextMembers(std::string_view text, const std::string& record,
                        const std::vector<std::pair<std::string, std::string*>>& members) {
  nlohmann::ordered_json doc;
  try {
    doc = nlohmann::ordered_json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return Errorf(JsonSyntaxErrorText(e.what()));
  }
  if (doc.is_null()) return nullptr;
  if (!doc.is_object()) {
    return Errorf("json: cannot unmarshal " + std::string(doc.type_name()) +
                  " into value of type " + record);
  }
  // Members match their names without regard to case, and a later member overrides an earlier
  // one, as the platform's own decoder does.
  for (const auto& [key, value] : doc.items()) {
    for (const auto& [name, target] : members) {
      if (!equalFold(key, name)) continue;
      if (value.is_null()) break;
      if (!value.is_string()) {
        return Errorf("json: cannot unmarshal " + std::string(value.type_name()) + " into " +
                      record + "." + name + " of type string");
      }
      *target = value.get<std::string>();
      break;
    }
  }
  return nullptr;
}

}  // namespace zeph
