// The output logger and JSON output.
#include "output/qlogger.h"

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "base/json_text.h"
#include "output/diag.h"

namespace zeph::output {

namespace {

std::string formatText(const char* format, va_list args) {
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, format, args);
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}

}  // namespace

QLogger::QLogger() = default;

void QLogger::Print(std::string_view text) {
  std::string copy;
  std::string_view line = text;
  // Large texts (tables) already end with their line break and go out without a copy.
  if (text.empty() || text.back() != '\n') {
    copy.reserve(text.size() + 1);
    copy.append(text);
    copy += '\n';
    line = copy;
  }
  Stream([line](const Sink& write) { write(line); });
}

void QLogger::Println(std::string_view text) {
  std::string line(text);
  line += '\n';
  Print(line);
}

void QLogger::Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = formatText(format, args);
  va_end(args);
  Print(text);
}

void QLogger::Fatalf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = formatText(format, args);
  va_end(args);
  Fatal(text);
}

void QLogger::Fatal(std::string_view text) {
  Print(text);
  std::exit(1);
}

void QLogger::Stream(const std::function<void(const Sink& write)>& body) {
  std::lock_guard<std::mutex> lock(mu_);
  if (sink_) {
    body(sink_);
  } else {
    body([](std::string_view text) { writeAll(STDOUT_FILENO, text); });
  }
}

void QLogger::SetSink(Sink sink) {
  std::lock_guard<std::mutex> lock(mu_);
  sink_ = std::move(sink);
}

QLogger& logger() {
  static QLogger instance;
  return instance;
}

namespace {
// Written before a command's handler runs, read by its output calls.
std::atomic<bool> json_output{false};
}  // namespace

void setJsonOutput(bool on) { json_output.store(on, std::memory_order_relaxed); }

bool jsonOutputWanted() { return json_output.load(std::memory_order_relaxed); }

bool TryPrintJson(const api::Json& value) {
  if (!jsonOutputWanted()) return false;
  // EncodeJson replaces what JSON cannot express, so encoding cannot fail here.
  printJsonText(EncodeJson(value, true));
  return true;
}

void printJsonChunks(const std::function<void(std::string*, const api::JsonTextFlush&)>& write) {
  logger().Stream([&write](const QLogger::Sink& put) {
    std::string text;
    write(&text, [&put](std::string* chunk) {
      put(*chunk);
      chunk->clear();
    });
    text += '\n';
    put(text);
  });
}

void printJsonText(std::string text) {
  text += '\n';  // ends with its line break, so Print takes it without a copy
  logger().Print(text);
}

}  // namespace zeph::output
