// The command frame: which names are commands, what a started command answers before its body runs
// (argument texts), and how a body's LpfrError reaches the caller.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <set>

#include "support/command_fixture.hpp"
#include "commands/families.hpp"

namespace lpfr::testing {
namespace {

using commands::CommandArgs;

// A handle on an io_context that the test runs itself, so that it can see whether anything was started.
struct IdleApp {
  // Declared before app, whose initializer takes this context's executor; it is also destroyed
  // after app.
  boost::asio::io_context io;
  std::shared_ptr<AppHandle> app = [this] {
    AppOptions o;
    o.scheduler = io.get_executor();
    return AppHandle::create(std::move(o));
  }();
};

// A handle that was never set up, on a running scheduler of its own.
struct BareApp {
  // One running thread, so a command's body can finish while call() waits for its answer. Declared
  // before app for the same reason as in IdleApp.
  boost::asio::thread_pool pool{1};
  std::shared_ptr<AppHandle> app = [this] {
    AppOptions o;
    o.scheduler = pool.get_executor();
    return AppHandle::create(std::move(o));
  }();
  std::string call(std::string_view name, std::string_view args) {
    return shown(commands::call_command(app, name, args_of(args)));
  }
  // Waits for work still queued on the pool before app is released.
  ~BareApp() { pool.join(); }
};

TEST(CommandNames, NamesOutsideTheTableStartNothing) {
  // 33 characters, one more than the longest command name.
  const std::string too_long(33, 'a');
  // Wrong case, padding, a cut-off name, the empty name, a trailing line feed and one character
  // too many: a match must be exact.
  for (const std::string name : {"Ping", "ping ", " ping", "PING", "pin", "", "forward_secure_element_directive_",
                                 "get_reader_status\n", too_long.c_str()}) {
    IdleApp idle;
    int answered = 0;
    EXPECT_FALSE(commands::dispatch_command(idle.app, name, CommandArgs(json::Value()),
                                            [&](commands::Answer) { ++answered; }))
        << name;
    // run() returns the number of handlers it ran, so 0 proves that nothing was queued, not merely
    // that nothing answered.
    EXPECT_EQ(idle.io.run(), 0U) << "something was started for " << name;
    EXPECT_EQ(answered, 0) << name;
    EXPECT_FALSE(commands::call_command(idle.app, name, CommandArgs(json::Value())).has_value()) << name;
    EXPECT_FALSE(commands::is_command(name)) << name;
  }
}

TEST(CommandNames, AKnownNameStartsItsBodyAndAnswersOnce) {
  IdleApp idle;  // not set up: the body runs and answers that
  std::vector<std::string> answers;
  ASSERT_TRUE(commands::dispatch_command(idle.app, "ping", args_of(R"({"payload":{}})"),
                                         [&](commands::Answer a) { answers.push_back(shown(a)); }));
  EXPECT_TRUE(answers.empty()) << "the body runs as its own task, not inside the handler";
  // The queued body runs here, on the test's own thread, which makes it certain that the answer
  // above could not have arrived earlier.
  EXPECT_GT(idle.io.run(), 0U);
  EXPECT_EQ(answers, std::vector<std::string>{"error Smartcard error: The fiscal processor is not set up"});
}

TEST(CommandNames, TheShortestAndTheLongestNamesAreCommands) {
  EXPECT_TRUE(commands::is_command("ping"));
  EXPECT_TRUE(commands::is_command("forward_secure_element_directive"));
  EXPECT_EQ(std::string_view("forward_secure_element_directive").size(), 32U);
  EXPECT_EQ(commands::command_names().size(), 37U);
}

// Every family name is one of the 37 and given once; a table name no family gives answers its
// "not built yet" text.
TEST(CommandNames, ANameWithoutABodyAnswersNotBuiltYet) {
  // Collects the names that have a body; insert().second is false when two families give the same
  // name.
  std::set<std::string_view> built;
  for (auto family : {commands::reader_commands, commands::card_query_commands, commands::connect_commands,
                      commands::signing_commands, commands::store_stats_commands, commands::taxcore_data_commands,
                      commands::audit_package_commands, commands::audit_cycle_commands, commands::poa_commands,
                      commands::local_audit_commands, commands::taxcore_command_commands,
                      commands::error_report_commands}) {
    for (const auto& [name, body] : family()) {
      EXPECT_TRUE(commands::is_command(name)) << name;
      EXPECT_TRUE(built.insert(name).second) << name << " is given twice";
    }
  }
  // A handle without set-up is enough: the "not built yet" text comes back instead of the "not set
  // up" error, so that answer does not depend on the plugin's state.
  BareApp bare;
  for (auto name : commands::command_names()) {
    if (built.count(name) != 0) {
      continue;
    }
    ASSERT_TRUE(commands::find_command(name).has_value()) << name;
    EXPECT_EQ(bare.call(name, "{}"), "error command " + std::string(name) + " is not built yet");
  }
}

class FrameTest : public CommandFixture {};

// Keys are matched by exact case: "Enabled" does not count as `enabled`, and the error names the
// key the command wanted, not the one it was given.
TEST_F(FrameTest, AMissingArgumentNamesTheKeyAndTheCommand) {
  EXPECT_EQ(call("connect", "{}"),
            "error invalid args `pin` for command `connect`: command connect missing required key pin");
  EXPECT_EQ(call("set_lan_access", R"({"Enabled":true})"),
            "error invalid args `enabled` for command `set_lan_access`: command set_lan_access missing required key "
            "enabled");
  EXPECT_EQ(call("ping", R"({"value":"x"})"),
            "error invalid args `payload` for command `ping`: command ping missing required key payload");
  // The missing pin must stop connect before PC/SC, so the in-memory layer has counted no Connect
  // call.
  EXPECT_EQ(pcsc_.calls(FakeApi::Call::Connect), 0) << "connect touched the card";
}

// Nothing is converted to a boolean: the text "true", the number 1 and null are each refused, and
// the message quotes the value that was found.
TEST_F(FrameTest, AValueOfTheWrongTypeCarriesTheReadersMessage) {
  struct Case {
    const char* args;
    const char* answer;
  };
  const Case cases[] = {
      {R"({"enabled":"true"})",
       "error invalid args `enabled` for command `set_lan_access`: invalid type: string \"true\", expected a boolean"},
      {R"({"enabled":1})",
       "error invalid args `enabled` for command `set_lan_access`: invalid type: integer `1`, expected a boolean"},
      {R"({"enabled":null})",
       "error invalid args `enabled` for command `set_lan_access`: invalid type: null, expected a boolean"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call("set_lan_access", c.args), c.answer) << c.args;
  }
  // The refusal comes before the body's effects, so neither the stored setting nor the switch held
  // in memory has moved.
  EXPECT_EQ(store_rows("SELECT key FROM app_settings"), (std::vector<std::vector<std::string>>{}));
  EXPECT_FALSE(lan_->current());
}

// A bytes payload has no keys to look up, so the first argument read reports it. This holds for
// readerName too, although that argument may be left out of a JSON payload without an error.
TEST_F(FrameTest, ABytesPayloadIsRefusedForTheFirstArgument) {
  EXPECT_EQ(call("set_lan_access", CommandArgs::bytes_payload()),
            "error invalid args `enabled` for command `set_lan_access`: command set_lan_access expected a value for "
            "key enabled but the IPC call used a bytes payload");
  EXPECT_EQ(call("ping", CommandArgs::bytes_payload()),
            "error invalid args `payload` for command `ping`: command ping expected a value for key payload but the "
            "IPC call used a bytes payload");
  EXPECT_EQ(call("set_selected_reader", CommandArgs::bytes_payload()),
            "error invalid args `readerName` for command `set_selected_reader`: command set_selected_reader expected "
            "a value for key readerName but the IPC call used a bytes payload");
}

TEST_F(FrameTest, ABodysLpfrErrorAnswersItsDisplayText) {
  // The failure is set in the PC/SC layer, so the text has to travel through the reader listing
  // and the command body before the frame answers it.
  pcsc_.fail_always(FakeApi::Call::ListReaders, pcsc::kNoService);
  EXPECT_EQ(call("get_reader_status", "{}"), "error The smart card resource manager is not running");
}

// Two steps on a handle without set-up show the order: a missing argument gives the argument
// error, and once the argument is valid the same command gets as far as the state and reports that
// instead.
TEST(FrameWithoutSetUp, ArgumentsAreReadBeforeTheStateIsLookedUp) {
  BareApp bare;
  EXPECT_EQ(bare.call("set_lan_access", "{}"),
            "error invalid args `enabled` for command `set_lan_access`: command set_lan_access missing required key "
            "enabled");
  EXPECT_EQ(bare.call("set_lan_access", R"({"enabled":true})"),
            "error Smartcard error: The fiscal processor is not set up");
  EXPECT_EQ(bare.call("get_lan_access", "{}"), "error Smartcard error: The fiscal processor is not set up");
  EXPECT_EQ(bare.call("get_selected_reader", "{}"), "error Smartcard error: The fiscal processor is not set up");
}

}  // namespace
}  // namespace lpfr::testing
