// A printer reached over TCP: a connection to the first address of host and port, then the whole
// payload written (print) or at most one byte read and ignored (health). Failures are whole refusal
// texts: "Invalid host/port: ", "Could not resolve printer address", and "TCP connect failed: " /
// "TCP write failed: " (print) or "unreachable: " (health) with the system's text. A time-out of 0
// fails the connect at once with the text "timed out"; a write time-out of 0 means none.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace torvik::shell {

inline constexpr std::string_view kTimedOutText = "timed out";

[[nodiscard]] tl::expected<void, std::string> tcp_print(std::string_view host, std::uint16_t port,
                                                        std::chrono::milliseconds connect_timeout,
                                                        std::chrono::milliseconds write_timeout,
                                                        std::span<const std::uint8_t> payload);

[[nodiscard]] tl::expected<void, std::string> tcp_probe(std::string_view host, std::uint16_t port,
                                                        std::chrono::milliseconds connect_timeout,
                                                        std::chrono::milliseconds read_timeout);

}  // namespace torvik::shell
