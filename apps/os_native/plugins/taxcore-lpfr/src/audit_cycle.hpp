// The audit cycle: every 120 s, start an audit when one is due and drive the open cycle to its proof
// of audit.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>

namespace lpfr {

class AppHandle;

// The audit-cycle task, for the life of the process.
[[nodiscard]] boost::asio::awaitable<void> audit_cycle_loop(std::shared_ptr<AppHandle> app);

}  // namespace lpfr
