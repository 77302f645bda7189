// Beast listener and sessions. Request handling itself is handle() in router.cpp.
#include "zephd/server.h"

#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "zephd/names.h"
#include "zephd/random_id.h"
#include "zephd/stream_bridge.h"

namespace zeph::zephd {

namespace beast = boost::beast;
namespace http = beast::http;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kIdleTimeout = std::chrono::seconds(60);
constexpr auto kLingerTimeout = std::chrono::seconds(2);
// How long a stop waits for a request that is still arriving or being answered.
constexpr auto kStopGrace = std::chrono::seconds(2);
// Header fields, trailer fields included, may not pass this many bytes together.
constexpr uint32_t kHeaderLimit = 16 * 1024;
// What is read but not yet parsed: a whole header, or a whole trailer section, must fit.
constexpr size_t kReadBufferLimit = 2 * kHeaderLimit;
// Waits before accepting again after accept failed (out of file descriptors, mostly).
constexpr auto kFirstAcceptRetry = std::chrono::milliseconds(50);
constexpr auto kLastAcceptRetry = std::chrono::seconds(1);
// A failure to accept that comes back within this time is not told again.
constexpr auto kAcceptFailureQuiet = std::chrono::minutes(1);

using Parser = http::request_parser<http::string_body>;

// A fresh parser with the limits every request is read under.
void startParser(std::optional<Parser>& parser, const Settings& settings) {
  parser.emplace();
  parser->header_limit(kHeaderLimit);
  parser->body_limit(settings.max_body);
}

Response headerTooLarge() { return ErrorResponse(431, "InvalidArgs", "request header too large"); }

// The answer to a request refused while it was read, for the errors that get one.
std::optional<Response> refusalOf(beast::error_code ec, const Settings& settings) {
  if (ec == http::error::body_limit) {
    return ErrorResponse(413, "InvalidArgs",
                         "request body larger than " + std::to_string(settings.max_body) +
                             " bytes");
  }
  if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
    return headerTooLarge();
  }
  return std::nullopt;
}

// Trailer fields join the header fields: together they keep to the header limit.
bool fieldsFit(const Parser& parser) {
  size_t field_bytes = 0;
  for (const auto& f : parser.get()) field_bytes += f.name_string().size() + f.value().size() + 4;
  return field_bytes <= kHeaderLimit;
}

// The request a parser has read whole; its body is moved out.
void takeRequest(Parser& parser, Request* out) {
  auto& breq = parser.get();
  out->method = std::string(breq.method_string());
  out->target = std::string(breq.target());
  out->headers.clear();
  for (const auto& f : breq) {
    out->headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  }
  out->body = std::move(breq.body());
}

class Session;

// Sessions that are alive, so that a stop can close the idle ones.
class Registry {
 public:
  void Add(Session* s, std::weak_ptr<Session> w) {
    std::lock_guard<std::mutex> lock(mu_);
    sessions_[s] = std::move(w);
  }
  void Remove(Session* s) {
    std::lock_guard<std::mutex> lock(mu_);
    sessions_.erase(s);
  }
  std::vector<std::shared_ptr<Session>> Snapshot() {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::shared_ptr<Session>> out;
    for (auto& [p, w] : sessions_) {
      if (auto s = w.lock()) out.push_back(std::move(s));
    }
    return out;
  }

 private:
  std::mutex mu_;
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions_;
};

struct Shared {
  explicit Shared(Service& s) : svc(s) {}
  Service& svc;
  Registry registry;
  std::atomic<bool> stopping{false};
};

