// Recording HTTP/1.1 test server: plain sockets, one thread per connection.
#include "support/recording_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace zeph::testing {
namespace {

// Used for every case-insensitive comparison of header names and values here; the lambda takes
// unsigned char so bytes above 127 never reach std::tolower as negative values.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Strips leading spaces and tabs, and trailing spaces, tabs and CR; an all-blank input gives "".
// Example: " \tgzip \r" becomes "gzip".
std::string Trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return std::string(s.substr(b, e - b + 1));
}

// Supplies the reason phrase when ScriptedResponse::reason is empty; any code not listed gets the
// generic "Status", so 418 goes out as "HTTP/1.1 418 Status".
const char* Phrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 409:
      return "Conflict";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

// Loops because send may accept only part of the data. EINTR is retried, and zero or any other
// error returns false so the caller ends the connection. MSG_NOSIGNAL turns a write to a closed
// peer into EPIPE instead of a SIGPIPE that would kill the test binary.
bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Buffered reads from one connection.
class Reader {
 public:
  // Every read goes through buf_, so bytes received beyond one request stay buffered for the next
  // call on the same connection.
  explicit Reader(int fd) : fd_(fd) {}

  // Reads up to and including the first "\r\n\r\n"; false on end of stream.
  bool ReadHead(std::string* head) {
    for (;;) {
      size_t pos = buf_.find("\r\n\r\n");
      if (pos != std::string::npos) {
        *head = buf_.substr(0, pos + 4);
        buf_.erase(0, pos + 4);
        return true;
      }
      if (!Fill()) return false;
    }
  }
  // Appends to `out` rather than replacing it, which lets ReadChunked gather every chunk into one
  // body. Returns false when the stream ends before n bytes have arrived.
  bool ReadExactly(size_t n, std::string* out) {
    while (buf_.size() < n) {
      if (!Fill()) return false;
    }
    out->append(buf_, 0, n);
    buf_.erase(0, n);
    return true;
  }
  // Only CRLF ends a line; a bare LF stays inside the line.
  bool ReadLine(std::string* line) {
    for (;;) {
      size_t pos = buf_.find("\r\n");
      if (pos != std::string::npos) {
        *line = buf_.substr(0, pos);
        buf_.erase(0, pos + 2);
        return true;
      }
      if (!Fill()) return false;
    }
  }
  // Each chunk is a hex size line, that many bytes, then CRLF. Base-16 stoul stops at the first
  // non-hex character, so "1a;ext" gives 26, and a line with no hex digits throws (caught in
  // Serve). Example: "5\r\nhello\r\n0\r\n\r\n" appends "hello".
  bool ReadChunked(std::string* out) {
    for (;;) {
      std::string line;
      if (!ReadLine(&line)) return false;
      size_t size = std::stoul(line, nullptr, 16);
      if (size == 0) {
        // Trailers end with an empty line.
        do {
          // Trailer lines are read and dropped.
          if (!ReadLine(&line)) return false;
        } while (!line.empty());
        return true;
      }
      std::string crlf;
      // The two bytes after each chunk's data are consumed and discarded without being checked.
      if (!ReadExactly(size, out) || !ReadExactly(2, &crlf)) return false;
    }
  }

 private:
  // Blocks in recv until at least one byte arrives. End of stream or an error returns false,
  // including the failure the destructor causes by shutting the socket down, which is how blocked
  // workers wake up.
  bool Fill() {
    char tmp[65536];
    for (;;) {
      ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      buf_.append(tmp, static_cast<size_t>(n));
      return true;
    }
  }
  int fd_;
  std::string buf_;
};

// ReadHead guarantees that the head ends in "\r\n\r\n", so a line end is always found. The method
// ends at the first space and the version starts after the last one, so "GET /a b HTTP/1.1" yields
// the target "/a b". A request line with a single space fails, and the connection ends.
bool ParseHead(const std::string& head, RecordedRequest* r) {
  size_t eol = head.find("\r\n");
  std::string_view line(head.data(), eol);
  size_t s1 = line.find(' ');
  size_t s2 = line.rfind(' ');
  if (s1 == std::string_view::npos || s2 == s1) return false;
  r->method = std::string(line.substr(0, s1));
  r->target = std::string(line.substr(s1 + 1, s2 - s1 - 1));
  r->version = std::string(line.substr(s2 + 1));
  size_t pos = eol + 2;
  // Stops at the blank line. Lines without a colon are skipped, and names keep their case, their
  // order and any duplicates; only values are trimmed.
  while (pos < head.size()) {
    size_t next = head.find("\r\n", pos);
    if (next == pos) break;
    std::string_view h(head.data() + pos, next - pos);
    size_t colon = h.find(':');
    if (colon != std::string_view::npos) {
      r->headers.emplace_back(std::string(h.substr(0, colon)), Trim(h.substr(colon + 1)));
    }
    pos = next + 2;
  }
  r->raw_head = head;
  return true;
}

