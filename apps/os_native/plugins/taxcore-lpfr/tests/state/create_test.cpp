// Building the fiscal processor's state: the base folders, the store, the stored settings, the start of
// the last audit cycle and the SDC clock with its refresh, in that order; what stops the build and
// what does not.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "support/fake_pcsc.hpp"
#include "support/log_capture.hpp"
#include "support/silent_sntp.hpp"
#include "support/store_fixture.hpp"
#include "smartcard/smartcard.hpp"
#include "state/processor_state.hpp"

namespace lpfr {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using testing::FakeApi;
using testing::LogCapture;
using testing::LogLine;
using testing::SilentSntp;
using testing::TempDir;
using Call = FakeApi::Call;
using Rows = std::vector<std::vector<std::string>>;
using spdlog::level::warn;

// Handed to each card session that Build makes; the fresh-installation test reads it back from
// there.
constexpr const char* kMrc = "01-0001-TVKSIM01";

// What the set-up builds: the processor state, then the card session on the stored reader.
struct Built {
  std::shared_ptr<ProcessorState> state;
  std::shared_ptr<Smartcard> card;
};

// Runs ProcessorState::create on a scheduler of its own until the build has ended and, when it
// succeeded, the clock refresh has made its first synchronisation and gone to sleep; then makes the
// card session as the set-up does.
class Build {
 public:
  // Everything the build needs from outside is replaced: a silent time server, the test's own
  // scheduler for blocking work, and a sleep that does not wait. With false, setup_.blocking keeps
  // its default, and store work then runs off this scheduler.
  explicit Build(bool store_work_on_the_scheduler = true) {
    setup_.clock.sntp = sntp_;
    setup_.clock.blocking_executor = io_.get_executor();
    if (store_work_on_the_scheduler) {
      setup_.blocking = io_.get_executor();
    }
    // Called when the refresh wants to wait. Either this or the completion handler in run can come
    // first, so each stops the scheduler only if the other has already happened. Stopping earlier
    // would lose the build's result or the recorded sleep.
    setup_.clock_refresh_sleep = [this](std::chrono::seconds d) -> asio::awaitable<void> {
      sleeps_.push_back(d);
      if (out_) {
        io_.stop();
      }
      // A timer at the largest time point does not fire, so the refresh stays suspended here and
      // makes exactly one round. Returning at once would send it straight into another
      // synchronisation.
      asio::steady_timer never(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
      co_await never.async_wait(asio::use_awaitable);
    };
  }

  // A failed build starts no refresh, so the scheduler runs out of work by itself.
  Result<Built> run(pcsc::Api& api, const fs::path& base) {
    // Runs once for each Build: the scheduler is left stopped and is not restarted, and the result
    // is moved out of out_. A test that needs another build makes another Build.
    asio::co_spawn(io_, ProcessorState::create(base, setup_),
                   [this](std::exception_ptr e, Result<std::shared_ptr<ProcessorState>> r) {
                     if (e) {
                       ADD_FAILURE() << "create threw";
                     }
                     out_ = std::move(r);
                     // An entry here means the refresh is already asleep, so nothing is left to
                     // wait for. If there is none after a successful build, the sleep function
                     // does the stopping, since out_ is now set.
                     if (!sleeps_.empty()) {
                       io_.stop();
                     }
                   });
    io_.run();
    // The scheduler can run dry without the handler having been called, for instance if create
    // waits for something that never comes. That is reported as a test failure instead of reading
    // an empty optional.
    if (!out_) {
      ADD_FAILURE() << "create did not finish";
      return tl::unexpected(LpfrError::smartcard("(did not finish)"));
    }
    if (!*out_) {
      return tl::unexpected(std::move(out_->error()));
    }
    std::shared_ptr<ProcessorState> state = std::move(**out_);
    // The stored reader reaches the card session only through this option; the session itself does
    // not read the store.
    auto card = std::make_shared<Smartcard>(
        api, SmartcardOptions{.mrc = std::string(kMrc), .selected_reader = state->stored_selected_reader()});
    return Built{std::move(state), std::move(card)};
  }

  std::vector<std::string> servers_asked() const { return sntp_->asked(); }
  const std::vector<std::chrono::seconds>& sleeps() const { return sleeps_; }

 private:
  // Declared first because setup_ takes its executors from it, which also makes it the last member
  // to be destroyed. The refresh left asleep by run is released with it.
  asio::io_context io_;
  std::shared_ptr<SilentSntp> sntp_ = std::make_shared<SilentSntp>();
  ProcessorSetup setup_;
  std::optional<Result<std::shared_ptr<ProcessorState>>> out_;
  std::vector<std::chrono::seconds> sleeps_;
};

// Serves as the message of an ASSERT and also as a value to compare. If a test expects an error
// and gets a result, the comparison shows "(built)" and does not touch an error that is not there.
template <class T>
std::string error_text(const Result<T>& r) {
  return r ? std::string("(built)") : r.error().display();
}

// Lists everything under root as relative paths with forward slashes, folders marked by a final
// slash: data inside lpfr gives "lpfr/data/". The set makes the result independent of the order in
// which the file system lists entries, and the slash tells a folder from a file of the same name.
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).generic_string();
    out.insert(e.is_directory() ? rel + "/" : rel);
  }
  return out;
}

