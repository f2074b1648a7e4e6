#include "connect_follow_up.hpp"

#include "lib.hpp"

namespace lpfr {

// The follow-up (online report, pending and initialization commands) arrives with the audit-package
// delivery; until then a connect starts nothing further.
boost::asio::awaitable<void> connect_follow_up(std::shared_ptr<TaxcoreLpfr> /*lpfr*/) { co_return; }

}  // namespace lpfr
