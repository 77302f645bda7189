// Rendering of the daemon's progress stream.
#include "docker/progress.h"

#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>

#include "base/duration.h"
#include "base/json_reader.h"

namespace zeph::docker {

/// One decoded message; texts absent from the JSON are empty.
struct ProgressDisplay::Message {
  struct Detail {
    int64_t current = 0, total = 0, start = 0;
    bool hidecounts = false;
    std::string units;
  };
  std::string stream, status, progress, id, from;
  // Empty when progressDetail is missing or null. An empty object still sets it, with every count
  // zero.
  std::optional<Detail> detail;
  int64_t time = 0, time_nano = 0;
  bool has_error = false;
  int64_t error_code = 0;
  std::string error_message;
  // Set only for a non-null aux; Render then shows nothing for the message.
  bool has_aux = false;
};

namespace {

// The fallback width of TerminalWidth when the window size cannot be read.
constexpr int kDefaultWidth = 200;
// Count of '=' characters in a full bar, not counting the '>' that follows them.
constexpr int kBarWidth = 50;
// Nanoseconds per second, used for both timestamps and the time left.
constexpr int64_t kSecond = 1000000000;
using Message = ProgressDisplay::Message;

// A null value leaves *out as it was (empty for a fresh Message). Any kind other than string or
// null fails.
bool readText(JsonReader& r, std::string* out) {
  if (r.Peek() == JsonReader::Kind::kNull) return r.ReadNull();
  return r.ReadString(out);
}

// A fraction such as 1.5 fails in ReadInteger. The bound lets a negative value reach 2^63, so
// -2^63 fits. The unsigned negation builds the negative number without negating a signed minimum.
bool readInt(JsonReader& r, int64_t* out) {
  if (r.Peek() == JsonReader::Kind::kNull) return r.ReadNull();
  bool negative = false;
  uint64_t magnitude = 0;
  if (!r.ReadInteger(&negative, &magnitude)) return false;
  if (magnitude > (negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1)) return false;
  *out = negative ? static_cast<int64_t>(uint64_t{0} - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

// Reads an object member by member; `member` reads the value of each key it knows and answers
// false on a value of the wrong kind. A null object leaves *present false.
template <class F>
bool readObject(JsonReader& r, bool* present, F member) {
  if (r.Peek() == JsonReader::Kind::kNull) return r.ReadNull();
  if (!r.BeginObject()) return false;
  *present = true;
  bool first = true;
  std::string_view key;
  std::string scratch;
  while (r.NextMember(&first, &key, &scratch)) {
    // 0 means the key is not one of ours, so its value is skipped whole, nested arrays and objects
    // included.
    int handled = member(key);
    if (handled < 0) return false;
    if (handled == 0 && !r.SkipValue()) return false;
  }
  // The loop ends both at the closing brace and on a read failure; failed() tells the two apart.
  return !r.failed();
}

// 1: read, 0: not a key of ours (to be skipped), -1: a value of the wrong kind.
int result(bool ok) { return ok ? 1 : -1; }

bool readDetail(JsonReader& r, std::optional<Message::Detail>* out) {
  Message::Detail d;
  bool present = false;
  bool ok = readObject(r, &present, [&](std::string_view key) {
    if (key == "current") return result(readInt(r, &d.current));
    if (key == "total") return result(readInt(r, &d.total));
    if (key == "start") return result(readInt(r, &d.start));
    if (key == "units") return result(readText(r, &d.units));
    if (key == "hidecounts") {
      if (r.Peek() == JsonReader::Kind::kNull) return result(r.ReadNull());
      return result(r.ReadBool(&d.hidecounts));
    }
    return 0;
  });
  // Only a present object sets the detail, so a null progressDetail leaves the message without
  // one.
  if (ok && present) *out = std::move(d);
  return ok;
}

bool decodeMessage(std::string_view text, Message* m) {
  JsonReader r(text);
  bool present = false;
  bool ok = readObject(r, &present, [&](std::string_view key) {
    if (key == "stream") return result(readText(r, &m->stream));
    if (key == "status") return result(readText(r, &m->status));
    if (key == "progress") return result(readText(r, &m->progress));
    if (key == "id") return result(readText(r, &m->id));
    if (key == "from") return result(readText(r, &m->from));
    if (key == "time") return result(readInt(r, &m->time));
    if (key == "timeNano") return result(readInt(r, &m->time_nano));
    if (key == "progressDetail") return result(readDetail(r, &m->detail));
    if (key == "errorDetail") {
      return result(readObject(r, &m->has_error, [&](std::string_view k) {
        if (k == "code") return result(readInt(r, &m->error_code));
        if (k == "message") return result(readText(r, &m->error_message));
        return 0;
      }));
    }
    if (key == "aux") {
      // A null aux does not count as aux, but the value is skipped either way.
      m->has_aux = r.Peek() != JsonReader::Kind::kNull;
      return result(r.SkipValue());
    }
    return 0;
  });
  // Nothing may follow the object within the text handed over.
  return ok && r.AtEnd();
}

// Right-aligns text in width columns. Longer text is appended whole, not cut.
void appendPadded(std::string* out, const std::string& text, size_t width) {
  if (text.size() < width) out->append(width - text.size(), ' ');
  *out += text;
}

// year-month-day "T" hour:minute:second, nine fractional digits and the zone offset, in
// local time.
void appendTime(int64_t unix_ns, std::string* out) {
  // C++ division truncates toward zero, so this step floors it: -1 ns becomes secs -1 and frac
  // 999999999.
  time_t secs = static_cast<time_t>(unix_ns / kSecond);
  int64_t frac = unix_ns % kSecond;
  if (frac < 0) {
    frac += kSecond;
    --secs;
  }
  struct tm t;
  localtime_r(&secs, &t);
  char buf[64];
  int n = snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%09lld", t.tm_year + 1900,
                   t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                   static_cast<long long>(frac));
  out->append(buf, static_cast<size_t>(n));
  // The offset is in seconds east of UTC; -12600 prints as "-03:30" (12600 / 3600 = 3, 12600 / 60
  // % 60 = 30). A zero offset prints as Z.
  long off = t.tm_gmtoff;
  if (off == 0) {
    *out += 'Z';
  } else {
    char sign = off < 0 ? '-' : '+';
    off = std::labs(off);
    n = snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, off / 3600, off / 60 % 60);
    out->append(buf, static_cast<size_t>(n));
  }
}

std::string renderDetail(const Message::Detail& d, const DisplayOptions& o) {
  // When neither count is positive there is nothing to show.
  if (d.current <= 0 && d.total <= 0) return "";
  // Without a total there is no bar: the count with its units, or the byte size padded to 8
  // columns.
  if (d.total <= 0) {
    if (!d.units.empty()) return std::to_string(d.current) + " " + d.units;
    std::string out;
    appendPadded(&out, HumanSize(static_cast<double>(d.current)), 8);
    return out;
  }
  // Worked example: current 1000000 of total 4000000 gives a ratio of 25, so the percentage is 12.
  // The clamp keeps the percentage within 0 to 500.
  double ratio = static_cast<double>(d.current) / static_cast<double>(d.total) * 100;
  // Bounded before the conversion: a wild count from the daemon must not make a huge bar.
  int percentage = static_cast<int>(std::clamp(ratio, -1.0, 1000.0)) / 2;
  std::string out;
  if (o.width > 110) {
    // Clamping to kBarWidth keeps the bar at 50 columns even when the count overshoots its total.
    int filled = std::clamp(percentage, 0, kBarWidth);
    out += "[";
    out.append(static_cast<size_t>(filled), '=');
    out += ">";
    out.append(static_cast<size_t>(kBarWidth - filled), ' ');
    out += "] ";
  }
  if (!d.hidecounts) {
    if (!d.units.empty()) {
      out += std::to_string(d.current);
      // The total is shown only when it is not below the count; 5 of 3 prints as "5 items".
      if (d.total >= d.current) out += "/" + std::to_string(d.total);
      out += " " + d.units;
    } else {
      appendPadded(&out, HumanSize(static_cast<double>(d.current)), 8);
      if (d.total >= d.current) out += "/" + HumanSize(static_cast<double>(d.total));
    }
  }
  // The time left is the time per unit so far multiplied by the units remaining. It is left out
  // once the percentage reaches 50 (done), at widths of 50 or less, or when there is no clock.
  // With now 10 s after start and current 1000000: per_entry is 10000 ns, and 3000000 units left
  // gives 30 s.
  if (d.current > 0 && d.start > 0 && percentage < kBarWidth && o.width > 50 && o.now_ns) {
    // Wrapping arithmetic: absurd figures give an absurd estimate, never undefined behaviour.
    uint64_t from_start = static_cast<uint64_t>(o.now_ns()) - static_cast<uint64_t>(d.start) *
                                                                  static_cast<uint64_t>(kSecond);
    int64_t per_entry = static_cast<int64_t>(from_start) / d.current;
    int64_t left = static_cast<int64_t>(static_cast<uint64_t>(d.total - d.current) *
                                        static_cast<uint64_t>(per_entry));
    // Truncated to whole seconds, so the text is "30s" and not a fraction.
    left = left / kSecond * kSecond;
    out += " " + FormatDuration(std::chrono::nanoseconds(left));
  }
  return out;
}

// Emits the escape sequence that moves the cursor n lines up ('A') or down ('B'). A count of zero
// or less emits nothing.
void appendMove(std::string* out, int n, char direction) {
  if (n <= 0) return;
  *out += "\x1b[";
  *out += std::to_string(n);
  *out += direction;
}

}  // namespace

int TerminalWidth() {
  struct winsize ws {};
  // A zero column count is treated like a failed ioctl.
  if (ioctl(STDIN_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) return kDefaultWidth;
  return ws.ws_col;
}

std::string HumanSize(double size) {
  static const char* const kUnits[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
  size_t i = 0;
  while (size >= 1000.0 && i + 1 < std::size(kUnits)) {
    size /= 1000.0;
    ++i;
  }
  char buf[64];
  snprintf(buf, sizeof buf, "%.4g%s", size, kUnits[i]);
  return buf;
}

ProgressDisplay::ProgressDisplay(Sink out, DisplayOptions options)
    : out_(std::move(out)), options_(std::move(options)) {}

ProgressDisplay::~ProgressDisplay() = default;

// An id with progress gets a line in the current block. A new id appends a newline and takes the
// next index. The cursor then moves up by (ids so far - index) to reach that line, the message is
// written, and the cursor moves back down. For ids l1, l2, l3, a later l2 has index 1 of 3 and
// moves up 2. Any other message clears ids_, so the next id starts a new block.
Error ProgressDisplay::Render(const Message& m) {
  if (m.has_aux) return nullptr;
  int diff = 0;
  if (!m.id.empty() && (m.detail || !m.progress.empty())) {
    auto [it, inserted] = ids_.try_emplace(m.id, static_cast<int>(ids_.size()));
    if (inserted) text_ += '\n';
    diff = static_cast<int>(ids_.size()) - it->second;
    appendMove(&text_, diff, 'A');
  } else {
    ids_.clear();
  }
  Error err;
  if (m.has_error) {
    // The message's own text is not rendered; the error stops Drain after this message.
    err = Errorf(m.error_code == 401 ? "authentication is required" : m.error_message);
  } else {
    std::string detail = m.detail ? renderDetail(*m.detail, options_) : "";
    // A progress line without stream text clears its line first and ends with "\r", so the cursor
    // stays at the start of the line.
    bool in_place = m.stream.empty() && m.detail;
    if (in_place) text_ += "\x1b[2K\r";
    // When stream text comes with a detail that renders non-empty, nothing is written, only the
    // cursor moves.
    if (in_place || !m.detail || detail.empty()) {
      // timeNano wins over time when both are given.
      if (m.time_nano != 0) {
        appendTime(m.time_nano, &text_);
        text_ += ' ';
      } else if (m.time != 0) {
        appendTime(m.time * kSecond, &text_);
        text_ += ' ';
      }
      if (!m.id.empty()) text_ += m.id + ": ";
      if (!m.from.empty()) text_ += "(from " + m.from + ") ";
      // Precedence order: the detail, then the ready-made progress text, then the stream text as
      // given (it carries its own newline), else the status with a newline.
      if (m.detail) {
        text_ += m.status + " " + detail + (in_place ? "\r" : "");
      } else if (!m.progress.empty()) {
        text_ += m.status + " " + m.progress;
      } else if (!m.stream.empty()) {
        text_ += m.stream;
      } else {
        text_ += m.status + "\n";
      }
    }
  }
  // Returns the cursor to the bottom of the block, below the last id's line.
  if (!m.id.empty()) appendMove(&text_, diff, 'B');
  return err;
}

// Finds the end of the JSON value that starts at head_ (after blanks), continuing the scan
// where the last call stopped. Answers false when more bytes are needed.
bool ProgressDisplay::Next(bool at_end, size_t* end) {
  // started_ means head_ is at a message's first byte. scan_, depth_, in_string_ and escaped_ keep
  // the scan position, so bytes already seen are not scanned again when more arrive.
  const char* p = pending_.data();
  size_t n = pending_.size();
  auto blank = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
  if (!started_) {
    while (head_ < n && blank(p[head_])) ++head_;
    // Only blanks so far: started_ stays false, so Finish does not treat them as a cut message.
    if (head_ == n) return false;
    started_ = true;
    depth_ = 0;
    in_string_ = escaped_ = false;
    scan_ = head_;
    // Anything not starting with '{', '[' or '"' is scanned as a bare scalar.
    scalar_ = p[head_] != '{' && p[head_] != '[' && p[head_] != '"';
  }
  size_t i = scan_;
  if (scalar_) {
    while (i < n && !blank(p[i]) && p[i] != '{' && p[i] != '[' && p[i] != '"') ++i;
    scan_ = i;
    // A scalar that reaches the buffer end could continue in the next piece, so it ends there only
    // at the end of the stream.
    if (i == n && !at_end) return false;
    *end = i;
    return true;
  }
  // Brackets count only outside strings. A backslash makes the next character plain, so an escaped
  // quote does not end the string.
  for (; i < n; ++i) {
    char c = p[i];
    if (in_string_) {
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == '"') {
        in_string_ = false;
        // A top-level string ends at its closing quote.
        if (depth_ == 0) break;
      }
    } else if (c == '"') {
      in_string_ = true;
    } else if (c == '{' || c == '[') {
      ++depth_;
    } else if ((c == '}' || c == ']') && --depth_ == 0) {
      break;
    }
  }
  scan_ = i;
  // When the value has not ended, started_ stays true; at the end of the stream Finish then
  // reports unexpected EOF.
  if (i == n) return false;
  *end = i + 1;
  return true;
}

// Decodes and renders the messages that the stream holds whole.
Error ProgressDisplay::Drain(bool at_end) {
  Error err;
  size_t end = 0;
  // Stops at the first error; everything rendered before it is still flushed below.
  while (!err && Next(at_end, &end)) {
    Message m;
    std::string_view text(pending_.data() + head_, end - head_);
    err = decodeMessage(text, &m) ? Render(m) : Errorf("invalid JSON in the progress stream");
    // head_ moves past the message even when it failed, so the erase below drops it.
    head_ = end;
    started_ = false;
  }
  // The consumed front is dropped once per call, not once per message.
  pending_.erase(0, head_);
  // scan_ shifts with the erased front so that a partly scanned message resumes where it stopped.
  // After a complete message it drops to 0.
  scan_ -= std::min(scan_, head_);
  head_ = 0;
  // All text rendered in this call goes to the sink in one write.
  Flush();
  return err;
}

Error ProgressDisplay::Feed(std::string_view bytes) {
  pending_.append(bytes);
  return Drain(false);
}

Error ProgressDisplay::Finish() {
  if (Error err = Drain(true)) return err;
  // A message that began but never ended is an error.
  return started_ ? Errorf("unexpected EOF") : nullptr;
}

void ProgressDisplay::Flush() {
  if (text_.empty()) return;
  out_(text_);
  text_.clear();
}

Error DisplayJSONMessagesStream(Body& body, const ProgressDisplay::Sink& out,
                                DisplayOptions options) {
  ProgressDisplay display(out, std::move(options));
  std::string chunk;
  for (;;) {
    bool eof = false;
    chunk.clear();
    if (Error err = body.Read(&chunk, &eof)) {
      // On a read failure the pending text is still rendered, but the read error is returned and
      // Finish's own result is discarded.
      display.Finish();
      return err;
    }
    if (eof) return display.Finish();
    // A Feed error returns at once, without Finish.
    if (Error err = display.Feed(chunk)) return err;
  }
}

}  // namespace zeph::docker
