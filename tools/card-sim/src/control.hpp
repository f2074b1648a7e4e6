// The control channel: a line protocol on a loopback TCP port through which tests and developers
// insert, remove and reset the card, change its settings and inject faults. Each command line gets
// exactly one answer line, "ok ..." or "error ...".
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "card.hpp"
#include "vpcd_link.hpp"

namespace cardsim {

class ControlServer {
 public:
  ControlServer(Card& card, VpcdLink& link, std::string reader);
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // Binds 127.0.0.1:port (0: any free port) and returns the port bound.
  tl::expected<std::uint16_t, std::string> listen(std::uint16_t port);
  void run(std::stop_token stop);  // accept loop; one thread per connection

  std::string execute(std::string_view line);

 private:
  void serve(int fd);
  std::string set(std::string_view what, std::string_view rest);

  Card& card_;
  VpcdLink& link_;
  std::string reader_;
  int listen_fd_ = -1;
};

}  // namespace cardsim
