// A stand-in NTP server on 127.0.0.1 (a port the system picks). Each request is handed to the
// responder, whose answer (if any) goes back to the sender as one datagram.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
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

// Serves from one background thread, so requests are answered one after another in order of
// arrival. The responder runs on that thread, and any state it shares with the test needs its own
// synchronisation.
class FakeSntpServer {
 public:
  using Responder = std::function<std::optional<Bytes>(const Bytes& request)>;

  explicit FakeSntpServer(Responder responder) : responder_(std::move(responder)) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd_ < 0) {
      throw std::runtime_error("socket");
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // With port 0 bind assigns a free port, and getsockname then writes it back into addr, from
    // where port_ is read.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ::close(fd_);
      throw std::runtime_error("bind");
    }
    port_ = ntohs(addr.sin_port);
    // Started last because serve() uses fd_ at once. The socket is already bound, so a datagram
    // sent before the thread runs waits in the socket's queue.
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeSntpServer() {
    stop_ = true;
    // The thread sees stop_ after its current poll of at most 20 ms, or after the request in hand.
    // Joining before the close keeps it from using a closed descriptor.
    thread_.join();
    ::close(fd_);
  }
  FakeSntpServer(const FakeSntpServer&) = delete;
  FakeSntpServer& operator=(const FakeSntpServer&) = delete;

  [[nodiscard]] std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  [[nodiscard]] std::vector<Bytes> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // A timeout (0) and an error (-1) both lead back to the check of stop_.
      if (::poll(&p, 1, 20) <= 0) {
        continue;
      }
      std::array<std::uint8_t, 2048> buf{};
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n = ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0) {
        continue;
      }
      // An empty datagram (n is 0) is still recorded and answered; one over 2048 bytes arrives cut
      // to that size.
      Bytes request(buf.begin(), buf.begin() + n);
      {
        // The lock ends before the responder runs, so the responder may call requests(). Recording
        // comes before the reply, so a client that has its answer will find its request in the
        // list.
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      // With nullopt nothing is sent, and the client is left waiting.
      if (auto reply = responder_(request)) {
        ::sendto(fd_, reply->data(), reply->size(), 0, reinterpret_cast<sockaddr*>(&from), len);
      }
    }
  }

  Responder responder_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<Bytes> requests_;
  std::thread thread_;
};

// The fields of a server reply that the tests vary; the rest of the 48 bytes are zero.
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

// Writes network byte order: 0x01020304 becomes 01 02 03 04. The caller ensures that b has at
// least at + 4 bytes.
inline void put_be32(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v >> 24);
  b[at + 1] = static_cast<std::uint8_t>(v >> 16);
  b[at + 2] = static_cast<std::uint8_t>(v >> 8);
  b[at + 3] = static_cast<std::uint8_t>(v);
}

inline Bytes make_reply(const Bytes& request, const ReplyFields& f) {
  // Never below 48 bytes while being filled, so the fixed offsets below stay in range even when
  // f.length is, say, 10; the last resize makes the cut.
  Bytes r(std::max<std::size_t>(f.length, 48), 0);
  // Leap takes the top two bits, version the next three and mode the low three: the defaults 0, 4,
  // 4 give 0x24. Values are not masked, so a version above 7 would spill into leap.
  r[0] = static_cast<std::uint8_t>((f.leap << 6) | (f.version << 3) | f.mode);
  r[1] = f.stratum;
  // A request under 48 bytes has no full transmit timestamp, so the originate field stays zero.
  if (f.echo_origin && request.size() >= 48) {
    std::copy(request.begin() + 40, request.begin() + 48, r.begin() + 24);
  }
  put_be32(r, 40, f.transmit_seconds);
  put_be32(r, 44, f.transmit_fraction);
  r.resize(f.length);
  return r;
}

}  // namespace lpfr::testing
