// The host killed (SIGKILL) at each step of applying a proof of audit and started again: after the
// PIN, the command poll of the connect brings the proof back, and the end state is the one of an
// uninterrupted run. The card's sum was reset once, the cycle is completed, the files up to the
// bound are gone with their rows 'audited', the package above it stays delivered, and the command is
// recorded and reported once.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/reliability_bench.hpp"
#include "smartcard/proof_of_audit.hpp"
#include "codec/base64.hpp"

namespace lpfr::testing {
namespace {

using audit::ProofOfAuditStep;

constexpr const char* kSimUid = "TVKSIM01";

std::string sale_of(const std::string& amount) {
  return R"({"invoiceType":"Normal","transactionType":"Sale","cashier":"Ana",)"
         R"("payment":[{"amount":)" +
         amount + R"(,"paymentType":"Cash"}],)"
         R"("items":[{"name":"Hleb","quantity":1,"unitPrice":)" +
         amount + R"(,"labels":["A"],"totalAmount":)" + amount + "}]}";
}

// The store's form of a UTC time `ago` seconds back.
std::string store_time_ago(std::int64_t ago) {
  const std::time_t t = ::time(nullptr) - ago;
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S+00:00", &tm);
  return buf;
}

class AuditBenchHost : public ReliabilityBench {
 protected:
  // Waits up to `limit` for `done`; false when it never held.
  template <typename F>
  static bool eventually(F done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (done()) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
  }

  // The simulator's exchanges whose request starts with `prefix` (upper-case hex), "CAPDU>RAPDU".
  std::vector<std::string> exchanges(const std::string& prefix) {
    std::vector<std::string> out;
    std::istringstream words(sim_->send("log"));
    std::string w;
    words >> w >> w;
    while (words >> w) {
      if (w.starts_with(prefix) && !w.starts_with("@")) {
        out.push_back(w);
      }
    }
    return out;
  }

  // "METHOD target body" of every request the double received.
  std::vector<std::string> requests() {
    std::vector<std::string> out;
    for (const auto& r : taxcore_->log()) {
      out.push_back(r.method + " " + r.target + " " + r.body);
    }
    return out;
  }

  long long requests_equal(const std::string& line) {
    const auto all = requests();
    return std::count(all.begin(), all.end(), line);
  }

  [[nodiscard]] fs::path packages_dir() const {
    return dir_ / "app" / "lpfr" / "data" / kSimUid / "audit" / "packages";
  }

  [[nodiscard]] std::vector<std::string> package_files() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(packages_dir(), ec)) {
      out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // The host until the proof of audit is pending: two sales past 75 % of the card's limit, the audit
  // the next pass starts with its ARP at the double, a third sale above the bound, every package
  // delivered, and the proof queued at the double.
  void run_up_to_the_proof(const std::map<std::string, std::string>& env, bool queue_proof = true) {
    expect_ok("set limit 2600000");
    start_host(env);
    ASSERT_EQ(enter_pin().body, "\"0100\"") << host_.err();
    // A cycle completed 1000 s ago keeps the periodic rule quiet and leaves the spacing free.
    ASSERT_TRUE(store_exec(store_file(),
                           "INSERT INTO audit_cycles (uid, arp, poa, status, started_at, ended_at) VALUES "
                           "('TVKSIM01', 'QUJD', 'UE9B', 'completed', '" +
                               store_time_ago(1000) + "', '" + store_time_ago(990) + "')"));
    ASSERT_EQ(invoice("rq-1", sale_of("100")).status, 200);
    ASSERT_EQ(invoice("rq-2", sale_of("100")).status, 200);
    ASSERT_TRUE(eventually([&] {
      const auto all = requests();
      return count("SELECT COUNT(*) FROM audit_cycles WHERE status = 'open' AND arp IS NOT NULL") == 1 &&
             std::any_of(all.begin(), all.end(),
                         [](const std::string& r) { return r.starts_with("POST /api/v3/sdc/audit-proof "); });
    })) << host_.err();
    ASSERT_EQ(count("SELECT COUNT(*) FROM audit_cycles WHERE status = 'open' AND "
                    "last_invoice_number_before_start = 'TVKSIM01-TVKSIM01-2'"),
              1);
    ASSERT_EQ(invoice("rq-3", sale_of("10")).status, 200);
    ASSERT_TRUE(eventually([&] { return count("SELECT COUNT(*) FROM audit_packages WHERE status = 'verified'") == 3; }))
        << host_.err();
    ASSERT_EQ(sim_->status()["sum"], "2100000");
    expect_ok("log clear");
    if (queue_proof) {
      ASSERT_EQ(taxcore("POA " + hex("poa-1") + " " + hex(kSimUid) + " -"), "OK");
    }
  }

  // Waits for the host to end by itself; its exit status, or -1 when it still runs.
  int wait_for_death(std::chrono::seconds limit = std::chrono::seconds(60)) {
    if (!eventually([&] { return !host_.running(); }, limit)) {
      return -1;
    }
    return host_.wait();
  }

  // The state an uninterrupted run leaves, checked after the restart.
  void expect_sound_end_state() {
    EXPECT_EQ(sim_->status()["sum"], "0");
    const auto ends = exchanges("8820");
    EXPECT_EQ(std::count_if(ends.begin(), ends.end(), [](const std::string& e) { return e.ends_with("9000"); }), 1)
        << "the card took the proof once";
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_cycles WHERE status = 'open'"), 0)
        << "an open cycle would keep the sweep from polling commands";
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_cycles WHERE status = 'completed' AND "
                    "last_invoice_number_before_start = 'TVKSIM01-TVKSIM01-2' AND length(poa) = 344"),
              1);
    EXPECT_EQ(package_files(), std::vector<std::string>{"TVKSIM01-TVKSIM01-3.json"});
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_packages WHERE status = 'audited' AND "
                    "file_path IN ('TVKSIM01-TVKSIM01-1.json', 'TVKSIM01-TVKSIM01-2.json')"),
              2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_packages WHERE status = 'verified' AND "
                    "file_path = 'TVKSIM01-TVKSIM01-3.json'"),
              1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM executed_commands WHERE command_id = 'poa-1' AND success = 1 AND "
                    "uid = 'TVKSIM01' AND command_type = 5"),
              1);
    EXPECT_EQ(requests_equal("PUT /api/v3/sdc/commands/poa-1 true"), 1);
    EXPECT_EQ(requests_equal("PUT /api/v3/sdc/commands/poa-1 false"), 0);
  }
};

