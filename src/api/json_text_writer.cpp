// Indented JSON text of the wire records, written straight from the field lists of
// record_fields.h: the same keys, order and omit-empty rules as ToJson, without a JSON tree.
// The text matches EncodeJson(ToJson(v), true) byte for byte: two blanks a level, ": " after keys,
// "{}" and "[]" for empty objects and lists, "null" for absent ones, and the escaping of
// EncodeJson for every string that needs any.
#include <array>
#include <charconv>

#include "api/json_text_order.h"
#include "api/record_fields.h"
#include "api/types.h"
#include "base/huge_pages.h"
#include "base/json_text.h"
#include "base/prefetch.h"

namespace zeph::api {
namespace codec {
namespace {

// Bytes that can stand between quotes as they are: printable ASCII but the quote, the backslash
// and the three characters EncodeJson escapes.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x7F; ++c) t[c] = true;
  for (char c : {'"', '\\', '<', '>', '&'}) t[static_cast<unsigned char>(c)] = false;
  return t;
}();

// A line break and the indentation of `depth` levels, in one append for the usual depths.
void NewLine(std::string* out, int depth) {
  static constexpr std::string_view kBreak =
      "\n                                                                ";
  size_t width = 2 * static_cast<size_t>(depth);
  if (width < kBreak.size()) {
    out->append(kBreak.data(), width + 1);
  } else {
    out->push_back('\n');
    out->append(width, ' ');
  }
}

void Text(std::string_view s, std::string* out, int) {
  for (char c : s) {
    if (!kPlain[static_cast<unsigned char>(c)]) {
      // Control characters, non-ASCII and invalid UTF-8 take the full encoder's path.
      out->append(EncodeJson(Json(std::string(s))));
      return;
    }
  }
  out->push_back('"');
  out->append(s);
  out->push_back('"');
}
void Text(const std::string& s, std::string* out, int depth) {
  Text(std::string_view(s), out, depth);
}

template <class N>
void Number(N v, std::string* out) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out->append(buf, res.ptr);
}
void Text(uint64_t v, std::string* out, int) { Number(v, out); }
void Text(int64_t v, std::string* out, int) { Number(v, out); }
void Text(uint32_t v, std::string* out, int) { Number(v, out); }
void Text(bool v, std::string* out, int) { out->append(v ? "true" : "false"); }
// The RFC 3339 form holds only digits, letters and "-:.+", which need no escaping.
void Text(const Timestamp& v, std::string* out, int) {
  out->push_back('"');
  AppendRFC3339Nano(v, out);
  out->push_back('"');
}

// A free JSON value: its own indented text, every line after the first shifted to the depth
// it stands at (line breaks only ever separate members and items; those in strings are escaped).
void Text(const Json& v, std::string* out, int depth) {
  std::string text = EncodeJson(v, true);
  size_t from = 0;
  for (size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1) {
    out->append(text, from, nl - from);
    NewLine(out, depth);
  }
  out->append(text, from, std::string::npos);
}

// Members of one object, opened by the first member written.
struct MemberWriter {
  std::string* out;
  int depth;  // of the members
  bool any = false;
  void Key(std::string_view key, bool plain = false) {
    out->push_back(any ? ',' : '{');
    any = true;
    NewLine(out, depth);
    if (plain) {
      out->push_back('"');
      out->append(key);
      out->push_back('"');
    } else {
      Text(key, out, depth);
    }
    out->append(": ", 2);
  }
  // The keys of the field lists are plain lower-case words: written as they are.
  template <size_t N, class F>
  void operator()(const char (&key)[N], const F& field, Omit omit = kKeep);
  template <class R>
  void Inline(const R& r) {
    Fields(*this, r);
  }
  // Closes the object at the depth of its braces.
  void Close() {
    if (!any) {
      out->append("{}");
      return;
    }
    NewLine(out, depth - 1);
    out->push_back('}');
  }
};

void Text(const TextMap& v, std::string* out, int depth) {
  if (v.IsNull()) {
    out->append("null");
    return;
  }
  MemberWriter w{out, depth + 1};
  for (const auto& [key, value] : v) {
    w.Key(key);
    Text(value, out, depth + 1);
  }
  w.Close();
}

template <HasFields R>
void Text(const R& r, std::string* out, int depth) {
  MemberWriter w{out, depth + 1};
  Fields(w, r);
  w.Close();
}

template <class T>
void Text(const std::optional<T>& v, std::string* out, int depth) {
  if (v) {
    Text(*v, out, depth);
  } else {
    out->append("null");
  }
}

// A list reserves, once its first item is written, room for the others judged by that item
// (with an eighth more for items that run longer), so a long list grows its text once.
// With a flush, the text goes on whenever a chunk has gathered instead.
constexpr size_t kFlushChunk = size_t(1) << 20;

// With an order, the i-th item written is list[order[i]].
template <class T>
void Text(const Slice<T>& list, std::string* out, int depth,
          const JsonTextFlush* flush = nullptr, const uint32_t* order = nullptr) {
  if (list.IsNull()) {
    out->append("null");
    return;
  }
  if (list.empty()) {
    out->append("[]");
    return;
  }
  for (size_t i = 0; i < list.size(); ++i) {
    size_t before = out->size();
    out->push_back(i == 0 ? '[' : ',');
    NewLine(out, depth + 1);
    if (order != nullptr && i + kPrefetchAhead < list.size()) {
      prefetchRecord(list[order[i + kPrefetchAhead]]);
    }
    Text(list[order != nullptr ? order[i] : i], out, depth + 1);
    if (flush != nullptr) {
      if (out->size() >= kFlushChunk) (*flush)(out);
    } else if (i == 0 && list.size() > 1) {
      size_t item = out->size() - before;
      size_t rest = (list.size() - 1) * item;
      size_t want = out->size() + rest + rest / 8 + 2 * static_cast<size_t>(depth) + 2;
      if (want > out->capacity()) {
        out->reserve(want);
        adviseHugePages(out);
        prefaultInBackground(out->data() + out->size(), out->capacity() - out->size());
      }
    }
  }
  NewLine(out, depth);
  out->push_back(']');
}

template <size_t N, class F>
void MemberWriter::operator()(const char (&key)[N], const F& field, Omit omit) {
  if (omit == kOmitEmpty && IsEmpty(field)) return;
  Key(std::string_view(key, N - 1), true);
  Text(field, out, depth);
}

}  // namespace
}  // namespace codec

void WriteJsonText(const std::string& v, std::string* out) { codec::Text(v, out, 0); }
void WriteJsonText(uint32_t v, std::string* out) { codec::Text(v, out, 0); }
void WriteJsonText(const Json& v, std::string* out) { codec::Text(v, out, 0); }

#define ZEPH_JSON_RECORD(T)                                                    \
  void WriteJsonText(const T& v, std::string* out) { codec::Text(v, out, 0); } \
  void WriteJsonText(const Slice<T>& list, std::string* out) { codec::Text(list, out, 0); } \
  void WriteJsonText(const Slice<T>& list, std::string* out, const JsonTextFlush& flush) {   \
    codec::Text(list, out, 0, &flush);                                                      \
  }

ZEPH_JSON_RECORDS(ZEPH_JSON_RECORD)

#undef ZEPH_JSON_RECORD

void WriteJsonText(const Slice<Deployment>& list, const std::vector<uint32_t>& order,
                   std::string* out, const JsonTextFlush& flush) {
  codec::Text(list, out, 0, &flush, order.data());
}

}  // namespace zeph::api
