// Decoding of small JSON objects whose members are all texts.
#include "base/json_decode.h"

#include <nlohmann/json.hpp>

namespace zeph {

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
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return Errorf(JsonSyntaxErrorText(e.what()));
  }
  if (doc.is_null()) return nullptr;
  if (!doc.is_object()) {
    return Errorf("json: cannot unmarshal " + std::string(doc.type_name()) + " into value of type " +
                  record);
  }
  for (const auto& [name, target] : members) {
    auto it = doc.find(name);
    if (it == doc.end() || it->is_null()) continue;
    if (!it->is_string()) {
      return Errorf("json: cannot unmarshal " + std::string(it->type_name()) + " into " + record +
                    "." + name + " of type string");
    }
    *target = it->get<std::string>();
  }
  return nullptr;
}

}  // namespace zeph