class AuditKilled : public AuditBenchHost, public ::testing::WithParamInterface<ProofOfAuditStep> {};

TEST_P(AuditKilled, AtTheStepThenRestartedFinishesTheCycleOnce) {
  const std::string step(audit::proof_of_audit_step_name(GetParam()));
  run_up_to_the_proof({{"TORVIK_TEST_HOOKS", "1"},
                       {"TORVIK_TEST_KILL_AT_AUDIT_STEP", step},
                       {"TORVIK_TEST_AUDIT_PASS_MS", "300"}});
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(wait_for_death(), 128 + SIGKILL) << host_.err();
  const bool card_took_it = GetParam() != ProofOfAuditStep::ProofNoted;
  EXPECT_EQ(sim_->status()["sum"], card_took_it ? "0" : "2100000");
  EXPECT_EQ(requests_equal("PUT /api/v3/sdc/commands/poa-1 true"), 0);

  // The audit pass keeps its 120 s: only the connect's own command poll brings the proof back.
  start_host();
  ASSERT_EQ(enter_pin().body, "\"0100\"") << host_.err();
  ASSERT_TRUE(eventually([&] { return requests_equal("PUT /api/v3/sdc/commands/poa-1 true") > 0; }))
      << host_.err();
  // The connect's second command request (the initialization list) must not apply it again.
  ASSERT_TRUE(eventually([&] { return host_.err().find("init command(s) on connect") != std::string::npos; }))
      << host_.err();
  expect_sound_end_state();
}

INSTANTIATE_TEST_SUITE_P(EachStep, AuditKilled,
                         ::testing::Values(ProofOfAuditStep::ProofNoted, ProofOfAuditStep::EndAuditAccepted,
                                           ProofOfAuditStep::CycleCompleted, ProofOfAuditStep::PackagesCleanedUp,
                                           ProofOfAuditStep::CommandRecorded),
                         [](const ::testing::TestParamInfo<ProofOfAuditStep>& info) {
                           return std::string(audit::proof_of_audit_step_name(info.param));
                         });

// A proof the card refuses stays refused after a restart: the note written before End Audit never
// makes a refusal count as an acceptance while the card's sum has not been reset.
TEST_F(AuditBenchHost, ARefusedProofIsNotTakenForAnAppliedOneAfterARestart) {
  run_up_to_the_proof({{"TORVIK_TEST_HOOKS", "1"}, {"TORVIK_TEST_AUDIT_PASS_MS", "300"}}, false);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(host_.stop(), 0);
  // The proof of another audit request; the host dies after noting it, before End Audit.
  const std::string bad_proof = encode_base64(std::vector<std::uint8_t>(260, 0x5A));
  ASSERT_EQ(taxcore("QUEUE " + hex("poa-bad") + " " +
                    hex(R"({"commandId":"poa-bad","type":5,"payload":")" + bad_proof + R"(","uid":")" +
                        std::string(kSimUid) + R"("})")),
            "OK");
  start_host({{"TORVIK_TEST_HOOKS", "1"}, {"TORVIK_TEST_KILL_AT_AUDIT_STEP", "ProofNoted"}});
  ASSERT_EQ(enter_pin().body, "\"0100\"") << host_.err();
  ASSERT_EQ(wait_for_death(), 128 + SIGKILL) << host_.err();

  start_host();
  ASSERT_EQ(enter_pin().body, "\"0100\"") << host_.err();
  ASSERT_TRUE(eventually([&] { return requests_equal("PUT /api/v3/sdc/commands/poa-bad false") > 0; }))
      << host_.err();
  EXPECT_EQ(requests_equal("PUT /api/v3/sdc/commands/poa-bad true"), 0);
  EXPECT_EQ(sim_->status()["sum"], "2100000");
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_cycles WHERE status = 'open' AND poa IS NULL"), 1);
  EXPECT_EQ(package_files(), (std::vector<std::string>{"TVKSIM01-TVKSIM01-1.json", "TVKSIM01-TVKSIM01-2.json",
                                                       "TVKSIM01-TVKSIM01-3.json"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_packages WHERE status = 'audited'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM executed_commands WHERE command_id = 'poa-bad' AND success = 0"), 1);
}

}  // namespace
}  // namespace lpfr::testing
