#include "sync/audit_submission.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "processor/app_handle.hpp"
#include "processor/fiscal_processor.hpp"
#include "sync/remote_commands.hpp"
#include "smartcard/smartcard.hpp"
#include "state/processor_state.hpp"
#include "signing/signing.hpp"
#include "taxcore/taxcore_api.hpp"
#include "taxcore/taxcore_call.hpp"
#include "utils/blocking.hpp"
#include "utils/log.hpp"

namespace lpfr {
namespace {

// A pending package is sent while it has fewer refusals than this, and retired once it has this many.
constexpr std::int64_t kMaxAuditAttempts = 10;
constexpr std::chrono::seconds kSweepInterval{300};

const std::shared_ptr<spdlog::logger>& flow_log() {
  static const auto log = named_logger("lpfr");
  return log;
}

LpfrError store_not_open() { return LpfrError::database("The store is not open"); }

std::string status_form(const std::optional<std::int32_t>& status) {
  return status ? fmt::format("Some({})", *status) : std::string("None");
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) {
      out += ", ";
    }
    out += n;
  }
  return out;
}

// What TaxCore made of one package.
enum class Verdict { Verified, Pending, Refused, Unavailable };

struct Submitted {
  Verdict verdict = Verdict::Refused;
  std::string reason;  // why TaxCore was unavailable
};

// One package of the run: its answer acted on, the row updated. A 401 gets the token's one refresh
// (`token` then holds the new one); what is no verdict of TaxCore changes no row.
boost::asio::awaitable<Submitted> submit_one(TaxcoreLpfr& lpfr, std::shared_ptr<const Database> db,
                                             const AuditPackageRow& row, const std::string& api_url,
                                             std::string& token) {
  const AuditPackage package{row.key, row.iv, row.payload};
  auto send = call_with_refresh(lpfr, token, [&api_url, &package](const std::string& t) {
    return taxcore_api::submit_audit_package(api_url, t, package);
  });
  auto answer = co_await std::move(send);
  if (!answer) {
    // Not TaxCore's verdict: the row stays as it is and a later run sends it again.
    const auto why = taxcore_api::unavailable(answer.error());
    flow_log()->debug("failed to submit audit package {} (will retry): {}", row.id, answer.error().display());
    co_return Submitted{Verdict::Unavailable, why ? why->reason : answer.error().display()};
  }
  const std::int64_t id = row.id;
  if (answer->status == 4) {
    // Marked with the run's other verdicts, in one commit (see `sweep`).
    co_return Submitted{Verdict::Verified, {}};
  }
  if (answer->status == 1) {
    flow_log()->info("audit package {} pending verification (status 1)", id);
    co_return Submitted{Verdict::Pending, {}};
  }
  auto count = [db, id]() { return db->increment_audit_attempts(id, db->now_text()); };
  auto counting = run_blocking(std::move(count));
  auto attempts = co_await std::move(counting);
  flow_log()->warn("audit package {} not verified (status {}); attempt {}/{}", id, status_form(answer->status),
                   attempts ? *attempts : 0, kMaxAuditAttempts);
  co_return Submitted{Verdict::Refused, {}};
}

// Token failures that mean TaxCore could not be reached (not: no card, no PIN, no address yet).
std::optional<std::string> token_unavailable(const LpfrError& e) {
  if (auto u = taxcore_api::unavailable(e)) {
    return u->reason;
  }
  const std::string* m = e.message();
  if (e.kind() == LpfrError::Kind::Io || e.kind() == LpfrError::Kind::Json ||
      (m != nullptr && *m == "No valid JSON response found")) {
    return "the token request failed: " + e.display();
  }
  return std::nullopt;
}

// A run of TaxCore unavailable: named once, when it begins; then each try waits out the back-off.
void note_unavailable(Smartcard& sc, const AppHandle& app, const std::string& reason) {
  RetryBackoff& backoff = sc.submission_backoff();
  const bool first = backoff.failed(app.now());
  const auto wait = std::chrono::duration_cast<std::chrono::seconds>(backoff.current_wait()).count();
  if (first) {
    flow_log()->warn("TaxCore unavailable ({}); audit packages are kept and sent again in {} s", reason, wait);
  } else {
    flow_log()->debug("TaxCore still unavailable ({}); next try in {} s", reason, wait);
  }
}

