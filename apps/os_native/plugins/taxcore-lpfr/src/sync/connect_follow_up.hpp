// The connect follow-up: after every successful connect, one detached task makes the device known to
// TaxCore (token, online report, initialization commands). Its outcome is only logged; it never
// reaches the caller of connect.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>

namespace lpfr {

class TaxcoreLpfr;

// One pass, then the task ends. Started by `TaxcoreLpfr::connect` on the application's scheduler.
[[nodiscard]] boost::asio::awaitable<void> connect_follow_up(std::shared_ptr<TaxcoreLpfr> lpfr);

}  // namespace lpfr
