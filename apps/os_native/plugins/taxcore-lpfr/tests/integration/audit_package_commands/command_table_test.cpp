// Every name of the command table has its body: called with an empty argument object on a processor
// set up on a fresh folder (no card connected, no TaxCore address), no answer is the placeholder of a
// command that is not there.
#include <gtest/gtest.h>

#include <string>

#include "support/lpfr_bench.hpp"

namespace lpfr {
namespace {

class CommandTable : public testing::LpfrBench {
 protected:
  void SetUp() override {
    make_dir("lpfr-command-table");
    start_app({});
  }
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
