// `LanAccess`: the LAN access switch of the POS API, a one-value change channel of a boolean. Every
// send gives the channel a new version, also a send of the value it already holds; a receiver
// remembers the version it has seen and can wait for a newer one, from a coroutine on the shared
// scheduler or from a thread of its own. The channel closes when the sending side is destroyed.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "models/command_results.hpp"

namespace lpfr {

namespace detail {
struct LanAccessState;
}

class LanAccessReceiver;

class LanAccess {
 public:
  explicit LanAccess(bool initial);
  LanAccess(const LanAccess&) = delete;
  LanAccess& operator=(const LanAccess&) = delete;
  // Closes the channel: waiting receivers wake and learn that no change will come.
  ~LanAccess();

  // The value of the setting `pos_api_lan_access`: on only for the text "1"; no value or a failed
  // read is off.
  [[nodiscard]] static bool from_setting(const std::optional<std::string>& setting);

  // Stores the value as a new version and wakes every waiting receiver.
  void send(bool on);
  [[nodiscard]] bool current() const;
  // A receiving side that has seen the current version.
  [[nodiscard]] LanAccessReceiver subscribe() const;

 private:
  std::shared_ptr<detail::LanAccessState> state_;
};

class LanAccessReceiver {
 public:
  enum class WaitEnd { Changed, Closed, Stopped };

  // A second receiving side that has seen what this one has.
  [[nodiscard]] LanAccessReceiver clone() const { return LanAccessReceiver(state_, seen_); }

  // The current value; its version becomes the seen one.
  [[nodiscard]] bool borrow_and_update();
  [[nodiscard]] bool current() const;
  // A version newer than the seen one has been sent (also after the channel closed).
  [[nodiscard]] bool has_changed() const;
  [[nodiscard]] bool is_closed() const;
  [[nodiscard]] std::uint64_t seen_version() const { return seen_; }

  // Blocks the calling thread until a version newer than the seen one exists (it becomes the seen
  // one), the channel is closed, or `stop` is requested; a change sent before the call is not lost.
  [[nodiscard]] WaitEnd wait_for_change(std::stop_token stop);
  // The same for a coroutine, without blocking its thread: true for a change (now seen), false when
  // the channel is closed.
  [[nodiscard]] boost::asio::awaitable<bool> changed();

 private:
  friend class LanAccess;
  LanAccessReceiver(std::shared_ptr<detail::LanAccessState> state, std::uint64_t seen)
      : state_(std::move(state)), seen_(seen) {}

  std::shared_ptr<detail::LanAccessState> state_;
  std::uint64_t seen_ = 0;
};

// The switch's status with the machine's outgoing IPv4 address looked up (only while enabled).
[[nodiscard]] LanAccessStatus lan_access_status(bool enabled);

}  // namespace lpfr
