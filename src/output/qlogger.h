// Output to standard output: one whole write per print, a line break added when missing.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "api/types.h"

namespace zeph::output {

/// The output logger. Each print forms its whole text, appends a line break unless the text
/// already ends with one, and hands it to the sink in a single write. Safe from any thread.
class QLogger {
 public:
  using Sink = std::function<void(std::string_view)>;
  /// Writes to standard output.
  QLogger();
  /// The text as it is, plus a line break when it does not end with one.
  void Print(std::string_view text);
  /// The text and a line break, then the Print rule (so "x\n" prints "x\n\n").
  void Println(std::string_view text = {});
  /// Print of a printf-style formatted text.
  void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  /// Print, then end the process with status 1.
  [[noreturn]] void Fatal(std::string_view text);
  /// Printf, then end the process with status 1.
  [[noreturn]] void Fatalf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  /// Replaces the destination (tests); a null sink restores standard output.
  void SetSink(Sink sink);
  /// Runs `body` with a writer to the destination, holding off every other print meanwhile: for
  /// a text too long to form whole, written in pieces.
  void Stream(const std::function<void(const Sink& write)>& body);

 private:
  std::mutex mu_;
  Sink sink_;
};

/// The process-wide output logger.
QLogger& logger();

/// When JSON output is asked for: prints `value` as indented JSON (two blanks, <, > and &
/// escaped) followed by a line break and answers true. Otherwise prints nothing, answers false.
bool TryPrintJson(const api::Json& value);

/// Asks for JSON output (true) or for the commands' own texts (false, the start).
void setJsonOutput(bool on);
/// Whether JSON output is asked for.
bool jsonOutputWanted();
/// Prints a JSON text and a line break in one write.
void printJsonText(std::string text);
/// Prints the JSON text that `write` forms, handing each chunk it flushes straight on, then a
/// line break; no other print comes in between.
void printJsonChunks(const std::function<void(std::string*, const api::JsonTextFlush&)>& write);

/// TryPrintJson for a record or a list of records, written straight to text (api::WriteJsonText)
/// only when JSON output is asked for; the same text as TryPrintJson(api::ToJson(value)).
template <class T>
requires requires(const T& v, std::string* out) { api::WriteJsonText(v, out); }
bool TryPrintJson(const T& value) {
  if (!jsonOutputWanted()) return false;
  std::string text;
  api::WriteJsonText(value, &text);
  printJsonText(std::move(text));
  return true;
}

/// TryPrintJson for a list of records: the same text, written a chunk at a time while it is
/// formed, so that a long list's text is never held whole.
template <class T>
requires requires(const Slice<T>& v, std::string* out, const api::JsonTextFlush& flush) {
  api::WriteJsonText(v, out, flush);
}
bool TryPrintJson(const Slice<T>& list) {
  if (!jsonOutputWanted()) return false;
  printJsonChunks([&list](std::string* text, const api::JsonTextFlush& flush) {
    api::WriteJsonText(list, text, flush);
  });
  return true;
}

}  // namespace zeph::output