// A store made by an earlier run, for the rows a test puts in before the build.
void with_store(const fs::path& base, std::string_view sql) {
  {
    // Opening creates the store with its tables, and the block closes it again before the SQL runs
    // on a plain connection. An empty SQL text therefore leaves a store that has its tables but no
    // added rows.
    auto opened = Database::open(base);
    ASSERT_TRUE(opened) << opened.error().display();
  }
  auto c = testing::connect(base / "lpfr.db");
  testing::exec(c, sql);
}

// Keeps only the lines about stored values that were not accepted. The clock refresh logs lines of
// its own during each successful build, and they would spoil a comparison of the whole log.
std::vector<LogLine> ignoring_lines(const LogCapture& log) {
  std::vector<LogLine> out;
  for (const auto& l : log.lines()) {
    if (l.text.starts_with("Ignoring")) {
      out.push_back(l);
    }
  }
  return out;
}

// ---- A fresh installation

TEST(SmartcardCreate, AnEmptyFolderGetsTheTreeAndTheStoreAndAStateWithEveryCardCellEmpty) {
  TempDir tmp;
  const fs::path base = tmp.path() / "lpfr";
  FakeApi pcsc;
  Build build(/*store_work_on_the_scheduler=*/false);  // the blocking pool, as in production
  const auto built = build.run(pcsc, base);
  ASSERT_TRUE(built) << error_text(built);
  const Smartcard& sc = *built->card;
  const ProcessorState& state = *built->state;

  // The open store keeps its write-ahead log and the log's index beside it.
  EXPECT_EQ(tree(tmp.path()), (std::set<std::string>{"lpfr/", "lpfr/data/", "lpfr/logs/", "lpfr/lpfr.db",
                                                     "lpfr/lpfr.db-shm", "lpfr/lpfr.db-wal"}));
  {
    auto c = testing::connect(base / "lpfr.db");
    // One row for each embedded migration, from version 1 to the last one. The smallest success
    // value being 1 means that no row is marked as failed.
    EXPECT_EQ(testing::rows_of(c, "SELECT count(*), min(version), max(version), min(success) FROM _lpfr_migrations"),
              (Rows{{std::to_string(embedded_migrations().size()), "1",
                     std::to_string(embedded_migrations().back().version), "1"}}));
  }
  ASSERT_TRUE(state.database());
  const auto setting = state.database()->get_setting("selected_reader");
  ASSERT_TRUE(setting) << error_text(setting);
  // A key without a row is a successful read with no value. A read that fails is an error instead,
  // as the test with the dropped tables shows.
  EXPECT_EQ(*setting, std::nullopt);

  EXPECT_EQ(state.data_dir(), base);
  EXPECT_EQ(sc.mrc(), kMrc);
  EXPECT_EQ(sc.selected_reader(), std::nullopt);
  EXPECT_EQ(state.last_audit_start(), std::nullopt);
  EXPECT_EQ(state.sdc_time()->server(), "pool.ntp.org:123");
  EXPECT_FALSE(sc.is_connected());
  EXPECT_FALSE(sc.is_card_present());
  EXPECT_FALSE(sc.is_pin_verified());
  EXPECT_FALSE(sc.taxpayer_info());
  EXPECT_FALSE(sc.stored_pin());
  EXPECT_FALSE(sc.client_cert_file());
  EXPECT_FALSE(sc.token());
  EXPECT_FALSE(sc.api_url());
  EXPECT_FALSE(sc.current_uid());
  // The folders of a card are looked up by its UID, so without one there is nothing to return but
  // this error.
  EXPECT_EQ(error_text(state.paths(sc.current_uid())),
            "Smartcard error: LPFR paths not initialized. Please connect smartcard first.");

  // The refresh started with the state: one synchronisation at once, then the 12-hour wait.
  EXPECT_EQ(build.servers_asked(), std::vector<std::string>{"pool.ntp.org:123"});
  EXPECT_EQ(build.sleeps(), std::vector<std::chrono::seconds>{std::chrono::seconds(43200)});
  // This context is never run; it only supplies an executor. The call has to return false because
  // create has already started the refresh, and a second one would ask the time server twice as
  // often.
  asio::io_context other;
  EXPECT_FALSE(built->state->start_sdc_clock_refresh(other.get_executor()));

  // Nothing asked PC/SC: the context is made on first use.
  EXPECT_EQ(pcsc.calls(Call::Establish), 0);
}

