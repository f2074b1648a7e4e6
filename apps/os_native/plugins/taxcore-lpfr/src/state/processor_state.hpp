// `ProcessorState`: what the fiscal processor keeps beside the card session: the store, the folder set
// of the identified card, the SDC clock and the proof-of-audit cool-down. The flows are handed it with
// the card session; every piece is a cell with its own lock, and no operation holds two at once.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "database/database.hpp"
#include "error.hpp"
#include "utils/cell.hpp"
#include "utils/paths.hpp"
#include "utils/sdc_time.hpp"

namespace lpfr {

// A new proof of audit may start this long after the latest one.
inline constexpr std::chrono::seconds kProofOfAuditCooldown{300};

// The parts of the state that `ProcessorState::create` works out; tests build the state from them.
struct ProcessorStateOptions {
  std::filesystem::path data_dir{};              // the processor's base data folder
  std::shared_ptr<const Database> database{};    // the opened store; none only in card session tests
  std::optional<std::string> selected_reader{};  // the stored setting "selected_reader" as read at start
  std::optional<Timestamp> last_audit_start{};   // started_at of the newest audit_cycles row, if it reads
  std::shared_ptr<SdcTime> sdc_time{};           // a new clock on the default server when empty
  std::function<Timestamp()> utc_clock{};        // the system clock when empty; drives the cool-down
  // When given, the SDC clock refresh starts on it at construction.
  boost::asio::any_io_executor clock_refresh_executor{};
  RefreshSleep clock_refresh_sleep{};    // the steady timer when empty
  std::stop_token clock_refresh_stop{};  // ends the refresh (tests); production never asks
};

// What `ProcessorState::create` takes besides the folder; every default is production's.
struct ProcessorSetup {
  SdcTimeOptions clock{};                   // the SDC clock's time source, SNTP exchange and executor
  RefreshSleep clock_refresh_sleep{};       // the steady timer when empty
  std::stop_token clock_refresh_stop{};     // ends the refresh (tests); production never asks
  DatabaseOptions store{};                  // the store's pool and clock
  std::function<Timestamp()> utc_clock{};   // the system clock when empty; drives the audit cool-down
  boost::asio::any_io_executor blocking{};  // runs the folder and store work; the blocking pool when empty
};

class ProcessorState {
 public:
  // Built once by the set-up, in this order: the base folders under `data_dir` ("logs", "data"), the
  // store "lpfr.db" opened and migrated, the stored setting "selected_reader", the start of the newest
  // audit cycle, the SDC clock on the stored "ntp_server" (a refused one: Warn, default kept) and its
  // refresh task, started detached on this coroutine's executor. The folder and store work runs on
  // `setup.blocking`. Failures: LpfrError::Io (base folders), Sql or Migrate (store).
  [[nodiscard]] static boost::asio::awaitable<Result<std::shared_ptr<ProcessorState>>> create(
      std::filesystem::path data_dir, ProcessorSetup setup = {});

  explicit ProcessorState(ProcessorStateOptions options = {});
  ProcessorState(const ProcessorState&) = delete;
  ProcessorState& operator=(const ProcessorState&) = delete;
  ~ProcessorState();

  [[nodiscard]] const std::filesystem::path& data_dir() const { return data_dir_; }
  // The store opened at construction; none only for a state built without one.
  [[nodiscard]] const std::shared_ptr<const Database>& database() const { return database_; }
  // The setting "selected_reader" as the set-up read it (the card session's first choice).
  [[nodiscard]] const std::optional<std::string>& stored_selected_reader() const { return stored_selected_reader_; }

  // ---- The folder set

  // The folder set of the card `uid` (the card session's current UID); SmartcardError "LPFR paths not
  // initialized. Please connect smartcard first." while none is held for it.
  [[nodiscard]] Result<LpfrPaths> paths(const std::optional<std::string>& uid) const;
  // Creates the UID's folder tree under data_dir and holds it. On failure (the folder tree's
  // LpfrError::Io) the set held before stays.
  [[nodiscard]] Result<void> init_paths(std::string_view uid);

  // ---- Proof-of-audit cool-down

  // Records the current UTC time as the start of the latest proof of audit.
  void mark_audit_started();
  [[nodiscard]] std::optional<Timestamp> last_audit_start() const { return last_audit_start_.get(); }
  // Latest start + 300 s while the current time is strictly earlier than that; else nothing.
  [[nodiscard]] std::optional<Timestamp> next_audit_start() const;

  // ---- SDC clock

  [[nodiscard]] std::shared_ptr<SdcTime> sdc_time() const { return sdc_time_; }
  // Starts the refresh task (`ntp_refresh_loop`: synchronise now, then every 43200 s) detached on `ex`
  // with a share of the clock. Only the first call starts it; it answers whether this call did.
  bool start_sdc_clock_refresh(const boost::asio::any_io_executor& ex, RefreshSleep sleep = {},
                               std::stop_token stop = {});

 private:
  struct FolderSet {
    std::string uid;
    LpfrPaths paths;
  };

  const std::filesystem::path data_dir_;
  const std::shared_ptr<const Database> database_;
  const std::optional<std::string> stored_selected_reader_;
  const std::shared_ptr<SdcTime> sdc_time_;
  const std::function<Timestamp()> utc_clock_;
  std::atomic<bool> clock_refresh_started_{false};
  Cell<std::optional<FolderSet>> folders_;
  // Held while the cool-down reads the clock, so that a start being recorded is seen whole.
  mutable Cell<std::optional<Timestamp>> last_audit_start_;
};

}  // namespace lpfr
