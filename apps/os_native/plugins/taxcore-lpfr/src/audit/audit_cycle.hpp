// The audit cycle: every 120 s, start an audit when one is due and drive the open cycle to its proof
// of audit; one step of it on demand; and the proof of audit applied from the interface. Log targets
// "lpfr::audit" for the cycle and "lpfr" for the task.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "error.hpp"
#include "models/audit_results.hpp"
#include "models/taxcore_commands.hpp"
#include "smartcard/proof_of_audit.hpp"
#include "codec/time_text.hpp"

namespace lpfr {

class AppHandle;
class TaxcoreLpfr;

inline constexpr std::chrono::seconds kAuditCyclePeriod{120};
// An open cycle this old is replaced, and the periodic audit falls due this long after the last start.
inline constexpr std::chrono::seconds kAuditCycleInterval{1800};

// The clock the age rules read; the system clock when empty.
using CycleClock = std::function<Timestamp()>;

// "YYYY-MM-DD HH:MM:SS[.fff[fff[fff]]] UTC".
[[nodiscard]] std::string utc_debug_text(Timestamp t);

// One step: pending packages submitted (a failure only warns), then either a poll for the proof of
// audit of the active taxpayer's open cycle younger than 1800 s, or a new audit and a poll. Takes no
// lock; the spacing of the audit start still applies.
[[nodiscard]] boost::asio::awaitable<Result<SufPoaCycleResult>> advance_poa_cycle(std::shared_ptr<TaxcoreLpfr> lpfr,
                                                                                CycleClock now = {});

// One background pass: nothing while no card is connected or `audit_lock` is held (the sweep's
// poll); else, under `audit_lock`, the open cycle advanced, or an audit started when one is due (75 %
// of the limit, or the periodic rule) and the spacing allows it. True when a proof of audit was
// applied.
[[nodiscard]] boost::asio::awaitable<Result<bool>> audit_cycle_tick(std::shared_ptr<TaxcoreLpfr> lpfr,
                                                                   CycleClock now = {});

// `execute_suf_poa`: token, API URL, a type-5 check (another type: success false, nothing sent), then
// the command through the once-only record (source "interface") and its outcome reported to TaxCore.
// A report that fails is the command's error although the proof was applied.
[[nodiscard]] boost::asio::awaitable<Result<CommandExecutionResult>> execute_suf_poa(
    std::shared_ptr<TaxcoreLpfr> lpfr, Command command);

// The audit-cycle task, for the life of the process: sleep 120 s, one pass, again; ends after a
// stop of the application options.
[[nodiscard]] boost::asio::awaitable<void> audit_cycle_loop(std::shared_ptr<AppHandle> app);

}  // namespace lpfr