// Any Content-Length or Transfer-Encoding header, in any case, stops the automatic length, so a
// test can script a length that differs from the body. Example: body "abc" with no headers adds
// "Content-Length: 3".
std::string Serialize(const ScriptedResponse& resp) {
  if (resp.raw) return *resp.raw;
  std::string out = "HTTP/1.1 " + std::to_string(resp.status) + " " +
                    (resp.reason.empty() ? Phrase(resp.status) : resp.reason) + "\r\n";
  bool framed = false;
  for (const auto& [k, v] : resp.headers) {
    std::string lk = Lower(k);
    if (lk == "content-length" || lk == "transfer-encoding") framed = true;
    out += k + ": " + v + "\r\n";
  }
  if (!framed) out += "Content-Length: " + std::to_string(resp.body.size()) + "\r\n";
  if (resp.close) out += "Connection: close\r\n";
  out += "\r\n";
  out += resp.body;
  return out;
}

}  // namespace

// With no '?', find returns npos and substr keeps the whole target.
std::string RecordedRequest::Path() const { return target.substr(0, target.find('?')); }

// Splits at the first '?' only: "/a?x=1?y" gives "x=1?y".
std::string RecordedRequest::Query() const {
  size_t q = target.find('?');
  return q == std::string::npos ? "" : target.substr(q + 1);
}

std::vector<std::string> RecordedRequest::HeaderValues(const std::string& name) const {
  std::vector<std::string> out;
  std::string want = Lower(name);
  for (const auto& [k, v] : headers) {
    if (Lower(k) == want) out.push_back(v);
  }
  return out;
}

// Returns "" both when the header is absent and when it is present but empty; HasHeader tells
// these apart.
std::string RecordedRequest::Header(const std::string& name) const {
  auto values = HeaderValues(name);
  return values.empty() ? "" : values.front();
}

bool RecordedRequest::HasHeader(const std::string& name) const {
  return !HeaderValues(name).empty();
}

ScriptedResponse ScriptedResponse::Json(int status, std::string body) {
  ScriptedResponse r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = std::move(body);
  return r;
}

ScriptedResponse ScriptedResponse::Text(int status, std::string body) {
  ScriptedResponse r;
  r.status = status;
  r.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
  r.body = std::move(body);
  return r;
}

// Port 0 lets the kernel choose a free port, which getsockname then reads back. SOCK_CLOEXEC keeps
// processes started by tests from inheriting the socket. The acceptor thread starts only after
// port_ is set.
RecordingServer::RecordingServer() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("recording server: socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("recording server: bind/listen failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

// The path together with its NUL must fit in sun_path, hence the strict "<" check. port_ stays 0
// in this mode.
RecordingServer::RecordingServer(const std::string& socket_path) : socket_path_(socket_path) {
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (listen_fd_ < 0 || socket_path.size() >= sizeof addr.sun_path) {
    throw std::runtime_error("recording server: unix socket failed");
  }
  std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
  ::unlink(socket_path.c_str());
  // The stale file from an earlier run is unlinked just before this bind, which would otherwise
  // fail because the path already exists.
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("recording server: bind/listen on a unix socket failed");
  }
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

// Under the lock, stopping_ is set and every open connection is shut down, so workers blocked in
// recv return and WaitRelease returns false. Shutting down the listening socket makes accept4 fail
// so that AcceptLoop ends. The acceptor is joined before workers_ is taken, so no worker can be
// added after the swap; the workers are joined outside the lock because each one locks mu_ at its
// end.
RecordingServer::~RecordingServer() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  cv_.notify_all();
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  ::close(listen_fd_);
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(mu_);
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
  if (!socket_path_.empty()) ::unlink(socket_path_.c_str());
}

std::string RecordingServer::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

void RecordingServer::Enqueue(ScriptedResponse response) {
  std::lock_guard<std::mutex> lock(mu_);
  queue_.push_back(std::move(response));
}

// Exact (method, path) pairs are replaced in place, keeping their position; new pairs are
// appended. Order matters: Choose takes the first match, so ("", "/x") added before ("GET", "/x")
// also answers GET requests.
void RecordingServer::Route(const std::string& method, const std::string& path,
                            ScriptedResponse response) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& [key, resp] : routes_) {
    if (key.first == method && key.second == path) {
      resp = std::move(response);
      return;
    }
  }
  routes_.push_back({{method, path}, std::move(response)});
}

// released_ is never reset, so after one call every later held answer goes out at once.
void RecordingServer::Release() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    released_ = true;
  }
  cv_.notify_all();
}

std::vector<RecordedRequest> RecordingServer::Requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

// The failure is only recorded, and the test continues with an empty request.
RecordedRequest RecordingServer::Last() const {
  std::lock_guard<std::mutex> lock(mu_);
  EXPECT_FALSE(requests_.empty()) << "the recording server received no request";
  return requests_.empty() ? RecordedRequest{} : requests_.back();
}

