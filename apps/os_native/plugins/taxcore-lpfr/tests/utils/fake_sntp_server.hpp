// A stand-in NTP server on 127.0.0.1 (a port the system picks). Each request is handed to the
// responder, whose answer (if any) goes back to the sender as one datagram.
#pragma once

#include <algorithm>
#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace lpfr::testing {

using Bytes = std::vector<std::uint8_t>;

class FakeSntpServer {
 public:
  using Responder = std::function<std::optional<Bytes>(const Bytes& request)>;

  explicit FakeSntpServer(Responder responder)
      : responder_(std::move(responder)),
        socket_(io_, boost::asio::ip::udp::endpoint(boost::asio::ip::address_v4::loopback(), 0)) {
    port_ = socket_.local_endpoint().port();
    receive();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~FakeSntpServer() {
    io_.stop();
    thread_.join();
  }
  FakeSntpServer(const FakeSntpServer&) = delete;
  FakeSntpServer& operator=(const FakeSntpServer&) = delete;

  [[nodiscard]] std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  [[nodiscard]] std::vector<Bytes> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // One datagram at a time; a failed receive (Windows reports an earlier reply's ICMP error on the
  // next one) is skipped.
  void receive() {
    socket_.async_receive_from(boost::asio::buffer(buf_), from_, [this](const boost::system::error_code& ec, std::size_t n) {
      if (ec == boost::asio::error::operation_aborted) {
        return;
      }
      if (!ec) {
        Bytes request(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(n));
        {
          std::lock_guard lock(mutex_);
          requests_.push_back(request);
        }
        if (auto reply = responder_(request)) {
          boost::system::error_code ignored;
          socket_.send_to(boost::asio::buffer(*reply), from_, 0, ignored);
        }
      }
      receive();
    });
  }

  Responder responder_;
  boost::asio::io_context io_;
  boost::asio::ip::udp::socket socket_;
  boost::asio::ip::udp::endpoint from_;
  std::array<std::uint8_t, 2048> buf_{};
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::vector<Bytes> requests_;
  std::thread thread_;
};

struct ReplyFields {
  std::uint8_t leap = 0;
  std::uint8_t version = 4;
  std::uint8_t mode = 4;
  std::uint8_t stratum = 2;
  bool echo_origin = true;  // copy the request's transmit timestamp into the originate field
  std::uint32_t transmit_seconds = 0;
  std::uint32_t transmit_fraction = 0;
  std::size_t length = 48;  // bytes sent; shorter cuts the packet, longer pads with zeros
};

inline void put_be32(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v >> 24);
  b[at + 1] = static_cast<std::uint8_t>(v >> 16);
  b[at + 2] = static_cast<std::uint8_t>(v >> 8);
  b[at + 3] = static_cast<std::uint8_t>(v);
}

inline Bytes make_reply(const Bytes& request, const ReplyFields& f) {
  Bytes r(std::max<std::size_t>(f.length, 48), 0);
  r[0] = static_cast<std::uint8_t>((f.leap << 6) | (f.version << 3) | f.mode);
  r[1] = f.stratum;
  if (f.echo_origin && request.size() >= 48) {
    std::copy(request.begin() + 40, request.begin() + 48, r.begin() + 24);
  }
  put_be32(r, 40, f.transmit_seconds);
  put_be32(r, 44, f.transmit_fraction);
  r.resize(f.length);
  return r;
}

}  // namespace lpfr::testing
