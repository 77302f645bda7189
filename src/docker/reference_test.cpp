/*
 * Checks ParseCanonicalReference against a table of references. Each accepted case must split into
 * the expected name, tag and digest. Each rejected case must only return false; what it leaves in
 * the output is not checked.
 */
#include "docker/reference.h"

#include <gtest/gtest.h>

namespace zeph::docker {
namespace {

TEST(ParseCanonicalReference, Grammar) {
  // A 64-character hex body makes the digest cases valid, while the short "sha256:abc" case is
  // rejected.
  const std::string hex(64, 'a');
  struct Case {
    std::string text;
    bool ok;
    // Defaults to empty, so rejected cases need only list their text and the expected result.
    std::string name = "", tag = "", digest = "";
  } cases[] = {
      {"127.0.0.1:5000/team/web:1.0", true, "127.0.0.1:5000/team/web", "1.0", ""},
      {"registry.example.com/web", true, "registry.example.com/web", "", ""},
      {"localhost/a__b/c-d.e_f", true, "localhost/a__b/c-d.e_f", "", ""},
      {"localhost:5000/web@sha256:" + hex, true, "localhost:5000/web", "", "sha256:" + hex},
      {"localhost/web:v1@sha256:" + hex, true, "localhost/web", "v1", "sha256:" + hex},
      {"[::1]:5000/web", true, "[::1]:5000/web", "", ""},
      {"Registry.Example.com/web", true, "Registry.Example.com/web", "", ""},
      {"ubuntu", false},                 // no registry host
      {"ubuntu:14.04", false},
      {"team/web", false},               // "team" is a path, not a host
      {"docker.io/ubuntu", false},       // completed to docker.io/library/ubuntu
      {"localhost/Web", false},          // upper case in the path
      {"localhost/web:", false},
      {"localhost/web:-x", false},
      {"localhost/web:" + std::string(129, 'a'), false},
      {"localhost/web@sha256:abc", false},
      {"localhost//web", false},
      {"localhost/web/", false},
      {"localhost/a_-b", false},
      {"-bad.com/web", false},
      {"host.com:/web", false},
      {"localhost/web?x=1", false},
      {"localhost/" + std::string(250, 'a'), false},
  };
  for (const auto& c : cases) {
    Reference ref;
    // ASSERT ends the test at the first wrong accept or reject, and the streamed text names the
    // failing case.
    ASSERT_EQ(ParseCanonicalReference(c.text, &ref), c.ok) << c.text;
    // Skips the field checks for rejected cases.
    if (!c.ok) continue;
    EXPECT_EQ(ref.name, c.name) << c.text;
    EXPECT_EQ(ref.tag, c.tag) << c.text;
    EXPECT_EQ(ref.digest, c.digest) << c.text;
  }
}

}  // namespace
}  // namespace zeph::docker
