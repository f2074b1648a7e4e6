// Loopback listeners and the HTTPS side of the double: one thread per connection, one request per
// connection, every wait bounded and cut short when the double stops.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "service.hpp"

namespace taxcore_sim {

struct Address {
  std::string host;  // an IPv4 loopback address (127.0.0.0/8)
  std::uint16_t port = 0;
};

// "127.0.0.1:443"; anything outside 127.0.0.0/8 is refused.
[[nodiscard]] std::optional<Address> parse_address(std::string_view text, std::string& error);

struct Listener {
  int fd = -1;
  std::uint16_t port = 0;  // the bound port (port 0 asks for a free one)
};

// errno_out receives errno of a failed bind (EADDRINUSE when the port is taken).
[[nodiscard]] std::optional<Listener> listen_on(const Address& a, std::string& error, int& errno_out);

// Waits until fd is readable, the timeout passes or stop is set; true when readable.
[[nodiscard]] bool wait_readable(int fd, int timeout_ms, const std::atomic<bool>& stop);

// Serves HTTPS on the listener until stop is set; returns after every connection has ended.
void serve_tls(Service& service, SSL_CTX* ctx, int listen_fd, const std::atomic<bool>& stop);

}  // namespace taxcore_sim
