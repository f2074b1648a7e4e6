// The audit-cycle commands: the cycle's status from the store, an audit started at once and one step
// of the cycle at once. Neither of the two takes `audit_lock` or applies a due rule; the spacing of
// the audit start still holds.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "audit/audit_cycle.hpp"
#include "commands/families.hpp"
#include "processor/fiscal_processor.hpp"
#include "models/audit_results.hpp"
#include "smartcard/smartcard.hpp"
#include "state/processor_state.hpp"
#include "utils/blocking.hpp"

namespace lpfr::commands {
namespace {

using boost::asio::awaitable;

// The latest cycle of the active taxpayer: its end when set, else its start, as a "Z" time; none
// without an active taxpayer or a cycle, or when the stored text does not read.
Result<SufPoaStatus> read_status(const std::shared_ptr<const Database>& db) {
  SufPoaStatus status;
  if (!db) {
    return tl::unexpected(LpfrError::database("The store is not open"));
  }
  auto taxpayer = db->get_active_taxpayer();
  if (!taxpayer) {
    return tl::unexpected(std::move(taxpayer.error()));
  }
  if (!*taxpayer) {
    return status;
  }
  auto cycle = db->get_latest_audit_cycle((*taxpayer)->uid);
  if (!cycle) {
    return tl::unexpected(std::move(cycle.error()));
  }
  if (!*cycle) {
    return status;
  }
  const std::string& when = (*cycle)->ended_at ? *(*cycle)->ended_at : (*cycle)->started_at;
  if (const auto at = parse_rfc3339(when)) {
    status.last_audit_time = format_utc_z(*at);
  }
  return status;
}

awaitable<Answer> get_suf_poa_status_body(std::shared_ptr<AppHandle> app, CommandArgs /*args*/) {
  auto state = state_of(*app);
  if (!state) {
    co_return tl::unexpected(std::move(state.error()));
  }
  auto read = [db = (*state)->database()]() { return read_status(db); };
  auto task = run_blocking(std::move(read));
  const Result<SufPoaStatus> status = co_await std::move(task);
  if (!status) {
    co_return fail(status.error());
  }
  co_return status->to_response_json();
}

awaitable<Answer> start_suf_audit_body(std::shared_ptr<AppHandle> app, CommandArgs /*args*/) {
  if (auto sc = smartcard_of(*app); !sc) {
    co_return tl::unexpected(std::move(sc.error()));
  }
  auto start = app->taxcore()->start_audit();
  const Result<AuditStartResult> started = co_await std::move(start);
  if (!started) {
    co_return fail(started.error());
  }
  co_return started->to_response_json();
}

awaitable<Answer> execute_suf_poa_cycle_body(std::shared_ptr<AppHandle> app, CommandArgs /*args*/) {
  if (auto sc = smartcard_of(*app); !sc) {
    co_return tl::unexpected(std::move(sc.error()));
  }
  auto advance = advance_poa_cycle(app->taxcore());
  const Result<SufPoaCycleResult> step = co_await std::move(advance);
  if (!step) {
    co_return fail(step.error());
  }
  co_return step->to_response_json();
}

}  // namespace

Family audit_cycle_commands() {
  return {
      {"start_suf_audit", &start_suf_audit_body},
      {"get_suf_poa_status", &get_suf_poa_status_body},
      {"execute_suf_poa_cycle", &execute_suf_poa_cycle_body},
  };
}

}  // namespace lpfr::commands
