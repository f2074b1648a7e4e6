// The simulator process against a vpcd played by this test: the framing, the power codes, the
// reconnect after a dropped connection, remove and insert, and the state across a restart.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bytes.hpp"
#include "support.hpp"

// POSIX leaves this declaration to the program; start() passes it on so that the simulator
// inherits the test's environment.
extern char** environ;

namespace cardsim {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kSelect = "00A4040010A000000748464A492D546178436F726500";
constexpr const char* kVerify2468 = "881100000432343638";
// A normal sale of 12.34 for TIN 123456789 with one category (orderId 1, tax 1.6667): Lc 00 00 42.
const std::string kSignSale =
    "88130400000042"
    "0000018BCFE56800"                          // 1 700 000 000 000 ms
    "0000000000000000000000313233343536373839"  // seller TIN, right-aligned
    "0000000000000000000000000000000000000000"  // no buyer
    "00" "00"                                   // normal, sale
    "0000000001E208"                            // 123400 ten-thousandths
    "01" "01" "0000000000411B";                 // one category: orderId 1, 16667

// poll also reports a closed peer as readable, so true means only that the next recv or accept
// will not wait. A timeout gives 0 and an error -1, both false here; a negative descriptor is
// ignored by poll and runs into the timeout.
bool wait_readable(int fd, std::chrono::milliseconds timeout) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(timeout.count())) == 1;
}