void note_reachable(Smartcard& sc) {
  if (sc.submission_backoff().succeeded()) {
    flow_log()->info("TaxCore reachable again; pending audit packages go out");
  }
}

// A run's verified packages become 'verified' in one commit, or one per kMarksPerCommit when a backlog
// makes the run long: otherwise a run over a week's packages would show none sent until its end, and a
// stop during it would send them all again. A mark that fails, or one lost to a stop before it, leaves
// the rows pending and a later run sends them again.
constexpr std::size_t kMarksPerCommit = 100;

boost::asio::awaitable<void> mark_verified(std::shared_ptr<const Database> db, std::vector<std::int64_t> ids) {
  if (ids.empty()) {
    co_return;
  }
  auto mark = [db, ids]() { return db->mark_audit_packages(ids, "verified", db->now_text()); };
  auto marking = run_blocking(std::move(mark));
  if (auto marked = co_await std::move(marking); !marked) {
    std::string names;
    for (const std::int64_t id : ids) {
      names += (names.empty() ? "" : ", ") + std::to_string(id);
    }
    flow_log()->warn("failed to mark audit package(s) {} verified: {}", names, marked.error().display());
  }
}

struct Pass {
  std::uint64_t verified = 0;
  std::optional<std::string> unavailable;  // the run ended there
};

// Signings the card made whose bookkeeping a store fault or a stop left in the journal get their rows here as
// well, so that their packages go out without waiting for the next sale. While the card lock is held a
// signing (which completes them first) or a card step runs; this run then leaves them to it.
boost::asio::awaitable<void> complete_pending_signings(std::shared_ptr<ProcessorState> state,
                                                       std::shared_ptr<Smartcard> sc,
                                                       std::shared_ptr<const Database> db) {
  auto card_guard = sc->card_lock().try_lock();
  if (!card_guard) {
    co_return;
  }
  auto recover = [state, sc, db]() { return recover_pending_signings(*state, *sc, *db, "sr-Cyrl-RS"); };
  auto recovering = run_blocking(std::move(recover));
  if (auto report = co_await std::move(recovering); !report) {
    flow_log()->warn("pending signings not completed (will retry): {}", report.error().display());
  }
}