void writeLog(const std::string& line) {
  // One call per line so that lines of concurrent sessions never mix.
  std::fwrite(line.data(), 1, line.size(), stderr);
}

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, Shared& shared) : stream_(std::move(socket)), shared_(shared) {}
  ~Session() { shared_.registry.Remove(this); }

  void Start() {
    shared_.registry.Add(this, weak_from_this());
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->readHeader(); });
  }

  // Called on stop: closes an idle connection and a relayed stream now, and one whose request is
  // still arriving or being answered after a short grace, without answering further.
  void Stop() {
    asio::post(stream_.get_executor(), [self = shared_from_this()] {
      if (self->bridge_) return self->bridge_->Close();
      if (!self->busy_) return self->close();
      self->stop_timer_.expires_after(kStopGrace);
      self->stop_timer_.async_wait([self](beast::error_code ec) {
        if (!ec) self->close();
      });
    });
  }

 private:
  void readHeader() {
    if (shared_.stopping) return close();
    busy_ = false;
    startParser(parser_, shared_.svc.settings);
    stream_.expires_after(kIdleTimeout);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, size_t) {
                              self->onHeader(ec);
                            });
  }

  void onHeader(beast::error_code ec) {
    busy_ = true;
    start_ = Clock::now();
    if (ec) return onReadError(ec);
    auto& req = parser_->get();
    if (beast::iequals(req[http::field::expect], "100-continue")) {
      // Tell the client to send the body now rather than after its own delay.
      auto cont = std::make_shared<http::response<http::empty_body>>(http::status::continue_,
                                                                     req.version());
      http::async_write(stream_, *cont,
                        [self = shared_from_this(), cont](beast::error_code ec, size_t) {
                          if (ec) return self->close();
                          self->readBody();
                        });
      return;
    }
    readBody();
  }

  void readBody() {
    // A request without body is complete with its header: serve it without another read.
    if (parser_->is_done()) return serve();
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                       if (ec) return self->onReadError(ec);
                       self->serve();
                     });
  }

  void onReadError(beast::error_code ec) {
    if (parser_->is_header_done()) {
      // Name the refused request in the access log.
      request_.method = std::string(parser_->get().method_string());
      request_.target = std::string(parser_->get().target());
    }
    if (auto refusal = refusalOf(ec, shared_.svc.settings)) return answer(std::move(*refusal), false);
    bool quiet = ec == http::error::end_of_stream || ec == asio::error::eof ||
                 ec == beast::error::timeout || ec == asio::error::operation_aborted ||
                 ec == asio::error::connection_reset || !buffer_.size();
    if (quiet) return close();
    answer(InvalidArgs("malformed HTTP request"), false);
  }

  void serve() {
    bool keep_alive = parser_->get().keep_alive();
    if (!fieldsFit(*parser_)) return answer(headerTooLarge(), false);
    takeRequest(*parser_, &request_);
    Response r = handle(request_, shared_.svc);
    if (r.status == 101 && r.takeover) return switchOver(std::move(r));
    answer(std::move(r), keep_alive);
  }

  // Sends the 101 head and hands the connection to a relay to the answer's stream. The session
  // lives on with the relay, so that a stop can end it.
  void switchOver(Response r) {
    std::string head = "HTTP/1.1 101 Switching Protocols\r\nServer: zephd\r\n";
    for (const auto& [k, v] : r.headers) head += k + ": " + v + "\r\n";
    head_ = head + "\r\n";
    logLine_ = AccessLogLine(request_.method, request_.target, r.status,
                             std::chrono::duration<double, std::milli>(Clock::now() - start_)
                                 .count(),
                             r.Header("X-Reqid"));
    request_ = {};
    stream_.expires_never();
    asio::async_write(stream_, asio::buffer(head_),
                      [self = shared_from_this(), takeover = std::move(r.takeover)](
                          beast::error_code ec, size_t) mutable {
                        writeLog(self->logLine_);
                        if (ec || self->shared_.stopping) return self->close();
                        self->relay(std::move(takeover));
                      });
  }

  void relay(std::shared_ptr<StreamTakeover> takeover) {
    // What the client sent past its request belongs to the stream.
    auto unread = buffer_.data();
    std::string from_client(static_cast<const char*>(unread.data()), unread.size());
    buffer_.consume(buffer_.size());
    std::string early = std::move(takeover->early);
    int fd = takeover->TakeFd();
    bridge_ = StreamBridge::Start(
        stream_.release_socket(), fd, std::move(from_client), std::move(early),
        [self = shared_from_this(), takeover](const std::string& problem) {
          if (!problem.empty()) writeLog("zephd: " + takeover->name + ": " + problem + "\n");
          // Let go of the relay (and, through it, of this session) once its handler returns.
          asio::post(self->stream_.get_executor(), [self] { self->bridge_.reset(); });
        });
  }

  // Sends `r`; a request that was never read completely has no method or target yet.
  void answer(Response r, bool keep_alive) {
    if (r.Header("X-Reqid").empty()) r.SetHeader("X-Reqid", RandomKey(12));
    keep_alive = keep_alive && !shared_.stopping;
    res_ = {};
    res_.result(static_cast<unsigned>(r.status));
    res_.version(11);
    res_.set(http::field::server, "zephd");
    for (auto& [k, v] : r.headers) res_.set(k, v);
    res_.body() = std::move(r.body);
    res_.keep_alive(keep_alive);
    res_.prepare_payload();
    logLine_ = AccessLogLine(request_.method.empty() ? "-" : request_.method,
                             request_.target.empty() ? "-" : request_.target, r.status,
                             std::chrono::duration<double, std::milli>(Clock::now() - start_)
                                 .count(),
                             r.Header("X-Reqid"));
    request_ = {};
    http::async_write(stream_, res_,
                      [self = shared_from_this(), keep_alive](beast::error_code ec, size_t) {
                        writeLog(self->logLine_);
                        if (ec) return self->close();
                        if (!keep_alive) return self->lingerClose();
                        self->readHeader();
                      });
  }

  // Half-closes, then reads what the client still sends for a moment, so that unread request
  // bytes do not turn the close into a reset that destroys the answer before it is read.
  void lingerClose() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.expires_after(kLingerTimeout);
    drain();
  }

  void drain() {
    stream_.async_read_some(asio::buffer(sink_),
                            [self = shared_from_this()](beast::error_code ec, size_t) {
                              if (ec) return self->close();
                              self->drain();
                            });
  }

  void close() {
    stop_timer_.cancel();
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.socket().close(ec);
  }

  beast::tcp_stream stream_;
  Shared& shared_;
  asio::steady_timer stop_timer_{stream_.get_executor()};
  beast::flat_buffer buffer_{kReadBufferLimit};
  std::optional<Parser> parser_;
  http::response<http::string_body> res_;
  Request request_;
  std::string logLine_;
  Clock::time_point start_ = Clock::now();
  bool busy_ = false;
  char sink_[4096];
  std::string head_;                     // the 101 head while it is written
  std::shared_ptr<StreamBridge> bridge_;  // the relay after a 101
};

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(asio::io_context& ioc, Shared& shared)
      : ioc_(ioc), acceptor_(asio::make_strand(ioc)), retry_(acceptor_.get_executor()),
        shared_(shared) {}

  Error Open(const tcp::endpoint& ep) {
    beast::error_code ec;
    acceptor_.open(ep.protocol(), ec);
    if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(ep, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return Errorf("cannot listen on " + ep.address().to_string() + ":" +
                          std::to_string(ep.port()) + ": " + ec.message());
    return nullptr;
  }

  tcp::endpoint LocalEndpoint() const { return acceptor_.local_endpoint(); }

  void Accept() {
    acceptor_.async_accept(asio::make_strand(ioc_),
                           [self = shared_from_this()](beast::error_code ec, tcp::socket s) {
                             if (!self->acceptor_.is_open()) return;
                             if (ec) return self->retryLater(ec);
                             self->recovered();
                             s.set_option(tcp::no_delay(true), ec);
                             std::make_shared<Session>(std::move(s), self->shared_)->Start();
                             self->Accept();
                           });
  }

  void Stop() {
    asio::post(acceptor_.get_executor(), [self = shared_from_this()] {
      beast::error_code ec;
      self->acceptor_.close(ec);
      self->retry_.cancel();
    });
  }

 private:
  // A failed accept (most often: out of file descriptors) fails again at once while its cause
  // lasts: wait, longer each time, rather than spin. Say so once; a limit that is reached again
  // and again (one connection freed, one taken) is told at most once a minute.
  void retryLater(beast::error_code ec) {
    if (retry_delay_ == Clock::duration::zero()) {
      auto now = Clock::now();
      told_ = !last_told_ || now - *last_told_ >= kAcceptFailureQuiet;
      if (told_) {
        writeLog("zephd: cannot accept connections: " + ec.message() + "; retrying\n");
        last_told_ = now;
      }
      retry_delay_ = kFirstAcceptRetry;
    } else {
      retry_delay_ = std::min<Clock::duration>(retry_delay_ * 2, kLastAcceptRetry);
    }
    retry_.expires_after(retry_delay_);
    retry_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec && self->acceptor_.is_open()) self->Accept();
    });
  }

  void recovered() {
    if (retry_delay_ == Clock::duration::zero()) return;
    retry_delay_ = Clock::duration::zero();
    if (told_) writeLog("zephd: accepting connections again\n");
    told_ = false;
  }

  asio::io_context& ioc_;
  tcp::acceptor acceptor_;
  asio::steady_timer retry_;
  Clock::duration retry_delay_ = Clock::duration::zero();
  std::optional<Clock::time_point> last_told_;  // when a failure to accept was last told
  bool told_ = false;                           // whether this run of failures was told
  Shared& shared_;
};

