// The request and answer of zephd as plain values, independent of the network layer.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace zeph::zephd {

/// One received request: method, target as sent (path and raw query), headers in arrival order,
/// the complete body.
struct Request {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  /// First value of the header `name` (case-insensitive), or the empty text.
  std::string_view Header(std::string_view name) const;
  /// True when a header `name` is present at all.
  bool HasHeader(std::string_view name) const;
};

/// The far end that a 101 answer hands its connection to: a connected stream socket and the
/// bytes it sent before the hand-over. The connection's bytes go to it and its bytes back, until
/// either side ends.
struct StreamTakeover {
  StreamTakeover(int fd, std::string early, std::string name, std::function<void()> on_end);
  ~StreamTakeover();  // closes the socket unless it was taken
  StreamTakeover(const StreamTakeover&) = delete;
  StreamTakeover& operator=(const StreamTakeover&) = delete;
  /// Takes the socket; the object no longer closes it.
  int TakeFd();

  std::string early;             // goes to the client first
  std::string name;              // names the stream in log lines
  std::function<void()> on_end;  // called when the object goes: the relay has ended or never began

 private:
  int fd_;
};

/// One answer: status, extra headers and the body. Content-Type is among the headers when set.
struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  /// Set on a 101 answer: after its head the connection is relayed to this stream.
  std::shared_ptr<StreamTakeover> takeover;

  void SetHeader(std::string name, std::string value);
  std::string_view Header(std::string_view name) const;
};

/// 200 with `value` as compact JSON and Content-Type application/json.
Response JsonResponse(const nlohmann::ordered_json& value);
/// 200 with a JSON text already encoded.
Response JsonTextResponse(std::string text);
/// 200 with an empty body.
Response EmptyResponse();
/// An error answer: `status`, Content-Type application/json, {"error": word, "desc": desc}.
Response ErrorResponse(int status, std::string_view word, std::string_view desc);

// The answers zephd gives for the error words callers test for.
inline Response InvalidArgs(std::string_view desc) { return ErrorResponse(400, "InvalidArgs", desc); }
inline Response NotFound(std::string_view desc) { return ErrorResponse(404, "NotFound", desc); }
inline Response Conflict(std::string_view desc) { return ErrorResponse(409, "Conflict", desc); }
inline Response InternalError(std::string_view desc) {
  return ErrorResponse(500, "InternalError", desc);
}

/// Case-insensitive comparison of two ASCII texts (header names).
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace zeph::zephd
