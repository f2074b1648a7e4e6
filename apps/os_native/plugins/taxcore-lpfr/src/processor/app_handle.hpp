// The application handle of the fiscal processor: what the plugin set-up registers (the `Smartcard`
// state, the `TaxcoreLpfr` handle and the `LanAccess` switch) and what every command and background
// task reaches through it (the task scheduler, the event sink, the application's folders and the PC/SC
// layer). It knows no window framework: the desktop shell and the headless host each build one and
// hand in their own services.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "error.hpp"

namespace lpfr {

class Smartcard;
class ProcessorState;
class TaxcoreLpfr;
class LanAccess;
class PosRequestLedger;

namespace pcsc {
class Api;
}

// Pushes an event to the interface's listeners ("taxcore-lpfr:card-status", "taxcore-lpfr:local-audit").
// Callable from any thread; `payload_json` is JSON text.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, std::string payload_json) = 0;
};

// A wait of the background tasks; tests replace it so that 5 s, 120 s and 300 s loops run at once.
using TaskSleep = std::function<boost::asio::awaitable<void>(std::chrono::milliseconds)>;

struct AppOptions {
  // The process-wide multi-threaded task scheduler; required.
  boost::asio::any_io_executor scheduler{};
  // Where events go; none drops them.
  std::shared_ptr<EventSink> events{};
  // The application's own per-user data folder, as the framework resolves it; the fiscal processor's
  // "lpfr" folder lies inside it. Empty: LpfrError::Runtime "the application data folder is unknown".
  std::function<Result<std::filesystem::path>()> app_data_dir{};
  // The "openssl" folder of the application's resources (the token request's tool and its
  // configuration). Empty: LpfrError::Runtime "the openssl resource folder is unknown".
  std::function<Result<std::filesystem::path>()> openssl_dir{};
  // The application log folder, where the desktop log files ("torvik*.log") are written; the error
  // report reads it. Empty: the report command fails with LpfrError::Runtime "the application log
  // folder is unknown".
  std::function<Result<std::filesystem::path>()> log_dir{};
  // The PC/SC layer; the system's when null. Must outlive the handle.
  pcsc::Api* pcsc = nullptr;
  // The steady timer on the scheduler when empty.
  TaskSleep sleep{};
  // The steady clock of the retry back-offs (TaxCore unavailable, a failed token request); the
  // system's steady clock when empty. Tests move it instead of waiting.
  std::function<std::chrono::steady_clock::time_point()> clock{};
  // Whole-program tests only: the first wait after TaxCore was unavailable instead of the sweep's
  // interval (it still doubles up to the ceiling).
  std::optional<std::chrono::milliseconds> submission_backoff_for_testing{};
  // The POS API's port (tests bind any free one with 0).
  int pos_api_port = 8989;
  // Told the host and port after every successful bind of the POS API.
  std::function<void(const std::string& host, int port)> on_pos_api_listening{};
  // Ends the background tasks after their current step; production never asks (tests do, so that
  // the scheduler can be torn down).
  std::stop_token stop{};
};

class AppHandle : public std::enable_shared_from_this<AppHandle> {
 public:
  [[nodiscard]] static std::shared_ptr<AppHandle> create(AppOptions options);
  AppHandle(const AppHandle&) = delete;
  AppHandle& operator=(const AppHandle&) = delete;
  ~AppHandle();

  // The same handle, for work that outlives the call it was given to.
  [[nodiscard]] std::shared_ptr<AppHandle> share() { return shared_from_this(); }

  [[nodiscard]] const boost::asio::any_io_executor& scheduler() const { return options_.scheduler; }
  void emit(std::string_view event, std::string payload_json) const;
  [[nodiscard]] Result<std::filesystem::path> app_data_dir() const;
  [[nodiscard]] Result<std::filesystem::path> openssl_dir() const;
  [[nodiscard]] pcsc::Api& pcsc() const;
  [[nodiscard]] boost::asio::awaitable<void> sleep(std::chrono::milliseconds d) const;
  [[nodiscard]] std::chrono::steady_clock::time_point now() const {
    return options_.clock ? options_.clock() : std::chrono::steady_clock::now();
  }
  [[nodiscard]] const AppOptions& options() const { return options_; }

  // ---- Registered state: each registered once by the set-up, null before that. A second
  // registration of the same kind is refused (false) and changes nothing.
  bool manage(std::shared_ptr<Smartcard> card);
  bool manage(std::shared_ptr<ProcessorState> state);
  bool manage(std::shared_ptr<TaxcoreLpfr> lpfr);
  bool manage(std::shared_ptr<LanAccess> lan);
  [[nodiscard]] std::shared_ptr<Smartcard> smartcard() const;
  [[nodiscard]] std::shared_ptr<ProcessorState> processor_state() const;
  [[nodiscard]] std::shared_ptr<TaxcoreLpfr> taxcore() const;
  [[nodiscard]] std::shared_ptr<LanAccess> lan_access() const;

  // ---- Background work (tasks and threads the set-up starts)

  // Held by each background task or thread for as long as it runs.
  [[nodiscard]] std::shared_ptr<void> background_token();
  // After the stop: waits until every holder of a token has let it go; false when `timeout` passed
  // first. Hosts and tests call it before they tear the scheduler down.
  [[nodiscard]] bool wait_background_ended(std::chrono::milliseconds timeout);
  // Starts `task` on the scheduler, detached, holding a background token until it ends, so that the
  // wait above covers it: a follow-up of a request (the post-sign submission, the connect follow-up,
  // a card's clean-up) that outlived the scheduler would resume on a torn-down one.
  void spawn_background(boost::asio::awaitable<void> task);

  // The answers given for POS RequestIds, shared by the POS API and the offline fiscalization.
  [[nodiscard]] PosRequestLedger& pos_requests() const { return *pos_requests_; }

 private:
  explicit AppHandle(AppOptions options);

  AppOptions options_;
  mutable std::mutex m_;
  std::shared_ptr<Smartcard> smartcard_;
  std::shared_ptr<ProcessorState> state_;
  std::shared_ptr<TaxcoreLpfr> taxcore_;
  std::shared_ptr<LanAccess> lan_access_;
  const std::unique_ptr<PosRequestLedger> pos_requests_;
  struct Background;
  const std::shared_ptr<Background> background_;
};

}  // namespace lpfr
