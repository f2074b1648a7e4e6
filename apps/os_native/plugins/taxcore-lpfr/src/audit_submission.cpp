#include "audit_submission.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app.hpp"
#include "lib.hpp"
#include "remote_commands.hpp"
#include "smartcard/mod.hpp"
#include "smartcard/signing.hpp"
#include "taxcore_api.hpp"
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

// One package of the run: its answer acted on, the row updated. True when TaxCore verified it.
boost::asio::awaitable<bool> submit_one(std::shared_ptr<const Database> db, const AuditPackageRow& row,
                                        const std::string& api_url, const std::string& token) {
  auto send = taxcore_api::submit_audit_package(api_url, token, AuditPackage{row.key, row.iv, row.payload});
  auto answer = co_await std::move(send);
  if (!answer) {
    // Not TaxCore's refusal: the row stays as it is and the next run sends it again.
    flow_log()->warn("failed to submit audit package {} (will retry): {}", row.id, answer.error().display());
    co_return false;
  }
  const std::int64_t id = row.id;
  if (answer->status == 4) {
    auto mark = [db, id]() { return db->mark_audit_package(id, "verified", db->now_text()); };
    auto marking = run_blocking(std::move(mark));
    if (auto marked = co_await std::move(marking); !marked) {
      flow_log()->warn("failed to mark audit package {} verified: {}", id, marked.error().display());
    }
    co_return true;
  }
  if (answer->status == 1) {
    flow_log()->info("audit package {} pending verification (status 1)", id);
    co_return false;
  }
  auto count = [db, id]() { return db->increment_audit_attempts(id, db->now_text()); };
  auto counting = run_blocking(std::move(count));
  auto attempts = co_await std::move(counting);
  flow_log()->warn("audit package {} not verified (status {}); attempt {}/{}", id, status_form(answer->status),
                   attempts ? *attempts : 0, kMaxAuditAttempts);
  co_return false;
}

// Signings the card made whose bookkeeping a store fault or a stop left on disk get their rows here as
// well, so that their packages go out without waiting for the next sale. While the card lock is held a
// signing (which completes them first) or a card step runs; this run then leaves them to it.
boost::asio::awaitable<void> complete_pending_signings(std::shared_ptr<Smartcard> sc,
                                                      std::shared_ptr<const Database> db) {
  auto card_guard = sc->card_lock().try_lock();
  if (!card_guard) {
    co_return;
  }
  auto recover = [sc, db]() { return recover_pending_signings(*sc, *db, "sr-Cyrl-RS"); };
  auto recovering = run_blocking(std::move(recover));
  if (auto report = co_await std::move(recovering); !report) {
    flow_log()->warn("pending signings not completed (will retry): {}", report.error().display());
  }
}

// The run behind the guard; the guard is the caller's.
boost::asio::awaitable<Result<std::uint64_t>> sweep(std::shared_ptr<TaxcoreLpfr> lpfr, std::shared_ptr<Smartcard> sc) {
  std::shared_ptr<const Database> db = sc->database();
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
    co_return std::uint64_t{0};
  }
  const std::string uid = (*taxpayer)->uid;
  auto completing = complete_pending_signings(sc, db);
  co_await std::move(completing);
  auto read_ids = [db, uid]() { return db->get_pending_audit_package_ids(uid, kMaxAuditAttempts); };
  auto reading_ids = run_blocking(std::move(read_ids));
  auto ids = co_await std::move(reading_ids);
  if (!ids) {
    co_return tl::unexpected(std::move(ids.error()));
  }
  if (ids->empty()) {
    co_return std::uint64_t{0};
  }
  flow_log()->info("submitting {} pending audit package(s) to TaxCore", ids->size());
  auto fetch = lpfr->get_valid_token();
  auto token = co_await std::move(fetch);
  if (!token) {
    co_return tl::unexpected(std::move(token.error()));
  }
  const auto api_url = sc->api_url();
  if (!api_url || api_url->empty()) {
    co_return tl::unexpected(LpfrError::smartcard("No API URL available. Please connect first."));
  }
  std::uint64_t verified = 0;
  // One row in memory at a time: a week's backlog costs no more than one package.
  for (const std::int64_t id : *ids) {
    auto read_row = [db, id]() { return db->get_pending_audit_package(id); };
    auto reading_row = run_blocking(std::move(read_row));
    auto row = co_await std::move(reading_row);
    if (!row) {
      co_return tl::unexpected(std::move(row.error()));
    }
    if (!*row) {
      continue;  // no longer pending, or unreadable (named by the store)
    }
    auto one = submit_one(db, **row, *api_url, token->token);
    if (co_await std::move(one)) {
      ++verified;
    }
  }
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
  if (verified > 0) {
    flow_log()->info("{} audit package(s) verified by TaxCore", verified);
  }
  co_return verified;
}

// The command poll after a background sweep: only while no audit cycle pass runs and none is open.
boost::asio::awaitable<void> poll_when_idle(std::shared_ptr<TaxcoreLpfr> lpfr, std::shared_ptr<Smartcard> sc) {
  auto cycle_guard = sc->audit_lock().try_lock();
  if (!cycle_guard) {
    co_return;
  }
  std::shared_ptr<const Database> db = sc->database();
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

}  // namespace

boost::asio::awaitable<Result<std::uint64_t>> TaxcoreLpfr::submit_pending_audit_packages() {
  auto found = smartcard();
  if (!found) {
    co_return tl::unexpected(std::move(found.error()));
  }
  std::shared_ptr<Smartcard> sc = *found;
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
      auto run = sweep(shared_from_this(), sc);
      auto passed = co_await std::move(run);
      if (!passed) {
        co_return tl::unexpected(std::move(passed.error()));
      }
      verified += *passed;
    }
    guard.reset();
    if (!again.load()) {
      co_return verified;
    }
  }
}

boost::asio::awaitable<void> post_sign_submission(std::shared_ptr<TaxcoreLpfr> lpfr) {
  auto run = lpfr->submit_pending_audit_packages();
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
    if (!lpfr || !sc) {
      continue;
    }
    auto run = lpfr->submit_pending_audit_packages();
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
      auto poll = poll_when_idle(lpfr, sc);
      co_await std::move(poll);
    }
  }
}

}  // namespace lpfr
