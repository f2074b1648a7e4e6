/*
 * Carries an audit from the decision to start it to the applied proof of audit. The loop sleeps
 * and runs a tick; the tick decides whether work is due and hands it to advance_poa_cycle, which
 * submits pending packages and then polls for the open cycle's proof or starts a new audit and
 * polls. The cycle rows in the database link one pass to the next. execute_suf_poa is a separate
 * entry that applies one given command and reports its outcome.
 */
#include "audit/audit_cycle.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <utility>

#include "processor/app_handle.hpp"
#include "processor/fiscal_processor.hpp"
#include "sync/remote_commands.hpp"
#include "smartcard/smartcard.hpp"
#include "state/processor_state.hpp"
#include "taxcore/taxcore_api.hpp"
#include "utils/blocking.hpp"
#include "utils/log.hpp"

namespace lpfr {
namespace {

constexpr std::string_view kAwaitingProof =
    "Audit in progress: waiting for TaxCore to issue the proof of audit (typically a few minutes)";
constexpr std::string_view kStartedAwaitingProof =
    "Audit started; proof of audit pending \u2014 it is applied automatically once TaxCore verifies the packages";

const std::shared_ptr<spdlog::logger>& audit_log() {
  static const auto log = named_logger("lpfr::audit");
  return log;
}

const std::shared_ptr<spdlog::logger>& flow_log() {
  static const auto log = named_logger("lpfr");
  return log;
}

Timestamp read_clock(const CycleClock& now) {
  return now ? now() : Timestamp::from_sys(std::chrono::system_clock::now());
}

// True when `started_at` reads as RFC 3339 and lies less than 1800 s before `now`; an unreadable
// text counts as old.
bool younger_than_interval(std::string_view started_at, Timestamp now) {
  const auto started = parse_rfc3339(started_at);
  if (!started) {
    return false;
  }
  // Exactly 1800 s is no longer young: a start at 10:00:00 is young at 10:29:59.9 and old at
  // 10:30:00. A start later than now gives a negative age and counts as young.
  const std::int64_t age_nanos = (now.seconds - started->seconds) * 1'000'000'000 +
                                 (static_cast<std::int64_t>(now.nanos) - static_cast<std::int64_t>(started->nanos));
  return age_nanos < std::chrono::duration_cast<std::chrono::nanoseconds>(kAuditCycleInterval).count();
}

LpfrError store_not_open() { return LpfrError::database("The store is not open"); }

// The store blocks: each read runs on the blocking pool.
boost::asio::awaitable<Result<std::optional<TaxpayerInfo>>> active_taxpayer(std::shared_ptr<const Database> db) {
  // The lambda owns a copy of the pointer, so the database stays alive while the pool thread reads
  // it. A null pointer becomes an ordinary error result.
  auto read = [db]() -> Result<std::optional<TaxpayerInfo>> {
    if (!db) {
      return tl::unexpected(store_not_open());
    }
    return db->get_active_taxpayer();
  };
  auto task = run_blocking(std::move(read));
  co_return co_await std::move(task);
}

// Open finds the cycle to advance; Latest serves the periodic rule, which needs the last start
// even when that cycle has ended.
enum class CycleQuery { Open, Latest };

boost::asio::awaitable<Result<std::optional<AuditCycle>>> cycle_of(std::shared_ptr<const Database> db, std::string uid,
                                                                  CycleQuery which) {
  auto read = [db, uid = std::move(uid), which]() -> Result<std::optional<AuditCycle>> {
    if (!db) {
      return tl::unexpected(store_not_open());
    }
    return which == CycleQuery::Open ? db->get_open_audit_cycle(uid) : db->get_latest_audit_cycle(uid);
  };
  auto task = run_blocking(std::move(read));
  co_return co_await std::move(task);
}

boost::asio::awaitable<Result<SufPoaCycleResult>> start_and_poll(std::shared_ptr<TaxcoreLpfr> lpfr) {
  auto start = lpfr->start_audit();
  auto started = co_await std::move(start);
  if (!started) {
    co_return tl::unexpected(std::move(started.error()));
  }
  audit_log()->info("Audit started: {}", started->message);
  auto poll = poll_commands(lpfr);
  auto applied = co_await std::move(poll);
  // A failed poll makes the step an error although the audit has started. If the start recorded
  // its cycle row, the next tick finds that cycle open and polls again.
  if (!applied) {
    co_return tl::unexpected(std::move(applied.error()));
  }
  co_return SufPoaCycleResult::make(*applied, std::move(*started), std::string(kStartedAwaitingProof));
}

}  // namespace

std::string utc_debug_text(Timestamp t) {
  // The store form is "YYYY-MM-DDTHH:MM:SS[.f]+00:00" with the fewest fraction digits.
  std::string text = format_store_utc(t);
  // For example, "YYYY-MM-DDT10:20:30.5+00:00" loses its six-character offset and its T, and
  // becomes "YYYY-MM-DD 10:20:30.5 UTC".
  if (text.ends_with("+00:00")) {
    text.resize(text.size() - 6);
  }
  if (const auto pos = text.find('T'); pos != std::string::npos) {
    text[pos] = ' ';
  }
  return text + " UTC";
}

boost::asio::awaitable<Result<SufPoaCycleResult>> advance_poa_cycle(std::shared_ptr<TaxcoreLpfr> lpfr, CycleClock now) {
  audit_log()->debug("Advancing the POA cycle");
  auto state = lpfr->state();
  if (!state) {
    co_return tl::unexpected(std::move(state.error()));
  }
  // The cycle's pass keeps to the back-off after TaxCore was unavailable, as the sweep does.
  auto submit = lpfr->submit_pending_audit_packages(SubmissionCaller::Background);
  if (auto submitted = co_await std::move(submit); !submitted) {
    flow_log()->warn("audit cycle: pending package submission failed: {}", submitted.error().display());
  }
  // One copy of the pointer serves both lookups below, so the taxpayer and the cycle come from the
  // same database object.
  const std::shared_ptr<const Database> db = (*state)->database();
  auto who = active_taxpayer(db);
  auto taxpayer = co_await std::move(who);
  if (!taxpayer) {
    co_return tl::unexpected(std::move(taxpayer.error()));
  }
  // Only a recent open cycle returns from inside this block. With no active taxpayer, no open
  // cycle, or one whose start is unreadable or at least 1800 s old, control falls through to a new
  // audit start.
  if (*taxpayer) {
    auto find = cycle_of(db, (*taxpayer)->uid, CycleQuery::Open);
    auto open = co_await std::move(find);
    if (!open) {
      co_return tl::unexpected(std::move(open.error()));
    }
    if (*open && younger_than_interval((*open)->started_at, read_clock(now))) {
      // This path does not call start_audit. The response is built around the stored cycle, so the
      // caller gets the same result shape as after a fresh start.
      AuditStartResult response;
      response.success = true;
      response.message = "Audit cycle already open (started " + (*open)->started_at + ")";
      response.arp_payload = (*open)->arp;
      response.uses_crc = true;
      auto poll = poll_commands(lpfr);
      auto applied = co_await std::move(poll);
      if (!applied) {
        co_return tl::unexpected(std::move(applied.error()));
      }
      co_return SufPoaCycleResult::make(*applied, std::move(response), std::string(kAwaitingProof));
    }
  }
  auto step = start_and_poll(lpfr);
  co_return co_await std::move(step);
}

boost::asio::awaitable<Result<bool>> audit_cycle_tick(std::shared_ptr<TaxcoreLpfr> lpfr, CycleClock now) {
  auto registered = lpfr->smartcard();
  if (!registered) {
    co_return tl::unexpected(std::move(registered.error()));
  }
  const std::shared_ptr<Smartcard> sc = *registered;
  auto held = lpfr->state();
  if (!held) {
    co_return tl::unexpected(std::move(held.error()));
  }
  const std::shared_ptr<ProcessorState> state = *held;
  // The connection is checked before the lock and the database are touched, so a pass without a
  // card ends early and without an error.
  if (!sc->is_connected()) {
    co_return false;
  }
  // try_lock does not wait: if the lock is held, this pass is skipped and the loop tries again
  // after its next sleep. The guard lives until the coroutine ends, across every co_await below,
  // so it also covers advance_poa_cycle, which does not take this lock itself.
  auto guard = sc->audit_lock().try_lock();
  if (!guard) {
    co_return false;
  }
  const std::shared_ptr<const Database> db = state->database();
  auto who = active_taxpayer(db);
  auto taxpayer = co_await std::move(who);
  if (!taxpayer) {
    co_return tl::unexpected(std::move(taxpayer.error()));
  }
  // Without an active taxpayer there is no UID to look up, and the tick stops. advance_poa_cycle
  // called directly goes on to start an audit in the same situation.
  if (!*taxpayer) {
    co_return false;
  }
  const std::string uid = (*taxpayer)->uid;
  auto find = cycle_of(db, uid, CycleQuery::Open);
  auto open = co_await std::move(find);
  if (!open) {
    co_return tl::unexpected(std::move(open.error()));
  }
  // An open cycle skips the amount, periodic and spacing checks below. If it has grown too old,
  // advance_poa_cycle starts a new audit, and start_audit then applies the spacing and may return
  // a refusal as an error.
  if (*open) {
    auto advance = advance_poa_cycle(lpfr, now);
    auto step = co_await std::move(advance);
    if (!step) {
      co_return tl::unexpected(std::move(step.error()));
    }
    if (step->poa_execution.success) {
      audit_log()->info("audit/POA cycle completed: {}", step->message);
    } else {
      audit_log()->debug("audit cycle in progress: {}", step->message);
    }
    co_return step->poa_execution.success;
  }

  auto read = [sc]() { return sc->amount_status(); };
  auto reading = run_blocking(std::move(read));
  const Result<AmountStatus> amounts = co_await std::move(reading);
  // An unreadable amount ends the pass with a warning and false, not with an error; the next pass
  // reads it again.
  if (!amounts) {
    audit_log()->warn("audit cycle: failed to read amount status: {}", amounts.error().display());
    co_return false;
  }
  // A zero sum rules out the periodic audit too, however long ago the last cycle began.
  if (amounts->sum == 0) {
    audit_log()->debug("Audit not due: nothing signed since the last one");
    co_return false;
  }
  std::string_view reason = "75% threshold reached";
  // With a limit of 1,000,000 the audit is due from a sum of 750,000, but not at 749,999. A zero
  // limit would make the comparison true for any sum, so it is excluded and leaves only the
  // periodic rule.
  const bool threshold =
      amounts->limit != 0 && static_cast<double>(amounts->limit) * 0.75 <= static_cast<double>(amounts->sum);
  if (!threshold) {
    reason = "periodic";
    auto latest_of = cycle_of(db, uid, CycleQuery::Latest);
    auto latest = co_await std::move(latest_of);
    if (!latest) {
      co_return tl::unexpected(std::move(latest.error()));
    }
    // When no cycle was ever recorded, the periodic audit is due at once.
    if (*latest && younger_than_interval((*latest)->started_at, read_clock(now))) {
      audit_log()->debug("Audit not due: last cycle is newer than the {}-minute interval",
                         std::chrono::duration_cast<std::chrono::minutes>(kAuditCycleInterval).count());
      co_return false;
    }
  }
  // start_audit makes the same check but answers with an error. Asking here first turns a due
  // audit that must still wait into a quiet false.
  if (const auto next = state->next_audit_start()) {
    audit_log()->debug("Audit due, waiting for the minimum interval (next start at {})", utc_debug_text(*next));
    co_return false;
  }
  audit_log()->info("Audit will start ({}; sum {} of limit {})", reason, amounts->sum, amounts->limit);
  auto advance = advance_poa_cycle(lpfr, now);
  auto step = co_await std::move(advance);
  if (!step) {
    co_return tl::unexpected(std::move(step.error()));
  }
  if (step->poa_execution.success) {
    audit_log()->info("audit/POA cycle completed: {}", step->message);
  } else {
    audit_log()->info("audit cycle in progress: {}", step->message);
  }
  // False is the normal result of a fresh start whose proof has not yet come; a later tick
  // continues from the open cycle.
  co_return step->poa_execution.success;
}

boost::asio::awaitable<Result<CommandExecutionResult>> execute_suf_poa(std::shared_ptr<TaxcoreLpfr> lpfr,
                                                                      Command command) {
  auto opening = lpfr->taxcore_access({.no_api_url = "API URL not available. Please connect first."});
  auto access = co_await std::move(opening);
  if (!access) {
    co_return tl::unexpected(std::move(access.error()));
  }
  audit_log()->info("Executing POA command");
  CommandExecutionResult out;
  out.command_id = command.command_id;
  // The type is checked before the command reaches the card. A wrong type comes back as a normal
  // result carrying a message, not as an error.
  if (command.type != static_cast<std::uint32_t>(TaxcoreCommandType::EndAudit)) {
    out.message = fmt::format("Invalid command type: {} (expected 5 for End-Audit)", command.type);
    co_return out;
  }
  audit_log()->debug("POA command validated (type 5)");
  // Through the once-only record, so that the same proof arriving later by a poll is not applied again.
  auto once = run_command_once(access->state, access->card, command, "interface", CheckFailure::Fail);
  auto run = co_await std::move(once);
  if (!run) {
    co_return tl::unexpected(std::move(run.error()));
  }
  if (run->kind == CommandRun::Kind::OtherUid) {
    // Not this card's proof: nothing applied, recorded or reported.
    out.message = run->applied->message;
    co_return out;
  }
  // An error here returns before the report, so TaxCore is told nothing. A command that ran and
  // was unsuccessful is different: it goes on and is reported below with success false.
  if (!run->applied) {
    co_return tl::unexpected(std::move(run->applied.error()));
  }
  // Failing to store the record does not stop the report, because the command has already run by
  // this point.
  if (run->record_error) {
    audit_log()->warn("Failed to record command {}: {}", command.command_id, run->record_error->display());
  }
  out.success = run->applied->success;
  out.message = run->applied->message;
  if (!out.success) {
    audit_log()->warn("POA execution failed: {}", out.message);
  }
  auto notify = taxcore_api::notify_command_processed(access->api_url, access->token.token, command.command_id,
                                                       out.success);
  if (auto reported = co_await std::move(notify); !reported) {
    co_return tl::unexpected(std::move(reported.error()));
  }
  if (out.success) {
    audit_log()->info("Command execution reported to TaxCore");
  } else {
    audit_log()->warn("Command execution failure reported to TaxCore");
  }
  co_return out;
}

boost::asio::awaitable<void> audit_cycle_loop(std::shared_ptr<AppHandle> app) {
  const std::stop_token stop = app->options().stop;
  while (!stop.stop_requested()) {
    // Sleeping comes first, so the first pass runs one period after the task begins. The stop is
    // tested again after the sleep, so that a stop requested during the wait does not lead to
    // another pass.
    auto wait = app->sleep(std::chrono::duration_cast<std::chrono::milliseconds>(kAuditCyclePeriod));
    co_await std::move(wait);
    if (stop.stop_requested()) {
      break;
    }
    const std::shared_ptr<TaxcoreLpfr> lpfr = app->taxcore();
    // The processor may not be registered yet; the loop then waits another period and looks again.
    if (!lpfr) {
      continue;
    }
    auto tick = audit_cycle_tick(lpfr);
    const Result<bool> pass = co_await std::move(tick);
    // An error ends only this pass. It is logged, and the loop carries on.
    if (!pass) {
      flow_log()->warn("audit cycle error: {}", pass.error().display());
    } else if (*pass) {
      flow_log()->info("audit cycle: POA applied, SE limit reset");
    }
  }
}

}  // namespace lpfr
