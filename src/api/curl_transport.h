// One HTTP exchange over libcurl, with connections kept for the next exchange.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "api/context.h"
#include "api/http_message.h"
#include "base/error.h"

namespace zeph::api {

/// Sends requests as given (no redirects followed) and reads each answer to its end. Handles are
/// pooled: calls made one after another reuse one connection; concurrent calls each take a
/// handle of their own. System trust roots and proxy variables apply (libcurl defaults); the
/// connection phase is limited to 30 seconds, the exchange as a whole is not limited. Thread-safe.
class CurlTransport {
 public:
  CurlTransport();
  ~CurlTransport();
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  /// Performs one exchange. Returns "context canceled" when `ctx` is done before or while the
  /// exchange runs (a request in flight is aborted); otherwise a transport failure, a header
  /// value with a line break, or a length that differs from the body fails with a plain error.
  /// An answer body longer than MaxAnswerBytes() (announced or found while it arrives) ends the
  /// exchange with AnswerTooLarge; a malformed size setting fails before anything is sent.
  Error RoundTrip(const Context& ctx, const Request& req, Response* out);

  /// Drops the connections that no exchange is using.
  void CloseIdleConnections();

 private:
  struct Handle;
  Handle* Acquire();
  void Give(Handle* h);

  std::mutex mu_;
  std::vector<Handle*> idle_;
};

}  // namespace zeph::api