// The run behind the guard; the guard is the caller's.
boost::asio::awaitable<Result<Pass>> sweep(std::shared_ptr<TaxcoreLpfr> lpfr, std::shared_ptr<ProcessorState> state,
                                           std::shared_ptr<Smartcard> sc, std::shared_ptr<AppHandle> app,
                                           SubmissionCaller caller) {
  std::shared_ptr<const Database> db = state->database();
  if (!db) {
    co_return tl::unexpected(store_not_open());
  }
  auto read_taxpayer = [db]() { return db->get_active_taxpayer(); };
  auto reading = run_blocking(std::move(read_taxpayer));
  auto taxpayer = co_await std::move(reading);
  if (!taxpayer) {
    co_return tl::unexpected(std::move(taxpayer.error()));
  }
  if (!*taxpayer) {
    co_return Pass{};
  }
  const std::string uid = (*taxpayer)->uid;
  auto completing = complete_pending_signings(state, sc, db);
  co_await std::move(completing);
  // After TaxCore was unavailable only the operator's own request tries before the back-off is over.
  if (caller != SubmissionCaller::Operator && !sc->submission_backoff().ready(app->now())) {
    flow_log()->debug("TaxCore was unavailable; audit packages wait for the next try");
    co_return Pass{};
  }
  auto read_ids = [db, uid]() { return db->get_pending_audit_package_ids(uid, kMaxAuditAttempts); };
  auto reading_ids = run_blocking(std::move(read_ids));
  auto ids = co_await std::move(reading_ids);
  if (!ids) {
    co_return tl::unexpected(std::move(ids.error()));
  }
  if (ids->empty()) {
    co_return Pass{};
  }
  flow_log()->info("submitting {} pending audit package(s) to TaxCore", ids->size());
  auto fetch = lpfr->get_valid_token();
  auto fetched = co_await std::move(fetch);
  if (!fetched) {
    if (auto why = token_unavailable(fetched.error())) {
      note_unavailable(*sc, *app, *why);
      co_return Pass{0, std::move(*why)};
    }
    co_return tl::unexpected(std::move(fetched.error()));
  }
  std::string token = fetched->token;
  const auto api_url = sc->api_url();
  if (!api_url || api_url->empty()) {
    co_return tl::unexpected(LpfrError::smartcard("No API URL available. Please connect first."));
  }
  Pass pass;
  std::vector<std::int64_t> verified_ids;
  // One row in memory at a time: a week's backlog costs no more than one package. A stop of the
  // program ends the run between packages (what was verified is marked; the rest waits for the next).
  const std::stop_token stop = app->options().stop;
  for (const std::int64_t id : *ids) {
    if (stop.stop_requested()) {
      break;
    }
    auto read_row = [db, id]() { return db->get_pending_audit_package(id); };
    auto reading_row = run_blocking(std::move(read_row));
    auto row = co_await std::move(reading_row);
    if (!row) {
      auto marking = mark_verified(db, std::move(verified_ids));
      co_await std::move(marking);
      co_return tl::unexpected(std::move(row.error()));
    }
    if (!*row) {
      continue;  // no longer pending, or unreadable (named by the store)
    }
    auto one = submit_one(*lpfr, db, **row, *api_url, token);
    auto submitted = co_await std::move(one);
    if (submitted.verdict == Verdict::Unavailable) {
      // Nothing counted; the rest of the run would meet the same.
      note_unavailable(*sc, *app, submitted.reason);
      pass.unavailable = std::move(submitted.reason);
      break;
    }
    note_reachable(*sc);
    if (submitted.verdict == Verdict::Verified) {
      ++pass.verified;
      verified_ids.push_back(id);
      if (verified_ids.size() >= kMarksPerCommit) {
        auto marking = mark_verified(db, std::exchange(verified_ids, {}));
        co_await std::move(marking);
      }
    }
  }
  auto marking = mark_verified(db, std::move(verified_ids));
  co_await std::move(marking);
  auto retire = [db, uid]() { return db->retire_exhausted_audit_packages(uid, kMaxAuditAttempts); };
  auto retiring = run_blocking(std::move(retire));
  auto retired = co_await std::move(retiring);
  if (!retired) {
    flow_log()->warn("failed to retire exhausted packages: {}", retired.error().display());
  } else if (!retired->empty()) {
    flow_log()->error(
        "{} audit package(s) refused by TaxCore {} times and given up on: {}. The Proof of Audit for {} cannot be "
        "issued until these are accepted \xE2\x80\x94 contact PURS support.",
        retired->size(), kMaxAuditAttempts, joined(*retired), uid);
  }
  if (pass.verified > 0) {
    flow_log()->info("{} audit package(s) verified by TaxCore", pass.verified);
  }
  co_return pass;
}

// The command poll after a background sweep: only while no audit cycle pass runs and none is open.
boost::asio::awaitable<void> poll_when_idle(std::shared_ptr<TaxcoreLpfr> lpfr, const ProcessorState& state,
                                            std::shared_ptr<Smartcard> sc) {
  auto cycle_guard = sc->audit_lock().try_lock();
  if (!cycle_guard) {
    co_return;
  }
  std::shared_ptr<const Database> db = state.database();
  if (!db) {
    flow_log()->warn("command poll error: {}", store_not_open().display());
    co_return;
  }
  auto open_cycle = [db]() -> Result<bool> {
    auto taxpayer = db->get_active_taxpayer();
    if (!taxpayer) {
      return tl::unexpected(std::move(taxpayer.error()));
    }
    if (!*taxpayer) {
      return false;
    }
    auto cycle = db->get_open_audit_cycle((*taxpayer)->uid);
    if (!cycle) {
      return tl::unexpected(std::move(cycle.error()));
    }
    return cycle->has_value();
  };
  auto checking = run_blocking(std::move(open_cycle));
  auto open = co_await std::move(checking);
  if (!open) {
    flow_log()->warn("command poll error: {}", open.error().display());
    co_return;
  }
  if (*open) {
    co_return;
  }
  auto poll = poll_commands(lpfr);
  if (auto polled = co_await std::move(poll); !polled) {
    flow_log()->warn("command poll error: {}", polled.error().display());
  }
}

