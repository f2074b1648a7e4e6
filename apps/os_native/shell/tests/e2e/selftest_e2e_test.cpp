// The whole desktop program end to end: torvik-selftest (the program with the self-test page as its
// interface) as a child process under this binary's Xvfb, on a private D-Bus session with an
// unlocked gnome-keyring, a private cupsd with a raw queue into a loopback sink, the test PKI with
// its softhsm2 token, the card simulator behind the run's pcscd and the TaxCore double on
// 127.0.0.1:443. While the page runs its steps inside the window, a POS invoice is posted to the
// program's API on 8989; then the screen is taken and the page's marker colour read from its pixels.
// Run inside tools/isolated (it skips without TORVIK_CARD_SIM_CONTROL).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/host_stack.hpp"
#include "json/text_source.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "support/http_client.hpp"
#include "tests/support/display.hpp"
#include "tests/support/keyring_session.hpp"
#include "tests/support/private_cups.hpp"

extern char** environ;

namespace torvik::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lpfr::testing::SimControl;

constexpr std::uint16_t kPosPort = 8989;
constexpr const char* kQueue = "Torvik-SelfTest";
// Raw bytes: a TSPL-like job with a byte above 127, which must arrive as it was sent.
constexpr const char* kPrintPayload = "SIZE 50 mm,30 mm\r\nTEXT 10,10,\"3\",0,1,1,\"Torvik \xC5\xA1\"\r\nPRINT 1\r\n";
constexpr std::uint32_t kPassRgb = 0x1E8C3A;
constexpr std::uint32_t kFailRgb = 0xB3261E;

const std::string kPosSale =
    R"({"invoiceType":"Normal","transactionType":"Sale","cashier":"POS",)"
    R"("payment":[{"amount":240,"paymentType":"Cash"}],)"
    R"("items":[{"name":"Mleko","quantity":2,"unitPrice":120,"labels":["A"],"totalAmount":240}]})";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds patience) {
  const auto until = std::chrono::steady_clock::now() + patience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= until) {
      return false;
    }
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// One loopback listener that keeps the bytes of the first connection, until it closed: the raw
// queue's socket backend delivers each job so.
class PrintSink {
 public:
  PrintSink() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      return;
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  PrintSink(const PrintSink&) = delete;
  PrintSink& operator=(const PrintSink&) = delete;
  ~PrintSink() {
    stop_ = true;
    if (thread_.joinable()) {
      thread_.join();
    }
    ::close(fd_);
  }
  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] std::optional<std::string> job(std::chrono::milliseconds patience) {
    if (!wait_until([this] { return done_.load(); }, patience)) {
      return std::nullopt;
    }
    std::lock_guard lock(mutex_);
    return bytes_;
  }

 private:
  void run() {
    int conn = -1;
    while (!stop_ && conn < 0) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) > 0) {
        conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      }
    }
    char buf[4096];
    while (!stop_ && conn >= 0) {
      pollfd p{conn, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) {
        continue;
      }
      const ssize_t n = ::read(conn, buf, sizeof buf);
      if (n <= 0) {
        done_ = true;
        break;
      }
      std::lock_guard lock(mutex_);
      bytes_.append(buf, static_cast<std::size_t>(n));
    }
    if (conn >= 0) {
      ::close(conn);
    }
  }
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  std::mutex mutex_;
  std::string bytes_;
};

// torvik-selftest as a child: `env` over this process's environment, the configuration line on a
// pipe that stays open as its standard input, its output and errors in files.
class Program {
 public:
  bool start(const fs::path& root, const std::map<std::string, std::string>& env, const std::string& config_line) {
    std::vector<std::string> lines;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string line(*e);
      if (env.count(line.substr(0, line.find('='))) == 0) {
        lines.push_back(line);
      }
    }
    for (const auto& [k, v] : env) {
      lines.push_back(k + "=" + v);
    }
    std::vector<char*> envp;
    for (auto& l : lines) {
      envp.push_back(l.data());
    }
    envp.push_back(nullptr);
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) {
      return false;
    }
    out_ = root / "stdout.txt";
    err_ = root / "stderr.txt";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_addopen(&fa, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string program = TORVIK_SELFTEST_PROGRAM;
    char* argv[] = {program.data(), nullptr};
    const int rc = posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    stdin_ = in[1];
    if (rc != 0) {
      pid_ = -1;
      return false;
    }
    return say(config_line);
  }
  Program() = default;
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (stdin_ >= 0) {
      ::close(stdin_);
    }
  }
  bool say(const std::string& line) {
    const std::string text = line + "\n";
    return ::write(stdin_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  [[nodiscard]] bool running() {
    if (pid_ <= 0) {
      return false;
    }
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      pid_ = -1;
      return false;
    }
    return true;
  }
  // The exit status after "quit", or -1 when it did not end within `patience` (then it is killed).
  int quit(std::chrono::milliseconds patience) {
    say("quit");
    if (!wait_until([this] { return !running(); }, patience)) {
      return -1;
    }
    return status_;
  }
  [[nodiscard]] int status() const { return status_; }
  [[nodiscard]] std::string out() const { return read_file(out_); }
  [[nodiscard]] std::string err() const { return read_file(err_); }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int status_ = -1;
  fs::path out_;
  fs::path err_;
};

