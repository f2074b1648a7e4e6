// Client of the card simulator's control channel: one command line out, one answer line back
// ("ok ..." or "error ...") over loopback TCP.
#pragma once

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace lpfr::testing {

// The PIN the benches give the simulated card.
inline constexpr const char* kPin = "1234";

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
    try {
      port = std::stoul(std::string(address.substr(colon + 1)));
    } catch (...) {
      return std::nullopt;
    }
    if (port == 0 || port > 65535) {
      return std::nullopt;
    }
    SimControl c;
    c.host_ = host;
    c.port_ = static_cast<std::uint16_t>(port);
    return c;
  }

  // The answer line without its line end; "error transport: ..." when the channel fails. Each step
  // is bounded: 20 s in all.
  std::string send(const std::string& line) const {
    namespace asio = boost::asio;
    boost::system::error_code ec;
    const auto addr = asio::ip::make_address(host_, ec);
    if (ec) {
      return "error transport: connect";
    }
    asio::io_context io;
    asio::ip::tcp::socket sock(io);
    const std::string out = line + "\n";
    std::string buffer;
    std::string result = "error transport: no answer";
    sock.async_connect({addr, port_}, [&](const boost::system::error_code& connected) {
      if (connected) {
        result = "error transport: connect";
        return;
      }
      asio::async_write(sock, asio::buffer(out), [&](const boost::system::error_code& sent, std::size_t) {
        if (sent) {
          result = "error transport: send";
          return;
        }
        asio::async_read_until(sock, asio::dynamic_buffer(buffer), '\n',
                               [&](const boost::system::error_code& read, std::size_t n) {
                                 if (!read) {
                                   result = buffer.substr(0, n - 1);
                                 }
                               });
      });
    });
    io.run_for(std::chrono::seconds(20));
    return result;
  }

  static bool ok(const std::string& answer) { return answer == "ok" || answer.starts_with("ok "); }

  // The key=value words of "status".
  std::map<std::string, std::string> status() const {
    std::map<std::string, std::string> out;
    std::istringstream words(send("status"));
    std::string w;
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
