// The request trace and its masking of secrets.
#include "api/trace.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>

#include "api/http_message.h"

namespace zeph::api {
namespace {

// The masked text is cut to this many bytes, followed by a count of the rest.
constexpr size_t kShownBodyBytes = 2048;
constexpr size_t kMaskedBodyLimit = 1 << 20;  // larger answers are only counted
constexpr std::string_view kTokenRoute = "/v1/images/token";

// Lowercases ASCII only, byte by byte; other bytes pass through unchanged.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The whole name must match after lowercasing, so "AUTHORIZATION" matches.
bool isSecretHeader(std::string_view name) {
  static const char* kNames[] = {"authorization",   "proxy-authorization",
                                 "x-registry-auth", "x-registry-config",
                                 "cookie",          "set-cookie"};
  const std::string l = lower(name);
  return std::any_of(std::begin(kNames), std::end(kNames), [&](const char* n) { return l == n; });
}

// Names of JSON members and query parameters whose values are secrets.
bool isSecretName(std::string_view name) {
  // The match is exact after lowercasing: "Password" matches, but "user_password" does not.
  static const char* kNames[] = {"token",         "access_token", "refresh_token", "identitytoken",
                                 "registrytoken", "password",     "secret",        "secret_key",
                                 "secretkey",     "access_key",   "accesskey",     "auth"};
  const std::string l = lower(name);
  return std::any_of(std::begin(kNames), std::end(kNames), [&](const char* n) { return l == n; });
}

// The URL with a password in its user part and secret query values replaced.
std::string maskUrl(std::string_view url) {
  std::string out(url);
  size_t scheme = out.find("://");
  if (scheme != std::string::npos) {
    size_t host_start = scheme + 3;
    size_t host_end = out.find_first_of("/?#", host_start);
    // The search for '@' starts from the end of the authority, so an '@' in the path or query is
    // never taken as the end of the user part.
    size_t at = out.rfind('@', host_end == std::string::npos ? out.size() : host_end);
    if (at != std::string::npos && at > host_start) {
      size_t colon = out.find(':', host_start);
      // Only a colon before the '@' marks a password, so a URL with no user part keeps its port
      // untouched.
      if (colon != std::string::npos && colon < at)
        out.replace(colon + 1, at - colon - 1, kRedacted);
    }
  }
  size_t query = out.find('?');
  if (query == std::string::npos) return out;
  size_t end = out.find('#', query);
  if (end == std::string::npos) end = out.size();
  std::string masked = out.substr(0, query + 1);
  // The "<=" lets a trailing empty pair be handled. A pair without '=' is kept as it is.
  for (size_t pos = query + 1; pos <= end;) {
    size_t amp = std::min(out.find('&', pos), end);
    std::string_view pair = std::string_view(out).substr(pos, amp - pos);
    size_t eq = pair.find('=');
    if (eq != std::string_view::npos && isSecretName(pair.substr(0, eq))) {
      masked += std::string(pair.substr(0, eq + 1)) + std::string(kRedacted);
    } else {
      masked += pair;
    }
    if (amp < end) masked += '&';
    pos = amp + 1;
  }
  // The fragment, if any, is appended unmasked.
  return masked + out.substr(end);
}

// Recursive. A member with a secret name is replaced only when its value is a scalar; an object or
// array under such a name is searched further instead.
void maskJson(nlohmann::json& j) {
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      if (isSecretName(it.key()) && !it->is_structured()) {
        *it = std::string(kRedacted);
      } else {
        maskJson(*it);
      }
    }
  } else if (j.is_array()) {
    for (auto& e : j) maskJson(e);
  }
}

bool isTokenRoute(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  return url.size() >= kTokenRoute.size() &&
         url.substr(url.size() - kTokenRoute.size()) == kTokenRoute;
}

