// The remote commands through the real stack: pcscd + vpcd + the card simulator for End Audit and
// the directives, a real store in a temporary folder, and (for the online tests) the TaxCore double on
// loopback. Skipped without the simulator's control channel.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/log_capture.hpp"
#include "support/lpfr_bench.hpp"
#include "sync/remote_commands.hpp"
#include "codec/base64.hpp"
#include "setup.hpp"

namespace lpfr::testing {

inline std::string repeat_hex(const std::string& byte, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += byte;
  }
  return out;
}

class CommandBench : public LpfrBench {
 protected:
  CommandBench() : LpfrBench(1) {}

  void SetUp() override {
    prepare_card({std::string("set uid ") + kUid, "set sum 4321", "await present 10000"});
    make_dir("h7-commands");
    if (!ok()) {
      return;
    }
    base_ = dir_ / "lpfr";
    auto db = Database::open(base_);
    ASSERT_TRUE(db) << db.error().display();
    db_ = std::make_shared<const Database>(std::move(*db));
    ASSERT_TRUE(db_->store_taxpayer_info(bench_taxpayer()));
    ProcessorStateOptions so = fixed_clock_state(base_);
    so.database = db_;
    state_ = std::make_shared<ProcessorState>(std::move(so));
    AppOptions ao;
    ao.scheduler = pool_.get_executor();
    ao.stop = stop_.get_token();
    app_ = AppHandle::create(std::move(ao));
    sc_ = std::make_shared<Smartcard>(app_->pcsc(), card_on(reader_));
    auto c = sc_->connect(kPin);
    ASSERT_TRUE(c) << c.error().display();
    sc_->set_taxpayer_info(bench_taxpayer());
    ASSERT_TRUE(identify_card(*state_, *sc_, kUid));
    app_->manage(state_);
    app_->manage(sc_);
    lpfr_ = make_fiscal_processor(app_);
    app_->manage(lpfr_);
    expect_ok("log clear");
  }

  void TearDown() override {
    sc_.reset();
    LpfrBench::TearDown();
  }

  // A fresh audit request from the card (plain Start Audit), as the proof's input.
  std::vector<std::uint8_t> start_audit() {
    auto answer = sc_->transmit_hex("88210400000000");
    EXPECT_TRUE(answer) << (answer ? "" : answer.error().display());
    std::vector<std::uint8_t> arp;
    if (!answer || answer->size() != 524) {
      ADD_FAILURE() << "unexpected Start Audit answer";
      return arp;
    }
    for (std::size_t i = 0; i < 520; i += 2) {
      arp.push_back(static_cast<std::uint8_t>(std::stoi(answer->substr(i, 2), nullptr, 16)));
    }
    return arp;
  }

  Result<CommandOutcome> execute(Command c) {
    return run_sync(command_handlers::execute_command(std::move(c), state_, sc_));
  }

  std::filesystem::path packages_dir() const { return base_ / "data" / kUid / "audit" / "packages"; }

  std::filesystem::path base_;
  std::shared_ptr<Smartcard> sc_;
};

}  // namespace lpfr::testing
