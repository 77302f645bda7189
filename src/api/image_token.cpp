// Naming rules of image references and token scopes.
#include <regex>

#include "api/types.h"

namespace zeph::api {

std::pair<bool, std::string> ImageTokenArg::Check() const {
  static const std::regex kTag("[a-zA-Z0-9_]+[a-zA-Z0-9_.-]*");
  static const std::regex kComponent("[a-z0-9]+(?:[._-][a-z0-9]+)*");
  constexpr size_t kMaxNameLength = 200;
  constexpr size_t kMaxTagLength = 128;

  if (ImageName.empty()) return {false, "The image name cannot be empty"};
  // The length counts the bytes of the whole reference, tag included: 200 passes and 201 fails.
  if (ImageName.size() > kMaxNameLength) {
    return {false,
            "The image name must be less the " + std::to_string(kMaxNameLength) + " characters"};
  }
  size_t start = 0;
  while (true) {
    size_t slash = ImageName.find('/', start);
    bool last = slash == std::string::npos;
    std::string component = ImageName.substr(start, last ? std::string::npos : slash - start);
    // Only the last slash-separated part may carry a tag, split off at its last colon. A colon in
    // an earlier part stays in the component and fails the pattern, as with host:5000/app.
    size_t colon = component.rfind(':');
    if (last && colon != std::string::npos) {
      std::string tag = component.substr(colon + 1);
      component.resize(colon);
      if (tag.size() > kMaxTagLength) {
        return {false, "Tag could only contain a maximum of 128 characters."};
      }
      // The tag must be non-empty and start with a letter, digit or underscore, so "app:" and
      // "app:.x" fail.
      if (!std::regex_match(tag, kTag)) return {false, "Invalid tag: " + tag + "."};
    }
    // Components are lowercase runs joined by single '.', '_' or '-'. Empty parts from a doubled
    // or trailing slash fail, and so do e__f and a--b.
    if (!std::regex_match(component, kComponent)) {
      return {false, "Invalid component of image name: " + component + "."};
    }
    if (last) break;
    start = slash + 1;
  }
  // The scope is checked only after the name passes. The comparison is exact, so PUSH is refused
  // and an empty scope is accepted.
  if (Scope.empty() || Scope == "push" || Scope == "pull") return {true, ""};
  return {false, "'scope' MUST be one of 'push', 'pull'"};
}

}  // namespace zeph::api
