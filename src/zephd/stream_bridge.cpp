// Two copy loops on one strand. The far end closing (a shell that exits) half-closes the client
// connection, so that the client reads everything up to the end; the client closing ends both.
#include "zephd/stream_bridge.h"

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <chrono>

namespace zeph::zephd {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// After the far end closed, how long the client may take to close its side.
constexpr auto kLinger = std::chrono::seconds(2);

// Ends of a stream that are part of an ordinary close, not worth a log line.
bool ordinaryEnd(const error_code& ec) {
  return ec == asio::error::eof || ec == asio::error::connection_reset ||
         ec == asio::error::broken_pipe || ec == asio::error::operation_aborted ||
         ec == asio::error::bad_descriptor || ec == asio::error::shut_down;
}

std::string problemOf(const char* what, const error_code& ec) {
  return ordinaryEnd(ec) ? std::string() : std::string(what) + ": " + ec.message();
}

}  // namespace

StreamBridge::StreamBridge(tcp::socket client, Done done)
    : client_(std::move(client)), far_(client_.get_executor()), linger_(client_.get_executor()),
      done_(std::move(done)) {}

std::shared_ptr<StreamBridge> StreamBridge::Start(tcp::socket client, int far_fd,
                                                  std::string to_far, std::string to_client,
                                                  Done done) {
  auto b = std::make_shared<StreamBridge>(std::move(client), std::move(done));
  b->first_up_ = std::move(to_far);
  b->first_down_ = std::move(to_client);
  asio::post(b->client_.get_executor(), [b, far_fd] {
    error_code ec;
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    int family = ::getsockname(far_fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0
                     ? addr.ss_family
                     : AF_UNIX;
    b->far_.assign(asio::generic::stream_protocol(family, 0), far_fd, ec);
    if (ec) {
      ::close(far_fd);
      return b->finish("cannot use the far end: " + ec.message());
    }
    b->client_.set_option(asio::socket_base::keep_alive(true), ec);
    b->up();
    b->down();
  });
  return b;
}

void StreamBridge::Close() {
  asio::post(client_.get_executor(), [self = shared_from_this()] { self->finish(""); });
}

void StreamBridge::up() { pump(client_, far_, first_up_, up_buf_, false); }
void StreamBridge::down() { pump(far_, client_, first_down_, down_buf_, true); }

// One direction: the bytes that came before the hand-over first, then every read written out as
// it comes. The far end's end of stream is the ordinary end of the session.
template <class From, class To>
void StreamBridge::pump(From& from, To& to, std::string& first, Buffer& buf, bool to_client) {
  if (finished_) return;
  const char* write_problem = to_client ? "writing to the client" : "writing to the far end";
  const char* read_problem = to_client ? "reading from the far end" : "reading from the client";
  auto next = [self = shared_from_this(), to_client] { to_client ? self->down() : self->up(); };
  if (!first.empty()) {
    asio::async_write(to, asio::buffer(first),
                      [self = shared_from_this(), &first, write_problem, next](error_code ec,
                                                                               size_t) {
                        first.clear();
                        if (ec) return self->finish(problemOf(write_problem, ec));
                        next();
                      });
    return;
  }
  from.async_read_some(
      asio::buffer(buf), [self = shared_from_this(), &to, &buf, to_client, read_problem,
                          write_problem, next](error_code ec, size_t n) {
        if (ec == asio::error::eof && to_client) return self->farEnded();
        if (ec) return self->finish(problemOf(read_problem, ec));
        asio::async_write(to, asio::buffer(buf.data(), n),
                          [self, write_problem, next](error_code ec, size_t) {
                            if (ec) return self->finish(problemOf(write_problem, ec));
                            next();
                          });
      });
}

// Everything the far end sent is with the client: tell the client the stream is over and give
// it a moment to close its side, so that its last unread keys do not reset the connection.
void StreamBridge::farEnded() {
  if (finished_) return;
  error_code ec;
  client_.shutdown(tcp::socket::shutdown_send, ec);
  linger_.expires_after(kLinger);
  linger_.async_wait([self = shared_from_this()](error_code ec) {
    if (!ec) self->finish("");
  });
}

void StreamBridge::finish(const std::string& problem) {
  if (finished_) return;
  finished_ = true;
  linger_.cancel();
  error_code ec;
  client_.shutdown(tcp::socket::shutdown_both, ec);
  client_.close(ec);
  far_.shutdown(asio::socket_base::shutdown_both, ec);
  far_.close(ec);
  if (Done done = std::move(done_)) done(problem);
}

}  // namespace zeph::zephd