TEST(SmartcardCreate, ASecondBuildOnTheSameFolderKeepsTheStore) {
  TempDir tmp;
  FakeApi pcsc;
  {
    // The block ends the first build and what it holds before the row is written directly and the
    // store is opened again.
    Build first;
    ASSERT_TRUE(first.run(pcsc, tmp.path()));
  }
  {
    auto c = testing::connect(tmp.path() / "lpfr.db");
    // A row that only this test writes. If the second build made the store anew instead of reusing
    // it, the read below would find no value.
    testing::exec(c, "INSERT INTO app_settings VALUES ('pos_api_lan_access', '1', 't');");
  }
  Build second;
  const auto built = second.run(pcsc, tmp.path());
  ASSERT_TRUE(built) << error_text(built);
  const auto setting = built->state->database()->get_setting("pos_api_lan_access");
  ASSERT_TRUE(setting) << error_text(setting);
  EXPECT_EQ(*setting, "1");
}

// ---- No PC/SC service

TEST(SmartcardCreate, NoPcscServiceDoesNotStopTheBuildTheContextIsMadeOnFirstUse) {
  TempDir tmp;
  FakeApi pcsc;
  // Stays in force for every later call until it is set to kSuccess further down, so the build
  // would meet the failure if it asked PC/SC at all.
  pcsc.fail_always(Call::Establish, pcsc::kNoService);
  Build build;
  const auto built = build.run(pcsc, tmp.path() / "lpfr");
  ASSERT_TRUE(built) << error_text(built);
  EXPECT_EQ(pcsc.calls(Call::Establish), 0);

  const auto refused = built->card->list_readers();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), LpfrError(PcscFailure{pcsc::kNoService}));

  pcsc.fail_always(Call::Establish, pcsc::kSuccess);  // the service comes up
  pcsc.set_readers({{"Reader A", true}});
  const auto listed = built->card->list_readers();
  ASSERT_TRUE(listed) << error_text(listed);
  EXPECT_EQ(listed->readers, std::vector<std::string>{"Reader A"});
  // One failed attempt and one successful one. A failure is not remembered, so the service can
  // come up later without the program being started again.
  EXPECT_EQ(pcsc.calls(Call::Establish), 2);
}

