/*
 * Builds the state the fiscal processor keeps beside the card session, in two phases, then guards
 * its changing parts. The blocking phase makes the folders, opens the store and reads the stored
 * settings. Back in the awaiting coroutine, the constructor takes over the results and starts the
 * clock refresh. From then on the folder set is served only for the UID it was made for, and the
 * cool-down is worked out from the recorded start at each question.
 */
#include "state/processor_state.hpp"
#include "utils/log.hpp"

#include <spdlog/spdlog.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "codec/time_text.hpp"
#include "utils/blocking.hpp"

namespace lpfr {
namespace {

constexpr std::string_view kSelectedReaderSetting = "selected_reader";
constexpr std::string_view kNtpServerSetting = "ntp_server";

// The card session's target: the folder set and the set-up's lines have always been the card's.
spdlog::logger& logger() {
  static const std::shared_ptr<spdlog::logger> instance = named_logger("lpfr::card");
  return *instance;
}

// What the set-up reads and builds before the state exists; the calls block.
struct Prepared {
  std::shared_ptr<const Database> database;
  std::optional<std::string> selected_reader;
  std::optional<Timestamp> last_audit_start;
  std::shared_ptr<SdcTime> sdc_time;
};

// Only the base folders and the store can fail the set-up; a missing or unusable setting leaves
// its field empty or the clock on its default.
Result<Prepared> prepare(const std::filesystem::path& data_dir, DatabaseOptions store, SdcTimeOptions clock) {
  if (auto made = LpfrPaths::ensure_base(data_dir); !made) {
    return tl::unexpected(std::move(made.error()));
  }
  narrow_tree_access(data_dir);
  auto opened = Database::open(data_dir, std::move(store));
  if (!opened) {
    return tl::unexpected(std::move(opened.error()));
  }
  Prepared p;
  p.database = std::make_shared<const Database>(std::move(*opened));
  // Best effort from here on: a failed read counts as no value, without a log line.
  if (auto reader = setting_or_none(p.database->get_setting(kSelectedReaderSetting)); reader && !reader->empty()) {
    p.selected_reader = std::move(reader);
  }
  // Text that does not parse counts as no earlier audit, so next_audit_start then reports no wait.
  if (const auto started = setting_or_none(p.database->get_last_audit_start())) {
    if (const auto at = parse_rfc3339(*started)) {
      p.last_audit_start = *at;
    }
  }
  p.sdc_time = std::make_shared<SdcTime>(std::move(clock));
  // The stored server is applied before the constructor starts the refresh, so the first
  // synchronisation already uses it.
  if (const auto server = setting_or_none(p.database->get_setting(kNtpServerSetting)); server && !server->empty()) {
    if (const auto set = p.sdc_time->set_server(*server); !set) {
      logger().warn("Ignoring stored NTP server: {}", set.error());
    }
  }
  return p;
}

struct CreateArgs {
  std::filesystem::path data_dir;
  ProcessorSetup setup;
};

// The arguments travel as one pointer: with them as by-value parameters, g++ 12 reports a false
// mismatched delete (-Wmismatched-new-delete) in the coroutine's frame allocation.
boost::asio::awaitable<Result<std::shared_ptr<ProcessorState>>> create_state(std::unique_ptr<CreateArgs> args) {
  // data_dir is copied because the state still takes args->data_dir afterwards; the store and
  // clock options are needed only here and are moved.
  auto work = [data_dir = args->data_dir, store = std::move(args->setup.store),
               clock = std::move(args->setup.clock)]() mutable {
    return prepare(data_dir, std::move(store), std::move(clock));
  };
  auto task = run_blocking(std::move(work), std::move(args->setup.blocking));
  auto prepared = co_await std::move(task);
  if (!prepared) {
    co_return tl::unexpected(std::move(prepared.error()));
  }
  // This is the awaiting coroutine's executor, not the one that ran the blocking work; the refresh
  // loop lives on it.
  const boost::asio::any_io_executor scheduler = co_await boost::asio::this_coro::executor;
  co_return std::make_shared<ProcessorState>(ProcessorStateOptions{
      .data_dir = std::move(args->data_dir),
      .database = std::move(prepared->database),
      .selected_reader = std::move(prepared->selected_reader),
      .last_audit_start = prepared->last_audit_start,
      .sdc_time = std::move(prepared->sdc_time),
      .utc_clock = std::move(args->setup.utc_clock),
      .clock_refresh_executor = scheduler,
      .clock_refresh_sleep = std::move(args->setup.clock_refresh_sleep),
      .clock_refresh_stop = args->setup.clock_refresh_stop,
  });
}

}  // namespace

boost::asio::awaitable<Result<std::shared_ptr<ProcessorState>>> ProcessorState::create(std::filesystem::path data_dir,
                                                                                       ProcessorSetup setup) {
  // The arguments move to the heap at once, as the returned awaitable does not run until it is
  // awaited.
  return create_state(
      std::make_unique<CreateArgs>(CreateArgs{.data_dir = std::move(data_dir), .setup = std::move(setup)}));
}

ProcessorState::ProcessorState(ProcessorStateOptions options)
    : data_dir_(std::move(options.data_dir)),
      database_(std::move(options.database)),
      stored_selected_reader_(std::move(options.selected_reader)),
      sdc_time_(options.sdc_time ? std::move(options.sdc_time) : std::make_shared<SdcTime>()),
      utc_clock_(options.utc_clock ? std::move(options.utc_clock)
                                   : [] { return Timestamp::from_sys(std::chrono::system_clock::now()); }),
      last_audit_start_(options.last_audit_start) {
  // A default-made state has no executor, so its refresh waits for an explicit
  // start_sdc_clock_refresh.
  if (options.clock_refresh_executor) {
    start_sdc_clock_refresh(options.clock_refresh_executor, std::move(options.clock_refresh_sleep),
                            options.clock_refresh_stop);
  }
}

ProcessorState::~ProcessorState() = default;

Result<LpfrPaths> ProcessorState::paths(const std::optional<std::string>& uid) const {
  auto held = folders_.get();
  // After a change of card from A to B the set of A is still held, but asking for B fails until
  // init_paths has run for B.
  if (!held || !uid || held->uid != *uid) {
    return tl::unexpected(LpfrError::smartcard("LPFR paths not initialized. Please connect smartcard first."));
  }
  // Moves out of the local copy; the set in the cell stays whole.
  return std::move(held->paths);
}

Result<void> ProcessorState::init_paths(std::string_view uid) {
  logger().debug("Initializing storage paths for UID {}", uid);
  auto made = LpfrPaths::for_uid(data_dir_, uid);
  if (!made) {
    return tl::unexpected(std::move(made.error()));
  }
  // UID and paths are replaced together, so a reader cannot pair one card's UID with another's
  // folders.
  folders_.set(FolderSet{std::string(uid), std::move(*made)});
  return {};
}

// Overwrites the earlier start without looking at the cool-down, so a call during the wait begins
// the full wait again.
void ProcessorState::mark_audit_started() { last_audit_start_.set(utc_clock_()); }

std::optional<Timestamp> ProcessorState::next_audit_start() const {
  return last_audit_start_.with([this](const std::optional<Timestamp>& start) -> std::optional<Timestamp> {
    const Timestamp now = utc_clock_();
    if (!start) {
      return std::nullopt;
    }
    // A start at 1000.5 s gives 1300.5 s: at 1300.4 that time is returned, at 1300.5 nothing. If
    // the clock is set back to 400 s, the answer stays 1300.5 and the wait grows beyond 300 s.
    const Timestamp next{start->seconds + kProofOfAuditCooldown.count(), start->nanos};
    if (now < next) {
      return next;
    }
    return std::nullopt;
  });
}

bool ProcessorState::start_sdc_clock_refresh(const boost::asio::any_io_executor& ex, RefreshSleep sleep,
                                             std::stop_token stop) {
  // Test and set are one atomic step, so of two simultaneous callers one starts the loop. The flag
  // is not cleared again, even after a stop.
  if (clock_refresh_started_.exchange(true)) {
    return false;
  }
  // The loop shares ownership of the clock and holds no pointer to this state, so it may outlive
  // the state; the stop token is the way to end it.
  boost::asio::co_spawn(
      ex, ntp_refresh_loop(sdc_time_, sleep ? std::move(sleep) : RefreshSleep(sleep_on_timer), std::move(stop)),
      boost::asio::detached);
  return true;
}

}  // namespace lpfr
