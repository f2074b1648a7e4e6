// Test helpers: a client of the simulator's control channel.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cardsim::testing {

// One TCP connection to the control channel; `send` writes one line and returns the answer line.
class ControlClient {
 public:
  ControlClient() = default;
  ~ControlClient();
  ControlClient(const ControlClient&) = delete;
  ControlClient& operator=(const ControlClient&) = delete;

  // "HOST:PORT" as in TORVIK_CARD_SIM_CONTROL; false when nothing answers.
  bool connect(const std::string& address);
  std::string send(std::string_view line);

 private:
  int fd_ = -1;
  std::string pending_;
};

}  // namespace cardsim::testing
