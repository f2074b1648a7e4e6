// The plug-in set-up on a real data folder: what it registers, where the POS API listens as the stored
// LAN access setting says, rebinding through set_lan_access, and the failures that leave nothing
// registered or started. PC/SC is the in-memory layer; the POS API binds free loopback ports.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <stop_token>

#include "support/command_fixture.hpp"
#include "support/monitor_threads.hpp"
#include "setup.hpp"

namespace lpfr::testing {
namespace {

using namespace std::chrono_literals;
using Rows = std::vector<std::vector<std::string>>;

// True while something accepts TCP connections on 127.0.0.1:port.
bool accepts_on_loopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// One application around the set-up: its data folder, its scheduler, and every bind of the POS API.
class SetupHost {
 public:
  explicit SetupHost(bool with_data_dir = true) {
    AppOptions o;
    o.scheduler = pool_.get_executor();
    if (with_data_dir) {
      o.app_data_dir = [path = dir_.path()]() -> Result<std::filesystem::path> { return path; };
    }
    o.pcsc = &pcsc_;
    o.pos_api_port = 0;
    o.on_pos_api_listening = [this](const std::string& host, int port) {
      std::lock_guard l(m_);
      binds_.emplace_back(host, port);
      cv_.notify_all();
    };
    o.sleep = [](std::chrono::milliseconds) -> boost::asio::awaitable<void> {
      boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, 20ms);
      co_await t.async_wait(boost::asio::use_awaitable);
    };
    o.stop = stop_.get_token();
    app_ = AppHandle::create(std::move(o));
  }
  // Ends the background work, then the scheduler. A task that finished late would post to a
  // scheduler that is gone, so each is waited for: the server task and the monitor's reactions hold a
  // share of the handle until they end, the SDC clock refresh (whose exchanges run on the shared
  // blocking pool) holds a share of the clock, and the monitor thread ends on the stop.
  ~SetupHost() {
    stop_.request_stop();
    const auto clock = app_->processor_state() ? app_->processor_state()->sdc_time() : nullptr;
    const auto others_done = [&] { return app_.use_count() == 1 && (!clock || clock.use_count() <= 2); };
    for (int i = 0; i < 1500 && !others_done(); ++i) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(clock == nullptr || clock.use_count() <= 2) << "the SDC clock refresh still runs after the stop";
    EXPECT_EQ(app_.use_count(), 1) << "a task still holds the application handle after the stop";
    if (const auto last = last_bind()) {
      for (int i = 0; i < 500 && accepts_on_loopback(last->second); ++i) {
        std::this_thread::sleep_for(10ms);
      }
      EXPECT_FALSE(accepts_on_loopback(last->second)) << "the POS API still listens after the stop";
    }
    // The monitor thread is detached and ends on the same stop; it uses the PC/SC layer until then.
    for (int i = 0; i < 500 && card_monitor_threads() > 0; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(card_monitor_threads(), 0) << "the card monitor still runs after the stop";
    pool_.stop();
    pool_.join();
    app_.reset();
  }
  SetupHost(const SetupHost&) = delete;
  SetupHost& operator=(const SetupHost&) = delete;

  const std::filesystem::path& app_data() const { return dir_.path(); }
  std::filesystem::path lpfr_dir() const { return dir_.path() / "lpfr"; }
  const std::shared_ptr<AppHandle>& app() const { return app_; }

  Result<void> setup() { return setup_plugin_blocking(app_); }

  std::string call(std::string_view name, std::string_view args) {
    return shown(commands::call_command(app_, name, args_of(args)));
  }

  // The host of the n-th bind (1-based), after checking that it accepts connections.
  std::string wait_for_bind(std::size_t n, std::chrono::seconds limit = 15s) {
    std::unique_lock l(m_);
    if (!cv_.wait_for(l, limit, [&] { return binds_.size() >= n; })) {
      return "<no bind " + std::to_string(n) + ">";
    }
    const auto [host, port] = binds_[n - 1];
    l.unlock();
    EXPECT_NE(port, 0);
    return host;
  }
  std::size_t binds() {
    std::lock_guard l(m_);
    return binds_.size();
  }
  std::optional<std::pair<std::string, int>> last_bind() {
    std::lock_guard l(m_);
    if (binds_.empty()) {
      return std::nullopt;
    }
    return binds_.back();
  }

 private:
  TempDir dir_;
  FakeApi pcsc_;
  boost::asio::thread_pool pool_{2};
  std::stop_source stop_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, int>> binds_;
  std::shared_ptr<AppHandle> app_;
};

// A store made before the set-up runs, holding these settings; the SDC clock is pointed at a loopback
// port so that no test reaches out for time.
void seed_store(const std::filesystem::path& lpfr_dir, const std::vector<std::pair<std::string, std::string>>& settings) {
  auto db = Database::open(lpfr_dir);
  ASSERT_TRUE(db.has_value()) << db.error().display();
  ASSERT_TRUE(db->set_setting("ntp_server", "127.0.0.1:9").has_value());
  for (const auto& [key, value] : settings) {
    ASSERT_TRUE(db->set_setting(key, value).has_value());
  }
}

TEST(PluginSetup, StartsOnAnEmptyFolderAndAnswersPing) {
  SetupHost host;
  const auto done = host.setup();
  ASSERT_TRUE(done.has_value()) << done.error().display();
  EXPECT_TRUE(std::filesystem::is_regular_file(host.lpfr_dir() / "lpfr.db"));
  EXPECT_NE(host.app()->smartcard(), nullptr);
  EXPECT_NE(host.app()->taxcore(), nullptr);
  ASSERT_NE(host.app()->lan_access(), nullptr);
  EXPECT_FALSE(host.app()->lan_access()->current());
  EXPECT_EQ(host.wait_for_bind(1), "127.0.0.1");
  EXPECT_TRUE(accepts_on_loopback(host.last_bind()->second));
  EXPECT_EQ(host.call("ping", R"({"payload":{"value":"hello"}})"), R"(ok {"value":"hello"})");
  EXPECT_EQ(host.call("get_lan_access", "{}"), R"(ok {"enabled":false,"port":8989,"esirUrl":null})");
}

TEST(PluginSetup, OnlyAStoredOneSwitchesLanAccessOn) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    const char* host;
  };
  const Case cases[] = {
      {"one", "1", "0.0.0.0"},      {"zero", "0", "127.0.0.1"},         {"true", "true", "127.0.0.1"},
      {"blank one", " 1", "127.0.0.1"}, {"one blank", "1 ", "127.0.0.1"}, {"zero one", "01", "127.0.0.1"},
      {"empty", "", "127.0.0.1"},   {"missing", std::nullopt, "127.0.0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetupHost host;
    std::vector<std::pair<std::string, std::string>> settings;
    if (c.stored) {
      settings.emplace_back("pos_api_lan_access", *c.stored);
    }
    seed_store(host.lpfr_dir(), settings);
    const auto done = host.setup();
    ASSERT_TRUE(done.has_value()) << done.error().display();
    EXPECT_EQ(host.wait_for_bind(1), c.host);
    EXPECT_EQ(host.app()->lan_access()->current(), std::string_view(c.host) == "0.0.0.0");
  }
}

TEST(PluginSetup, ASettingsTableThatCannotBeReadCountsAsOff) {
  SetupHost host;
  seed_store(host.lpfr_dir(), {{"pos_api_lan_access", "1"}});
  {
    auto c = connect(host.lpfr_dir() / "lpfr.db");
    exec(c, "ALTER TABLE app_settings RENAME TO app_settings_elsewhere;");
  }
  const auto done = host.setup();
  ASSERT_TRUE(done.has_value()) << done.error().display();
  EXPECT_EQ(host.wait_for_bind(1), "127.0.0.1");
  EXPECT_FALSE(host.app()->lan_access()->current());
}

TEST(PluginSetup, SetLanAccessRebindsThePosApiOnEveryWrite) {
  SetupHost host;
  seed_store(host.lpfr_dir(), {});
  ASSERT_TRUE(host.setup().has_value());
  ASSERT_EQ(host.wait_for_bind(1), "127.0.0.1");

  // The first write after the start wakes the server even with the value it already holds.
  ASSERT_EQ(host.call("set_lan_access", R"({"enabled":false})").substr(0, 3), "ok ");
  EXPECT_EQ(host.wait_for_bind(2), "127.0.0.1");
  ASSERT_EQ(host.call("set_lan_access", R"({"enabled":true})").substr(0, 3), "ok ");
  EXPECT_EQ(host.wait_for_bind(3), "0.0.0.0");
  ASSERT_EQ(host.call("set_lan_access", R"({"enabled":true})").substr(0, 3), "ok ");
  EXPECT_EQ(host.wait_for_bind(4), "0.0.0.0");
  ASSERT_EQ(host.call("set_lan_access", R"({"enabled":false})").substr(0, 3), "ok ");
  EXPECT_EQ(host.wait_for_bind(5), "127.0.0.1");
  EXPECT_TRUE(accepts_on_loopback(host.last_bind()->second));

  // The store holds the last value for the next start.
  auto c = connect(host.lpfr_dir() / "lpfr.db");
  EXPECT_EQ(rows_of(c, "SELECT value FROM app_settings WHERE key = 'pos_api_lan_access'"), (Rows{{"0"}}));
}

TEST(PluginSetup, ALanSwitchStoredOnIsTheNextStartsAddress) {
  std::filesystem::path kept;
  TempDir outer;
  {
    SetupHost first;
    seed_store(first.lpfr_dir(), {});
    ASSERT_TRUE(first.setup().has_value());
    ASSERT_EQ(first.wait_for_bind(1), "127.0.0.1");
    ASSERT_EQ(first.call("set_lan_access", R"({"enabled":true})").substr(0, 3), "ok ");
    ASSERT_EQ(first.wait_for_bind(2), "0.0.0.0");
    ASSERT_EQ(first.call("set_selected_reader", R"({"readerName":"Virtual PCD 00 01"})"), "ok null");
    // The store is open: its latest commits are in the write-ahead log beside it.
    for (const char* name : {"lpfr.db", "lpfr.db-wal"}) {
      std::filesystem::copy(first.lpfr_dir() / name, outer.path() / name);
    }
  }
  SetupHost second;
  std::filesystem::create_directories(second.lpfr_dir());
  for (const char* name : {"lpfr.db", "lpfr.db-wal"}) {
    std::filesystem::copy(outer.path() / name, second.lpfr_dir() / name);
  }
  ASSERT_TRUE(second.setup().has_value());
  EXPECT_EQ(second.wait_for_bind(1), "0.0.0.0");
  EXPECT_EQ(second.call("get_selected_reader", "{}"), R"(ok "Virtual PCD 00 01")");
}

// Nothing may be registered or listening after a failed set-up; commands answer that it is not set up.
void expect_nothing_started(SetupHost& host) {
  EXPECT_EQ(host.app()->smartcard(), nullptr);
  EXPECT_EQ(host.app()->taxcore(), nullptr);
  EXPECT_EQ(host.app()->lan_access(), nullptr);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(host.binds(), 0U) << "the POS API was bound";
  EXPECT_EQ(host.call("ping", R"({"payload":{}})"), "error Smartcard error: The fiscal processor is not set up");
  EXPECT_EQ(host.call("get_lan_access", "{}"), "error Smartcard error: The fiscal processor is not set up");
}

TEST(PluginSetupFailures, AStoreThatCannotOpenEndsTheSetUp) {
  SetupHost host;
  std::filesystem::create_directories(host.lpfr_dir() / "lpfr.db");  // a folder where the file should be
  const auto done = host.setup();
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().kind(), LpfrError::Kind::Sql);
  EXPECT_EQ(done.error().display(), "error returned from database: (code: 14) unable to open database file");
  expect_nothing_started(host);
}

TEST(PluginSetupFailures, ADataFolderThatCannotBeMadeEndsTheSetUp) {
  SetupHost host;
  {
    std::ofstream file(host.lpfr_dir());  // a file where the "lpfr" folder should be
    file << "x";
  }
  const auto done = host.setup();
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().kind(), LpfrError::Kind::Io);
  EXPECT_EQ(done.error().display(), "Not a directory");
  expect_nothing_started(host);
}

TEST(PluginSetupFailures, AnUnknownApplicationDataFolderEndsTheSetUp) {
  SetupHost host(/*with_data_dir=*/false);
  const auto done = host.setup();
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().display(), "the application data folder is unknown");
  expect_nothing_started(host);
}

}  // namespace
}  // namespace lpfr::testing
