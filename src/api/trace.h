// The request trace: with ZEPHCTL_TRACE set, every HTTP exchange is described on standard error
// with its secrets blanked out (credential headers, tokens in answers, passwords in URLs).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace zeph::api {

struct Request;
struct Response;

/// Header fields as name and value, in the order they were sent or received.
using TraceHeaders = std::vector<std::pair<std::string, std::string>>;

/// One completed exchange as any HTTP client of the tool reports it.
struct TracedExchange {
  std::string_view method;
  std::string_view url;
  int status = 0;                                 // 0 when no answer came
  std::chrono::steady_clock::duration took{};     // from sending to the end of the answer
  std::string_view reqid;                         // the X-Reqid sent, or empty
  const TraceHeaders* request_headers = nullptr;  // may be null
  const TraceHeaders* answer_headers = nullptr;   // may be null
  std::string_view failure;                       // why no answer came (status 0)
  const std::string* answer_body = nullptr;       // shown (masked, shortened) when given
};

/// What stands in for a secret in the trace.
inline constexpr std::string_view kRedacted = "[redacted]";

/// Whether ZEPHCTL_TRACE is set to something other than "", "0" or "false" (read once).
bool traceEnabled();

/// Writes the description of `x` to the trace sink (standard error by default) in one piece,
/// when the trace is enabled. The values of Authorization, Proxy-Authorization, X-Registry-Auth,
/// X-Registry-Config, Cookie and Set-Cookie are replaced by kRedacted, as is a password in the
/// URL; in a JSON answer every string member whose name suggests a secret ("token",
/// "access_token", "identitytoken", "password", "secret_key", "access_key" and the like) is
/// masked, and an answer of the image token route that is not JSON is not shown at all.
void traceExchange(const TracedExchange& x);

/// The same for the call layer's own request and answer (`answer` null when `failure` is set).
void traceRoundTrip(const Request& req, const Response* answer, const Error& failure,
                    std::chrono::steady_clock::time_point started, bool show_body);

/// The text traceExchange writes for `x` (whether or not the trace is enabled).
std::string formatTrace(const TracedExchange& x);

/// Replaces where the trace goes (tests); null restores standard error. Also enables the trace
/// when `sink` is not null.
void setTraceSink(std::function<void(std::string_view)> sink);

}  // namespace zeph::api
