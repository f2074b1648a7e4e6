#include "audit_cycle.hpp"

#include "app.hpp"

namespace lpfr {

// Audits arrive with the audit-cycle work; until then no audit is started on its own.
boost::asio::awaitable<void> audit_cycle_loop(std::shared_ptr<AppHandle> /*app*/) { co_return; }

}  // namespace lpfr
