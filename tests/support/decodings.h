// The ways an answer body can be decoded, each giving comparable text, so that tests and fuzz
// targets can hold the one-pass decoders to what the tree decoder gives.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/api_client.h"
#include "api/json_decode.h"

namespace zeph::testing {

/// A decoded value as comparable text, with the list's null-or-empty distinction.
template <class T>
std::string Shown(const T& v) {
  return api::ToJson(v).dump();
}
template <class T>
std::string Shown(const std::optional<T>& v) {
  return v ? api::ToJson(*v).dump() : "absent";
}

/// What `decode` makes of `text`: the value shown, or "error: <text>".
template <class T, class Decode>
std::string Decoded(const std::string& text, Decode decode) {
  std::string body = text;
  T out{};
  Error err = decode(body, &out);
  return err ? "error: " + ErrorText(err) : Shown(out);
}

/// What the tree decoding gives.
template <class T>
std::string ByTree(const std::string& text) {
  return Decoded<T>(text, [](std::string& body, T* out) { return api::DecodeBodyByTree(body, out); });
}

/// What DecodeBody, one pass first and the tree otherwise, gives.
template <class T>
std::string ByDecodeBody(const std::string& text) {
  return Decoded<T>(text, [](std::string& body, T* out) { return api::DecodeBody(body, out); });
}

/// What the one-pass decoding leaves in a fresh value; *scanned tells whether it took the text.
template <class T>
std::string ByScan(const std::string& text, bool* scanned) {
  T out{};
  *scanned = api::ScanJson(text, &out);
  return Shown(out);
}

/// Feeds `text` to a ListScanner in pieces of `piece` bytes, dropping what it gives up as the
/// call layer does, then finishes as the answer's destination does.
template <class T>
std::string ByListScanner(const std::string& text, size_t piece) {
  api::ListScanner<T> scanner;
  std::string body;
  for (size_t at = 0; at < text.size(); at += piece) {
    body.append(text, at, piece);
    body.erase(0, scanner.Feed(body, text.size()));
  }
  Slice<T> out;
  Error err;
  if (!scanner.Finish(body, &out, &err)) err = api::DecodeBody(body, &out);
  return err ? "error: " + ErrorText(err) : Shown(out);
}

/// Whether a body is the JSON null, blanks around it allowed.
inline bool IsNullText(std::string_view text) {
  size_t first = text.find_first_not_of(" \t\n\r");
  size_t last = text.find_last_not_of(" \t\n\r");
  return first != std::string_view::npos && text.substr(first, last - first + 1) == "null";
}

/// How joining a standard-output answer in place departs from decoding it by tree and joining
/// its chunks, checked whole and while arriving in pieces of `piece` bytes: empty when it does
/// not.
inline std::string JoinDisagreement(const std::string& text, size_t piece) {
  std::string body = text;
  api::StdlogsRet ret;
  Error err = api::DecodeBodyByTree(body, &ret);
  std::string joined = text;
  bool ok = api::JoinTextsInPlace(&joined, "logs");
  if (ok != (err == nullptr)) return ok ? "joined what the tree refuses" : "refused a sound answer";
  if (joined != (ok ? api::JoinedLogs(ret) : text)) return "joined text differs";
  // Checked while it arrives, the answer joins alike (a null one is left to the above).
  api::TextListChecker checker("logs");
  body.clear();
  for (size_t at = 0; at < text.size(); at += piece) {
    body.append(text, at, piece);
    checker.Feed(body);
  }
  bool checked = checker.Finish(&body);
  if (checked != (ok && !IsNullText(text))) {
    return "checked while arriving in pieces of " + std::to_string(piece) + ": " +
           (checked ? "took" : "refused");
  }
  if (body != (checked ? api::JoinedLogs(ret) : text)) {
    return "joined while arriving in pieces of " + std::to_string(piece) + " differs";
  }
  return "";
}

}  // namespace zeph::testing
