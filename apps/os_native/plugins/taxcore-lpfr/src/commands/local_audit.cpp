// `run_local_audit`: a local audit on the folder the user chose, with its progress as the events
// "taxcore-lpfr:local-audit".
#include <memory>
#include <string>
#include <utility>

#include "commands/families.hpp"
#include "processor/fiscal_processor.hpp"
#include "audit/local_audit.hpp"

namespace lpfr::commands {
namespace {

// The media path is read before the card is looked up, so a call lacking mediaPath is refused with
// the argument error whatever the set-up. The run's own error passes through fail as display text.
boost::asio::awaitable<Answer> run_local_audit_body(std::shared_ptr<AppHandle> app, CommandArgs args) {
  auto media = args.required<std::string>("run_local_audit", "mediaPath");
  if (!media) {
    co_return tl::unexpected(std::move(media.error()));
  }
  // Only the check counts here; the card pointer itself is dropped.
  if (auto sc = smartcard_of(*app); !sc) {
    co_return tl::unexpected(std::move(sc.error()));
  }
  // This is a fresh read of the pointer, tested on its own before ownership moves into the run.
  auto lpfr = app->taxcore();
  if (!lpfr) {
    co_return fail(LpfrError::smartcard("The fiscal processor is not set up"));
  }
  auto run = local_audit::run_local_audit_with_events(std::move(lpfr), std::move(*media));
  const Result<LocalAuditResult> result = co_await std::move(run);
  if (!result) {
    co_return fail(result.error());
  }
  co_return result->to_response_json();
}

}  // namespace

Family local_audit_commands() { return {{"run_local_audit", run_local_audit_body}}; }

}  // namespace lpfr::commands
