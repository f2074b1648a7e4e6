// The card simulator behind the real pcscd as the card suites take it: its control channel named by
// TORVIK_CARD_SIM_CONTROL, the reader pcscd lists it under, and the known card a test starts from.
// Without the control channel the test is skipped. Portable: the Windows card suites use it too.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/sim_control.hpp"

namespace lpfr::testing {

// TORVIK_PCSC_READER, or the name of vpcd's first reader.
inline std::string sim_reader_name() {
  const char* reader = std::getenv("TORVIK_PCSC_READER");
  return reader != nullptr && *reader != '\0' ? reader : "Virtual PCD 00 00";
}

class CardSimTest : public ::testing::Test {
 protected:
  // False once the test was skipped or a step of the set-up failed: the set-up steps below then do
  // nothing, so that a suite's SetUp can chain them.
  bool ok() const { return !IsSkipped() && !HasFatalFailure(); }

  // The control channel and the reader's name, then the card inserted and seen by pcscd.
  void take_card() {
    const char* address = std::getenv("TORVIK_CARD_SIM_CONTROL");
    if (address == nullptr || *address == '\0') {
      GTEST_SKIP() << "TORVIK_CARD_SIM_CONTROL is not set (run under tools/isolated or scripts/services start)";
    }
    sim_ = SimControl::from_address(address);
    ASSERT_TRUE(sim_) << "unreadable TORVIK_CARD_SIM_CONTROL: " << address;
    reader_ = sim_reader_name();
    expect_all_ok({"insert", "await present 10000"});
  }

  // take_card, the simulator's status kept in before_, then a known card (no forced answers or
  // delays, the bench PIN with all its tries) and `lines`.
  void prepare_card(const std::vector<std::string>& lines = {}) {
    take_card();
    if (!ok()) {
      return;
    }
    before_ = sim_->status();
    std::vector<std::string> all{"force clear", "delay clear", std::string("set pin ") + kPin,
                                 "set tries " + before_["max_tries"]};
    all.insert(all.end(), lines.begin(), lines.end());
    expect_all_ok(all);
  }

  void expect_ok(const std::string& line) {
    const std::string answer = sim_->send(line);
    ASSERT_TRUE(SimControl::ok(answer)) << line << " -> " << answer;
  }

  // Each line in turn, up to the first the simulator refuses.
  void expect_all_ok(const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
      expect_ok(line);
      if (HasFatalFailure()) {
        return;
      }
    }
  }

  // The card's log since the last "log clear": "CAPDU>RAPDU" words (upper-case hex) and "@" power events.
  std::vector<std::string> card_log() {
    std::istringstream words(sim_->send("log"));
    std::string w;
    words >> w >> w;
    std::vector<std::string> out;
    while (words >> w) {
      out.push_back(w);
    }
    return out;
  }

  // The card's exchanges since the last "log clear", without its power events (pcscd powers an idle
  // card off on its own timer, so an "@off" of an earlier test's card can land in this one's log).
  std::vector<std::string> card_exchanges() {
    std::vector<std::string> out;
    for (auto& w : card_log()) {
      if (!w.starts_with('@')) {
        out.push_back(std::move(w));
      }
    }
    return out;
  }

  // The words of the card's log that start with `prefix`: with a hex prefix, those exchanges.
  std::vector<std::string> exchanges(const std::string& prefix) {
    std::vector<std::string> out;
    for (auto& w : card_log()) {
      if (w.starts_with(prefix)) {
        out.push_back(std::move(w));
      }
    }
    return out;
  }

  // For a tear-down: the card back in and seen, for the tests that share it after this one.
  void put_card_back() {
    if (sim_) {
      sim_->send("insert");
      sim_->send("await present 10000");
    }
  }

  std::optional<SimControl> sim_;
  std::string reader_;
  std::map<std::string, std::string> before_;  // the simulator's status before the test (prepare_card)
};

}  // namespace lpfr::testing
