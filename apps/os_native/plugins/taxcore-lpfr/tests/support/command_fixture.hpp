// The fiscal processor's state built by hand for command tests: a real store in a temporary folder, a
// PC/SC layer in memory, the three registered objects and a scheduler of two threads. Commands are
// called by name through the frame, with their arguments as JSON text.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/fake_pcsc.hpp"
#include "support/store_fixture.hpp"
#include "processor/app_handle.hpp"
#include "commands/table.hpp"
#include "json/record.hpp"
#include "processor/fiscal_processor.hpp"
#include "server/lan_access.hpp"
#include "smartcard/smartcard.hpp"
#include "state/processor_state.hpp"
#include "setup.hpp"

namespace lpfr::testing {

// "ok <json>" or "error <text>", so that a failed comparison prints readably; "unknown" for a name the
// frame does not take.
inline std::string shown(const std::optional<commands::Answer>& a) {
  if (!a) {
    return "unknown";
  }
  return *a ? "ok " + **a : "error " + a->error();
}

// The arguments of one call from JSON text (an object, as the interface sends it).
inline commands::CommandArgs args_of(std::string_view json_text) {
  auto v = json::from_text<json::Value>(json_text);
  if (!v) {
    ADD_FAILURE() << "bad test JSON " << json_text << ": " << v.error().display();
    return commands::CommandArgs(json::Value());
  }
  return commands::CommandArgs(std::move(*v));
}

class CommandFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = Database::open(dir_.path());
    ASSERT_TRUE(db.has_value()) << db.error().display();
    auto store = std::make_shared<const Database>(std::move(*db));
    AppOptions options;
    options.scheduler = pool_.get_executor();
    options.pcsc = &pcsc_;
    app_ = AppHandle::create(std::move(options));
    state_ = std::make_shared<ProcessorState>(ProcessorStateOptions{.data_dir = dir_.path(), .database = store});
    card_ = std::make_shared<Smartcard>(pcsc_);
    ASSERT_TRUE(app_->manage(state_));
    ASSERT_TRUE(app_->manage(card_));
    ASSERT_TRUE(app_->manage(make_fiscal_processor(app_)));
    lan_ = std::make_shared<LanAccess>(false);
    ASSERT_TRUE(app_->manage(lan_));
  }
  void TearDown() override {
    pool_.join();
  }

  std::string call(std::string_view name, std::string_view json_args) {
    return shown(commands::call_command(app_, name, args_of(json_args)));
  }
  std::string call(std::string_view name, commands::CommandArgs args) {
    return shown(commands::call_command(app_, name, std::move(args)));
  }

  // A direct connection to the same store file, for what the commands wrote.
  std::vector<std::vector<std::string>> store_rows(std::string_view sql) {
    auto c = connect(dir_.path() / "lpfr.db");
    return rows_of(c, sql);
  }
  void store_exec(std::string_view sql) {
    auto c = connect(dir_.path() / "lpfr.db");
    exec(c, sql);
  }

  TempDir dir_;
  FakeApi pcsc_;
  boost::asio::thread_pool pool_{2};
  std::shared_ptr<AppHandle> app_;
  std::shared_ptr<ProcessorState> state_;
  std::shared_ptr<Smartcard> card_;
  std::shared_ptr<LanAccess> lan_;
};

}  // namespace lpfr::testing
