// A connection of its own to the controller's host, plain TCP or TLS, that carries one HTTP
// exchange and then, once upgraded, the raw bytes of a terminal in both directions.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "api/http_message.h"
#include "base/error.h"

namespace zeph::api {

/// A byte stream that one task may read while another writes. Reads and writes wait on the
/// socket and on an optional stop descriptor: once that one is readable they give up.
class StreamConn {
 public:
  virtual ~StreamConn() = default;
  /// Up to `n` bytes; bytes put back with Unread come first. 0 at end of stream, on an error or
  /// when `stop_fd` (ignored when negative) became readable.
  virtual size_t Read(char* buf, size_t n, int stop_fd = -1) = 0;
  /// All of `data`; false on an error or when `stop_fd` became readable first.
  virtual bool WriteAll(std::string_view data, int stop_fd = -1) = 0;
  /// Ends the stream (for TLS after a close notification); later reads and writes fail.
  virtual void Close() = 0;

  /// Hands the socket to the caller, who then owns it; the connection neither uses nor closes it
  /// afterwards. -1 for a TLS connection, whose bytes only its own session can read.
  virtual int Release() = 0;

  /// Bytes read beyond what the reader consumed: they are the first ones Read returns next.
  void Unread(std::string bytes) { pending_ = std::move(bytes) + pending_; }
  /// Takes the bytes put back with Unread and not yet read.
  std::string TakeUnread() { return std::exchange(pending_, {}); }

 protected:
  /// Takes up to n pending bytes; 0 when there are none.
  size_t TakePending(char* buf, size_t n);
  std::string pending_;
};

/// Where an endpoint is dialled: https without a port on 443, http without a port on 80,
/// otherwise the port it names. `host` is without brackets, for name lookup and TLS.
struct DialTarget {
  bool tls = false;
  std::string host;
  std::string port;
};

/// Reads the target from an endpoint such as "https://api.example.com" or "http://127.0.0.1:8080".
Error dialTargetOf(const std::string& endpoint, DialTarget* out);

/// Connects to the target with TCP keepalive on; for TLS verifies the server's chain against the
/// system's trust roots (SSL_CERT_FILE / SSL_CERT_DIR when set) and its name against the host.
/// The error text names the address and the reason ("dial tcp host:port: connection refused").
Error dialStream(const DialTarget& target, std::unique_ptr<StreamConn>* out);

/// Connects to the Unix stream socket at `path` ("dial unix PATH: reason" on failure).
Error dialUnix(const std::string& path, std::unique_ptr<StreamConn>* out);

/// Sends `req` (its headers as set, Host and Content-Length added, then its body if it has one)
/// on `conn` and reads the answer's head. A 101 answer leaves the bytes read beyond its head in
/// `conn` (Unread); any other answer is read with its body (up to 1 MiB of it). The error is the
/// send's or the read's ("unexpected end of answer head", "malformed status line ..."). Sending
/// and reading give up once `stop_fd` (ignored when negative) is readable.
Error exchangeUpgrade(StreamConn& conn, const Request& req, Response* resp, int stop_fd = -1);

}  // namespace zeph::api