// The operator's request sends the given-up packages of the active taxpayer once more, each with its
// ten refusals to come again.
boost::asio::awaitable<void> reopen_given_up(const ProcessorState& state) {
  std::shared_ptr<const Database> db = state.database();
  if (!db) {
    co_return;
  }
  auto reopen = [db]() -> Result<std::int64_t> {
    auto taxpayer = db->get_active_taxpayer();
    if (!taxpayer) {
      return tl::unexpected(std::move(taxpayer.error()));
    }
    if (!*taxpayer) {
      return 0;
    }
    return db->reopen_given_up_audit_packages((*taxpayer)->uid, kMaxAuditAttempts);
  };
  auto reopening = run_blocking(std::move(reopen));
  auto reopened = co_await std::move(reopening);
  if (!reopened) {
    flow_log()->warn("given-up audit packages not reopened: {}", reopened.error().display());
  } else if (*reopened > 0) {
    flow_log()->info("{} given-up audit package(s) sent to TaxCore again at the operator's request", *reopened);
  }
}

}  // namespace

boost::asio::awaitable<Result<std::uint64_t>> TaxcoreLpfr::submit_pending_audit_packages(SubmissionCaller caller) {
  auto found = smartcard();
  if (!found) {
    co_return tl::unexpected(std::move(found.error()));
  }
  std::shared_ptr<Smartcard> sc = *found;
  auto held = state();
  if (!held) {
    co_return tl::unexpected(std::move(held.error()));
  }
  std::shared_ptr<ProcessorState> processor = *held;
  auto app = this->app();
  if (!app) {
    co_return tl::unexpected(LpfrError::smartcard("The fiscal processor is not set up"));
  }
  if (caller == SubmissionCaller::Operator) {
    auto reopening = reopen_given_up(*processor);
    co_await std::move(reopening);
  }
  // A run asked for while another holds the guard is not lost: the request is marked before the guard
  // is tried, and the holder looks at the mark after each pass and once more after letting go, so a
  // package signed during a pass goes out at once rather than at the next sweep.
  std::atomic<bool>& again = sc->sweep_requested();
  std::uint64_t verified = 0;
  for (;;) {
    again.store(true);
    auto guard = sc->sweep_guard().try_lock();
    if (!guard) {
      flow_log()->debug("audit submission already in progress; it takes another pass for this run");
      co_return verified;
    }
    while (again.exchange(false)) {
      auto run = sweep(shared_from_this(), processor, sc, app, caller);
      auto passed = co_await std::move(run);
      if (!passed) {
        co_return tl::unexpected(std::move(passed.error()));
      }
      verified += passed->verified;
      if (passed->unavailable) {
        // Runs asked for meanwhile meet the back-off; the operator is told why nothing went out.
        again.store(false);
        if (caller == SubmissionCaller::Operator && verified == 0) {
          co_return tl::unexpected(LpfrError(HttpFailure{"TaxCore unavailable: " + *passed->unavailable, std::nullopt}));
        }
        co_return verified;
      }
    }
    guard.reset();
    if (!again.load()) {
      co_return verified;
    }
  }
}

boost::asio::awaitable<void> post_sign_submission(std::shared_ptr<TaxcoreLpfr> lpfr) {
  auto run = lpfr->submit_pending_audit_packages(SubmissionCaller::PostSign);
  if (auto verified = co_await std::move(run); !verified) {
    flow_log()->warn("post-sign audit package submission failed (will retry via sweep): {}",
                     verified.error().display());
  }
}

boost::asio::awaitable<void> audit_sweep_loop(std::shared_ptr<AppHandle> app) {
  const std::stop_token stop = app->options().stop;
  while (!stop.stop_requested()) {
    auto pause = app->sleep(std::chrono::duration_cast<std::chrono::milliseconds>(kSweepInterval));
    co_await std::move(pause);
    if (stop.stop_requested()) {
      break;
    }
    auto lpfr = app->taxcore();
    auto sc = app->smartcard();
    auto state = app->processor_state();
    if (!lpfr || !sc || !state) {
      continue;
    }
    auto run = lpfr->submit_pending_audit_packages(SubmissionCaller::Background);
    auto verified = co_await std::move(run);
    if (!verified) {
      flow_log()->warn("audit sweep error: {}", verified.error().display());
    } else if (*verified > 0) {
      flow_log()->info("audit sweep verified {} package(s)", *verified);
    }
    if (stop.stop_requested()) {
      break;
    }
    if (sc->is_connected() && sc->is_pin_verified()) {
      auto poll = poll_when_idle(lpfr, *state, sc);
      co_await std::move(poll);
    }
  }
}

}  // namespace lpfr
