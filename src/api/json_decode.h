// Decoding of answer bodies into records with little memory beyond the body and the result.
#pragma once

#include <functional>
#include <optional>
#include <string>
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

/// Decodes a body into `out` through FromJson. The body may be emptied to free memory.
template <class T>
Error DecodeBody(std::string& body, T* out) {
  Json j;
  if (Error err = ParseJson(body, &j)) return err;
  std::string().swap(body);
  if (j.is_null()) return nullptr;  // null leaves the destination as it was
  return FromJson(j, out);
}

/// A list is decoded one element at a time, so only one element's tree exists at once.
/// "null" leaves the list absent.
template <class T>
Error DecodeBody(std::string& body, Slice<T>* out) {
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
Error DecodeBody(std::string& body, std::optional<T>* out) {
  Json j;
  if (Error err = ParseJson(body, &j)) return err;
  std::string().swap(body);
  if (j.is_null()) return nullptr;
  T v;
  if (Error err = FromJson(j, &v)) return err;
  *out = std::move(v);
  return nullptr;
}

}  // namespace zeph::api
