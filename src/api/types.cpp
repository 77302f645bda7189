// JSON forms of the wire records: a writer and a reader visit the field lists of
// record_fields.h, so key names, order and omit-empty rules are stated once.
#include "api/types.h"

#include "api/record_fields.h"

namespace zeph::api {
namespace codec {

// ---- writing ----
inline Json Put(const std::string& v) { return v; }
inline Json Put(uint64_t v) { return v; }
inline Json Put(int64_t v) { return v; }
inline Json Put(uint32_t v) { return v; }
inline Json Put(bool v) { return v; }
inline Json Put(const Json& v) { return v; }
inline Json Put(const Timestamp& v) { return FormatRFC3339Nano(v); }
inline Json Put(const TextMap& v) {
  if (v.IsNull()) return nullptr;
  Json obj = Json::object();
  for (const auto& [k, val] : v) obj[k] = val;
  return obj;
}
template <class T>
Json Put(const Slice<T>& v);
template <class T>
Json Put(const std::optional<T>& v);
template <HasFields R>
Json Put(const R& r);

struct Writer {
  Json obj = Json::object();
  template <class F>
  void operator()(const char* key, const F& field, Omit omit = kKeep) {
    if (omit == kOmitEmpty && IsEmpty(field)) return;
    obj[key] = Put(field);
  }
  template <class R>
  void Inline(const R& r) {
    Fields(*this, r);
  }
};

template <class T>
Json Put(const Slice<T>& v) {
  if (v.IsNull()) return nullptr;
  Json arr = Json::array();
  for (const auto& e : v) arr.push_back(Put(e));
  return arr;
}
template <class T>
Json Put(const std::optional<T>& v) {
  return v ? Put(*v) : Json(nullptr);
}
template <HasFields R>
Json Put(const R& r) {
  Writer w;
  Fields(w, r);
  return std::move(w.obj);
}

// ---- reading: the tree primitives for JSON (see record_fields.h) ----

inline bool Fail(DecodeError* e, std::string reason) {
  e->reason = std::move(reason);
  return false;
}
inline bool WrongType(const Json& v, const char* expected, DecodeError* e) {
  return Fail(e, std::string("expected ") + expected + ", got " + v.type_name());
}
template <>
struct Tree<Json> {
  static bool IsAbsent(const Json& v) { return v.is_null(); }
  static size_t Count(const Json& v) { return v.size(); }
  static const Json& At(const Json& v, size_t i) { return v[i]; }
  static const Json& Member(const Json& v, const char* key) {
    static const Json kMissing;
    auto it = v.find(key);
    return it == v.end() ? kMissing : *it;
  }
  static bool IsKind(const Json& v, Kind kind, DecodeError* e) {
    if (kind == Kind::kList) return v.is_array() || WrongType(v, "an array", e);
    return v.is_object() || WrongType(v, "an object", e);
  }
};

// Any JSON integer as a sign and magnitude; fails for other types and fractions.
inline bool GetInteger(const Json& v, bool* negative, uint64_t* magnitude, DecodeError* e) {
  if (v.is_number_float()) return Fail(e, "number " + v.dump() + " is not an integer");
  if (!v.is_number()) return WrongType(v, "a number", e);
  if (v.is_number_unsigned()) {
    *negative = false;
    *magnitude = v.get<uint64_t>();
  } else {
    int64_t s = v.get<int64_t>();
    *negative = s < 0;
    *magnitude = s < 0 ? uint64_t(0) - static_cast<uint64_t>(s) : static_cast<uint64_t>(s);
  }
  return true;
}

inline bool GetUnsigned(const Json& v, uint64_t max, uint64_t* out, DecodeError* e) {
  bool negative = false;
  uint64_t m = 0;
  if (!GetInteger(v, &negative, &m, e)) return false;
  if (negative) return Fail(e, "negative number " + v.dump() + " for an unsigned field");
  if (m > max) return Fail(e, "number " + v.dump() + " is too large for its field");
  *out = m;
  return true;
}

inline bool Read(const Json& v, uint64_t* out, DecodeError* e) {
  return GetUnsigned(v, UINT64_MAX, out, e);
}
inline bool Read(const Json& v, uint32_t* out, DecodeError* e) {
  uint64_t wide;
  if (!GetUnsigned(v, UINT32_MAX, &wide, e)) return false;
  *out = static_cast<uint32_t>(wide);
  return true;
}
inline bool Read(const Json& v, int64_t* out, DecodeError* e) {
  bool negative = false;
  uint64_t m = 0;
  if (!GetInteger(v, &negative, &m, e)) return false;
  if (!negative && m > uint64_t(INT64_MAX)) {
    return Fail(e, "number " + v.dump() + " is too large for its field");
  }
  *out = negative ? static_cast<int64_t>(0 - m) : static_cast<int64_t>(m);
  return true;
}
inline bool Read(const Json& v, std::string* out, DecodeError* e) {
  if (!v.is_string()) return WrongType(v, "a string", e);
  *out = v.get<std::string>();
  return true;
}
inline bool Read(const Json& v, bool* out, DecodeError* e) {
  if (!v.is_boolean()) return WrongType(v, "true or false", e);
  *out = v.get<bool>();
  return true;
}
inline bool Read(const Json& v, Json* out, DecodeError*) {
  *out = v;
  return true;
}
inline bool Read(const Json& v, Timestamp* out, DecodeError* e) {
  if (!v.is_string()) return WrongType(v, "an RFC 3339 time text", e);
  if (!ParseRFC3339(v.get<std::string>(), out)) {
    return Fail(e, "invalid RFC 3339 time " + v.dump());
  }
  return true;
}
inline bool Read(const Json& v, TextMap* out, DecodeError* e) {
  if (!v.is_object()) return WrongType(v, "an object", e);
  out->MakePresent();
  for (const auto& [k, val] : v.items()) {
    std::string text;
    if (!val.is_null() && !Read(val, &text, e)) {
      e->Prefix(k);
      return false;
    }
    (*out)[k] = std::move(text);
  }
  return true;
}
// Decodes into a fresh value and hands it over only when everything fit, so a failed decoding
// leaves *out as it was. JSON null leaves *out untouched.
template <class T>
Error Decode(const Json& j, T* out) {
  if (j.is_null()) return nullptr;
  DecodeError e;
  T value{};
  if (!Read(j, &value, &e)) {
    return Errorf(e.path.empty() ? "cannot decode JSON: " + e.reason
                                 : "cannot decode \"" + e.path + "\": " + e.reason);
  }
  *out = std::move(value);
  return nullptr;
}

}  // namespace codec

Json ToJson(const std::string& v) { return codec::Put(v); }
Error FromJson(const Json& j, std::string* out) { return codec::Decode(j, out); }
Json ToJson(uint32_t v) { return codec::Put(v); }
Error FromJson(const Json& j, uint32_t* out) { return codec::Decode(j, out); }
Json ToJson(const Json& v) { return v; }
Error FromJson(const Json& j, Json* out) {
  *out = j;
  return nullptr;
}

#define ZEPH_JSON_RECORD(T)                         \
  Json ToJson(const T& v) { return codec::Put(v); } \
  Error FromJson(const Json& j, T* out) { return codec::Decode(j, out); }

ZEPH_JSON_RECORDS(ZEPH_JSON_RECORD)

#undef ZEPH_JSON_RECORD

}  // namespace zeph::api
