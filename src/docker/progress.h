// The daemon's progress stream (a sequence of JSON messages) rendered as a terminal shows it:
// one line per layer id updated in place, progress bars, sizes and the time left.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/error.h"
#include "docker/client.h"

namespace zeph::docker {

/// How the display renders.
struct DisplayOptions {
  int width = 200;  // terminal columns: the bar shows above 110, the time left above 50
  /// The wall clock in nanoseconds since the Unix epoch (for the time left).
  std::function<int64_t()> now_ns;
};

/// The terminal width from standard input's window size; 200 when it cannot be read.
int TerminalWidth();

/// A size with four significant digits in decimal units: "999B", "12.35MB", "1kB".
std::string HumanSize(double size);

/// Renders a progress stream fed in pieces of any size. Work and memory grow with the stream's
/// length, never with its square: each byte is scanned once, and only the message being
/// received is kept.
class ProgressDisplay {
 public:
  using Sink = std::function<void(std::string_view)>;
  ProgressDisplay(Sink out, DisplayOptions options);
  ~ProgressDisplay();

  /// Renders every message completed by `bytes`. Fails at a message that reports an error
  /// ("authentication is required" for code 401, else its message) or that cannot be decoded;
  /// the display is then over.
  Error Feed(std::string_view bytes);
  /// The end of the stream: fails when it cuts a message short.
  Error Finish();

  struct Message;

 private:
  Error Render(const Message& m);
  bool Next(bool at_end, size_t* end);
  Error Drain(bool at_end);
  void Flush();

  Sink out_;
  DisplayOptions options_;
  std::string pending_;  // the unread tail of the stream
  size_t head_ = 0;      // where the next message starts in pending_
  size_t scan_ = 0;      // how far that message has been scanned
  int depth_ = 0;
  bool scalar_ = false;
  bool in_string_ = false;
  bool escaped_ = false;
  bool started_ = false;
  std::unordered_map<std::string, int> ids_;  // line of each id in the current block
  std::string text_;                          // rendered, not yet written
};

/// Reads `body` to its end through a ProgressDisplay writing to `out`.
Error DisplayJSONMessagesStream(Body& body, const ProgressDisplay::Sink& out,
                                DisplayOptions options);

}  // namespace zeph::docker
