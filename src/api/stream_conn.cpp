// Plain and TLS stream connections over a non-blocking socket, waited on with poll.
#include "api/stream_conn.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "api/url.h"
#include "base/os_error.h"

namespace zeph::api {
namespace {

// Keepalive probes after a minute of silence, every 15 s, 4 unanswered ones end the stream:
// an idle terminal stays open through idle-connection reaping, a dead peer is noticed.
constexpr int kKeepIdleSeconds = 60;
// With these values a dead peer that stays silent is dropped about 60 + 4 × 15 = 120 seconds after
// the last traffic.
constexpr int kKeepIntervalSeconds = 15;
constexpr int kKeepCount = 4;

// Waits until fd is ready for `events` or stop_fd is readable; false on stop or poll failure.
bool waitReady(int fd, short events, int stop_fd) {
  // poll waits with no timeout, and an interrupted wait starts over. A negative stop_fd is ignored
  // by poll, so -1 means waiting on fd alone.
  for (;;) {
    pollfd fds[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // Stop is checked first, so it wins when both descriptors are ready. An error or hangup on fd
    // returns true, and the caller's next recv or send then reports it.
    if (fds[1].revents != 0) return false;
    return true;
  }
}

// Owns the descriptor and closes it in the destructor, unless Release handed it out first.
class PlainConn : public StreamConn {
 public:
  explicit PlainConn(int fd) : fd_(fd) {}
  ~PlainConn() override { Close(); }

  // The socket is non-blocking: recv is tried first, and only on EAGAIN does it wait for
  // readability and try again. End of stream, a failed recv and a stop all return 0, so callers
  // cannot tell them apart.
  size_t Read(char* buf, size_t n, int stop_fd) override {
    if (size_t got = TakePending(buf, n)) return got;
    for (;;) {
      ssize_t r = ::recv(fd_, buf, n, 0);
      if (r > 0) return static_cast<size_t>(r);
      if (r == 0) return 0;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return 0;
      if (!waitReady(fd_, POLLIN, stop_fd)) return 0;
    }
  }

  bool WriteAll(std::string_view data, int stop_fd) override {
    while (!data.empty()) {
      // MSG_NOSIGNAL makes a write to a peer that has gone away fail with an error instead of
      // raising SIGPIPE in the process.
      ssize_t r = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (r > 0) {
        data.remove_prefix(static_cast<size_t>(r));
        continue;
      }
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!waitReady(fd_, POLLOUT, stop_fd)) return false;
        continue;
      }
      // A zero-byte send or any other errno ends the write as a failure. Part of the data may
      // already have gone out.
      return false;
    }
    return true;
  }

  // Under the mutex, so Close and Release cannot both act on the same descriptor.
  void Close() override {
    std::lock_guard<std::mutex> lock(mu_);
    if (fd_ < 0) return;
    ::shutdown(fd_, SHUT_RDWR);  // releases a task still waiting on the socket
    ::close(fd_);
    // Marking the descriptor as gone makes a second Close, including the one in the destructor, a
    // no-op.
    fd_ = -1;
  }

  int Release() override {
    std::lock_guard<std::mutex> lock(mu_);
    // After this, Close and the destructor find -1 and leave the handed-out descriptor open.
    return std::exchange(fd_, -1);
  }

 private:
  std::mutex mu_;
  int fd_;
};

// One SSL object used by a reader and a writer at once: every OpenSSL call on it is made under
// the mutex, and waiting for the socket happens outside it.
class TlsConn : public StreamConn {
 public:
  // Takes ownership of the descriptor, the context and the session.
  TlsConn(int fd, SSL_CTX* ctx, SSL* ssl) : fd_(fd), ctx_(ctx), ssl_(ssl) {}
  // The session is freed before the context it was created from.
  ~TlsConn() override {
    Close();
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
  }

