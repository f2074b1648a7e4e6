/*
 * Plays a card in a reader slot by holding a TCP connection to vpcd: connected means inserted,
 * closed means removed. run() connects, hands the socket to serve() for one frame after another,
 * and retries when the connection is lost. Other threads change the flags under mu_, wake the
 * waits through cv_ and shut the socket down to end a blocked read. Only run() closes the socket.
 */
#include "vpcd_link.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include <fmt/format.h>

namespace cardsim {

namespace {

// The pause after a failed connect and after a lost connection.
constexpr auto kRetry = std::chrono::milliseconds(200);
// Control codes come as one-byte frames; serve() treats longer frames as APDUs.
constexpr std::uint8_t kPowerOff = 0;
constexpr std::uint8_t kPowerOn = 1;
constexpr std::uint8_t kReset = 2;
constexpr std::uint8_t kGetAtr = 4;

// Collects exactly n bytes, as one recv may return fewer. A closed connection gives false just
// like an error, and buf may then be partly filled.
bool read_exact(int fd, std::uint8_t* buf, std::size_t n) {
  while (n > 0) {
    // vpcd sends a frame's length and its bytes in two writes; without an immediate ACK of the first,
    // Nagle on its side holds the second for our delayed ACK (about 40 ms per APDU, no real card's cost).
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
    const ssize_t got = ::recv(fd, buf, n, 0);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      return false;
    }
    buf += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

bool send_frame(int fd, ByteView payload) {
  // The length field has two bytes, so 65535 is the largest payload it can describe.
  if (payload.size() > 0xFFFF) {
    return false;
  }
  // Length and payload go into one buffer, so they are not sent as two small writes.
  Bytes frame;
  frame.reserve(payload.size() + 2);
  append_be(frame, payload.size(), 2);
  frame.insert(frame.end(), payload.begin(), payload.end());
  const std::uint8_t* p = frame.data();
  std::size_t left = frame.size();
  while (left > 0) {
    const ssize_t sent = ::send(fd, p, left, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) {
      continue;
    }
    if (sent <= 0) {
      return false;
    }
    p += sent;
    left -= static_cast<std::size_t>(sent);
  }
  return true;
}

}  // namespace

VpcdLink::VpcdLink(std::string host, std::uint16_t port, Card& card, bool verbose)
    : host_(std::move(host)), port_(port), card_(card), verbose_(verbose) {}

// Tries the host's addresses in turn, IPv4 or IPv6, and stops at the first that accepts. The
// caller owns the returned socket; -1 means none.
int VpcdLink::connect_once() const {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host_.c_str(), std::to_string(port_).c_str(), &hints, &found) != 0) {
    return -1;
  }
  int fd = -1;
  for (addrinfo* ai = found; ai != nullptr && fd < 0; ai = ai->ai_next) {
    fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd >= 0 && ::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
      ::close(fd);
      // Back to -1 so that the loop goes on to the next address.
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  if (fd >= 0) {
    // Sends short answers at once instead of holding them until earlier data is acknowledged.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  return fd;
}

void VpcdLink::run(std::stop_token stop) {
  bool waiting_announced = false;
  while (!stop.stop_requested()) {
    {
      std::unique_lock lock(mu_);
      // This wait does not watch the stop token, so a stop has to come through request_stop().
      cv_.wait(lock, [&] { return inserted_ || stopping_; });
      if (stopping_) {
        return;
      }
    }
    const int fd = connect_once();
    if (fd < 0) {
      // Said once per outage; otherwise the retries would log up to five lines a second.
      if (!waiting_announced) {
        std::fprintf(stderr, "card-sim: waiting for vpcd at %s:%u\n", host_.c_str(), port_);
        waiting_announced = true;
      }
      std::unique_lock lock(mu_);
      cv_.wait_for(lock, kRetry, [&] { return stopping_; });
      continue;
    }
    {
      std::lock_guard lock(mu_);
      // The connect ran without the lock, so a removal or stop may have come meanwhile. Checking
      // and setting fd_ under one lock means a later remove() finds the socket and can shut it
      // down.
      if (!inserted_ || stopping_) {
        ::close(fd);
        continue;
      }
      fd_ = fd;
    }
    waiting_announced = false;
    // Called before and after serving, so insertion and removal both end the card's session.
    card_.end_session();
    std::fprintf(stderr, "card-sim: card inserted (connected to vpcd at %s:%u)\n", host_.c_str(), port_);
    serve(fd, stop);
    bool still_inserted = false;
    {
      // Closing and clearing fd_ under the lock keeps remove() and request_stop() from shutting
      // down a number that the system has already given to another file.
      std::lock_guard lock(mu_);
      ::close(fd_);
      fd_ = -1;
      still_inserted = inserted_ && !stopping_;
    }
    // Wakes remove(), which waits for fd_ to become negative.
    cv_.notify_all();
    card_.end_session();
    std::fprintf(stderr, still_inserted ? "card-sim: vpcd connection lost; reconnecting\n"
                                        : "card-sim: card removed\n");
    if (still_inserted) {
      std::unique_lock lock(mu_);
      cv_.wait_for(lock, kRetry, [&] { return stopping_; });
    }
  }
}

void VpcdLink::serve(int fd, const std::stop_token& stop) {
  Bytes payload;
  while (!stop.stop_requested()) {
    std::uint8_t head[2];
    if (!read_exact(fd, head, 2)) {
      return;
    }
    // The length is big-endian: bytes 01 02 announce 258 bytes.
    const std::size_t len = (static_cast<std::size_t>(head[0]) << 8) | head[1];
    payload.resize(len);
    if (len > 0 && !read_exact(fd, payload.data(), len)) {
      return;
    }
    if (len == 0) {
      continue;
    }
    if (len == 1) {
      // Only the ATR request is answered; power and reset events send nothing back.
      switch (payload[0]) {
        case kGetAtr:
          if (!send_frame(fd, Card::atr())) {
            return;
          }
          break;
        case kPowerOff:
          card_.power(PowerEvent::Off);
          break;
        case kPowerOn:
          card_.power(PowerEvent::On);
          break;
        case kReset:
          card_.power(PowerEvent::Reset);
          break;
        default:
          std::fprintf(stderr, "card-sim: unknown vpcd control code %u ignored\n", payload[0]);
      }
      continue;
    }
    const auto delay = card_.delay_for(payload);
    if (delay.count() > 0) {
      // A removal during the delay takes the card away before it answers.
      std::unique_lock lock(mu_);
      // True means the card was removed or the link is stopping, so the command is never passed to
      // the card. False means the full delay has passed.
      if (cv_.wait_for(lock, delay, [&] { return !inserted_ || stopping_; })) {
        return;
      }
    }
    const Bytes response = card_.transmit(payload);
    // The status word is the last two bytes of the answer, so a shorter one is not logged. The
    // payload has at least two bytes here.
    if (verbose_ && response.size() >= 2) {
      std::fprintf(stderr, "card-sim: APDU %02X %02X -> %s (%zu bytes)\n", payload[0], payload[1],
                   to_hex(ByteView(response).last(2)).c_str(), response.size());
    }
    if (!send_frame(fd, response)) {
      return;
    }
  }
}

// Final, as stopping_ is never cleared. The socket is shut down and not closed, which makes a
// blocked read return while run() still owns it.
void VpcdLink::request_stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    if (fd_ >= 0) {
      ::shutdown(fd_, SHUT_RDWR);
    }
  }
  cv_.notify_all();
}

// Only sets the flag and wakes run(); the connection follows later, or not until vpcd can be
// reached.
void VpcdLink::insert() {
  {
    std::lock_guard lock(mu_);
    inserted_ = true;
  }
  cv_.notify_all();
}

void VpcdLink::remove() {
  std::unique_lock lock(mu_);
  inserted_ = false;
  if (fd_ >= 0) {
    ::shutdown(fd_, SHUT_RDWR);
  }
  cv_.notify_all();
  // Releases the lock while it waits, so run() can close the socket. Without a connection it
  // returns at once; otherwise it gives up after two seconds, even if the socket is still open.
  cv_.wait_for(lock, std::chrono::seconds(2), [&] { return fd_ < 0; });
}

// Tells what was asked for, while connected() tells whether a socket is open; the two differ while
// vpcd cannot be reached.
bool VpcdLink::inserted() const {
  std::lock_guard lock(mu_);
  return inserted_;
}

bool VpcdLink::connected() const {
  std::lock_guard lock(mu_);
  return fd_ >= 0;
}

}  // namespace cardsim
