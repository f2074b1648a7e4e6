// The card presence monitor: a plain thread, "lpfr-card-monitor", that watches the chosen reader with
// a PC/SC context of its own, keeps `Smartcard`'s card-present flag current, reports insertion and
// removal as "taxcore-lpfr:card-status", and clears the card session and the active taxpayer rows when
// the card goes away (or is not there at start). It never opens a card connection.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "error.hpp"
#include "json/record.hpp"
#include "smartcard/pcsc.hpp"

namespace lpfr {

class AppHandle;

inline constexpr std::string_view kCardStatusEventName = "taxcore-lpfr:card-status";
inline constexpr std::string_view kCardMonitorThreadName = "lpfr-card-monitor";

// The payload of "taxcore-lpfr:card-status"; compact JSON, keys in declaration order.
struct CardStatusEvent {
  bool card_present = false;
  bool reader_present = false;
  std::optional<std::string> reader_name;  // null when no reader is known
  bool reconnected = false;                // always false from the monitor

  [[nodiscard]] std::string to_json() const;
  friend bool operator==(const CardStatusEvent&, const CardStatusEvent&) = default;
};
const json::Record<CardStatusEvent>& json_record(json::Tag<CardStatusEvent>);

struct CardMonitorOptions {
  std::chrono::milliseconds interval{2000};    // between passes; none before the first
  std::chrono::milliseconds status_wait{100};  // the bound of one reader-state query
  std::stop_token stop{};                      // production never asks; tests end the loop with it
};

// The monitor's state between passes: its own PC/SC context, the last reader seen and the last known
// card state. The PC/SC layer of the handle must outlive it.
class CardMonitor {
 public:
  explicit CardMonitor(std::chrono::milliseconds status_wait = std::chrono::milliseconds{100})
      : status_wait_(status_wait) {}
  CardMonitor(const CardMonitor&) = delete;
  CardMonitor& operator=(const CardMonitor&) = delete;

  // One pass over the chosen reader. A handle without a registered `Smartcard` is skipped.
  void pass(const std::shared_ptr<AppHandle>& app);

 private:
  enum class CardState { Unknown, Absent, Present };

  void send(const AppHandle& app, CardStatusEvent event) const;

  std::chrono::milliseconds status_wait_;
  std::unique_ptr<pcsc::Context> context_;
  std::optional<std::string> last_reader_;
  CardState state_ = CardState::Unknown;
  bool listing_failed_ = false;  // a Warn is logged once per run of failed listings
};

// The thread's body: passes until the handle is gone or `options.stop` is asked.
void run_card_monitor(std::weak_ptr<AppHandle> app, CardMonitorOptions options = {});

// Starts run_card_monitor on a detached thread named "lpfr-card-monitor" (on Linux the name is cut to
// the 15 characters the kernel keeps) and returns at once; the handle's own stop token ends it.
// Fails only when the thread cannot be created (LpfrError::Runtime).
[[nodiscard]] Result<void> spawn_card_monitor(std::shared_ptr<AppHandle> app);

// The two reactions, each a detached task on the handle's scheduler; the monitor does not wait for
// them. Both take `card_lock` before they touch the card cells, so a signing or a connection under way
// finishes on the session it started with.
void spawn_card_removed_cleanup(std::shared_ptr<AppHandle> app);
void spawn_stale_identity_purge(std::shared_ptr<AppHandle> app);
// After a removal: forgets the session (with the removal warning) and deactivates the taxpayer row of
// the session's UID (else of the active row's UID, else every row).
[[nodiscard]] boost::asio::awaitable<void> card_removed_cleanup(std::shared_ptr<AppHandle> app);
// No card at the first decision: the same without the warning, and nothing at all while connected.
[[nodiscard]] boost::asio::awaitable<void> stale_identity_purge(std::shared_ptr<AppHandle> app);

}  // namespace lpfr
