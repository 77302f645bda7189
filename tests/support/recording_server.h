// A small HTTP/1.1 server on 127.0.0.1 for tests: records every request exactly as received and
// answers what the test scripted.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zeph::testing {

/// One request as the server received it.
struct RecordedRequest {
  std::string method;   // "GET"
  std::string target;   // "/v1/regions?x=1", exactly as in the request line
  std::string version;  // "HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
  std::string body;       // de-chunked when the client sent it chunked
  std::string raw_head;   // request line and headers up to and including the blank line
  size_t connection = 0;  // 1-based number of the connection it came on

  /// Path part of the target (before "?"), still escaped.
  std::string Path() const;
  /// Raw query (after the first "?"), empty when none.
  std::string Query() const;
  /// First value of the header (name compared without case), empty when absent.
  std::string Header(const std::string& name) const;
  /// Every value of the header, in order.
  std::vector<std::string> HeaderValues(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
};

/// An answer the server writes. Content-Length is added unless the headers name Content-Length
/// or Transfer-Encoding, or `raw` is set.
struct ScriptedResponse {
  int status = 200;
  std::string reason;  // empty: a standard phrase for the status
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  /// When set, these bytes are written verbatim instead of the fields above, and the connection
  /// is closed afterwards (to script unannounced lengths or broken answers).
  std::optional<std::string> raw;
  /// Keep the answer back until Release() is called (or the server stops).
  bool hold = false;
  /// Close the connection after the answer.
  bool close = false;
  /// Write the head and this many body bytes, then keep the rest back until Release() (an
  /// answer that stops in the middle of its body).
  std::optional<size_t> hold_at;

  /// status with Content-Type application/json and `body`.
  static ScriptedResponse Json(int status, std::string body);
  /// status with Content-Type text/plain and `body`.
  static ScriptedResponse Text(int status, std::string body);
};

/// Listens on 127.0.0.1 with a free port (or on a Unix socket) from construction to destruction. Each connection is
/// served on its own thread with keep-alive. An answer is chosen by, in this order: a route whose
/// method (empty: any) and path match; the next queued answer; otherwise 404 "no scripted answer".
/// Thread-safe.
class RecordingServer {
 public:
  RecordingServer();
  /// Listens on a Unix socket created at `socket_path` (removed on destruction).
  explicit RecordingServer(const std::string& socket_path);
  ~RecordingServer();
  RecordingServer(const RecordingServer&) = delete;
  RecordingServer& operator=(const RecordingServer&) = delete;

  int Port() const { return port_; }
  /// The Unix socket path, empty for TCP.
  const std::string& SocketPath() const { return socket_path_; }
  /// "http://127.0.0.1:<port>", no trailing slash.
  std::string BaseUrl() const;

  /// Queues an answer for the next request that no route matches.
  void Enqueue(ScriptedResponse response);
  /// Answers every request with this method (empty: any) and path (escaped form, no query); it
  /// replaces an earlier route for the same method and path.
  void Route(const std::string& method, const std::string& path, ScriptedResponse response);
  /// Lets held answers go out.
  void Release();

  /// Every request received so far, in arrival order.
  std::vector<RecordedRequest> Requests() const;
  /// The last request; fails the calling test when there is none.
  RecordedRequest Last() const;
  /// Number of TCP connections accepted so far.
  size_t Connections() const;
  /// Number of requests that got the default 404 because nothing was scripted.
  size_t Unanswered() const;
  /// Waits until at least n requests have arrived; false after `limit` without them.
  bool WaitForRequests(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

 private:
  void AcceptLoop();
  void Serve(int fd, size_t connection);
  void ServeRequests(int fd, size_t connection);
  ScriptedResponse Choose(const RecordedRequest& request);
  bool WaitRelease();

  int listen_fd_ = -1;
  int port_ = 0;
  std::string socket_path_;
  std::thread acceptor_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool stopping_ = false;
  bool released_ = false;
  std::vector<std::thread> workers_;
  std::vector<int> open_fds_;
  std::vector<RecordedRequest> requests_;
  std::deque<ScriptedResponse> queue_;
  std::vector<std::pair<std::pair<std::string, std::string>, ScriptedResponse>> routes_;
  size_t connections_ = 0;
  size_t unanswered_ = 0;
};

}  // namespace zeph::testing
