// The sweep under faults: damaged packages that must not hold back the others, a storm of sales and
// sweeps at once, and the card taken out while a sweep is on its way.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fault_bench.hpp"

namespace lpfr::testing {
namespace {

using spdlog::level::info;
using spdlog::level::warn;

// ---- Damaged packages

struct Damage {
  const char* name;
  // Done to the oldest of three packages: an UPDATE of its row, or (empty) its file cut in half.
  const char* row_update;
  // What became of that package: sent and refused by TaxCore, left out unread, or delivered.
  PackageState after;
  // The line about it ("ID" stands for its row id); empty: none.
  const char* line;
};

void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

const Damage kDamages[] = {
    {"PayloadCutShort", "UPDATE audit_packages SET payload = substr(payload, 1, length(payload) / 2)",
     {"pending", 1, true}, "audit package ID not verified (status Some(0)); attempt 1/10"},
    {"KeyNotBase64", "UPDATE audit_packages SET key = '%%not base64%%'", {"pending", 1, true},
     "audit package ID not verified (status Some(0)); attempt 1/10"},
    {"PayloadBytesNotText", "UPDATE audit_packages SET payload = X'00FF10'", {"pending", 0, false},
     "audit package ID cannot be read and is left out of the submission: error occurred while decoding column "
     "\"payload\": mismatched types; expected TEXT, found BLOB"},
    {"PayloadNotUtf8", "UPDATE audit_packages SET payload = CAST(X'C328' AS TEXT)", {"pending", 0, false},
     "audit package ID cannot be read and is left out of the submission: error occurred while decoding column "
     "\"payload\": invalid UTF-8 text"},
    {"FileCutShort", "", {"verified", 0, true}, ""},
};

class DamagedPackage : public FaultBench, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedPackage, DoesNotHoldBackTheOthers) {
  const Damage& d = GetParam();
  sign_offline(3);
  const auto rows = ids();
  ASSERT_EQ(rows.size(), 3U);
  const std::string bad = std::to_string(rows[0]);
  if (*d.row_update != '\0') {
    sql(std::string(d.row_update) + " WHERE id = " + bad);
  } else {
    const auto file = uid_dir() / "audit" / "packages" / (std::string(kUid) + "-" + kUid + "-1.json");
    const auto size = std::filesystem::file_size(file);
    std::filesystem::resize_file(file, size / 2);
  }
  use_double();
  LogCapture flow("lpfr");
  EXPECT_EQ(sweep(), Result<std::uint64_t>(2 + (d.after.status == "verified" ? 1 : 0)));
  EXPECT_EQ(state(rows[0]), d.after);
  EXPECT_EQ(state(rows[1]), (PackageState{"verified", 0, true}));
  EXPECT_EQ(state(rows[2]), (PackageState{"verified", 0, true}));
  if (*d.line != '\0') {
    std::string line = d.line;
    line.replace(line.find("ID"), 2, bad);
    EXPECT_TRUE(flow.contains(warn, line)) << flow.joined();
  }
  // The two sound packages reached TaxCore whole, after the damaged one when it went out at all.
  std::vector<std::string> expected;
  if (d.after.submitted) {
    expected.push_back(d.after.status == "verified" ? "AB12CD34-AB12CD34-1" : "<bad>");
  }
  expected.push_back("AB12CD34-AB12CD34-2");
  expected.push_back("AB12CD34-AB12CD34-3");
  auto opened = opened_invoice_numbers();
  for (auto& o : opened) {
    if (o.starts_with("<bad")) {
      o = "<bad>";
    }
  }
  EXPECT_EQ(opened, expected);

