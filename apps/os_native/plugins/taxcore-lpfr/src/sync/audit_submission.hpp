// Audit packages on their way to TaxCore: the submission of the pending packages after every signing,
// and the sweep task that retries them every 300 s and then polls TaxCore for commands.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>

namespace lpfr {

class TaxcoreLpfr;
class AppHandle;

// One pass over the pending packages of the signing card, started detached after each signing.
[[nodiscard]] boost::asio::awaitable<void> post_sign_submission(std::shared_ptr<TaxcoreLpfr> lpfr);

// The sweep and command-poll task, for the life of the process.
[[nodiscard]] boost::asio::awaitable<void> audit_sweep_loop(std::shared_ptr<AppHandle> app);

}  // namespace lpfr