// ---- Stored settings

TEST(SmartcardCreate, TheStoredReaderIsTakenUnlessEmpty) {
  // An empty stored value counts as no choice. Otherwise the session would look for a reader with
  // an empty name.
  struct Row {
    const char* what;
    const char* sql;
    std::optional<std::string> reader;
  };
  const Row rows[] = {
      {"stored", "INSERT INTO app_settings VALUES ('selected_reader', 'Reader B 01', 't');", "Reader B 01"},
      {"stored empty", "INSERT INTO app_settings VALUES ('selected_reader', '', 't');", std::nullopt},
      {"no row", "", std::nullopt},
  };
  for (const Row& row : rows) {
    TempDir tmp;
    with_store(tmp.path(), row.sql);
    FakeApi pcsc;
    // Both readers hold a card, so the outcome depends on the stored choice alone: with Reader B
    // 01 stored it is taken although Reader A comes first, and without a choice Reader A is taken.
    pcsc.set_readers({{"Reader A", true}, {"Reader B 01", true}});
    Build build;
    const auto built = build.run(pcsc, tmp.path());
    ASSERT_TRUE(built) << row.what << ": " << error_text(built);
    EXPECT_EQ(built->card->selected_reader(), row.reader) << row.what;
    // The choice follows it: the stored reader over the first one holding a card.
    EXPECT_EQ(built->card->choose_reader({"Reader A", "Reader B 01"}), row.reader.value_or("Reader A")) << row.what;
  }
}

TEST(SmartcardCreate, TheStoredNtpServerIsTakenAndARefusedOneKeepsTheDefaultWithAWarning) {
  struct Row {
    const char* what;
    const char* sql;
    const char* server;
    std::vector<LogLine> ignoring;
  };
  const Row rows[] = {
      {"a host",
       "INSERT INTO app_settings VALUES ('ntp_server', 'time.example.org', 't');",
       "time.example.org:123",
       {}},
      {"a URL with a port",
       "INSERT INTO app_settings VALUES ('ntp_server', 'ntp://10.0.0.5:1123/', 't');",
       "10.0.0.5:1123",
       {}},
      {"stored empty", "INSERT INTO app_settings VALUES ('ntp_server', '', 't');", "pool.ntp.org:123", {}},
      {"no row", "", "pool.ntp.org:123", {}},
      {"a blank inside",
       "INSERT INTO app_settings VALUES ('ntp_server', 'time example.org', 't');",
       "pool.ntp.org:123",
       {{warn, "Ignoring stored NTP server: Invalid NTP server address: time example.org"}}},
      {"blanks only",
       "INSERT INTO app_settings VALUES ('ntp_server', '   ', 't');",
       "pool.ntp.org:123",
       {{warn, "Ignoring stored NTP server: Invalid NTP server address:    "}}},
      {"a port without a host",
       "INSERT INTO app_settings VALUES ('ntp_server', ':123', 't');",
       "pool.ntp.org:123",
       {{warn, "Ignoring stored NTP server: Invalid NTP server address: :123"}}},
  };
  for (const Row& row : rows) {
    TempDir tmp;
    with_store(tmp.path(), row.sql);
    FakeApi pcsc;
    // Made inside the loop and before the build, so each row is judged by its own lines only.
    LogCapture log;
    Build build;
    const auto built = build.run(pcsc, tmp.path());
    ASSERT_TRUE(built) << row.what << ": " << error_text(built);
    EXPECT_EQ(built->state->sdc_time()->server(), row.server) << row.what;
    EXPECT_EQ(build.servers_asked(), std::vector<std::string>{row.server}) << row.what;  // the first sync asks it
    EXPECT_EQ(ignoring_lines(log), row.ignoring) << row.what;
  }
}

