// One HTTP exchange with the daemon over libcurl, driven on the caller's thread so that the
// call's context is watched while the answer head is awaited and while the body is read.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "api/url.h"
#include "docker/client.h"

typedef struct x509_st X509;

namespace zeph::docker {

/// Client certificates and extra trust roots for a TLS daemon.
struct TlsFiles {
  std::vector<std::shared_ptr<X509>> ca;  // added to the system's trust roots
  std::string cert_file;
  std::string key_file;
};

/// Where requests go.
struct Client::Endpoint {
  std::string socket_path;  // set: over this Unix socket
  std::string base_url;     // "http://docker", "http://host:port/base" or "https://..."
  std::string host_header;  // "docker" over a Unix socket; empty: host and port of the URL
  std::shared_ptr<const TlsFiles> tls;
  Error unusable;  // when set, every call fails with this connection error
};

/// What one operation sends.
struct Client::Call {
  std::string method;
  std::string path;  // after the version, e.g. "/images/json"
  api::QueryPairs query;
  api::Header header;
  bool versioned = true;
  std::string json_body;  // sent as application/json when not empty
};

/// The error of an answer outside 200-399: "Error response from daemon: " and the message of its
/// body (the "message" member of a JSON body from API 1.24 on), or, for an empty body, the
/// status and the route.
Error AnswerError(int status, const std::string& status_text, const std::string& content_type,
                  const std::string& url, const std::string& body, const std::string& version);

/// One request as the client builds it.
struct ExchangeRequest {
  std::string method;
  std::string url;
  api::Header header;
  bool empty_body = false;  // a POST or PUT without body: sends zero bytes
  std::string body;         // sent as it is when not empty
};

/// An exchange in flight. Start waits for the answer head; the body is then read through Body.
class Exchange : public Body {
 public:
  Exchange(const Client::Endpoint& endpoint, const CallContext& ctx);
  ~Exchange() override;

  /// Sends the request and waits for the answer head, or the end of the context (traced when
  /// ZEPHCTL_TRACE is set: the time is the time to the answer head). Failures
  /// carry the connection messages (kCannotConnect, "An error occurred trying to connect: ...").
  Error Start(const ExchangeRequest& req);
  int Status() const { return status_; }
  /// The status line after the protocol version, as "404 Not Found".
  const std::string& StatusText() const { return status_text_; }
  const api::Header& Header() const { return header_; }

  Error Read(std::string* out, bool* eof) override;
  /// Reads the rest of the body.
  Error ReadAll(std::string* out);

  struct Impl;

 private:
  Error StartExchange(const ExchangeRequest& req);  // Start without the trace
  Error ConnectError(int code, const std::string& text) const;
  Error Drive(bool want_head);

  const Client::Endpoint& endpoint_;
  CallContext ctx_;
  std::unique_ptr<Impl> impl_;
  int status_ = 0;
  std::string status_text_;
  api::Header header_;
};

}  // namespace zeph::docker
