// Decoding of answer bodies into records with little memory beyond the body and the result.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <concepts>
#include <string_view>

#include "api/types.h"
#include "base/error.h"

namespace zeph::api {

/// Parses one JSON value (surrounding white space allowed). An empty or blank text fails with
/// "EOF"; other malformed text fails with the parser's message.
Error ParseJson(std::string_view text, Json* out);

/// Walks a JSON array element by element, handing each element's text to `fn` (which may stop
/// the walk with an error). `*is_null` is set when the text is JSON null. Fails when the text is
/// neither an array nor null, or on malformed text.
Error ForEachArrayElement(std::string_view text, bool* is_null,
                          const std::function<Error(std::string_view)>& fn);

/// Decodes `text` straight into *out in one pass, with no document tree. Answers true when the
/// text decoded whole, exactly as DecodeBody's tree decoding would have; answers false, with
/// *out unchanged, for anything else, malformed or not (the tree decoder then says why). JSON
/// null leaves a record as it was and makes a list absent. Defined for every record, for lists
/// and optionals of records, and for texts.
#define ZEPH_SCAN_JSON(T)                                   \
  bool ScanJson(std::string_view text, T* out);             \
  bool ScanJson(std::string_view text, Slice<T>* out);      \
  bool ScanJson(std::string_view text, std::optional<T>* out);
ZEPH_JSON_RECORDS(ZEPH_SCAN_JSON)
ZEPH_SCAN_JSON(std::string)
#undef ZEPH_SCAN_JSON

/// Joins the texts of the list under `member` of the object in *body, with nothing between
/// them, and leaves the result in *body: what decoding into a record whose `member` is a list of
/// texts and joining that list gives, worked out in the body's own buffer. Answers as ScanJson
/// does: false, with *body unchanged, for anything it does not read whole.
bool JoinTextsInPlace(std::string* body, std::string_view member);

/// Reads a JSON list element by element while it arrives, so that decoding overlaps the
/// transfer and the text of elements already read need not be kept. Defined for lists of
/// records.
template <class T>
class ListScanner {
 public:
  /// Reads the elements complete in the body so far and answers how many leading bytes of it
  /// are no longer needed; the next call sees only what follows them.
  size_t Feed(std::string_view so_far, size_t announced);
  /// Completes the list from `rest`, the body after what Feed gave up. Answers false when Feed
  /// gave up nothing and the list is not read whole: `rest` is then the whole body, for the
  /// caller to decode. Otherwise answers true with *err null and the list in *out, or with *err
  /// saying what decoding the whole body would have said.
  bool Finish(std::string_view rest, Slice<T>* out, Error* err);

 private:
  enum class Stage { kOpening, kElements, kDone, kBroken };
  void Advance(std::string_view text, size_t announced, bool whole);

  Stage stage_ = Stage::kOpening;
  size_t pos_ = 0;       // where reading goes on: after the opening or the last element read
  size_t end_ = 0;       // after the closing bracket, once read
  size_t given_up_ = 0;  // bytes Feed answered as no longer needed
  size_t retry_at_ = 0;  // the body size worth another try at an element that did not fit
  Slice<T> list_;
};

/// Checks, while it arrives, an answer that is an object holding a list of texts under `member`,
/// so that joining them (see JoinTextsInPlace) is one pass over the text once the answer is whole.
/// It keeps no part of the text and needs the whole body kept.
class TextListChecker {
 public:
  explicit TextListChecker(std::string member);
  /// Checks what the body so far holds.
  void Feed(std::string_view so_far);
  /// With the whole body: joins its texts in place as JoinTextsInPlace does and answers true, or
  /// answers false, with *body unchanged, for anything it did not check whole (a null answer
  /// included).
  bool Finish(std::string* body);

 private:
  enum class Stage { kOpening, kMembers, kTexts, kDone, kBroken };
  void Advance(std::string_view text, bool whole);

  std::string member_;
  Stage stage_ = Stage::kOpening;
  size_t pos_ = 0;  // where checking goes on
  bool first_member_ = true;
  bool first_text_ = true;
  size_t list_at_ = std::string_view::npos;  // where the last list of texts starts
  size_t retry_at_ = 0;  // the body size worth another try at a part that did not fit
};

/// Whether ScanJson serves T.
template <class T>
concept Scannable = requires(std::string_view text, T* out) {
  { ScanJson(text, out) } -> std::same_as<bool>;
};

/// The one-pass decoding when T has it; the body is then emptied.
template <class T>
bool TryScanBody(std::string& body, T* out) {
  if constexpr (Scannable<T>) {
    if (ScanJson(body, out)) {
      std::string().swap(body);
      return true;
    }
  }
  return false;
}

/// Decodes a body into `out` through a document tree and FromJson. The body may be emptied to
/// free memory. "null" leaves the destination as it was.
template <class T>
Error DecodeBodyByTree(std::string& body, T* out) {
  Json j;
  if (Error err = ParseJson(body, &j)) return err;
  std::string().swap(body);
  if (j.is_null()) return nullptr;
  return FromJson(j, out);
}

/// A list is decoded one element at a time, so only one element's tree exists at once.
/// "null" leaves the list absent.
template <class T>
Error DecodeBodyByTree(std::string& body, Slice<T>* out) {
  Slice<T> list;
  bool is_null = false;
  Error err = ForEachArrayElement(body, &is_null, [&](std::string_view element) {
    Json j;
    if (Error e = ParseJson(element, &j)) return e;
    T v;
    if (Error e = FromJson(j, &v)) return e;
    list.push_back(std::move(v));
    return Error();
  });
  if (err) return err;
  if (!is_null) list.MakePresent();
  *out = std::move(list);
  return nullptr;
}

/// An optional record stays absent for "null" and is filled otherwise.
template <class T>
Error DecodeBodyByTree(std::string& body, std::optional<T>* out) {
  Json j;
  if (Error err = ParseJson(body, &j)) return err;
  std::string().swap(body);
  if (j.is_null()) return nullptr;
  T v;
  if (Error err = FromJson(j, &v)) return err;
  *out = std::move(v);
  return nullptr;
}

/// Decodes a body into `out`: in one pass when it can, else as DecodeBodyByTree does (which also
/// gives the error of a body that does not decode). The body may be emptied to free memory.
template <class T>
Error DecodeBody(std::string& body, T* out) {
  if (TryScanBody(body, out)) return nullptr;
  return DecodeBodyByTree(body, out);
}

}  // namespace zeph::api
