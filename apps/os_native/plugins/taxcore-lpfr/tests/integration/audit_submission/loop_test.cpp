// The sweep task the plugin set-up starts: its 300 s pauses, its sweep and the command poll that
// follows only while the card is connected and PIN-verified, no audit-cycle pass holds the lock and the
// active taxpayer has no open cycle.
#include "bench.hpp"

namespace lpfr::testing {
namespace {

using spdlog::level::info;
using spdlog::level::warn;

std::string command_json(const std::string& id) {
  return "{\"commandId\":\"" + id + "\",\"type\":4,\"payload\":\"\",\"uid\":\"" + kUid + "\"}";
}

class SweepLoop : public SweepBench {
 protected:
  // The requests of one pass of the task.
  std::vector<std::string> one_pass() {
    double_->ok("RESET");
    double_->live_token(kToken);
    EXPECT_TRUE(gate_->run_one_pass());
    return requests();
  }
};

TEST_F(SweepLoop, TheFirstPassBeginsThreeHundredSecondsAfterStartAndPollsAfterTheSweep) {
  // The task was parked in its first 300 s wait by the set-up, before anything else happened.
  ASSERT_TRUE(wait_for([&] { return gate_->sweep_waits() == 1; }));
  sign_offline(1);
  const std::int64_t id = ids().at(0);
  EXPECT_EQ(gate_->sweep_waits(), 1);
  EXPECT_EQ(posted_packages().size(), 0U);

  use_double();
  double_->queue("c-1", command_json("c-1"));
  LogCapture flow("lpfr");
  const std::string body = row_body(id);
  EXPECT_TRUE(gate_->run_one_pass());
  EXPECT_EQ(requests(), (std::vector<std::string>{"POST /api/v3/sdc/audit " + body, "PUT /api/v3/sdc/status true",
                                                  "PUT /api/v3/sdc/commands/c-1 true"}));
  EXPECT_EQ(state(id), (PackageState{"verified", 0, true}));
  EXPECT_TRUE(flow.contains(info, "audit sweep verified 1 package(s)")) << flow.joined();
  EXPECT_EQ(count("SELECT COUNT(*) FROM executed_commands WHERE command_id = 'c-1' AND source = 'online'"), 1);

  // Every wait of the task is 300 s; a pass that verifies nothing writes nothing of its own.
  flow.clear();
  EXPECT_EQ(one_pass(), (std::vector<std::string>{"PUT /api/v3/sdc/status true"}));
  EXPECT_FALSE(flow.joined().find("audit sweep") != std::string::npos) << flow.joined();
  int sweeps = 0;
  for (const auto d : gate_->asked()) {
    sweeps += d == PassGate::kSweep ? 1 : 0;
  }
  EXPECT_EQ(sweeps, 3);
}

TEST_F(SweepLoop, NoPollWhileTheCardIsNotReadyTheCycleLockIsHeldOrACycleIsOpen) {
  ASSERT_TRUE(wait_for([&] { return gate_->sweep_waits() == 1; }));
  use_double();
  EXPECT_EQ(one_pass(), (std::vector<std::string>{"PUT /api/v3/sdc/status true"}));

  card_->set_pin_verified(false);
  EXPECT_EQ(one_pass(), std::vector<std::string>{});
  auto c = card_->connect(kPin);
  ASSERT_TRUE(c) << c.error().display();
  card_->set_token(TaxcoreToken{kToken, "2099-01-01T00:00:00+00:00"});
  use_double();
  EXPECT_EQ(one_pass(), (std::vector<std::string>{"PUT /api/v3/sdc/status true"}));

  {
    auto held = card_->audit_lock().try_lock();
    ASSERT_TRUE(held);
    EXPECT_EQ(one_pass(), std::vector<std::string>{});
  }
  ASSERT_TRUE(db_->start_audit_cycle(kUid, std::nullopt, std::nullopt));
  EXPECT_EQ(one_pass(), std::vector<std::string>{});
  EXPECT_FALSE(card_->audit_lock().is_locked());

  // With no active taxpayer the poll runs.
  ASSERT_TRUE(db_->deactivate_all_taxpayers());
  EXPECT_EQ(one_pass(), (std::vector<std::string>{"PUT /api/v3/sdc/status true"}));
}

TEST_F(SweepLoop, ErrorsOfTheSweepAndThePollAreLoggedAndTheTaskGoesOn) {
  ASSERT_TRUE(wait_for([&] { return gate_->sweep_waits() == 1; }));
  sign_offline(1);
  LogCapture flow("lpfr");
  EXPECT_TRUE(gate_->run_one_pass());
  // Without an address the sweep fails, and so does the poll after it.
  EXPECT_TRUE(flow.contains(warn, "audit sweep error: Smartcard error: No API URL available. Please connect first."))
      << flow.joined();
  EXPECT_TRUE(flow.contains(warn, "command poll error: Smartcard error: API URL not available. Please connect first."))
      << flow.joined();
  use_double();
  EXPECT_TRUE(gate_->run_one_pass());
  EXPECT_TRUE(flow.contains(info, "audit sweep verified 1 package(s)")) << flow.joined();
}

}  // namespace
}  // namespace lpfr::testing