  // Runs op under the lock until it succeeds; waits for the socket as OpenSSL asks.
  template <class Op>
  int Retry(Op op, int stop_fd) {
    // The lock covers only the OpenSSL call and SSL_get_error. Waiting for the socket happens
    // outside it, so a writer can run while a reader waits.
    for (;;) {
      int r, err;
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (closed_) return -1;
        // SSL_get_error consults this thread's OpenSSL error queue, and stale entries left there
        // would make a failure look different.
        ERR_clear_error();
        r = op();
        err = r > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl_, r);
      }
      if (err == SSL_ERROR_WANT_READ) {
        if (!waitReady(fd_, POLLIN, stop_fd)) return -1;
      } else if (err == SSL_ERROR_WANT_WRITE) {
        if (!waitReady(fd_, POLLOUT, stop_fd)) return -1;
      } else {
        // Returns the call's positive result. Any other outcome, such as a clean TLS close, a
        // syscall error or a protocol error, returns -1.
        return err == SSL_ERROR_NONE ? r : -1;
      }
    }
  }

  // Uses no stop descriptor, so the handshake waits until it ends. On failure the certificate
  // verification result is reported first, then the newest queued OpenSSL error, then a generic
  // text.
  Error Handshake() {
    if (Retry([this] { return SSL_connect(ssl_); }, -1) > 0) return nullptr;
    long verify = SSL_get_verify_result(ssl_);
    if (verify != X509_V_OK) {
      return Errorf(std::string("tls: ") + X509_verify_cert_error_string(verify));
    }
    unsigned long code = ERR_peek_last_error();
    char text[256] = "handshake failed";
    if (code != 0) ERR_error_string_n(code, text, sizeof text);
    return Errorf(std::string("tls: ") + text);
  }

  size_t Read(char* buf, size_t n, int stop_fd) override {
    if (size_t got = TakePending(buf, n)) return got;
    // SSL_read takes an int, so the request is capped at 2^30 bytes to keep the cast in range.
    int want = static_cast<int>(std::min<size_t>(n, 1 << 30));
    int r = Retry([&] { return SSL_read(ssl_, buf, want); }, stop_fd);
    return r > 0 ? static_cast<size_t>(r) : 0;
  }

  bool WriteAll(std::string_view data, int stop_fd) override {
    while (!data.empty()) {
      int chunk = static_cast<int>(std::min<size_t>(data.size(), 1 << 30));
      // The lambda captures data and chunk by reference, so every retry passes the same buffer and
      // length.
      int r = Retry([&] { return SSL_write(ssl_, data.data(), chunk); }, stop_fd);
      if (r <= 0) return false;
      data.remove_prefix(static_cast<size_t>(r));
    }
    return true;
  }

  void Close() override {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return;
    closed_ = true;
    // Runs under the same lock as Retry, so it never overlaps an OpenSSL call. Every later Retry
    // returns -1.
    SSL_shutdown(ssl_);  // one close notification, not waited for
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
  }

  // Bytes may already sit decrypted in the session's buffers, so the raw socket cannot be handed
  // out.
  int Release() override { return -1; }

 private:
  std::mutex mu_;
  bool closed_ = false;
  int fd_;
  SSL_CTX* ctx_;
  SSL* ssl_;
};

// Only used for error text: an IPv6 literal is bracketed, so "::1" with port 443 reads
// "[::1]:443".
std::string bracketed(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// Tries each address that getaddrinfo returns, in order, and keeps the first one that connects. It
// then sets keepalive and no-delay, and switches the socket to non-blocking last, so connect
// itself blocks.
Error dialTcp(const DialTarget& target, int* out_fd) {
  std::string address = bracketed(target.host) + ":" + target.port;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int rc = ::getaddrinfo(target.host.c_str(), target.port.c_str(), &hints, &list);
  if (rc != 0) {
    return Errorf("dial tcp: lookup " + target.host + ": " + ::gai_strerror(rc));
  }
  // Reported only when no attempt recorded an errno of its own.
  int last_errno = ECONNREFUSED;
  int fd = -1;
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    // SOCK_CLOEXEC keeps the descriptor out of processes started later with exec.
    fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      last_errno = errno;
      continue;
    }
    int r;
    do {
      r = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    } while (r != 0 && errno == EINTR);
    if (r == 0) break;
    last_errno = errno;
    ::close(fd);
    fd = -1;
  }
  ::freeaddrinfo(list);
  if (fd < 0) return Errorf("dial tcp " + address + ": " + ErrnoText(last_errno));
  // From here on Read and WriteAll rely on EAGAIN plus poll, which is why O_NONBLOCK is set before
  // the descriptor is returned.
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepIdleSeconds, sizeof kKeepIdleSeconds);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepIntervalSeconds, sizeof kKeepIntervalSeconds);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepCount, sizeof kKeepCount);
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // keystrokes go out at once
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  *out_fd = fd;
  return nullptr;
}

