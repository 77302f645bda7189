// The network side of zephd: listener, keep-alive sessions, access log and graceful stop.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "zephd/service.h"

namespace zeph::zephd {

/// Where and how to listen.
struct ListenOptions {
  std::string host = "127.0.0.1";
  uint16_t port = 0;  // 0 picks a free port
  int threads = 2;
};

/// Serves `svc` until SIGINT or SIGTERM: then it stops accepting, lets requests in flight
/// finish, closes idle connections and returns. `on_listening` is called once with the URL
/// ("http://HOST:PORT") as soon as connections are accepted. Fails when it cannot listen.
Error Serve(const ListenOptions& opts, Service& svc,
            const std::function<void(const std::string&)>& on_listening);

/// What reading a request from bytes came to.
enum class ReadOutcome { kRequest, kIncomplete, kRefused };

/// Reads one request from the start of `bytes` as a session reads it from its connection, under
/// the same limits: kRequest with the request in *req; kIncomplete when the bytes end first (the
/// connection would close without an answer); kRefused with the answer to send in *refusal.
ReadOutcome ReadRequest(std::string_view bytes, const Settings& settings, Request* req,
                        Response* refusal);

/// One access log line: method, path (without query), status, duration, request id.
std::string AccessLogLine(std::string_view method, std::string_view target, int status,
                          double millis, std::string_view reqid);

}  // namespace zeph::zephd