// Runs the handlers of `ioc` until it runs out of work. An exception thrown by one connection's
// handler (the HTTP parser throws on some malformed input) unwinds that connection's handler
// chain, which closes it; the others go on.
void runHandlers(asio::io_context& ioc) {
  for (;;) {
    try {
      ioc.run();
      return;
    } catch (const std::exception& e) {
      writeLog(std::string("zephd: closed a connection after an unexpected failure: ") +
               e.what() + "\n");
    }
  }
}

}  // namespace

// ReadRequest, apart from the parser throwing.
static ReadOutcome readRequest(std::string_view bytes, const Settings& settings, Request* req,
                               Response* refusal) {
  std::optional<Parser> parser;
  startParser(parser, settings);
  parser->eager(true);
  beast::error_code ec;
  while (!ec && !parser->is_done() && !bytes.empty()) {
    size_t used = parser->put(asio::buffer(bytes.data(), bytes.size()), ec);
    if (ec == http::error::need_more) ec = {};
    if (used == 0 && !ec) break;  // the rest is part of an element not yet whole
    bytes.remove_prefix(used);
  }
  if (!ec && !parser->is_done()) {
    if (!parser->got_some()) return ReadOutcome::kIncomplete;
    parser->put_eof(ec);
  }
  if (!ec && parser->is_done()) {
    if (!fieldsFit(*parser)) {
      *refusal = headerTooLarge();
      return ReadOutcome::kRefused;
    }
    takeRequest(*parser, req);
    return ReadOutcome::kRequest;
  }
  if (auto r = refusalOf(ec, settings)) {
    *refusal = std::move(*r);
    return ReadOutcome::kRefused;
  }
  if (ec == http::error::partial_message || ec == http::error::end_of_stream) {
    return ReadOutcome::kIncomplete;
  }
  *refusal = InvalidArgs("malformed HTTP request");
  return ReadOutcome::kRefused;
}