// Owns fd on every path: it closes fd itself on the early failures, and afterwards TlsConn owns
// it. A failed handshake destroys conn, which closes the socket and frees the session and the
// context.
Error tlsOver(int fd, const std::string& host, std::unique_ptr<StreamConn>* out) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) {
    ::close(fd);
    return Errorf("tls: cannot create a context");
  }
  // With SSL_VERIFY_PEER the handshake fails when the server's chain does not verify.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_default_verify_paths(ctx);  // honours SSL_CERT_FILE and SSL_CERT_DIR
  SSL_CTX_set_mode(ctx, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL* ssl = SSL_new(ctx);
  if (ssl == nullptr) {
    SSL_CTX_free(ctx);
    ::close(fd);
    return Errorf("tls: cannot create a session");
  }
  auto conn = std::make_unique<TlsConn>(fd, ctx, ssl);  // owns fd, ctx and ssl from here
  SSL_set_fd(ssl, fd);
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  // This succeeds only for an IP address literal, which is then matched against the certificate's
  // addresses. Any other host takes the branch.
  if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) {
    // A name, not an address literal: sent as the server name and checked against the chain.
    SSL_set_tlsext_host_name(ssl, host.c_str());
    // A whole-label wildcard such as "*.example.com" is still accepted, but a partial one like
    // "f*.example.com" is not.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    SSL_set1_host(ssl, host.c_str());
  }
  if (Error err = conn->Handshake()) return err;
  *out = std::move(conn);
  return nullptr;
}

}  // namespace

// Copies from the front of pending_ and erases what was copied, so repeated calls drain it in
// order.
size_t StreamConn::TakePending(char* buf, size_t n) {
  size_t got = std::min(n, pending_.size());
  if (got == 0) return 0;
  std::memcpy(buf, pending_.data(), got);
  pending_.erase(0, got);
  return got;
}

Error dialTargetOf(const std::string& endpoint, DialTarget* out) {
  UrlParts url;
  if (Error err = ParseUrl(endpoint, &url)) return err;
  out->tls = url.scheme == "https";
  out->host = url.host;
  // The size check keeps a lone "[" from being stripped into nothing.
  if (out->host.size() > 1 && out->host.front() == '[' && out->host.back() == ']') {
    out->host = out->host.substr(1, out->host.size() - 2);
  }
  out->port = !url.port.empty() ? url.port : (out->tls ? "443" : "80");
  return nullptr;
}

Error dialStream(const DialTarget& target, std::unique_ptr<StreamConn>* out) {
  int fd = -1;
  if (Error err = dialTcp(target, &fd)) return err;
  if (target.tls) return tlsOver(fd, target.host, out);
  *out = std::make_unique<PlainConn>(fd);
  return nullptr;
}

// The path must be non-empty and leave room in sun_path for the terminating zero, which the
// zero-initialised sockaddr_un already supplies.
Error dialUnix(const std::string& path, std::unique_ptr<StreamConn>* out) {
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof sa.sun_path) {
    return Errorf("dial unix " + path + ": invalid socket path");
  }
  std::memcpy(sa.sun_path, path.data(), path.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Errorf("dial unix " + path + ": " + ErrnoText(errno));
  int r;
  do {
    r = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    // errno is saved first because close may overwrite it.
    int saved = errno;
    ::close(fd);
    return Errorf("dial unix " + path + ": " + ErrnoText(saved));
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  *out = std::make_unique<PlainConn>(fd);
  return nullptr;
}

}  // namespace zeph::api