// Control bytes written as escapes, so that the body stays on one line.
std::string oneLine(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The byte count in the line is the original body's. Bodies above 1 MiB are never parsed. Parsing
// does not throw, so invalid JSON is simply discarded. Structured JSON is masked and dumped
// compactly, with invalid UTF-8 replaced. A 3000-byte shown text prints 2048 bytes and "... (952
// more bytes)".
std::string bodyLine(const std::string& body, std::string_view url) {
  std::string head = "  < body (" + std::to_string(body.size()) + " bytes)";
  if (body.empty()) return head + "\n";
  if (body.size() > kMaskedBodyLimit) return head + ", not shown\n";
  std::string shown;
  nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
  if (!j.is_discarded() && j.is_structured()) {
    maskJson(j);
    shown = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } else if (isTokenRoute(url)) {
    shown = std::string(kRedacted);
  } else {
    shown = body;
  }
  std::string more;
  if (shown.size() > kShownBodyBytes) {
    more = " ... (" + std::to_string(shown.size() - kShownBodyBytes) + " more bytes)";
    shown.resize(kShownBodyBytes);
  }
  return head + ": " + oneLine(shown) + more + "\n";
}

// Header names are always shown. Only the values of credential headers are replaced.
void headerLines(std::string* out, const TraceHeaders* headers, std::string_view mark) {
  if (!headers) return;
  for (const auto& [name, value] : *headers) {
    *out += "  " + std::string(mark) + " " + name + ": " +
            (isSecretHeader(name) ? std::string(kRedacted) : oneLine(value)) + "\n";
  }
}

// For example, 12.34 ms prints as "12.3ms".
std::string millis(std::chrono::steady_clock::duration d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1fms", std::chrono::duration<double, std::milli>(d).count());
  return buf;
}

// The mutex guards fn and serialises output, so the texts of concurrent exchanges never
// interleave.
struct Sink {
  std::mutex mu;
  std::function<void(std::string_view)> fn;
};

Sink& sink() {
  static Sink s;
  return s;
}

std::atomic<bool>& forcedOn() {
  static std::atomic<bool> on{false};
  return on;
}

// Loops over partial writes and gives up without a word on any error.
void writeStderr(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

// The environment is read once, on the first call. A sink set later still switches the trace on,
// because forcedOn is checked on every call. For example, "FALSE" is off, while "no" is on.
bool traceEnabled() {
  static const bool on = [] {
    const char* v = std::getenv("ZEPHCTL_TRACE");
    if (!v) return false;
    std::string s = lower(v);
    return !s.empty() && s != "0" && s != "false";
  }();
  return on || forcedOn().load();
}

std::string formatTrace(const TracedExchange& x) {
  std::string out = "[trace] " + std::string(x.method) + " " + maskUrl(x.url);
  if (x.status != 0) {
    out += " -> " + std::to_string(x.status);
  } else {
    out += " -> failed: " + oneLine(x.failure);
  }
  out += " in " + millis(x.took);
  if (!x.reqid.empty()) out += " reqid=" + oneLine(x.reqid);
  out += "\n";
  headerLines(&out, x.request_headers, ">");
  headerLines(&out, x.answer_headers, "<");
  // The body appears only when an answer came.
  if (x.answer_body && x.status != 0) out += bodyLine(*x.answer_body, x.url);
  return out;
}

// The text is built before taking the lock, so only the write itself is serialised.
void traceExchange(const TracedExchange& x) {
  if (!traceEnabled()) return;
  std::string text = formatTrace(x);
  Sink& s = sink();
  std::lock_guard<std::mutex> lock(s.mu);
  if (s.fn) {
    s.fn(text);
  } else {
    writeStderr(text);
  }
}

// x holds views into req, answer and the local reqid and why. Those live until traceExchange
// returns, which is all the views need.
void traceRoundTrip(const Request& req, const Response* answer, const Error& failure,
                    std::chrono::steady_clock::time_point started, bool show_body) {
  if (!traceEnabled()) return;
  TracedExchange x;
  x.method = req.method;
  x.url = req.url;
  x.took = std::chrono::steady_clock::now() - started;
  const std::string reqid = req.header.Get("X-Reqid");
  x.reqid = reqid;
  x.request_headers = &req.header.Items();
  const std::string why = ErrorText(failure);
  // A failure or a missing answer leaves status at 0, so the failure text is shown instead.
  if (failure || !answer) {
    x.failure = why;
  } else {
    x.status = answer->status;
    x.answer_headers = &answer->header.Items();
    if (show_body) x.answer_body = &answer->body;
  }
  traceExchange(x);
}

// Storing under the sink's lock keeps forcedOn and fn in step. A null fn turns forcing off, but
// ZEPHCTL_TRACE can still keep the trace on.
void setTraceSink(std::function<void(std::string_view)> fn) {
  Sink& s = sink();
  std::lock_guard<std::mutex> lock(s.mu);
  forcedOn().store(static_cast<bool>(fn));
  s.fn = std::move(fn);
}

}  // namespace zeph::api
