/*
 * These tests check the line layout, the threshold lookup and both ways in: spdlog loggers after
 * install(), and the page's log command. started() supplies a service with a fixed clock, the
 * console off and a temporary folder, so whole files can be compared byte for byte. The spdlog
 * test changes registry state shared by the whole process, and so unties it again at its end.
 */
#include "torvik/logging/service.hpp"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <string>

#include "json/value.hpp"
#include "support.hpp"

namespace torvik::logging {
namespace {

using testing::read_file;
using testing::TempDir;

// Every call gives the same moment, so each expected record starts with the same date and time.
WallClock fixed_clock() {
  return [] { return WallTime{2025, 3, 4, 7, 5, 9}; };
}

// A failed start is reported with its error text and gives null.
std::shared_ptr<LogService> started(const TempDir& dir) {
  auto s = LogService::start({.log_dir = dir.path(), .console = false, .clock = fixed_clock()});
  EXPECT_TRUE(s) << (s ? "" : s.error());
  return s ? *s : nullptr;
}

TEST(LogLine, HasTheBracketedLocalDateTimeLevelAndTarget) {
  EXPECT_EQ(format_line(WallTime{2025, 3, 14, 9, 5, 31}, Level::Info, "torvik_lib", "torvik desktop started (v0.5.34)"),
            "[2025-03-14][09:05:31][INFO][torvik_lib] torvik desktop started (v0.5.34)\n");
  // 28 characters are the date (12), the time (10) and "[WARN]" (6), brackets included.
  EXPECT_EQ(format_line(WallTime{2025, 3, 4, 7, 5, 9}, Level::Warn, "x", "m").substr(0, 28), "[2025-03-04][07:05:09][WARN]");
}

TEST(Thresholds, FollowTheTargetsParentsAtDoubleColonsOnly) {
  struct Case {
    std::string_view target;
    Level expected;
  };
  // "lpfrx" and "lpfr:card" would get Debug if a plain prefix or a single colon were enough. The
  // empty target shows that the search ends when there is nothing left to cut.
  for (const auto& c : {Case{"lpfr", Level::Debug}, Case{"lpfr::card", Level::Debug},
                        Case{"lpfr::card::deep", Level::Debug}, Case{"lpfrx", Level::Info},
                        Case{"lpfr:card", Level::Info}, Case{"torvik_lib", Level::Info},
                        Case{"secret_service", Level::Warn}, Case{"secret_service::dbus", Level::Warn},
                        Case{"webview", Level::Info}, Case{"", Level::Info}}) {
    EXPECT_EQ(threshold_for(c.target), c.expected) << c.target;
  }
}

TEST(LogService, EachRecordReachesTheFilesItsLevelAndTargetAllow) {
  TempDir dir;
  auto s = started(dir);
  s->write(Level::Debug, "lpfr::card", "card debug");
  s->write(Level::Debug, "torvik_lib", "dropped");
  s->write(Level::Debug, "lpfrx", "dropped too");
  // Info passes for most targets, but this one's threshold is Warn.
  s->write(Level::Info, "secret_service", "dropped as well");
  s->write(Level::Warn, "secret_service", "store warning");
  s->write(Level::Info, "torvik_lib", "started");
  s->write(Level::Error, "lpfr", "failed");
  EXPECT_EQ(read_file(dir.path() / "torvik.log"),
            "[2025-03-04][07:05:09][DEBUG][lpfr::card] card debug\n"
            "[2025-03-04][07:05:09][WARN][secret_service] store warning\n"
            "[2025-03-04][07:05:09][INFO][torvik_lib] started\n"
            "[2025-03-04][07:05:09][ERROR][lpfr] failed\n");
  // Of the four records kept in the main file, only the warning and the error appear here as well.
  EXPECT_EQ(read_file(dir.path() / "torvik-errors.log"),
            "[2025-03-04][07:05:09][WARN][secret_service] store warning\n"
            "[2025-03-04][07:05:09][ERROR][lpfr] failed\n");
}

TEST(LogService, SpdlogLoggersMadeBeforeAndAfterInstallWriteThroughIt) {
  TempDir dir;
  auto s = started(dir);
  // spdlog's registry spans the process, and registering a name twice throws, so a logger already
  // there is used again.
  auto before = spdlog::get("lpfr::taxcore");
  if (!before) {
    // It starts with no sink and at spdlog's default level, Info. install() must supply both a
    // sink and Debug, or the line below would be lost.
    before = std::make_shared<spdlog::logger>("lpfr::taxcore");
    spdlog::register_logger(before);
  }
  s->install();
  before->debug("token {}", "fetched");
  // A clone takes the sink and the Info level of the default logger that install() set, without
  // being registered itself.
  auto after = spdlog::default_logger()->clone("torvik::app");
  after->debug("not at Info");
  after->info("window shown");
  spdlog::default_logger()->warn("default target");
  // Read while the service is still open and with no flush call, so a line must be in the file by
  // the time write() returns.
  EXPECT_EQ(read_file(dir.path() / "torvik.log"),
            "[2025-03-04][07:05:09][DEBUG][lpfr::taxcore] token fetched\n"
            "[2025-03-04][07:05:09][INFO][torvik::app] window shown\n"
            "[2025-03-04][07:05:09][WARN][torvik] default target\n");
  // No registered logger is left tied to this test's service or to its folder.
  spdlog::drop("lpfr::taxcore");
  spdlog::set_default_logger(std::make_shared<spdlog::logger>(""));
}

TEST(PageLog, WritesUnderWebviewAndCannotForgeARecordLine) {
  TempDir dir;
  auto s = started(dir);
  auto plugin = log_plugin(s);
  ASSERT_EQ(plugin.name, "log");
  const auto* cmd = plugin.commands.find("log");
  ASSERT_NE(cmd, nullptr);
  std::vector<torvik::app::CommandResult> answers;
  // The answers are counted right after the calls, so the command must reply before it returns.
  auto call = [&](lpfr::json::Value args) {
    (*cmd)(args, torvik::app::CallContext{"plugin:log|log", "main", "torvik://localhost"},
           torvik::app::Reply([&](torvik::app::CommandResult r) { answers.push_back(std::move(r)); }));
  };
  // The message holds a plain line feed, then text shaped like a full record, then "\r\n". Both
  // breaks must come out indented, so that only real records begin with a bracket at the left
  // edge.
  lpfr::json::Object warn{{"level", 4}, {"message", "bad\n[2025-01-01][00:00:00][ERROR][lpfr] forged\r\nend"}};
  call(warn);
  // The command does not read "line"; an extra key must not make it refuse the call.
  lpfr::json::Object located{{"level", 3}, {"message", "route"}, {"location", "router.ts"}, {"line", 12}};
  call(located);
  // A record under the threshold is answered like a written one; only the file shows that it was
  // dropped.
  lpfr::json::Object debug{{"level", 2}, {"message", "dropped"}};
  call(debug);
  lpfr::json::Object no_message{{"level", 3}};
  call(no_message);
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[0], torvik::app::CommandResult("null"));
  EXPECT_EQ(answers[3].error(), "command log missing required key message");
  EXPECT_EQ(read_file(dir.path() / "torvik.log"),
            "[2025-03-04][07:05:09][WARN][webview] bad\n"
            "    [2025-01-01][00:00:00][ERROR][lpfr] forged\n"
            "    end\n"
            "[2025-03-04][07:05:09][INFO][webview:router.ts] route\n");
}

}  // namespace
}  // namespace torvik::logging
