// pcscd itself stopped and started again under a running host: while it is down the POS API keeps
// answering (no card, sales refused with the card's code), and once it is back the processor finds
// the card again and, after the PIN, signs the next sale on the card's counter, losing and doubling
// nothing. The bench's pcscd is shared with the suites that run after this one, so it is always
// started again, also when the test fails half-way.
#include <stdlib.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <thread>

#include "support/reliability_bench.hpp"

namespace lpfr::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

const std::string kServicesScript = TORVIK_SERVICES_SCRIPT;

constexpr std::string_view kCardAbsentBody =
    R"({"message":"Bad Request","modelState":[{"errors":["1300"],"property":"Warning"}]})";

std::size_t occurrences(const std::string& text, std::string_view piece) {
  std::size_t n = 0;
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) {
    ++n;
  }
  return n;
}

// Runs scripts/services SUBCOMMAND ENVFILE; answers its exit status and its output, errors included.
ChildResult services(const std::string& subcommand, const std::string& env_file) {
  return run_child({"bash", "-c", R"(bash "$0" "$1" "$2" 2>&1)", kServicesScript, subcommand, env_file});
}

// Starts the bench's pcscd again (and waits for the simulator in it) when it was stopped and not yet
// brought back; the destructor is the last resort when a test leaves early.
class PcscdBack {
 public:
  explicit PcscdBack(std::string env_file) : env_file_(std::move(env_file)) {}
  PcscdBack(const PcscdBack&) = delete;
  PcscdBack& operator=(const PcscdBack&) = delete;
  ~PcscdBack() { (void)restore(); }

  void armed() { armed_ = true; }
  // Answers the failure of scripts/services, or an empty text.
  std::string restore() {
    if (!armed_) {
      return {};
    }
    armed_ = false;
    const auto r = services("restart-pcscd", env_file_);
    return r.status == 0 ? std::string() : "restart-pcscd failed: " + r.out;
  }

 private:
  std::string env_file_;
  bool armed_ = false;
};

class PcscdRestart : public ReliabilityBench {
 protected:
  void SetUp() override {
    const char* env_file = std::getenv("TORVIK_SERVICES_ENV");
    if (env_file == nullptr || *env_file == '\0') {
      GTEST_SKIP() << "TORVIK_SERVICES_ENV is not set (scripts/test sets it to the services file of its run)";
    }
    back_.emplace(env_file);
    env_file_ = env_file;
    ReliabilityBench::SetUp();
  }

  void TearDown() override {
    // pcscd first: the bench's own tear-down puts the card back through it.
    if (back_) {
      const std::string failed = back_->restore();
      EXPECT_TRUE(failed.empty()) << failed;
    }
    ReliabilityBench::TearDown();
  }

  void stop_pcscd() {
    back_->armed();
    const auto r = services("stop-pcscd", env_file_);
    ASSERT_EQ(r.status, 0) << r.out;
  }

  // GET /api/v3/status, which must answer within the bound whatever PC/SC is doing.
  WireResponse status() {
    const auto t0 = steady_clock::now();
    auto r = get(port_, "/api/v3/status");
    EXPECT_LT(steady_clock::now() - t0, seconds(5)) << "the status answer took too long";
    return r;
  }

  // Polls the status until its gsc list is `gsc`; answers the last body.
  std::string await_gsc(const std::string& gsc, seconds bound) {
    const std::string wanted = R"("gsc":)" + gsc;
    const auto until = steady_clock::now() + bound;
    std::string last;
    while (steady_clock::now() < until) {
      const auto r = status();
      last = r.body;
      if (r.status == 200 && last.find(wanted) != std::string::npos) {
        return last;
      }
      std::this_thread::sleep_for(milliseconds(200));
    }
    ADD_FAILURE() << "the status never showed " << wanted << "; last answer: " << last << "\n" << host_.err();
    return last;
  }

  std::optional<PcscdBack> back_;
  std::string env_file_;
};

