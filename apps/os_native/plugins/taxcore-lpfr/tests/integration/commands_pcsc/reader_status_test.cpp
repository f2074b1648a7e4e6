// get_reader_status against the real PC/SC stack: the pcscd with the simulator's vpcd reader, and a
// pcscd of the test's own that has no reader at all. The second runs in a mount namespace of its own
// (so that it does not meet the shared pcscd's socket) and is reached through PCSCLITE_CSOCK_NAME.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "support/command_fixture.hpp"
#include "setup.hpp"
#include "state/processor_state.hpp"

namespace lpfr::testing {
namespace {

using namespace std::chrono_literals;

// pcsc-lite reads PCSCLITE_CSOCK_NAME once per process, at its first context.
std::atomic<bool> g_system_pcsc_used{false};

// The fiscal processor's state on the system's PC/SC layer and a real store.
class SystemPcscState {
 public:
  SystemPcscState() {
    g_system_pcsc_used = true;
    auto db = Database::open(dir_.path());
    if (!db) {
      ADD_FAILURE() << db.error().display();
      return;
    }
    AppOptions o;
    o.scheduler = pool_.get_executor();
    app_ = AppHandle::create(std::move(o));
    state_ = std::make_shared<ProcessorState>(
        ProcessorStateOptions{.data_dir = dir_.path(), .database = std::make_shared<const Database>(std::move(*db))});
    card_ = std::make_shared<Smartcard>(app_->pcsc());
    app_->manage(state_);
    app_->manage(card_);
    app_->manage(make_fiscal_processor(app_));
    app_->manage(std::make_shared<LanAccess>(false));
  }
  ~SystemPcscState() { pool_.join(); }
  SystemPcscState(const SystemPcscState&) = delete;
  SystemPcscState& operator=(const SystemPcscState&) = delete;

  std::string call(std::string_view name, std::string_view args) {
    return shown(commands::call_command(app_, name, args_of(args)));
  }

 private:
  TempDir dir_;
  boost::asio::thread_pool pool_{2};
  std::shared_ptr<AppHandle> app_;
  std::shared_ptr<ProcessorState> state_;
  std::shared_ptr<Smartcard> card_;
};

TEST(ReaderStatusOnPcscd, ListsTheSimulatorsReaders) {
  const char* reader = std::getenv("TORVIK_PCSC_READER");
  ASSERT_NE(reader, nullptr) << "run under the services (TORVIK_PCSC_READER names the simulator's reader)";
  ASSERT_EQ(std::string(reader), "Virtual PCD 00 00");
  SystemPcscState state;
  // One vpcd entry gives two slots; the simulator sits in the first.
  EXPECT_EQ(state.call("get_reader_status", "{}"),
            R"(ok {"readersFound":true,"readerNames":["Virtual PCD 00 00","Virtual PCD 00 01"]})");
  // The listing is not tied to the choice.
  EXPECT_EQ(state.call("set_selected_reader", R"({"readerName":"Virtual PCD 00 01"})"), "ok null");
  EXPECT_EQ(state.call("get_reader_status", "{}"),
            R"(ok {"readersFound":true,"readerNames":["Virtual PCD 00 00","Virtual PCD 00 01"]})");
}

// A pcscd without readers, started and stopped by the test, alone in its mount namespace.
class ReaderlessPcscd {
 public:
  ReaderlessPcscd() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "lpfr-pcscd-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
      return;
    }
    conf_dir_ = tmpl;  // empty: no reader driver is loaded
    pid_ = ::fork();
    if (pid_ == 0) {
      const std::string script = "mkdir -p /run/pcscd && mount -t tmpfs tmpfs /run/pcscd && exec pcscd -f -c \"$0\"";
      ::execlp("unshare", "unshare", "--mount", "--propagation", "private", "sh", "-c", script.c_str(),
               conf_dir_.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    const std::string proc = "/proc/" + std::to_string(pid_);
    socket_ = proc + "/root/run/pcscd/pcscd.comm";
    std::error_code ec;
    const auto own_namespace = std::filesystem::read_symlink("/proc/self/ns/mnt", ec);
    for (int i = 0; i < 500; ++i) {
      // Until the child has its own mount namespace, its /run/pcscd is ours: the system's pcscd
      // (the services' one) would be taken for the reader-less one.
      const auto child_namespace = std::filesystem::read_symlink(proc + "/ns/mnt", ec);
      if (!ec && child_namespace != own_namespace && std::filesystem::is_socket(socket_, ec)) {
        ready_ = true;
        break;
      }
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
  }
  ~ReaderlessPcscd() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(conf_dir_, ec);
  }
  ReaderlessPcscd(const ReaderlessPcscd&) = delete;
  ReaderlessPcscd& operator=(const ReaderlessPcscd&) = delete;

  [[nodiscard]] bool ready() const { return ready_; }
  [[nodiscard]] const std::string& socket() const { return socket_; }

 private:
  std::filesystem::path conf_dir_;
  pid_t pid_ = -1;
  std::string socket_;
  bool ready_ = false;
};

TEST(ReaderStatusOnPcscd, AServiceWithoutReadersAnswersNoneFound) {
  if (g_system_pcsc_used) {
    GTEST_SKIP() << "PC/SC was already used in this process; run this test in a process of its own (ctest does)";
  }
  ASSERT_EQ(::geteuid(), 0U) << "the reader-less pcscd needs root for its own mount namespace";
  ReaderlessPcscd pcscd;
  ASSERT_TRUE(pcscd.ready()) << "the reader-less pcscd did not start";
  ASSERT_EQ(::setenv("PCSCLITE_CSOCK_NAME", pcscd.socket().c_str(), 1), 0);
  {
    SystemPcscState state;
    EXPECT_EQ(state.call("get_reader_status", "{}"), R"(ok {"readersFound":false,"readerNames":[]})");
  }
  ::unsetenv("PCSCLITE_CSOCK_NAME");
}

}  // namespace
}  // namespace lpfr::testing