ReadOutcome ReadRequest(std::string_view bytes, const Settings& settings, Request* req,
                        Response* refusal) {
  try {
    return readRequest(bytes, settings, req, refusal);
  } catch (const std::exception&) {
    // The parser threw on input it could not take (see runHandlers).
    *refusal = InvalidArgs("malformed HTTP request");
    return ReadOutcome::kRefused;
  }
}

std::string AccessLogLine(std::string_view method, std::string_view target, int status,
                          double millis, std::string_view reqid) {
  std::string_view path = target.substr(0, target.find('?'));
  char dur[32];
  std::snprintf(dur, sizeof dur, "%.3fms", millis);
  // Method and path come from the client: quote anything unusual so a line stays one line.
  auto plain = [](std::string_view s) {
    for (unsigned char c : s) {
      if (c <= 0x20 || c >= 0x7f || c == '"' || c == '\\') return false;
    }
    return !s.empty();
  };
  std::string line = plain(method) ? std::string(method) : QuoteForMessage(method);
  line += ' ';
  line += plain(path) ? std::string(path) : QuoteForMessage(path);
  line += ' ' + std::to_string(status) + ' ' + dur + ' ' + std::string(reqid) + '\n';
  return line;
}

Error Serve(const ListenOptions& opts, Service& svc,
            const std::function<void(const std::string&)>& on_listening) {
  beast::error_code ec;
  auto address = asio::ip::make_address(opts.host, ec);
  if (ec) return Errorf("invalid listen address " + QuoteForMessage(opts.host));
  int threads = opts.threads < 1 ? 1 : opts.threads;
  asio::io_context ioc(threads);
  Shared shared(svc);
  auto listener = std::make_shared<Listener>(ioc, shared);
  if (Error err = listener->Open(tcp::endpoint(address, opts.port))) return err;

  asio::signal_set signals(ioc, SIGINT, SIGTERM);
  signals.async_wait([&](beast::error_code ec, int) {
    if (ec) return;
    shared.stopping = true;
    listener->Stop();
    for (auto& s : shared.registry.Snapshot()) s->Stop();
  });

  listener->Accept();
  tcp::endpoint ep = listener->LocalEndpoint();
  std::string host = ep.address().to_string();
  if (ep.address().is_v6()) host = "[" + host + "]";
  std::string host_port = host + ":" + std::to_string(ep.port());
  svc.settings.served_hosts.push_back(host_port);
  // Listening on every address includes loopback, which local clients (and the image
  // registry's token requests) use.
  if (ep.address().is_unspecified()) {
    svc.settings.served_hosts.push_back(
        (ep.address().is_v6() ? "[::1]:" : "127.0.0.1:") + std::to_string(ep.port()));
  }
  on_listening("http://" + host_port);

  std::vector<std::thread> pool;
  for (int i = 1; i < threads; ++i) pool.emplace_back([&ioc] { runHandlers(ioc); });
  runHandlers(ioc);
  for (auto& t : pool) t.join();
  return nullptr;
}

}  // namespace zeph::zephd