  // The next run goes the same way for the damaged one and sends nothing else again.
  flow.clear();
  EXPECT_EQ(sweep(), Result<std::uint64_t>(0));
  EXPECT_EQ(posted_packages().size(), expected.size() + (d.after == PackageState{"pending", 1, true} ? 1 : 0));
  if (d.after == PackageState{"pending", 0, false}) {
    std::string line = d.line;
    line.replace(line.find("ID"), 2, bad);
    EXPECT_TRUE(flow.contains(warn, line)) << flow.joined();
    EXPECT_EQ(state(rows[0]), d.after);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, DamagedPackage, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

// ---- The post-sign storm

// The sum of the counts in the Info lines that read `before` + count + `after`.
std::size_t summed(const LogCapture& log, const std::string& before, const std::string& after) {
  std::size_t sum = 0;
  for (const auto& l : log.lines()) {
    if (l.level != info || !l.text.starts_with(before) || !l.text.ends_with(after)) {
      continue;
    }
    const std::string n = l.text.substr(before.size(), l.text.size() - before.size() - after.size());
    if (!n.empty() && std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      sum += std::stoul(n);
    }
  }
  return sum;
}

TEST_F(FaultBench, APostSignStormEndsWithEveryPackageVerifiedAndNoneSentTwice) {
  use_double();
  LogCapture flow("lpfr");
  constexpr int kClients = 6;
  constexpr int kSalesEach = 4;
  constexpr int kSales = kClients * kSalesEach;
  std::vector<WireResponse> answers(kSales);
  // cpp-httplib fills a function-local table of method names at its first request line, behind a guard
  // that ThreadSanitizer cannot see it read: one request first, so its workers never race on it.
  ASSERT_EQ(get(static_cast<std::uint16_t>(port_.load()), "/api/v3/status").status, 200);
  std::atomic<bool> storming{true};
  std::atomic<int> sweep_errors{0};
  std::vector<std::thread> sweepers;
  for (int s = 0; s < 3; ++s) {
    sweepers.emplace_back([&] {
      while (storming.load()) {
        if (!sweep()) {
          ++sweep_errors;
        }
      }
    });
  }
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (int i = 0; i < kSalesEach; ++i) {
        answers[c * kSalesEach + i] = pos_sale("storm-" + std::to_string(c) + "-" + std::to_string(i));
      }
    });
  }
  for (auto& t : clients) {
    t.join();
  }
  storming = false;
  for (auto& t : sweepers) {
    t.join();
  }
  for (const auto& a : answers) {
    EXPECT_EQ(a.status, 200) << a.body << a.error;
  }
  EXPECT_EQ(sweep_errors.load(), 0) << flow.joined();
  EXPECT_EQ(sign_exchanges(), static_cast<std::size_t>(kSales));
  // A package signed while a sweep ran waits for a later run: the background pass is that run.
  ASSERT_TRUE(wait_for([&] { return !card_->sweep_guard().is_locked(); }));
  ASSERT_TRUE(gate_->run_one_pass());
  EXPECT_EQ(sweep(), Result<std::uint64_t>(0));

  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_packages"), kSales);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_packages WHERE status = 'verified' AND attempts = 0 AND "
                  "submitted_at IS NOT NULL"),
            kSales);
  // Each package went out once, and TaxCore opened every one.
  const auto posted = posted_packages();
  EXPECT_EQ(posted.size(), static_cast<std::size_t>(kSales));
  EXPECT_EQ(std::set<std::string>(posted.begin(), posted.end()).size(), static_cast<std::size_t>(kSales));
  auto numbers = opened_invoice_numbers();
  std::vector<std::string> expected;
  for (int n = 1; n <= kSales; ++n) {
    expected.push_back("AB12CD34-AB12CD34-" + std::to_string(n));
  }
  std::sort(numbers.begin(), numbers.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(numbers, expected);
  // One sweep at a time: the runs together read each pending row once, and had each verified once.
  EXPECT_EQ(summed(flow, "submitting ", " pending audit package(s) to TaxCore"), static_cast<std::size_t>(kSales))
      << flow.joined();
  EXPECT_EQ(summed(flow, "", " audit package(s) verified by TaxCore"), static_cast<std::size_t>(kSales));
}

// ---- The card taken out mid-sweep

TEST_F(FaultBench, TheCardRemovedMidSweepLosesNothingAndThePackagesGoOutOnceItIsBack) {
  sign_offline(4);
  const auto rows = ids();
  ASSERT_EQ(rows.size(), 4U);
  use_double();
  // TaxCore holds the first package's answer until the client gives up: the sweep is on its way.
  double_->script("audit", "stall", 200);
  LogCapture flow("lpfr");
  auto running = boost::asio::co_spawn(pool_, lpfr_->submit_pending_audit_packages(), boost::asio::use_future);
  ASSERT_TRUE(wait_for([&] { return posted_packages().size() == 1; }));
  expect_ok("remove");
  ASSERT_TRUE(wait_for([&] {
    auto active = db_->get_active_taxpayer();
    return !card_->is_connected() && active && !*active;
  })) << flow.joined();
  EXPECT_TRUE(card_->sweep_guard().is_locked()) << "the card went after the sweep had ended";

  // The stalled package is TaxCore unavailable: nothing counted, and the run ends there (the others
  // would meet the same); the operator's run says so.
  const auto ran = running.get();
  ASSERT_FALSE(ran);
  EXPECT_TRUE(ran.error().display().starts_with("TaxCore unavailable: error sending request for url (")) << ran.error().display();
  EXPECT_EQ(states(), (std::vector<PackageState>(4, PackageState{"pending", 0, false})));
  EXPECT_NE(flow.joined().find("TaxCore unavailable (error sending request for url ("), std::string::npos)
      << flow.joined();
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_packages WHERE status = 'failed'"), 0);
  clock_->advance(std::chrono::seconds(300));

  // Without the card there is no active taxpayer: nothing is sent, nothing counted.
  EXPECT_EQ(sweep(), Result<std::uint64_t>(0));
  EXPECT_EQ(posted_packages().size(), 1U);
  EXPECT_EQ(state(rows[0]), (PackageState{"pending", 0, false}));

  // The card back with its PIN; until the session has its token, the run fails and changes nothing.
  expect_ok("insert");
  expect_ok("await present 10000");
  connect_card();
  card_->set_token(std::nullopt);
  use_double();
  const auto without_token = sweep();
  ASSERT_FALSE(without_token);
  EXPECT_EQ(without_token.error().display(), "Smartcard error: No authentication credentials found. Please connect first.");
  EXPECT_EQ(state(rows[0]), (PackageState{"pending", 0, false}));
  EXPECT_EQ(posted_packages().size(), 1U);

  card_->set_token(TaxcoreToken{kToken, "2099-01-01T00:00:00+00:00"});
  EXPECT_EQ(sweep(), Result<std::uint64_t>(4));
  EXPECT_EQ(states(), (std::vector<PackageState>(4, PackageState{"verified", 0, true})));
  EXPECT_EQ(opened_invoice_numbers(), (std::vector<std::string>{"AB12CD34-AB12CD34-1", "AB12CD34-AB12CD34-1",
                                                                "AB12CD34-AB12CD34-2", "AB12CD34-AB12CD34-3",
                                                                "AB12CD34-AB12CD34-4"}));
}

}  // namespace
}  // namespace lpfr::testing
