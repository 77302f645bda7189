// Decoding of answer bodies straight into records with the pull reader: no document tree, one
// pass over the text. It answers only for text it fully understands and otherwise leaves the
// work (and the error message) to the tree decoder.
#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>

#include "api/json_decode.h"
#include "api/record_fields.h"
#include "base/huge_pages.h"
#include "base/json_reader.h"

namespace zeph::api {
namespace codec {
namespace {

bool Scan(JsonReader& r, std::string* out) { return r.ReadString(out); }
bool Scan(JsonReader& r, bool* out) { return r.ReadBool(out); }

// Integers as the tree decoder takes them: "-0" is zero, fractions and exponents fail.
bool ScanUnsigned(JsonReader& r, uint64_t max, uint64_t* out) {
  bool negative;
  uint64_t m;
  if (!r.ReadInteger(&negative, &m) || (negative && m != 0) || m > max) return false;
  *out = m;
  return true;
}
bool Scan(JsonReader& r, uint64_t* out) { return ScanUnsigned(r, UINT64_MAX, out); }
bool Scan(JsonReader& r, uint32_t* out) {
  uint64_t wide;
  if (!ScanUnsigned(r, UINT32_MAX, &wide)) return false;
  *out = static_cast<uint32_t>(wide);
  return true;
}
bool Scan(JsonReader& r, int64_t* out) {
  bool negative;
  uint64_t m;
  if (!r.ReadInteger(&negative, &m) || (!negative && m > uint64_t(INT64_MAX))) return false;
  *out = negative ? static_cast<int64_t>(0 - m) : static_cast<int64_t>(m);
  return true;
}

bool Scan(JsonReader& r, Timestamp* out) {
  std::string_view text;
  std::string scratch;
  return r.ReadStringView(&text, &scratch) && ParseRFC3339(text, out);
}

// A free-form value goes to the tree parser, which reads exactly what the tree decoder would.
bool Scan(JsonReader& r, Json* out) {
  std::string_view span;
  if (!r.SkipValue(&span)) return false;
  *out = Json::parse(span.begin(), span.end(), nullptr, false);
  return !out->is_discarded();
}

bool Scan(JsonReader& r, TextMap* out) {
  if (!r.BeginObject()) return false;
  out->MakePresent();
  bool first = true;
  std::string_view key;
  std::string scratch;
  while (r.NextMember(&first, &key, &scratch)) {
    std::string value;
    if (r.Peek() == JsonReader::Kind::kNull ? !r.ReadNull() : !r.ReadString(&value)) return false;
    (*out)[std::string(key)] = std::move(value);
  }
  return !r.failed();
}

template <class T>
bool Scan(JsonReader& r, Slice<T>* out);
template <class T>
bool Scan(JsonReader& r, std::optional<T>* out);
template <HasFields R>
bool Scan(JsonReader& r, R* out);

// Reads a value into a fresh T and hands it over whole; null leaves the fresh (empty) T, as an
// absent member or element does in the tree decoder.
bool ScanFresh(JsonReader& r, std::string* out) {
  if (r.Peek() != JsonReader::Kind::kNull) return r.ReadString(out);
  out->clear();
  return r.ReadNull();
}

template <class T>
bool ScanFresh(JsonReader& r, T* out) {
  T value{};
  if (r.Peek() == JsonReader::Kind::kNull) {
    if (!r.ReadNull()) return false;
  } else if (!Scan(r, &value)) {
    return false;
  }
  *out = std::move(value);
  return true;
}

// Room for the whole of a long list, judged by its first element: growing it step by step would
// touch (and, on first touch, fault in) about twice its final size. Room beyond what is used is
// never touched.
template <class T>
void ReserveList(const JsonReader& r, size_t first_at, size_t total, Slice<T>* list) {
  constexpr size_t kLongList = 1u << 20;
  size_t rest = total - first_at;
  size_t first_size = r.position() - first_at + 1;
  if (rest < kLongList) return;
  // The length comes from the answer's own claim: room beyond a sane size is left to growth.
  constexpr size_t kMaxRoom = size_t{256} << 20;
  size_t expected = std::min(rest / first_size, kMaxRoom / sizeof(T));
  try {
    list->reserve(expected + expected / 8 + 16);
  } catch (const std::exception&) {
    return;  // no room at once: the list grows as it is read
  }
  adviseHugePages(list->data(), list->capacity() * sizeof(T));
  prefaultInBackground(list->data(), expected * sizeof(T));
}

// Reads a value into *out, which is fresh (as T{} leaves it); null keeps it so.
template <class T>
bool ScanIntoFresh(JsonReader& r, T* out) {
  if (r.Peek() == JsonReader::Kind::kNull) return r.ReadNull();
  return Scan(r, out);
}

template <class T>
bool Scan(JsonReader& r, Slice<T>* out) {
  if (!r.BeginArray()) return false;
  out->MakePresent();
  bool first = true;
  size_t first_at = r.position();
  while (r.NextElement(&first)) {
    out->emplace_back();
    if (!ScanIntoFresh(r, &out->back())) return false;
    if (out->size() == 1 && r.depth() == 1) ReserveList(r, first_at, r.size(), out);
  }
  return !r.failed();
}

template <class T>
bool Scan(JsonReader& r, std::optional<T>* out) {
  T value{};
  if (!Scan(r, &value)) return false;
  *out = std::move(value);
  return true;
}

// Hands a member to the field its key names. A later duplicate replaces an earlier one, and a
// null member empties its field, so the last occurrence decides as in the tree decoder.
struct MemberReader {
  JsonReader& r;
  std::string_view key;
  bool matched = false;
  bool ok = true;
  template <size_t N, class F>
  void operator()(const char (&name)[N], F& field, Omit = kKeep) {
    if (matched || key.size() != N - 1 || std::memcmp(key.data(), name, N - 1) != 0) return;
    matched = true;
    ok = ScanFresh(r, &field);
  }
  template <class R>
  void Inline(R& rec) {
    Fields(*this, rec);
  }
};

template <HasFields R>
bool Scan(JsonReader& r, R* out) {
  if (!r.BeginObject()) return false;
  bool first = true;
  std::string_view key;
  std::string scratch;
  while (r.NextMember(&first, &key, &scratch)) {
    MemberReader m{r, key};
    Fields(m, *out);
    if (!m.ok || (!m.matched && !r.SkipValue())) return false;
  }
  return !r.failed();
}

}  // namespace
}  // namespace codec

namespace {

template <class T>
struct IsSlice : std::false_type {};
template <class T>
struct IsSlice<Slice<T>> : std::true_type {};

template <class T>
bool ScanDocument(std::string_view text, T* out) {
  JsonReader r(text);
  if (r.Peek() == JsonReader::Kind::kNull) {
    if (!r.ReadNull() || !r.AtEnd()) return false;
    if constexpr (IsSlice<T>::value) *out = T();  // a null list is an absent list
    return true;
  }
  T value{};
  if (!codec::Scan(r, &value) || !r.AtEnd()) return false;
  *out = std::move(value);
  return true;
}

}  // namespace

namespace {

// The second pass over checked text: each text of the list at `list_at` (npos: none) unescaped
// in place and packed at the front. The writing end never passes the reading one, since no text
// grows when unescaped.
void PackTexts(std::string* body, size_t list_at) {
  using Kind = JsonReader::Kind;
  const std::string_view text = *body;
  char* w = body->data();
  if (list_at != std::string_view::npos) {
    JsonReader list(text.substr(list_at));
    bool first = true;
    std::string_view raw;
    bool escaped;
    if (list.Peek() == Kind::kArray && list.BeginArray()) {
      while (list.NextElement(&first)) {
        if (list.Peek() == Kind::kNull) {
          list.ReadNull();
        } else if (list.ReadRawString(&raw, &escaped)) {
          w = JsonReader::Unescape(raw, w);
        }
      }
    }
  }
  body->resize(static_cast<size_t>(w - body->data()));
}

enum class Opening { kWait, kOpened, kRefused };

// Reads the opening bracket of a container of `kind` at *pos, moving *pos past it. Until the
// text is whole, blanks alone mean waiting for more.
Opening ReadOpening(std::string_view text, JsonReader::Kind kind, bool whole, size_t* pos) {
  JsonReader r(text, *pos, 0);
  JsonReader::Kind next = r.Peek();
  if (next == JsonReader::Kind::kInvalid && !whole && r.position() == text.size()) {
    return Opening::kWait;
  }
  bool opened = next == kind &&
                (kind == JsonReader::Kind::kArray ? r.BeginArray() : r.BeginObject());
  if (!opened) return Opening::kRefused;
  *pos = r.position();
  return Opening::kOpened;
}

}  // namespace

bool JoinTextsInPlace(std::string* body, std::string_view member) {
  JsonReader r(*body);
  if (r.Peek() == JsonReader::Kind::kNull) {
    // A null answer holds no texts.
    if (!r.ReadNull() || !r.AtEnd()) return false;
    body->clear();
    return true;
  }
  return TextListChecker(std::string(member)).Finish(body);
}

TextListChecker::TextListChecker(std::string member) : member_(std::move(member)) {}

void TextListChecker::Feed(std::string_view so_far) {
  if (so_far.size() >= retry_at_) Advance(so_far, false);
}

bool TextListChecker::Finish(std::string* body) {
  Advance(*body, true);
  if (stage_ != Stage::kDone || !JsonReader(*body, pos_, 0).AtEnd()) return false;
  PackTexts(body, list_at_);
  return true;
}

// Checks what `text` holds of the answer, a member or a text at a time. Until the text is whole,
// a member counts only once something follows it: a number cut short still reads as a number.
void TextListChecker::Advance(std::string_view text, bool whole) {
  using Kind = JsonReader::Kind;
  if (stage_ == Stage::kOpening) {
    Opening opening = ReadOpening(text, Kind::kObject, whole, &pos_);
    if (opening == Opening::kWait) return;
    if (opening == Opening::kRefused) {
      stage_ = Stage::kBroken;
      return;
    }
    stage_ = Stage::kMembers;
  }
  while (stage_ == Stage::kMembers || stage_ == Stage::kTexts) {
    bool ok;
    size_t list_at = std::string_view::npos;
    Stage next = stage_;
    JsonReader r(text, pos_, stage_ == Stage::kMembers ? 1 : 2);
    if (stage_ == Stage::kTexts) {
      bool first = first_text_;
      std::string_view raw;
      bool escaped;
      bool more = r.NextElement(&first);
      ok = !r.failed();
      if (ok && more) {
        ok = r.Peek() == Kind::kNull ? r.ReadNull() : r.ReadRawString(&raw, &escaped);
      }
      if (!more) next = Stage::kMembers;
    } else {
      bool first = first_member_;
      std::string_view key;
      std::string scratch;
      bool more = r.NextMember(&first, &key, &scratch);
      ok = !r.failed();
      if (ok && !more) {
        next = Stage::kDone;
      } else if (ok && key != member_) {
        ok = r.SkipValue() && (whole || !r.AtEnd());
      } else if (ok && r.Peek() == Kind::kNull) {
        list_at = r.position();
        ok = r.ReadNull();
      } else if (ok) {
        list_at = r.position();
        ok = r.BeginArray();
        next = Stage::kTexts;
      }
    }
    if (!ok) {
      if (whole) stage_ = Stage::kBroken;
      retry_at_ = text.size() + (text.size() - pos_);
      return;
    }
    retry_at_ = 0;
    if (stage_ == Stage::kTexts) first_text_ = false;
    if (stage_ == Stage::kMembers) {
      first_member_ = false;
      first_text_ = true;  // a list, if one begins, has no text yet
    }
    if (list_at != std::string_view::npos) list_at_ = list_at;
    pos_ = r.position();
    stage_ = next;
  }
}

template <class T>
size_t ListScanner<T>::Feed(std::string_view so_far, size_t announced) {
  if (so_far.size() < retry_at_) return 0;
  Advance(so_far, announced, false);
  if (stage_ == Stage::kBroken) return 0;
  size_t done = pos_;
  pos_ = 0;
  end_ = end_ >= done ? end_ - done : 0;
  retry_at_ = retry_at_ >= done ? retry_at_ - done : 0;
  given_up_ += done;
  return done;
}

template <class T>
bool ListScanner<T>::Finish(std::string_view rest, Slice<T>* out, Error* err) {
  *err = nullptr;
  Advance(rest, rest.size(), true);
  if (stage_ == Stage::kDone && JsonReader(rest, end_, 0).AtEnd()) {
    *out = std::move(list_);
    return true;
  }
  if (given_up_ == 0) return false;
  // The elements read are sound, so the element-wise decoding of the whole body would have met
  // the same text from here on; a stand-in element keeps the separator that follows.
  std::string tail = list_.empty() ? "[" : "[null";
  tail.append(rest.substr(pos_));
  Slice<T> more;
  if ((*err = DecodeBody(tail, &more))) return true;
  auto from = more.begin() + (list_.empty() || more.empty() ? 0 : 1);
  list_.insert(list_.end(), std::make_move_iterator(from), std::make_move_iterator(more.end()));
  *out = std::move(list_);
  return true;
}

// Reads what `text` holds of the list. Until the text is whole, an element counts only once
// something follows it: a number cut short still reads as a number.
template <class T>
void ListScanner<T>::Advance(std::string_view text, size_t announced, bool whole) {
  using Kind = JsonReader::Kind;
  if (stage_ == Stage::kOpening) {
    Opening opening = ReadOpening(text, Kind::kArray, whole, &pos_);
    if (opening == Opening::kWait) return;
    if (opening == Opening::kRefused) {
      stage_ = Stage::kBroken;
      return;
    }
    list_.MakePresent();
    stage_ = Stage::kElements;
  }
  while (stage_ == Stage::kElements) {
    JsonReader r(text, pos_, 1);
    bool first = list_.empty();
    bool more = r.NextElement(&first);
    if (more) list_.emplace_back();
    bool ok = !r.failed() && (!more || codec::ScanIntoFresh(r, &list_.back()));
    // An element counts once its separator is in sight, so that the text from where reading
    // stops always starts at an element boundary.
    if (ok && more) ok = r.Peek() == Kind::kInvalid && r.position() < text.size() &&
                         (text[r.position()] == ',' || text[r.position()] == ']');
    if (ok && !whole && r.AtEnd()) ok = false;  // nothing follows yet
    if (!ok) {
      if (more) list_.pop_back();
      if (whole) stage_ = Stage::kBroken;
      // Wait until the element has had twice the room, so that a long one is not read over
      // and over.
      retry_at_ = text.size() + (text.size() - pos_);
      return;
    }
    retry_at_ = 0;
    if (!more) {
      end_ = r.position();
      stage_ = Stage::kDone;
      return;
    }
    if (list_.size() == 1) {
      codec::ReserveList(r, pos_, std::max(announced, given_up_ + text.size()) - given_up_, &list_);
    }
    pos_ = r.position();
  }
}

#define ZEPH_SCAN_RECORD(T)                                                                      \
  bool ScanJson(std::string_view text, T* out) { return ScanDocument(text, out); }              \
  bool ScanJson(std::string_view text, Slice<T>* out) { return ScanDocument(text, out); }       \
  bool ScanJson(std::string_view text, std::optional<T>* out) { return ScanDocument(text, out); } \
  template class ListScanner<T>;

ZEPH_JSON_RECORDS(ZEPH_SCAN_RECORD)
ZEPH_SCAN_RECORD(std::string)

#undef ZEPH_SCAN_RECORD

}  // namespace zeph::api
