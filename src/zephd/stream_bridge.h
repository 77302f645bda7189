// The relay behind an upgraded connection: the client's bytes to a second stream socket and its
// bytes back, unchanged, until either side ends.
#pragma once

#include <array>
#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <memory>
#include <string>

namespace zeph::zephd {

class StreamBridge : public std::enable_shared_from_this<StreamBridge> {
 public:
  /// Called once when the relay has ended: empty for an ordinary end (either side closed), else
  /// what went wrong, in a few words.
  using Done = std::function<void(const std::string& problem)>;

  /// Relays between `client` and the stream socket `far_fd` (owned from here), both on the
  /// client socket's executor. `to_far` holds bytes the client sent past its request and
  /// `to_client` bytes the far end sent before the hand-over; each goes first in its direction.
  static std::shared_ptr<StreamBridge> Start(boost::asio::ip::tcp::socket client, int far_fd,
                                             std::string to_far, std::string to_client,
                                             Done done);

  /// Ends the relay now, closing both sides (from any thread).
  void Close();

  StreamBridge(boost::asio::ip::tcp::socket client, Done done);

 private:
  static constexpr size_t kBuffer = 64 * 1024;
  using Buffer = std::array<char, kBuffer>;
  void up();
  void down();
  template <class From, class To>
  void pump(From& from, To& to, std::string& first, Buffer& buf, bool to_client);
  void farEnded();
  void finish(const std::string& problem);

  boost::asio::ip::tcp::socket client_;
  boost::asio::generic::stream_protocol::socket far_;
  boost::asio::steady_timer linger_;
  std::string first_up_, first_down_;
  Buffer up_buf_, down_buf_;
  Done done_;
  bool finished_ = false;
};

}  // namespace zeph::zephd