namespace zeph::api {
namespace {

// Limit on the answer head read before giving up.
constexpr size_t kMaxHead = 64 * 1024;
constexpr size_t kMaxErrorBody = 1024 * 1024;

// The status line must be "HTTP/" plus three characters (8 in all), a space, three digits, and
// then either the end or a space. For example, "HTTP/1.1 101 Switching Protocols" gives 101.
bool parseHead(std::string_view head, Response* resp) {
  size_t eol = head.find("\r\n");
  std::string_view line = head.substr(0, eol);
  // "HTTP/1.1 101 Switching Protocols"
  if (line.size() < 12 || line.substr(0, 5) != "HTTP/" || line[8] != ' ') return false;
  int status = 0;
  for (size_t i = 9; i < 12; ++i) {
    if (line[i] < '0' || line[i] > '9') return false;
    status = status * 10 + (line[i] - '0');
  }
  if (line.size() > 12 && line[12] != ' ') return false;
  resp->status = status;
  head.remove_prefix(eol + 2);
  while (!head.empty()) {
    eol = head.find("\r\n");
    std::string_view field = head.substr(0, eol);
    head.remove_prefix(eol == std::string_view::npos ? head.size() : eol + 2);
    // An empty line ends the fields, so anything after it is ignored.
    if (field.empty()) break;
    size_t colon = field.find(':');
    // A field with no colon, or with an empty name, fails the whole head.
    if (colon == std::string_view::npos || colon == 0) return false;
    std::string_view value = field.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    // Add keeps repeated fields as separate entries.
    resp->header.Add(field.substr(0, colon), std::string(value));
  }
  return true;
}

// Decodes a complete chunked body; false while it is incomplete.
bool dechunk(std::string_view in, std::string* out) {
  out->clear();
  for (;;) {
    size_t eol = in.find("\r\n");
    if (eol == std::string_view::npos) return false;
    size_t size = 0;
    size_t i = 0;
    for (; i < eol && std::isxdigit(static_cast<unsigned char>(in[i])); ++i) {
      // The check comes before the next digit is added, so an oversized chunk ends decoding with
      // only the chunks before it in out.
      if (size > kMaxErrorBody) return true;  // longer than kept: keep what came
      int c = std::tolower(static_cast<unsigned char>(in[i]));
      size = size * 16 + static_cast<size_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    in.remove_prefix(eol + 2);
    // The zero-size chunk ends the body. Trailer fields after it are not read.
    if (size == 0) return true;
    // A chunk counts only once its data and the CRLF after it have arrived.
    if (in.size() < size + 2) return false;
    out->append(in.substr(0, size));
    in.remove_prefix(size + 2);
  }
}

}  // namespace

// Writes the whole request in one WriteAll, then reads until the blank line that ends the head.
Error exchangeUpgrade(StreamConn& conn, const Request& req, Response* resp, int stop_fd) {
  UrlParts url;
  if (Error err = ParseUrl(req.url, &url)) return err;
  // The path stays in its raw, still-encoded form, so the server sees it as written.
  std::string target = url.raw_path.empty() ? "/" : url.raw_path;
  if (!url.raw_query.empty()) target += "?" + url.raw_query;
  std::string out = req.method + " " + target + " HTTP/1.1\r\nHost: " + url.HostPort() + "\r\n";
  for (const auto& [name, value] : req.header.Items()) out += name + ": " + value + "\r\n";
  const std::string& body = req.body ? *req.body : std::string();
  // Content-Length is always sent, and is 0 when there is no body.
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  if (!conn.WriteAll(out, stop_fd)) return Errorf("write " + url.HostPort() + ": connection lost");

  std::string in;
  char buf[16 * 1024];
  size_t head_end;
  // The size is checked before each read, so the head may grow past kMaxHead by up to one buffer.
  while ((head_end = in.find("\r\n\r\n")) == std::string::npos) {
    if (in.size() > kMaxHead) return Errorf("answer head too large");
    size_t n = conn.Read(buf, sizeof buf, stop_fd);
    if (n == 0) return Errorf("unexpected end of answer head");
    in.append(buf, n);
  }
  resp->url = req.url;
  // The slice stops after the first CRLF of the blank line, so the last field still ends in CRLF
  // for parseHead.
  if (!parseHead(std::string_view(in).substr(0, head_end + 2), resp)) {
    // At most the first 80 bytes of the first line. When no CRLF is found, std::min also caps it
    // at 80.
    return Errorf("malformed answer head: " + in.substr(0, std::min<size_t>(in.find("\r\n"), 80)));
  }
  std::string rest = in.substr(head_end + 4);
  // Bytes after a 101 head are already terminal data. Unread makes them the first ones the next
  // Read returns.
  if (resp->status == 101) {
    conn.Unread(std::move(rest));
    return nullptr;
  }
  // An error answer: its body, to the announced length, the chunked end, or the close.
  std::string length = resp->header.Get("Content-Length");
  // When chunked is present, any Content-Length is ignored.
  bool chunked = resp->header.Get("Transfer-Encoding").find("chunked") != std::string::npos;
  if (!length.empty() && !chunked) {
    resp->content_length = std::strtoll(length.c_str(), nullptr, 10);
  }
  // The body is complete when the chunked end is decoded or the announced length has arrived.
  // Otherwise it runs until the peer closes.
  auto complete = [&] {
    if (chunked) return dechunk(rest, &resp->body);
    if (resp->content_length >= 0) {
      return rest.size() >= static_cast<size_t>(resp->content_length);
    }
    return false;
  };
  // Reading also stops once more than 1 MiB has piled up, or at end of stream.
  while (!complete() && rest.size() <= kMaxErrorBody) {
    size_t n = conn.Read(buf, sizeof buf, stop_fd);
    if (n == 0) break;
    rest.append(buf, n);
  }
  if (!chunked) {
    // The body is cut to the smallest of the announced length, the bytes received and 1 MiB. A
    // chunked body is whatever dechunk last produced.
    size_t keep = resp->content_length >= 0 ? static_cast<size_t>(resp->content_length) : rest.size();
    resp->body = rest.substr(0, std::min({keep, rest.size(), kMaxErrorBody}));
  }
  return nullptr;
}

}  // namespace zeph::api
