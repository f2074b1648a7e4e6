// `run_pos_api_server`: the background task that keeps the POS API reachable. It binds port 8989 on
// 127.0.0.1, or on every IPv4 address while LAN access is on, serves until the switch is written,
// then rebinds once the old server has finished its requests; a port it cannot bind is retried every
// 5 seconds, with one Error line per run of failures.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "server/lan_access.hpp"
#include "server/pos_api.hpp"

namespace lpfr::pos_api {

inline constexpr int kPosApiPort = 8989;
inline constexpr std::chrono::seconds kPosApiRetryDelay{5};

// "0.0.0.0" while LAN access is on, else "127.0.0.1".
[[nodiscard]] std::string_view pos_api_host(bool lan_access);

using PosApiSleep = std::function<boost::asio::awaitable<void>(std::chrono::seconds)>;

struct PosApiTaskOptions {
  int port = kPosApiPort;  // 0 binds any free port (tests)
  ListenerOptions listener{};
  PosApiSleep sleep{};  // the scheduler's steady timer when empty
  // Told the host and the bound port after every successful bind.
  std::function<void(const std::string& host, int port)> on_listening{};
  // Ends the task after the current step; production never asks.
  std::stop_token stop{};
};

// Runs for the life of the process on the shared scheduler; serving itself runs on a thread of the
// task's own. `lan` is the receiving side handed over by the set-up, having seen the initial value.
[[nodiscard]] boost::asio::awaitable<void> run_pos_api_server(PosApiContext ctx, LanAccessReceiver lan,
                                                              PosApiTaskOptions options = {});

// The access rules of one bind: the LAN switch's value and the origins of `pos_api_allowed_origins`
// as the store holds them now (ctx.access's own address check is kept).
[[nodiscard]] AccessPolicy access_policy_at_bind(const PosApiContext& ctx, bool lan_access);

// The Error line of a failed bind, one line with runs of 26 blanks between its sentences.
[[nodiscard]] std::string bind_failure_text(std::string_view host, int port, std::string_view error);

}  // namespace lpfr::pos_api