size_t RecordingServer::Connections() const {
  std::lock_guard<std::mutex> lock(mu_);
  return connections_;
}

size_t RecordingServer::Unanswered() const {
  std::lock_guard<std::mutex> lock(mu_);
  return unanswered_;
}

// The predicate is checked before waiting, so this returns at once when enough requests have
// already arrived; Choose notifies after each one.
bool RecordingServer::WaitForRequests(size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return requests_.size() >= n; });
}

// EINTR and ECONNABORTED are retried, and any other error ends the loop, including the error
// caused by the destructor's shutdown. Holding the lock while checking stopping_ and registering
// the fd means that either the destructor sees the fd and shuts it down, or this loop sees
// stopping_ and closes it.
void RecordingServer::AcceptLoop() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    size_t number = ++connections_;
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd, number] { Serve(fd, number); });
  }
}

// The request is recorded before an answer is picked, so requests that get the 404 are recorded
// too. Route answers are copied and reused; queued answers are consumed once. Routes are matched
// against Path(), which excludes the query and keeps the escapes.
ScriptedResponse RecordingServer::Choose(const RecordedRequest& request) {
  std::lock_guard<std::mutex> lock(mu_);
  requests_.push_back(request);
  cv_.notify_all();
  for (const auto& [key, resp] : routes_) {
    if ((key.first.empty() || key.first == request.method) && key.second == request.Path()) {
      return resp;
    }
  }
  if (!queue_.empty()) {
    ScriptedResponse resp = std::move(queue_.front());
    queue_.pop_front();
    return resp;
  }
  ++unanswered_;
  return ScriptedResponse::Text(404, "no scripted answer\n");
}

// Returns false whenever stopping_ is set, even if Release was also called; the caller then drops
// the connection without writing.
bool RecordingServer::WaitRelease() {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [&] { return released_ || stopping_; });
  return !stopping_;
}

// The catch covers stoul throwing on a bad chunk size or Content-Length. The fd is removed and
// closed under the lock, so the destructor never shuts down a descriptor number that has already
// been closed and reused.
void RecordingServer::Serve(int fd, size_t connection) {
  try {
    ServeRequests(fd, connection);
  } catch (const std::exception&) {
    // A malformed length line ends the connection like a read failure does.
  }
  std::lock_guard<std::mutex> lock(mu_);
  open_fds_.erase(std::find(open_fds_.begin(), open_fds_.end(), fd));
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

void RecordingServer::ServeRequests(int fd, size_t connection) {
  Reader reader(fd);
  for (;;) {
    std::string head;
    if (!reader.ReadHead(&head)) return;
    RecordedRequest req;
    req.connection = connection;
    if (!ParseHead(head, &req)) return;
    // The interim 100 Continue is sent before the body is read, so a client waiting for it goes on
    // to send the body.
    if (Lower(req.Header("Expect")) == "100-continue" &&
        !WriteAll(fd, "HTTP/1.1 100 Continue\r\n\r\n")) {
      break;
    }
    bool ok = true;
    // Chunked encoding takes precedence over Content-Length; with neither, the body stays empty.
    if (Lower(req.Header("Transfer-Encoding")).find("chunked") != std::string::npos) {
      ok = reader.ReadChunked(&req.body);
    } else if (req.HasHeader("Content-Length")) {
      ok = reader.ReadExactly(std::stoul(req.Header("Content-Length")), &req.body);
    }
    if (!ok) break;
    ScriptedResponse resp = Choose(req);
    if (resp.hold && !WaitRelease()) break;
    if (resp.hold_at && !resp.raw) {
      std::string out = Serialize(resp);
      // The head length is out.size() minus body.size(). Example: an 80-byte head, a 100-byte body
      // and hold_at 30 give split 110; hold_at 500 is capped to 100, so the whole answer goes out
      // before the wait.
      size_t split = out.size() - resp.body.size() + std::min(*resp.hold_at, resp.body.size());
      if (!WriteAll(fd, std::string_view(out).substr(0, split)) || !WaitRelease() ||
          !WriteAll(fd, std::string_view(out).substr(split))) {
        break;
      }
      continue;
    }
    // A HEAD answer keeps its Content-Length for the full body but sends no body bytes.
    if (req.method == "HEAD" && !resp.raw) {
      std::string out = Serialize(resp);
      out.resize(out.size() - resp.body.size());
      if (!WriteAll(fd, out)) break;
    } else if (!WriteAll(fd, Serialize(resp))) {
      break;
    }
    // Raw answers always end the connection, as do the close flag and a client that asked for
    // Connection: close.
    if (resp.raw || resp.close || Lower(req.Header("Connection")) == "close") break;
  }
}

}  // namespace zeph::testing
