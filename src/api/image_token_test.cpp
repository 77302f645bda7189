/*
 * Runs ImageTokenArg::Check over a table of image references and scopes, each paired with the
 * exact message expected. The table covers the length limits at their boundaries, the component
 * and tag patterns, and the scope words.
 */
#include <gtest/gtest.h>

#include "api/types.h"

namespace zeph::api {
namespace {

TEST(ImageTokenArgCheck, NamingRulesInOrder) {
  // 129 characters is one past the tag limit; 128 appears in the table as the passing boundary.
  const std::string tag129(129, 't');
  struct Case {
    std::string image;
    std::string scope;
    const char* message;  // empty when the check passes
  } cases[] = {
      {"app", "", ""},
      {"team/app:1.0", "push", ""},
      {"a.b_c-d/e_f:V1_x-y.z", "pull", ""},
      {"team/e__f", "", "Invalid component of image name: e__f."},
      {std::string(200, 'a'), "", ""},
      {"", "push", "The image name cannot be empty"},
      {std::string(201, 'a'), "", "The image name must be less the 200 characters"},
      {"Team/app", "", "Invalid component of image name: Team."},
      {"team/app:", "", "Invalid tag: ."},
      {"team/app:.x", "", "Invalid tag: .x."},
      {"team/app:" + tag129, "", "Tag could only contain a maximum of 128 characters."},
      {"team/app:" + std::string(128, 't'), "", ""},
      {"team//app", "", "Invalid component of image name: ."},
      {"team/", "", "Invalid component of image name: ."},
      {"host:5000/app", "", "Invalid component of image name: host:5000."},
      {"team/a--b", "", "Invalid component of image name: a--b."},
      {"team/app:1.0", "PUSH", "'scope' MUST be one of 'push', 'pull'"},
      {"team/app", "delete", "'scope' MUST be one of 'push', 'pull'"},
  };
  for (const auto& c : cases) {
    // The check's message must match exactly, and the check passes exactly when the expected
    // message is empty, which the first byte of the C string tells.
    auto [ok, message] = ImageTokenArg{c.image, c.scope}.Check();
    // Long names are cut to 40 characters in failure output.
    EXPECT_EQ(message, c.message) << c.image.substr(0, 40) << " " << c.scope;
    EXPECT_EQ(ok, *c.message == 0) << c.image.substr(0, 40) << " " << c.scope;
  }
}

}  // namespace
}  // namespace zeph::api