// Newest means the largest id and not the latest time: row 8 from 2024 wins over row 7 from 2030.
// If the time in row 8 cannot be read, the result is empty; row 7 is not used in its place.
TEST(SmartcardCreate, TheLastAuditStartIsThatOfTheNewestCycleOfAnyUidWhenItReads) {
  struct Row {
    const char* what;
    const char* newest;  // started_at of the row with the largest id
    std::optional<Timestamp> start;
  };
  const auto at = [](std::string_view t) { return parse_rfc3339(t).value(); };
  // The offset is applied: 10:00:00.5+02:00 is 08:00:00.5Z. A lower-case t or z and a blank
  // between date and time are accepted, but a time without an offset is not, since its instant
  // would be unknown.
  const Row rows[] = {
      {"with T and an offset", "2024-05-01T10:00:00.5+02:00", at("2024-05-01T08:00:00.5Z")},
      {"with t and Z", "2024-05-01t10:00:00z", at("2024-05-01T10:00:00Z")},
      {"with a blank", "2024-05-01 10:00:00+00:00", at("2024-05-01T10:00:00Z")},
      {"no offset", "2024-05-01 10:00:00", std::nullopt},
      {"not a time", "yesterday", std::nullopt},
  };
  for (const Row& row : rows) {
    TempDir tmp;
    // The newest row has the largest id, another UID and status, and a time earlier than the other's.
    with_store(tmp.path(),
               "INSERT INTO audit_cycles (id, uid, status, started_at) VALUES "
               "(7, 'TVK00001', 'open', '2030-01-01T00:00:00Z'), (8, 'TVK00002', 'completed', '" +
                   std::string(row.newest) + "');");
    FakeApi pcsc;
    Build build;
    const auto built = build.run(pcsc, tmp.path());
    ASSERT_TRUE(built) << row.what << ": " << error_text(built);
    EXPECT_EQ(built->state->last_audit_start(), row.start) << row.what;
  }
}

TEST(SmartcardCreate, UnreadableSettingsAndCyclesGiveTheDefaultsWithoutALogLine) {
  TempDir tmp;
  // The record of applied migrations stays, so opening the store again does not bring the two
  // tables back and the reads during the build really fail.
  with_store(tmp.path(), "DROP TABLE app_settings; DROP TABLE audit_cycles;");
  FakeApi pcsc;
  LogCapture log;
  Build build;
  const auto built = build.run(pcsc, tmp.path());
  ASSERT_TRUE(built) << error_text(built);
  EXPECT_EQ(built->card->selected_reader(), std::nullopt);
  EXPECT_EQ(built->state->last_audit_start(), std::nullopt);
  EXPECT_EQ(built->state->sdc_time()->server(), "pool.ntp.org:123");
  ASSERT_FALSE(built->state->database()->get_setting("ntp_server"));  // the reads do fail
  // The only lines are those of the refresh's synchronisation.
  std::vector<LogLine> others;
  for (const auto& l : log.lines()) {
    if (!l.text.starts_with("Synchronizing SDC timer with NTP server ") && !l.text.starts_with("NTP sync failed")) {
      others.push_back(l);
    }
  }
  EXPECT_EQ(others, std::vector<LogLine>{});
  // Shows that the capture was working, so the empty list above means that nothing unexpected was
  // logged and not that nothing was recorded.
  EXPECT_FALSE(log.lines().empty());
}

// ---- What stops the build

