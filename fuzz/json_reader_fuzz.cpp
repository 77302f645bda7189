// The pull reader against the tree parser: on any text without a byte order mark and within the
// reader's depth both accept or both refuse, and what the reader reads builds the same tree.
// The small decoder of text members (hosts file, credential record) runs on every text too.
#include <nlohmann/json.hpp>

#include "base/json_decode.h"
#include "base/json_reader.h"
#include "fuzz_check.h"

namespace {

using zeph::JsonReader;
using Json = nlohmann::json;

struct Walk {
  bool too_deep = false;

  // Reads one value into *out; false when the reader refuses the text.
  bool Value(JsonReader& r, Json* out) {
    switch (r.Peek()) {
      case JsonReader::Kind::kNull:
        *out = nullptr;
        return r.ReadNull();
      case JsonReader::Kind::kBool: {
        bool b = false;
        if (!r.ReadBool(&b)) return false;
        *out = b;
        return true;
      }
      case JsonReader::Kind::kNumber: return Number(r, out);
      case JsonReader::Kind::kString: return String(r, out);
      case JsonReader::Kind::kArray: {
        if (r.depth() >= JsonReader::kMaxDepth) too_deep = true;
        if (!r.BeginArray()) return false;
        *out = Json::array();
        bool first = true;
        while (r.NextElement(&first)) {
          Json v;
          if (!Value(r, &v)) return false;
          out->push_back(std::move(v));
        }
        return !r.failed();
      }
      case JsonReader::Kind::kObject: {
        if (r.depth() >= JsonReader::kMaxDepth) too_deep = true;
        if (!r.BeginObject()) return false;
        *out = Json::object();
        bool first = true;
        std::string_view key;
        std::string scratch;
        while (r.NextMember(&first, &key, &scratch)) {
          std::string name(key);
          Json v;
          if (!Value(r, &v)) return false;
          (*out)[name] = std::move(v);
        }
        return !r.failed();
      }
      case JsonReader::Kind::kInvalid: return false;
    }
    return false;
  }

  // A number is read as an integer where the tree keeps one, and its text is the tree's.
  static bool Number(JsonReader& r, Json* out) {
    JsonReader as_integer = r;
    bool negative = false;
    uint64_t magnitude = 0;
    bool integer = as_integer.ReadInteger(&negative, &magnitude);
    std::string_view span;
    if (!r.SkipValue(&span)) {
      FUZZ_CHECK(!integer, "an integer the reader cannot skip: " + std::string(span));
      return false;
    }
    *out = Json::parse(span, nullptr, false);
    FUZZ_CHECK(!out->is_discarded(), "the reader took a number the tree refuses: " +
                                         std::string(span));
    FUZZ_CHECK(integer == out->is_number_integer(),
               "integer or not disagrees on " + std::string(span));
    if (integer) {
      FUZZ_CHECK(as_integer.position() == r.position(), "integer read ends elsewhere");
      bool same = negative ? out->is_number_integer() && !out->is_number_unsigned() &&
                                 0 - static_cast<uint64_t>(out->get<int64_t>()) == magnitude
                           : out->get<uint64_t>() == magnitude;
      FUZZ_CHECK(same, "integer value differs on " + std::string(span));
    }
    return true;
  }

  // Every way to read a string gives the same text.
  static bool String(JsonReader& r, Json* out) {
    JsonReader raw_reader = r;
    std::string_view view;
    std::string scratch;
    if (!r.ReadStringView(&view, &scratch)) return false;
    std::string_view raw;
    bool escaped = false;
    FUZZ_CHECK(raw_reader.ReadRawString(&raw, &escaped), "raw read refuses a string");
    std::string unescaped(raw.size(), '\0');
    unescaped.resize(JsonReader::Unescape(raw, unescaped.data()) - unescaped.data());
    FUZZ_CHECK(unescaped == view, "unescaped raw string differs");
    FUZZ_CHECK(escaped || raw == view, "a string without escapes read otherwise");
    *out = std::string(view);
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  JsonReader r(text);
  Walk walk;
  Json built;
  bool ok = walk.Value(r, &built) && r.AtEnd();
  FUZZ_CHECK(!ok || !r.failed(), "a failed reader took the text");

  bool bom = text.substr(0, 3) == "\xEF\xBB\xBF";
  // The tree parser ends the text at a NUL byte and takes what follows a value there.
  bool nul = text.find('\0') != std::string_view::npos;
  if (!bom && !walk.too_deep) {
    Json tree = Json::parse(text, nullptr, false);
    FUZZ_CHECK(ok || nul || tree.is_discarded(), "the reader refuses what the tree takes");
    FUZZ_CHECK(!ok || !tree.is_discarded(), "the reader takes what the tree refuses");
    if (ok) FUZZ_CHECK(built == tree, "trees differ: " + built.dump() + "\n" + tree.dump());
  }

  // The hosts file and the credential record are read by this decoder; it must only ever
  // answer.
  std::string a, b;
  zeph::Error err = zeph::DecodeTextMembers(text, "rec", {{"a", &a}, {"b", &b}});
  FUZZ_CHECK(err || (a.empty() && b.empty()) || ok || bom || nul || walk.too_deep,
             "text members taken from a text that is not JSON");
  return 0;
}
