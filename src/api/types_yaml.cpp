// Reading the release descriptor (YAML) into CreateReleaseArgs with the record reader of
// record_fields.h. yaml-cpp exceptions stop here and become errors.
#include <yaml-cpp/yaml.h>

#include "api/record_fields.h"
#include "api/types.h"

namespace zeph::api {
namespace codec {

// ---- the tree primitives for YAML (see record_fields.h) ----

bool Fail(const YAML::Node& n, std::string reason, DecodeError* e) {
  e->line = n.Mark().line + 1;
  e->reason = std::move(reason);
  return false;
}

const char* KindName(const YAML::Node& n) {
  if (n.IsMap()) return "a mapping";
  if (n.IsSequence()) return "a list";
  return "a value";
}

template <>
struct Tree<YAML::Node> {
  static bool IsAbsent(const YAML::Node& n) { return !n.IsDefined() || n.IsNull(); }
  static size_t Count(const YAML::Node& n) { return n.size(); }
  static YAML::Node At(const YAML::Node& n, size_t i) { return n[i]; }
  // Keys match exactly, case included.
  static YAML::Node Member(const YAML::Node& n, const char* key) { return n[key]; }
  static bool IsKind(const YAML::Node& n, Kind kind, DecodeError* e) {
    if (kind == Kind::kList) {
      return n.IsSequence() || Fail(n, std::string("expected a list, found ") + KindName(n), e);
    }
    return n.IsMap() || Fail(n, std::string("expected a mapping, found ") + KindName(n), e);
  }
};

// Any scalar reads as text, as written (a number or a word alike).
bool Read(const YAML::Node& n, std::string* out, DecodeError* e) {
  if (!n.IsScalar()) return Fail(n, std::string("expected a text, found ") + KindName(n), e);
  *out = n.Scalar();
  return true;
}

bool Read(const YAML::Node& n, uint64_t* out, DecodeError* e) {
  if (!n.IsScalar()) {
    return Fail(n, std::string("expected an unsigned integer, found ") + KindName(n), e);
  }
  const std::string& text = n.Scalar();
  size_t start = !text.empty() && text[0] == '+' ? 1 : 0;
  if (text.size() == start || text.find_first_not_of("0123456789", start) != std::string::npos) {
    return Fail(n, "expected an unsigned integer, found \"" + text + "\"", e);
  }
  uint64_t v = 0;
  for (size_t i = start; i < text.size(); ++i) {
    uint64_t d = static_cast<uint64_t>(text[i] - '0');
    if (v > (UINT64_MAX - d) / 10) return Fail(n, "number " + text + " is too large", e);
    v = v * 10 + d;
  }
  *out = v;
  return true;
}

}  // namespace codec

Error FromYaml(const std::string& text, CreateReleaseArgs* out) {
  CreateReleaseArgs args;
  codec::DecodeError e;
  bool ok = true;
  try {
    const YAML::Node root = YAML::Load(text);
    // An empty document describes nothing; every field stays empty.
    if (root.IsDefined() && !root.IsNull()) ok = codec::Read(root, &args, &e);
  } catch (const YAML::Exception& ex) {
    std::string where = ex.mark.is_null() ? "" : "line " + std::to_string(ex.mark.line + 1) + ": ";
    return Errorf("cannot read the release descriptor: " + where + ex.msg);
  }
  if (!ok) {
    std::string where = e.path.empty() ? "" : "\"" + e.path + "\" ";
    return Errorf("cannot read the release descriptor: " + where + "(line " +
                  std::to_string(e.line) + "): " + e.reason);
  }
  *out = std::move(args);
  return nullptr;
}

}  // namespace zeph::api
