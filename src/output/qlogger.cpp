// The output logger and JSON output.
#include "output/qlogger.h"

#include <unistd.h>

#include <cstdlib>

#include "base/json_text.h"
#include "commands/vars.h"
#include "output/diag.h"

namespace zeph::output {

QLogger::QLogger() = default;

void QLogger::Print(std::string_view text) {
  std::string line(text);
  if (line.empty() || line.back() != '\n') line += '\n';
  std::lock_guard<std::mutex> lock(mu_);
  if (sink_) {
    sink_(line);
  } else {
    writeAll(STDOUT_FILENO, line);
  }
}

void QLogger::Println(std::string_view text) {
  std::string line(text);
  line += '\n';
  Print(line);
}

void QLogger::Fatal(std::string_view text) {
  Print(text);
  std::exit(1);
}

void QLogger::SetSink(Sink sink) {
  std::lock_guard<std::mutex> lock(mu_);
  sink_ = std::move(sink);
}

QLogger& logger() {
  static QLogger instance;
  return instance;
}

bool TryPrintJson(const api::Json& value) {
  if (commands::output != "json") return false;
  // EncodeJson replaces what JSON cannot express, so encoding cannot fail here.
  logger().Println(EncodeJson(value, true));
  return true;
}

}  // namespace zeph::output