TEST_F(PcscdRestart, TheHostServesThroughItAndSignsTheNextSaleAfterThePin) {
  start_host();
  ASSERT_EQ(enter_pin().body, "\"0100\"") << host_.err();
  const auto first = invoice("rq-before");
  ASSERT_EQ(first.status, 200) << first.body << "\n" << host_.err();
  EXPECT_NE(first.body.find(R"("invoiceNumber":"TVKSIM01-TVKSIM01-1")"), std::string::npos) << first.body;
  EXPECT_EQ(sim_->status()["total"], "1");

  // ---- pcscd down: the host keeps answering, without the card.
  ASSERT_NO_FATAL_FAILURE(stop_pcscd());
  const std::string down = await_gsc(R"(["1300","1500","0210"])", seconds(15));
  EXPECT_NE(down.find(R"("cardConnected":false)"), std::string::npos) << down;
  EXPECT_NE(down.find(R"("isPinRequired":true)"), std::string::npos) << down;
  const auto refused = invoice("rq-down");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, kCardAbsentBody);
  // Further passes of the monitor while the service is gone change nothing and report nothing.
  std::this_thread::sleep_for(seconds(5));
  EXPECT_NE(status().body.find(R"("gsc":["1300","1500","0210"])"), std::string::npos);
  EXPECT_EQ(sim_->status()["total"], "1") << "nothing reached the card while pcscd was down";

  // ---- pcscd back: the card is seen again and waits for the PIN.
  const std::string failed = back_->restore();
  ASSERT_TRUE(failed.empty()) << failed;
  const std::string up = await_gsc(R"(["1500","0210"])", seconds(15));
  EXPECT_NE(up.find(R"("cardConnected":true)"), std::string::npos) << up;
  // The monitor, on its own context, sees the card again too.
  const auto until = steady_clock::now() + seconds(10);
  while (host_.err().find(R"(card status: present=true)") == std::string::npos && steady_clock::now() < until) {
    std::this_thread::sleep_for(milliseconds(200));
  }
  ASSERT_EQ(enter_pin().body, "\"0100\"") << host_.err();
  await_gsc(R"(["0100","0210"])", seconds(5));

  const auto next = invoice("rq-after");
  ASSERT_EQ(next.status, 200) << next.body << "\n" << host_.err();
  EXPECT_NE(next.body.find(R"("invoiceNumber":"TVKSIM01-TVKSIM01-2")"), std::string::npos) << next.body;
  EXPECT_NE(next.body.find(R"("totalCounter":2,)"), std::string::npos) << next.body;
  EXPECT_EQ(sim_->status()["total"], "2");

  // No receipt lost or doubled: the first sale's retry answers the same receipt without signing.
  const auto again = invoice("rq-before");
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body, first.body);
  EXPECT_EQ(sim_->status()["total"], "2");
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_packages"), 2);
  EXPECT_EQ(count("SELECT COUNT(DISTINCT invoice_id) FROM audit_packages"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pos_requests WHERE request_id = 'rq-before'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pos_requests WHERE request_id = 'rq-after'"), 1);

  // One removal and one return, each reported and cleaned up once; both contexts made anew.
  const std::string log = host_.err();
  EXPECT_EQ(occurrences(log, R"(card status: present=false, reader="Virtual PCD 00 00", reconnected=false)"), 1U)
      << log;
  EXPECT_EQ(occurrences(log, R"(card status: present=true, reader="Virtual PCD 00 00", reconnected=false)"), 1U)
      << log;
  EXPECT_EQ(occurrences(log, "cleared card identity cache for uid TVKSIM01"), 1U) << log;
  EXPECT_EQ(occurrences(log, "card monitor: PC/SC service unavailable: "), 1U) << log;
  EXPECT_EQ(occurrences(log, "card monitor: PCSC service lost; releasing the context and establishing a new one"), 1U)
      << log;
  EXPECT_EQ(occurrences(log, "PC/SC service lost (The smart card resource manager is not running); releasing the "
                             "context and establishing a new one"),
            1U)
      << log;
  EXPECT_EQ(occurrences(log, "PCSC context re-established"), 1U) << log;
  EXPECT_TRUE(host_.running()) << log;
}

}  // namespace
}  // namespace lpfr::testing
