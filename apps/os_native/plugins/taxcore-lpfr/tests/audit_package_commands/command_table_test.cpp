// Every name of the command table has its body: called with an empty argument object on a processor
// set up on a fresh folder (no card connected, no TaxCore address), no answer is the placeholder of a
// command that is not there.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "../paths/temp_dir.hpp"
#include "commands.hpp"
#include "plugin.hpp"

namespace lpfr {
namespace {

using namespace std::chrono_literals;

class CommandTable : public ::testing::Test {
 protected:
  void SetUp() override {
    AppOptions o;
    o.scheduler = io_.get_executor();
    o.app_data_dir = [dir = dir_.path()]() -> Result<std::filesystem::path> { return dir; };
    o.pos_api_port = 0;
    o.stop = stop_.get_token();
    app_ = AppHandle::create(std::move(o));
    for (int i = 0; i < 4; ++i) {
      threads_.emplace_back([this] { io_.run(); });
    }
    auto set_up = setup_plugin_blocking(app_);
    ASSERT_TRUE(set_up) << set_up.error().display();
  }
  void TearDown() override {
    stop_.request_stop();
    EXPECT_TRUE(app_->wait_background_ended(20s));
    app_.reset();
    work_.reset();
    io_.stop();
    for (auto& t : threads_) {
      t.join();
    }
  }

  testing::TempDir dir_;
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ = boost::asio::make_work_guard(io_);
  std::vector<std::thread> threads_;
  std::stop_source stop_;
  std::shared_ptr<AppHandle> app_;
};

TEST_F(CommandTable, EveryOneOfTheThirtySevenCommandsIsBuilt) {
  const auto& names = commands::command_names();
  ASSERT_EQ(names.size(), 37U);
  for (const auto name : names) {
    SCOPED_TRACE(std::string(name));
    const auto a = commands::call_command(app_, name, commands::CommandArgs(json::Value(json::Object{})));
    ASSERT_TRUE(a.has_value()) << "not in the table";
    const std::string text = *a ? **a : a->error();
    EXPECT_EQ(text.find("not built yet"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace lpfr
