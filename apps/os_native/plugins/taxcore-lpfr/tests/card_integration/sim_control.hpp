// Client of the card simulator's control channel: one command line out, one answer line back
// ("ok ..." or "error ...") over loopback TCP.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace lpfr::testing {

// Holds just a host and a port: each send() opens, uses and closes its own connection, so a copy
// is independent and nothing is contacted until the first command. Failures come back as text
// beginning with "error", to be checked with ok().
class SimControl {
 public:
  // `address` is "127.0.0.1:PORT" as the services script records it.
  static std::optional<SimControl> from_address(std::string_view address) {
    const auto colon = address.rfind(':');
    if (colon == std::string_view::npos) {
      return std::nullopt;
    }
    const std::string host(address.substr(0, colon));
    unsigned long port = 0;
    // stoul throws on text without leading digits and on overflow; both end as nullopt.
    try {
      port = std::stoul(std::string(address.substr(colon + 1)));
    } catch (...) {
      return std::nullopt;
    }
    // Checked before the narrowing below, where 65536 would turn into port 0.
    if (port == 0 || port > 65535) {
      return std::nullopt;
    }
    SimControl c;
    c.host_ = host;
    c.port_ = static_cast<std::uint16_t>(port);
    return c;
  }

  // The answer line without its line end; "error transport: ..." when the channel fails.
  std::string send(const std::string& line) const {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
      return "error transport: socket";
    }
    // A simulator that stays silent for 20 seconds ends the receive, which is then reported as "no
    // answer".
    timeval tv{.tv_sec = 20, .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port_);
    // inet_pton takes a numeric IPv4 address, so a host name such as "localhost" also ends here.
    if (::inet_pton(AF_INET, host_.c_str(), &addr.sin_addr) != 1 ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      return "error transport: connect";
    }
    const std::string out = line + "\n";
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
    // the test process.
    if (::send(fd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) {
      ::close(fd);
      return "error transport: send";
    }
    std::string answer;
    char c = 0;
    while (true) {
      const ssize_t n = ::recv(fd, &c, 1, 0);
      // Zero means the peer closed before the line end; the part already read is dropped.
      if (n <= 0) {
        ::close(fd);
        return "error transport: no answer";
      }
      if (c == '\n') {
        break;
      }
      answer += c;
    }
    ::close(fd);
    return answer;
  }

  // The space keeps a word such as "okay" from passing.
  static bool ok(const std::string& answer) { return answer == "ok" || answer.starts_with("ok "); }

  // The key=value words of "status".
  std::map<std::string, std::string> status() const {
    std::map<std::string, std::string> out;
    std::istringstream words(send("status"));
    std::string w;
    // Words without '=' are skipped, the leading "ok" among them, so a transport error gives an
    // empty map.
    while (words >> w) {
      if (const auto eq = w.find('='); eq != std::string::npos) {
        out[w.substr(0, eq)] = w.substr(eq + 1);
      }
    }
    return out;
  }

 private:
  SimControl() = default;
  std::string host_;
  std::uint16_t port_ = 0;
};

}  // namespace lpfr::testing