TEST(SmartcardCreate, ABaseFolderThatCannotBeMadeIsAnIoErrorAndNoStoreIsOpened) {
  // The folders left behind show the order of the steps: base, then logs, then data. With a file
  // in place of logs there is no data folder yet; with one in place of data, logs has already been
  // made.
  struct Row {
    const char* what;
    const char* file;  // a file where this folder belongs, relative to the temporary folder
    std::set<std::string> left;
  };
  const Row rows[] = {
      {"the base folder", "lpfr", {"lpfr"}},
      {"its logs folder", "lpfr/logs", {"lpfr/", "lpfr/logs"}},
      {"its data folder", "lpfr/data", {"lpfr/", "lpfr/logs/", "lpfr/data"}},
  };
  for (const Row& row : rows) {
    TempDir tmp;
    // Makes just the folders above the obstacle: for lpfr/logs that is lpfr, for lpfr only the
    // temporary folder, which is there already.
    fs::create_directories((tmp.path() / row.file).parent_path());
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the build starts.
    std::ofstream(tmp.path() / row.file) << "in the way";
    FakeApi pcsc;
    Build build;
    const auto built = build.run(pcsc, tmp.path() / "lpfr");
    ASSERT_FALSE(built) << row.what;
    EXPECT_EQ(built.error().kind(), LpfrError::Kind::Io) << row.what << ": " << built.error().debug();
    EXPECT_EQ(built.error().display(), "Not a directory") << row.what;
    EXPECT_EQ(tree(tmp.path()), row.left) << row.what;  // no store file, nothing past the failure
    // The clock comes after the folders and the store, so a build that stops earlier must not have
    // asked a time server.
    EXPECT_TRUE(build.servers_asked().empty()) << row.what;
  }
}

// Each row prepares a store that fails at a different check: an applied migration the program does
// not know, a known one with another checksum, and a file that is no database. The error kind
// tells the first two from the last.
TEST(SmartcardCreate, AStoreThatWillNotOpenOrMigrateStopsTheBuild) {
  struct Row {
    const char* what;
    std::function<void(const fs::path&)> prepare;
    LpfrError::Kind kind;
    const char* text;
  };
  const Row rows[] = {
      {"a migration the program lacks",
       [](const fs::path& base) {
         // The store is first made in the normal way, so version 99 is the only thing wrong with
         // it.
         with_store(base,
                    "INSERT INTO _lpfr_migrations (version, description, success, checksum, execution_time) "
                    "VALUES (99, 'from a newer build', TRUE, zeroblob(48), 5);");
       },
       LpfrError::Kind::Migrate, "migration 99 was previously applied but is missing in the resolved migrations"},
      {"a modified migration",
       [](const fs::path& base) {
         // Only the recorded checksum changes; the tables stay as migration 3 left them. The
         // comparison alone has to stop the build.
         with_store(base, "UPDATE _lpfr_migrations SET checksum = zeroblob(48) WHERE version = 3;");
       },
       LpfrError::Kind::Migrate, "migration 3 was previously applied but has been modified"},
      {"not a database",
       [](const fs::path& base) {
         // Writes 100 times 32 characters, 3200 bytes without the SQLite header. The file needs
         // content, since SQLite takes an empty file for a new database. The stream closes when
         // the function returns, before the build opens the file.
         std::ofstream out(base / "lpfr.db", std::ios::binary);
         for (int i = 0; i < 100; ++i) {
           out << "garbage garbage garbage garbage ";
         }
       },
       LpfrError::Kind::Sql, "error returned from database: (code: 26) file is not a database"},
  };
  for (const Row& row : rows) {
    TempDir tmp;
    row.prepare(tmp.path());
    FakeApi pcsc;
    Build build;
    const auto built = build.run(pcsc, tmp.path());
    ASSERT_FALSE(built) << row.what;
    EXPECT_EQ(built.error().kind(), row.kind) << row.what << ": " << built.error().debug();
    EXPECT_EQ(built.error().display(), row.text) << row.what;
    EXPECT_TRUE(build.servers_asked().empty()) << row.what;
    EXPECT_TRUE(fs::is_directory(tmp.path() / "logs")) << row.what;  // the folders made before it stay
  }
}

}  // namespace
}  // namespace lpfr
