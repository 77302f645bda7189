// The JSON-over-HTTP call layer: request id and user agent on every request, a stage that signs
// each request (and each same-origin redirect) right before it goes out, decoding of successful
// answers and ErrorInfo for the others.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "api/context.h"
#include "api/curl_transport.h"
#include "api/error_info.h"
#include "api/http_message.h"
#include "api/json_decode.h"
#include "api/types.h"
#include "api/url.h"
#include "base/error.h"

namespace zeph::api::rpc {

/// User-Agent of requests that carry none of their own (24 characters).
extern std::string UserAgent;

/// Where a successful answer's JSON goes, or nowhere (a default Dest).
class Dest {
 public:
  using Watcher = std::function<size_t(std::string_view so_far, size_t announced)>;
  Dest() = default;
  /// `watch`, when given, sees the body while it arrives (see Request::watch_body), so that
  /// decoding may begin before the answer ends; `drops` tells whether it gives up bytes.
  explicit Dest(std::function<Error(std::string&)> decode, Watcher watch = nullptr,
                bool drops = false)
      : decode_(std::move(decode)), watch_(std::move(watch)), drops_(drops) {}
  explicit operator bool() const { return static_cast<bool>(decode_); }
  /// Decodes `body` (which it may empty to free memory).
  Error operator()(std::string& body) const { return decode_(body); }
  const Watcher& watcher() const { return watch_; }
  bool drops() const { return drops_; }

 private:
  std::function<Error(std::string&)> decode_;
  Watcher watch_;
  bool drops_ = false;
};

/// A destination that decodes one JSON value into *out (see DecodeBody for lists and optionals).
template <class T>
Dest Into(T* out) {
  return Dest([out](std::string& body) { return DecodeBody(body, out); });
}

/// A list is read element by element while the answer arrives, when its elements allow.
template <class T>
Dest Into(Slice<T>* out) {
  if constexpr (Scannable<Slice<T>>) {
    auto scanner = std::make_shared<ListScanner<T>>();
    return Dest(
        [out, scanner](std::string& body) {
          Error err;
          if (scanner->Finish(body, out, &err)) {
            std::string().swap(body);
            return err;
          }
          return DecodeBody(body, out);
        },
        [scanner](std::string_view so_far, size_t announced) {
          return scanner->Feed(so_far, announced);
        },
        true);
  } else {
    return Dest([out](std::string& body) { return DecodeBody(body, out); });
  }
}

/// Sees and may change every outgoing request, including each redirected one, right before it
/// is sent; an error stops the request.
using RequestStage = std::function<Error(Request&)>;

/// Value type: copies share one connection pool and the stage. Redirects (at most 10) are
/// followed here so that every hop passes the stage: 301/302 (except for GET and HEAD) and 303
/// (except for HEAD) turn into a GET without body, 307/308 keep method and body. Only redirects
/// within the first URL's scheme, host and port are followed; any other fails, naming the target.
class Client {
 public:
  explicit Client(RequestStage stage = nullptr);

  /// A request without body, then Do.
  Error DoRequest(const Context& ctx, const std::string& method, const std::string& url,
                  Response* out) const;
  /// A request with Content-Type `body_type`, `body` (absent: none) and the announced `length`
  /// (-1: unannounced), then Do.
  Error DoRequestWith(const Context& ctx, const std::string& method, const std::string& url,
                      const std::string& body_type, std::optional<std::string> body, int64_t length,
                      Response* out) const;
  /// `value` as compact JSON (null: "null") with Content-Type application/json, then Do.
  Error DoRequestWithJson(const Context& ctx, const std::string& method, const std::string& url,
                          const Json& value, Response* out) const;
  /// One exchange: X-Reqid := the context logger's id (a fresh logger when the context has none),
  /// User-Agent := UserAgent when empty; nothing is sent when the context is already done, and a
  /// request in flight is aborted when it becomes done ("context canceled"). The answer's X-Log
  /// values are appended to the logger. Transport and signing failures read
  /// `<Method> "<url>": <reason>`.
  Error Do(const Context& ctx, Request req, Response* out) const;

  /// GET, HEAD and DELETE without body; any other method with Content-Type
  /// application/x-www-form-urlencoded and Content-Length 0. Then CallRet.
  Error Call(const Context& ctx, const Dest& dest, const std::string& method,
             const std::string& url) const;
  Error CallWith(const Context& ctx, const Dest& dest, const std::string& method,
                 const std::string& url, const std::string& body_type,
                 std::optional<std::string> body, int64_t length) const;
  Error CallWithJson(const Context& ctx, const Dest& dest, const std::string& method,
                     const std::string& url, const Json& value) const;
  /// Status 2xx with an announced length other than 0 decodes the body into `dest` (a decoding
  /// error is returned as is); status 200 then succeeds. Every other status gives ResponseError.
  static Error CallRet(const Context& ctx, const Dest& dest, Response& resp);

  /// Plain exchanges through the stage and the redirect policy, without request id or user agent.
  Error Get(const std::string& url, Response* out) const;
  Error Head(const std::string& url, Response* out) const;
  Error Post(const std::string& url, const std::string& body_type, std::string body,
             Response* out) const;
  Error PostForm(const std::string& url, const QueryPairs& form, Response* out) const;
  void CloseIdleConnections() const;

 private:
  Error Send(const Context& ctx, Request req, Response* out) const;

  RequestStage stage_;
  std::shared_ptr<CurlTransport> transport_;
};

/// Checks a method token and the URL the way the request builder does; nothing is sent.
Error NewRequest(const std::string& method, const std::string& url, Request* out);

}  // namespace zeph::api::rpc