// Runs a program with `args` (argv[0] a path), its output to `log`; the exit status.
int run_tool(const std::vector<std::string>& args, const fs::path& log) {
  std::vector<char*> argv;
  for (const auto& a : args) {
    argv.push_back(const_cast<char*>(a.c_str()));
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    return -1;
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Everything the scenario saw, for the tests to judge one by one.
struct Outcome {
  std::string failure;  // set-up failures: nothing else is worth looking at then
  std::string log;      // torvik.log of the run
  lpfr::testing::WireResponse pos;
  std::vector<std::pair<std::string, std::string>> packages;  // verdict, plaintext
  std::optional<std::string> printed;
  std::string screenshot_error;
  int exit_status = -1;
  std::string out;
  std::string err;
};

fs::path run_root() { return fs::path(TORVIK_TEST_OUTPUT_DIR) / "selftest-e2e-run"; }
fs::path screenshot_path() { return fs::path(TORVIK_TEST_OUTPUT_DIR) / "selftest-window.png"; }

std::string unhex(const std::string& h) { return lpfr::testing::unhex(h); }

// "ok N (seq verdict hex)*" of the double's PACKAGES control.
std::vector<std::pair<std::string, std::string>> opened_packages(const lpfr::testing::Sim& taxcore) {
  std::vector<std::pair<std::string, std::string>> out;
  const auto lines = taxcore.control("PACKAGES");
  if (lines.size() != 1) {
    return out;
  }
  std::istringstream in(lines[0]);
  std::string ok;
  std::size_t n = 0;
  in >> ok >> n;
  for (std::size_t i = 0; i < n; ++i) {
    std::string seq, verdict, text;
    in >> seq >> verdict >> text;
    out.emplace_back(verdict, unhex(text));
  }
  return out;
}

std::string text_member(const std::string& json, std::string_view key) {
  auto v = lpfr::json::parse(json);
  if (!v || !v->is_object()) {
    return "";
  }
  const lpfr::json::Value* m = v->find(key);
  return m != nullptr && m->is_string() ? m->as_string() : "";
}

void scenario(Outcome& o, const SimControl& sim, const std::map<std::string, std::string>& pki,
              const lpfr::testing::Sim& taxcore) {
  const fs::path root = run_root();
  fs::remove_all(root);
  fs::create_directories(root / "home");
  fs::remove(screenshot_path());

  // The keyring session points this process's environment at its bus (and drops DISPLAY, which
  // this binary's Xvfb set): the program inherits the bus, the cupsd socket and the display.
  const char* display = std::getenv("DISPLAY");
  const std::string display_name = display != nullptr ? display : "";
  testing::KeyringSession keyring(testing::KeyringMode::Keyring);
  ::setenv("DISPLAY", display_name.c_str(), 1);
  if (!keyring.failure().empty()) {
    o.failure = "keyring: " + keyring.failure();
    return;
  }
  testing::PrivateCups cups;
  if (!cups.failure().empty()) {
    o.failure = "cupsd: " + cups.failure();
    return;
  }
  PrintSink sink;
  if (const std::string added = cups.add_raw_queue(kQueue, sink.port()); !added.empty()) {
    o.failure = "lpadmin: " + added;
    return;
  }

  const fs::path log_file = root / "xdg" / "rs.torvik.app" / "logs" / "torvik.log";
  const auto logged = [&](const std::string& text) { return read_file(log_file).find(text) != std::string::npos; };
  Program program;
  const std::string config = std::string(R"({"pin":")") + lpfr::testing::kPin + R"(","printerName":")" + kQueue +
                             R"(","printPayload":)" + lpfr::json::quote(kPrintPayload) + "}";
  if (!program.start(root,
                     {{"XDG_DATA_HOME", (root / "xdg").string()},
                      {"HOME", (root / "home").string()},
                      {"GSETTINGS_BACKEND", "memory"},
                      {"SOFTHSM2_CONF", pki.at("SOFTHSM2_CONF")},
                      {"TORVIK_PKCS11_MODULE", pki.at("TORVIK_PKCS11_MODULE")},
                      {"TORVIK_CA_BUNDLE", pki.at("TORVIK_CA_BUNDLE")},
                      {"TORVIK_OPENSSL_DIR", pki.at("TORVIK_OPENSSL_DIR")}},
                     config)) {
    o.failure = "torvik-selftest did not start";
    return;
  }
  // Each wait ends early when the program has ended.
  const auto await_line = [&](const std::string& text, std::chrono::seconds patience) {
    return wait_until([&] { return logged(text) || !program.running(); }, patience) && logged(text);
  };

  // The POS invoice goes in once the page has switched network access off again (the switch wakes
  // the POS server), while the page goes on with its own sale.
  if (await_line("[selftest] PASS lan-access", 120s) || logged("[selftest] FAIL lan-access")) {
    // The last switch rebinds the server on loopback a moment after the page heard its answer.
    wait_until([] { return lpfr::testing::get(kPosPort, "/api/v3/attention").status == 200; }, 15s);
    o.pos = lpfr::testing::post(kPosPort, "/api/v3/invoices", kPosSale,
                                {{"Content-Type", "application/json"}, {"RequestId", "selftest-pos-1"}});
  }
  // TaxCore has the POS invoice's package before the card leaves: a removal deactivates the card's
  // taxpayer, and a submission pass that meets it leaves the package to the next sweep, minutes later.
  const auto pos_package_opened = [&] {
    const std::string number = text_member(o.pos.body, "invoiceNumber");
    const std::string wanted = R"("invoiceNumber":")" + number + "\"";
    return wait_until(
        [&] {
          o.packages = opened_packages(taxcore);
          for (const auto& [verdict, text] : o.packages) {
            if (verdict == "ok" && !number.empty() && text.find(wanted) != std::string::npos) {
              return true;
            }
          }
          return false;
        },
        30s);
  };
  // The card leaves once the page waits for it and TaxCore has the POS package, and comes back once
  // the page heard it leave.
  if (await_line("[selftest] card-status: waiting", 120s) && pos_package_opened()) {
    sim.send("remove");
    if (await_line("[selftest] card-status event cardPresent=false", 20s)) {
      sim.send("insert");
      sim.send("await present 10000");
    }
  }
  await_line("[selftest] done: ", 90s);
  pos_package_opened();
  o.printed = sink.job(30s);

  // The frame after the last paint, then the whole screen.
  std::this_thread::sleep_for(500ms);
  if (run_tool({TORVIK_SCREENSHOT_PROGRAM, screenshot_path().string()}, root / "screenshot.txt") != 0) {
    o.screenshot_error = read_file(root / "screenshot.txt");
  }
  o.exit_status = program.running() ? program.quit(30s) : program.status();
  o.log = read_file(log_file);
  o.out = program.out();
  o.err = program.err();
}

class SelfTestProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const auto services = lpfr::testing::CardAndTaxcore::start(fs::path(TORVIK_TEST_PKI_DIR));
    if (!services) {
      return;
    }
    outcome_ = new Outcome;
    if (!services->failure().empty()) {
      outcome_->failure = services->failure();
      return;
    }
    scenario(*outcome_, services->sim(), services->pki(), services->taxcore());
  }
  static void TearDownTestSuite() {
    delete outcome_;
    outcome_ = nullptr;
  }
  void SetUp() override {
    if (outcome_ == nullptr) {
      GTEST_SKIP() << "TORVIK_CARD_SIM_CONTROL is not set (run inside tools/isolated)";
    }
    ASSERT_EQ(outcome_->failure, "");
  }
  static Outcome* outcome_;
};
Outcome* SelfTestProgram::outcome_ = nullptr;

// The page's lines as the log forwarder wrote them: "[selftest] PASS name detail".
std::vector<std::string> page_results(const std::string& log) {
  std::vector<std::string> out;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find("[selftest] ");
    if (at == std::string::npos) {
      continue;
    }
    const std::string text = line.substr(at + 11);
    if (text.starts_with("PASS ") || text.starts_with("FAIL ") || text.starts_with("done: ")) {
      out.push_back(text);
    }
  }
  return out;
}