// The vpcd side of the link: accepts the card's connection and exchanges frames with it.
class FakeVpcd {
 public:
  FakeVpcd() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_fd_, 4);
    // The port was left at 0, so the kernel picked a free one; getsockname reads it back for the
    // simulator's command line.
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~FakeVpcd() {
    drop();
    ::close(listen_fd_);
  }
  FakeVpcd(const FakeVpcd&) = delete;
  FakeVpcd& operator=(const FakeVpcd&) = delete;

  std::uint16_t port() const { return port_; }

  // Drops the old connection first, so at most one card connection is open at a time.
  bool accept(std::chrono::milliseconds timeout = 5000ms) {
    drop();
    if (!wait_readable(listen_fd_, timeout)) {
      return false;
    }
    card_fd_ = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    return card_fd_ >= 0;
  }
  void drop() {
    if (card_fd_ >= 0) {
      ::close(card_fd_);
      // With -1 here a second drop does nothing, and a later read times out instead of using a
      // descriptor number that may have been given to something else.
      card_fd_ = -1;
    }
  }

  // A power or ATR code is a frame with a single payload byte: code 4 goes out as 00 01 04.
  void send_code(std::uint8_t code) { send_frame(Bytes{code}); }

  // The answer as hexadecimal text, or "" when none came within the time.
  std::string exchange(const std::string& hex, std::chrono::milliseconds timeout = 5000ms) {
    send_frame(from_hex(hex).value());
    return read_frame(timeout);
  }

  std::string read_frame(std::chrono::milliseconds timeout = 5000ms) {
    Bytes head(2);
    if (!read_exact(head, timeout)) {
      return "";
    }
    // The length is two bytes, high byte first: 02 43 means 2 * 256 + 67 = 579 bytes, the size of
    // a signed sale's answer with its status word.
    Bytes payload((static_cast<std::size_t>(head[0]) << 8) | head[1]);
    if (!read_exact(payload, timeout)) {
      return "";
    }
    return to_hex(payload);
  }

  // True when the card closed its end within the time.
  bool closed_by_card(std::chrono::milliseconds timeout) {
    if (!wait_readable(card_fd_, timeout)) {
      return false;
    }
    char c;
    // recv returns 0 only when the peer has closed; a byte of data makes this false and is
    // consumed.
    return ::recv(card_fd_, &c, 1, 0) == 0;
  }

  // Only looks at the listening socket; a waiting connection stays queued for accept.
  bool connection_pending(std::chrono::milliseconds timeout) { return wait_readable(listen_fd_, timeout); }

 private:
  // ASSERT_EQ needs a function returning void, so a failed send is recorded here and exchange
  // still goes on to read.
  void send_frame(const Bytes& payload) {
    Bytes frame;
    append_be(frame, payload.size(), 2);
    frame.insert(frame.end(), payload.begin(), payload.end());
    ASSERT_EQ(::send(card_fd_, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
  }
  // TCP may deliver a frame in pieces, so this reads until buf is full. The timeout applies to
  // each wait, not to the whole frame, and an empty buf succeeds at once.
  bool read_exact(Bytes& buf, std::chrono::milliseconds timeout) {
    std::size_t got = 0;
    while (got < buf.size()) {
      if (!wait_readable(card_fd_, timeout)) {
        return false;
      }
      const ssize_t n = ::recv(card_fd_, buf.data() + got, buf.size() - got, 0);
      if (n <= 0) {
        return false;
      }
      got += static_cast<std::size_t>(n);
    }
    return true;
  }

  int listen_fd_ = -1;
  int card_fd_ = -1;
  std::uint16_t port_ = 0;
};

// One simulator process with its own state file and control port.
class SimProcess {
 public:
  SimProcess(fs::path dir, std::uint16_t vpcd_port) : dir_(std::move(dir)), vpcd_port_(vpcd_port) {}
  ~SimProcess() { stop(); }
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  bool start() {
    const fs::path port_file = dir_ / "control.port";
    // A port file from an earlier run would end the wait below at once with the old port, so it
    // must go before the process starts.
    fs::remove(port_file);
    const std::string state = (dir_ / "card.state").string();
    const std::string port = std::to_string(vpcd_port_);
    const std::string port_path = port_file.string();
    const std::string log = (dir_ / "card-sim.log").string();
    // argv points into these strings, so args must stay alive and unchanged until posix_spawn
    // returns. Control port 0 goes with the port file, from which the loop below learns the real
    // port.
    std::vector<std::string> args = {TORVIK_CARD_SIM_BINARY, "--state", state,           "--port",
                                     port,                   "--control-port", "0",      "--control-port-file",
                                     port_path,              "--verbose"};
    std::vector<char*> argv;
    for (auto& a : args) {
      argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard error is appended to the log, so after a restart the output of both runs is there.
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      pid_ = -1;
      return false;
    }
    // 200 tries 50 ms apart allow about 10 s.
    for (int i = 0; i < 200; ++i) {  // the first start generates two RSA keys
      std::ifstream in(port_file);
      std::string text;
      if (in >> text && !text.empty()) {
        control_address_ = "127.0.0.1:" + text;
        return true;
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // SIGTERM, then the exit status (or -1 when it did not end within 5 s).
  int stop() {
    // Covers a process that never started or was already stopped, so the destructor can call
    // stop() after a test has done so.
    if (pid_ <= 0) {
      return -1;
    }
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        // An end by signal is reported as 128 plus its number, for example 143 for SIGTERM (15),
        // so 0 means that the simulator exited by itself with success.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(50ms);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return -1;
  }

  // Each command opens its own connection, so a second thread can send one while the test waits on
  // the vpcd link.
  std::string control(const std::string& line) {
    testing::ControlClient client;
    if (!client.connect(control_address_)) {
      return "error (test) cannot reach " + control_address_;
    }
    return client.send(line);
  }

 private:
  fs::path dir_;
  std::uint16_t vpcd_port_;
  pid_t pid_ = -1;
  std::string control_address_;
};

class VpcdLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("card-sim-vpcd-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // vpcd_ is a member and already listens at this point, so the simulator finds its port open.
    sim_.emplace(dir_, vpcd_.port());
    ASSERT_TRUE(sim_->start()) << "the simulator did not start: " << TORVIK_CARD_SIM_BINARY;
    ASSERT_TRUE(vpcd_.accept()) << "the simulator did not connect to vpcd";
  }
  void TearDown() override {
    // The process must end before the directory goes, because its state file and log are in it.
    sim_.reset();
    fs::remove_all(dir_);
  }

  // The PIN is set through the control channel first, so that the VERIFY matches; the card is
  // selected before it. A failed ASSERT here leaves only unlock(), not the test that called it.
  void unlock() {
    ASSERT_EQ(sim_->control("set pin 2468"), "ok pin set");
    ASSERT_EQ(vpcd_.exchange(kSelect), "9000");
    ASSERT_EQ(vpcd_.exchange(kVerify2468), "9000");
  }

  fs::path dir_;
  FakeVpcd vpcd_;
  std::optional<SimProcess> sim_;
};

TEST_F(VpcdLinkTest, AnswersTheAtrCodeAndApdusAndPowerCodesEndTheSession) {
  vpcd_.send_code(4);
  EXPECT_EQ(vpcd_.read_frame(), "3B8801544F5256494B534582");
  vpcd_.send_code(1);  // power codes get no answer: the next frame read is the SELECT's
  EXPECT_EQ(vpcd_.exchange(kSelect), "9000");
  // The answer is one data byte, the PIN tries left, and then the status 9000. After a wrong PIN
  // the restart test reads 02 here.
  EXPECT_EQ(vpcd_.exchange("8816040000"), "039000");
  vpcd_.send_code(0);
  vpcd_.send_code(1);
  // Power off and on ended the selection, so the same command is refused until the next SELECT;
  // the reset below has the same effect.
  EXPECT_EQ(vpcd_.exchange("8816040000"), "6986");
  ASSERT_EQ(vpcd_.exchange(kSelect), "9000");
  vpcd_.send_code(2);
  EXPECT_EQ(vpcd_.exchange("8816040000"), "6986");
  const std::string select_line = std::string(kSelect) + ">9000";
  // The nine entries are three power events and six commands. The ATR request, code 4, is not
  // among them.
  EXPECT_EQ(sim_->control("log"), "ok 9 @on " + select_line + " 8816040000>039000 @off @on 8816040000>6986 " +
                                      select_line + " @reset 8816040000>6986");
}

TEST_F(VpcdLinkTest, ReconnectsWhenVpcdDropsTheConnection) {
  // Only the accepted connection closes; the listening socket stays open for the simulator to come
  // back to.
  vpcd_.drop();
  ASSERT_TRUE(vpcd_.accept(3000ms));
  vpcd_.send_code(4);
  EXPECT_EQ(vpcd_.read_frame(), "3B8801544F5256494B534582");
}

TEST_F(VpcdLinkTest, RemoveClosesTheConnectionUntilInsert) {
  ASSERT_EQ(sim_->control("remove"), "ok removed");
  EXPECT_TRUE(vpcd_.closed_by_card(3000ms));
  EXPECT_FALSE(vpcd_.connection_pending(600ms));  // no reconnect while removed
  EXPECT_EQ(sim_->control("status").find("ok inserted=0 connected=0 "), 0u);
  ASSERT_EQ(sim_->control("insert"), "ok inserted");
  ASSERT_TRUE(vpcd_.accept(3000ms));
  EXPECT_EQ(vpcd_.exchange("8816040000"), "6986");  // a new card session
}

TEST_F(VpcdLinkTest, RemovalDuringADelayedSignatureCountsNothing) {
  unlock();
  ASSERT_EQ(sim_->control("delay 13 5000"), "ok delay set");  // the removal cuts it short
  std::thread remover([this] {
    // Gives the main thread time to send the sale, so that the removal falls inside the 5 s delay.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(sim_->control("remove"), "ok removed");
  });
  // The 8 s limit is longer than the delay, so a signature that was merely late would still arrive
  // and fail this check.
  EXPECT_EQ(vpcd_.exchange(kSignSale, 8000ms), "");  // the card left without answering
  // Joining first makes sure that the removal has been answered before the insert is sent.
  remover.join();
  ASSERT_EQ(sim_->control("insert"), "ok inserted");
  ASSERT_TRUE(vpcd_.accept(3000ms));
  ASSERT_EQ(vpcd_.exchange(kSelect), "9000");
  // The restart test gets the last invoice with this command; here none was completed.
  EXPECT_EQ(vpcd_.exchange("8815010200"), "6A88");
  EXPECT_NE(sim_->control("status").find(" sale=0 refund=0 total=0 "), std::string::npos);
}

TEST_F(VpcdLinkTest, CountersTriesAndTheLastInvoiceSurviveARestart) {
  unlock();
  // The next sale raises the first counter from 41 to 42 and the total from 47 to 48.
  ASSERT_EQ(sim_->control("set counters 41 6 47"), "ok counters set");
  const std::string first = vpcd_.exchange(kSignSale);
  // 577 bytes of answer and 2 of status, at two hex digits a byte, make 1158 characters.
  ASSERT_EQ(first.size(), (577u + 2u) * 2u);
  // Byte 57 starts two four-byte counters: 0x2A is 42 and 0x30 is 48.
  EXPECT_EQ(first.substr(57 * 2, 8 * 2), "0000002A" "00000030");  // sale 42, total 48
  EXPECT_EQ(vpcd_.exchange("881100000431313131"), "63C2");

  ASSERT_EQ(sim_->stop(), 0);
  // The new process writes a new control port, which start() picks up; the accept below replaces
  // the connection of the old one.
  ASSERT_TRUE(sim_->start());
  ASSERT_TRUE(vpcd_.accept());
  ASSERT_EQ(vpcd_.exchange(kSelect), "9000");
  EXPECT_EQ(vpcd_.exchange("8816040000"), "029000");
  EXPECT_EQ(vpcd_.exchange("8815010200"), first);
  ASSERT_EQ(vpcd_.exchange(kVerify2468), "9000");  // the PIN set before the restart
  const std::string second = vpcd_.exchange(kSignSale);
  EXPECT_EQ(second.substr(57 * 2, 8 * 2), "0000002B" "00000031");  // sale 43, total 49
  EXPECT_EQ(first.substr(577 * 2), "9000");
}

}  // namespace
}  // namespace cardsim
