// TaxCore unavailable (5xx, 429, a dropped connection) is no refusal of a package: sales made during an
// outage keep their packages, the submission waits out a back-off that doubles from the sweep's 300 s
// up to an hour, and the first run after the outage delivers each package once. A package that TaxCore
// itself refused ten times is given up on but kept, and the operator's commands send it again.
#include <algorithm>

#include "bench.hpp"

namespace lpfr::testing {
namespace {

using spdlog::level::debug;
using spdlog::level::err;
using spdlog::level::info;
using spdlog::level::warn;

const std::string kOutage =
    "TaxCore unavailable (TaxCore answered 503 Service Unavailable); audit packages are kept and sent again in 300 s";

TEST_F(SweepBench, TwelveSalesDuringAnOutageKeepTheirPackagesAndEachIsVerifiedOnceAfterIt) {
  use_double();
  double_->standing("audit", "answer", 503, "maintenance");
  LogCapture flow("lpfr");
  for (int i = 0; i < 12; ++i) {
    sign();
  }
  // Every sale's own submission has ended: the first met the outage, the others its back-off.
  const auto settled = [&] {
    return flow.count(warn, kOutage) + flow.count(debug, "TaxCore was unavailable; audit packages wait for the next try") +
               flow.count(debug, "audit submission already in progress; it takes another pass for this run") >=
           12;
  };
  ASSERT_TRUE(wait_for(settled)) << flow.joined();
  ASSERT_TRUE(wait_for([&] { return !card_->sweep_guard().is_locked(); }));
  EXPECT_EQ(flow.count(warn, kOutage), 1U) << "named once per run of failures";
  EXPECT_EQ(double_->count("audit"), 1U) << "the sales' submissions keep to the back-off";
  const auto rows = ids();
  ASSERT_EQ(rows.size(), 12U);
  for (const auto id : rows) {
    EXPECT_EQ(state(id), (PackageState{"pending", 0, false})) << id;
  }

  // TaxCore is back; the background sweep's next pass, after the back-off, delivers them all.
  double_->standing_off("audit");
  clock_->advance(std::chrono::seconds(300));
  ASSERT_TRUE(gate_->run_one_pass());
  for (const auto id : rows) {
    EXPECT_EQ(state(id), (PackageState{"verified", 0, true})) << id;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_packages WHERE status = 'failed'"), 0);
  EXPECT_TRUE(flow.contains(info, "TaxCore reachable again; pending audit packages go out")) << flow.joined();
  // Each package went out once after the outage, and TaxCore could open each.
  const auto posted = posted_packages();
  ASSERT_EQ(posted.size(), 13U);
  std::vector<std::string> after(posted.begin() + 1, posted.end());
  std::vector<std::string> expected;
  for (const auto id : rows) {
    expected.push_back(row_body(id));
  }
  std::sort(after.begin(), after.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(after, expected);
  for (const auto& o : opened_packages()) {
    EXPECT_EQ(o.first, "ok") << o.second;
  }
}

TEST_F(SweepBench, TheBackOffDoublesFromTheSweepIntervalUpToAnHourAndASuccessEndsIt) {
  sign_offline(1);
  const std::int64_t id = ids().at(0);
  use_double();
  double_->standing("audit", "answer", 502, "");
  LogCapture flow("lpfr");
  ASSERT_EQ(sweep(), Result<std::uint64_t>(0));
  std::size_t sent = 1;
  for (const int wait : {300, 600, 1200, 2400, 3600, 3600}) {
    SCOPED_TRACE(wait);
    clock_->advance(std::chrono::seconds(wait - 1));
    ASSERT_EQ(sweep(), Result<std::uint64_t>(0));
    EXPECT_EQ(double_->count("audit"), sent) << "tried before the back-off was over";
    clock_->advance(std::chrono::seconds(1));
    ASSERT_EQ(sweep(), Result<std::uint64_t>(0));
    EXPECT_EQ(double_->count("audit"), ++sent);
  }
  EXPECT_EQ(state(id), (PackageState{"pending", 0, false}));
  EXPECT_EQ(flow.count(warn, "TaxCore unavailable (TaxCore answered 502 Bad Gateway); audit packages are kept and "
                             "sent again in 300 s"),
            1U)
      << flow.joined();

  // The operator's command does not wait for the back-off; it says why nothing went out.
  EXPECT_EQ(call("submit_pending_audit_packages"),
            commands::Answer(tl::unexpected(std::string("TaxCore unavailable: TaxCore answered 502 Bad Gateway"))));
  EXPECT_EQ(double_->count("audit"), sent + 1);

  double_->standing_off("audit");
  clock_->advance(std::chrono::seconds(3600));
  EXPECT_EQ(sweep(), Result<std::uint64_t>(1));
  EXPECT_EQ(state(id), (PackageState{"verified", 0, true}));
  EXPECT_EQ(card_->submission_backoff().current_wait(), std::chrono::milliseconds(0));
}

// A package TaxCore itself refused ten times is given up on, but kept: its row and its file stay, the
// statistics count it, and the operator's submit_audit_package delivers it once TaxCore accepts it.
TEST_F(SweepBench, AGivenUpPackageStaysAndSubmitAuditPackageDeliversIt) {
  sign_offline(1);
  const std::int64_t id = ids().at(0);
  use_double();
  const std::string file = std::string(kUid) + "-" + kUid + "-1.json";
  const auto path = dir_ / "lpfr" / "data" / kUid / "audit" / "packages" / file;
  LogCapture flow("lpfr");
  for (int attempt = 1; attempt <= 10; ++attempt) {
    double_->script("audit", "answer", 200, R"({"status":0})");
    ASSERT_EQ(sweep(), Result<std::uint64_t>(0));
  }
  EXPECT_EQ(state(id), (PackageState{"failed", 10, true}));
  EXPECT_TRUE(flow.contains(err, "1 audit package(s) refused by TaxCore 10 times and given up on: " + file +
                                     ". The Proof of Audit for AB12CD34 cannot be issued until these are accepted "
                                     "\xE2\x80\x94 contact PURS support."))
      << flow.joined();
  EXPECT_TRUE(std::filesystem::exists(path));
  const auto stats = call("get_db_stats");
  ASSERT_TRUE(stats) << stats.error();
  EXPECT_NE(stats->find("\"failed_audit_packages\":1"), std::string::npos) << *stats;

  // Sales go on; their submissions leave the given-up package alone.
  EXPECT_EQ(sweep(), Result<std::uint64_t>(0));
  EXPECT_EQ(posted_packages().size(), 10U);

  const auto a = call("submit_audit_package");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(*a, R"({"status":4,"commands":null})");
  EXPECT_EQ(posted_packages().size(), 11U);
  EXPECT_EQ(posted_packages().back(), row_body(id)) << "the file holds the row's own package";
  EXPECT_EQ(state(id), (PackageState{"verified", 10, true}));
  EXPECT_EQ(sweep(), Result<std::uint64_t>(0));
  EXPECT_EQ(posted_packages().size(), 11U) << "a delivered package is not sent again";
}

TEST_F(SweepBench, AGivenUpPackageIsSentAgainBySubmitPendingAuditPackages) {
  sign_offline(2);
  const auto rows = ids();
  ASSERT_EQ(rows.size(), 2U);
  use_double();
  sql("UPDATE audit_packages SET status = 'failed', attempts = 10 WHERE id = " + std::to_string(rows[0]));
  // The background sweep never sends it; the operator's command does, with its ten tries again.
  EXPECT_EQ(sweep(), Result<std::uint64_t>(1));
  EXPECT_EQ(state(rows[0]), (PackageState{"failed", 10, false}));
  LogCapture flow("lpfr");
  EXPECT_EQ(call("submit_pending_audit_packages"), commands::Answer(std::string("1")));
  EXPECT_EQ(state(rows[0]), (PackageState{"verified", 0, true}));
  EXPECT_TRUE(flow.contains(info, "1 given-up audit package(s) sent to TaxCore again at the operator's request"))
      << flow.joined();
  EXPECT_EQ(posted_packages(), (std::vector<std::string>{row_body(rows[1]), row_body(rows[0])}));
}

}  // namespace
}  // namespace lpfr::testing