TEST_F(SelfTestProgram, EveryStepOfThePagePassesInOrder) {
  const auto results = page_results(outcome_->log);
  const std::vector<std::string> names = {"log-forwarder", "card-status-listen", "config",       "connect",
                                          "reader-status", "selected-reader",    "lan-access",   "offline-sale",
                                          "secure-storage", "print",             "card-status",  "ping"};
  ASSERT_EQ(results.size(), names.size() + 1) << outcome_->log;
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_TRUE(results[i].starts_with("PASS " + names[i])) << results[i];
  }
  EXPECT_EQ(results.back(), "done: 12 passed, 0 failed");
  EXPECT_NE(outcome_->log.find("[selftest] PASS offline-sale TVKSIM01-TVKSIM01-"), std::string::npos);
  EXPECT_NE(outcome_->log.find(", replay same invoice"), std::string::npos);
}

TEST_F(SelfTestProgram, APosInvoicePostedWhileTheWindowRunsIsSigned) {
  const auto& pos = outcome_->pos;
  ASSERT_EQ(pos.status, 200) << pos.error << " " << pos.body;
  EXPECT_TRUE(text_member(pos.body, "invoiceNumber").starts_with("TVKSIM01-TVKSIM01-")) << pos.body;
  EXPECT_EQ(text_member(pos.body, "requestedBy"), "TVKSIM01");
  EXPECT_EQ(text_member(pos.body, "signedBy"), "TVKSIM01");
  EXPECT_NE(text_member(pos.body, "signature"), "") << pos.body;
  auto parsed = lpfr::json::parse(pos.body);
  ASSERT_TRUE(parsed) << pos.body;
  const lpfr::json::Value* total = parsed->find("totalAmount");
  ASSERT_TRUE(total != nullptr && total->is_number()) << pos.body;
  EXPECT_EQ(total->to_f64(), 240.0);
  // 240 with 20 % VAT included: 240 * 20 / 120 = 40 under label A.
  EXPECT_NE(pos.body.find(R"("label":"A","rate":20.0)"), std::string::npos) << pos.body;
}

TEST_F(SelfTestProgram, ThePosInvoicesAuditPackageReachesTaxcoreAndOpens) {
  const std::string number = text_member(outcome_->pos.body, "invoiceNumber");
  ASSERT_NE(number, "");
  std::string seen;
  bool found = false;
  for (const auto& [verdict, text] : outcome_->packages) {
    seen += verdict + " " + text.substr(0, 200) + "\n";
    if (verdict == "ok" && text.find(R"("invoiceNumber":")" + number + "\"") != std::string::npos) {
      found = true;
      EXPECT_NE(text.find(R"("cashier":"POS")"), std::string::npos) << text;
    }
  }
  EXPECT_TRUE(found) << "no opened package of " << number << " among:\n" << seen;
}

TEST_F(SelfTestProgram, TheRawPrintArrivesInTheTestQueueUnchanged) {
  ASSERT_TRUE(outcome_->printed.has_value()) << "the queue sent nothing";
  EXPECT_EQ(*outcome_->printed, kPrintPayload);
}

TEST_F(SelfTestProgram, TheWindowShowsThePassMarkerColour) {
  ASSERT_EQ(outcome_->screenshot_error, "");
  GError* error = nullptr;
  GdkPixbuf* shot = gdk_pixbuf_new_from_file(screenshot_path().c_str(), &error);
  ASSERT_NE(shot, nullptr) << (error != nullptr ? error->message : "");
  const auto rgb = [shot](int x, int y) {
    const guchar* p = gdk_pixbuf_get_pixels(shot) + y * gdk_pixbuf_get_rowstride(shot) +
                      x * gdk_pixbuf_get_n_channels(shot);
    return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | std::uint32_t{p[2]};
  };
  // The window is 800 x 600 at the top left; the page's result lines stay in its upper part.
  for (auto [x, y] : {std::pair{5, 590}, {400, 420}, {794, 594}, {790, 300}}) {
    EXPECT_EQ(rgb(x, y), kPassRgb) << "at " << x << "," << y << " of " << screenshot_path()
                                   << (rgb(x, y) == kFailRgb ? " (the failure colour)" : "");
  }
  EXPECT_NE(rgb(1000, 700), kPassRgb) << "the screen beyond the window";
  g_object_unref(shot);
}

TEST_F(SelfTestProgram, EndsCleanlyAndNeverWritesThePin) {
  EXPECT_EQ(outcome_->exit_status, 0) << outcome_->err;
  for (const std::string* text : {&outcome_->log, &outcome_->out, &outcome_->err}) {
    EXPECT_EQ(text->find("\"pin\""), std::string::npos);
    EXPECT_EQ(text->find("printPayload"), std::string::npos);
  }
}

}  // namespace
}  // namespace torvik::shell

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new torvik::app::testing::XvfbEnvironment);
  return RUN_ALL_TESTS();
}
