#include "audit_submission.hpp"

#include "app.hpp"
#include "lib.hpp"

namespace lpfr {

// The submission and the sweep arrive with the audit-package delivery; until then signed packages
// stay 'pending' in the store and on disk.
boost::asio::awaitable<void> post_sign_submission(std::shared_ptr<TaxcoreLpfr> /*lpfr*/) { co_return; }

boost::asio::awaitable<Result<std::uint64_t>> TaxcoreLpfr::submit_pending_audit_packages() {
  co_return std::uint64_t{0};
}

boost::asio::awaitable<void> audit_sweep_loop(std::shared_ptr<AppHandle> /*app*/) { co_return; }

}  // namespace lpfr
