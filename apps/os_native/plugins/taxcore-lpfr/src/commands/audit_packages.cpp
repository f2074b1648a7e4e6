// submit_pending_audit_packages: one sweep of the pending audit packages on the interface's demand.
// create_audit_package and submit_audit_package are not given here yet.
#include <memory>
#include <string>

#include "commands/families.hpp"
#include "lib.hpp"

namespace lpfr::commands {
namespace {

boost::asio::awaitable<Answer> submit_pending_audit_packages_body(std::shared_ptr<AppHandle> app,
                                                                  CommandArgs /*args*/) {
  if (auto sc = smartcard_of(*app); !sc) {
    co_return tl::unexpected(std::move(sc.error()));
  }
  // While another sweep runs, the guard makes this one answer 0 at once.
  auto op = app->taxcore()->submit_pending_audit_packages();
  auto verified = co_await std::move(op);
  if (!verified) {
    co_return fail(verified.error());
  }
  co_return std::to_string(*verified);
}

}  // namespace

Family audit_package_commands() { return {{"submit_pending_audit_packages", submit_pending_audit_packages_body}}; }

}  // namespace lpfr::commands
