// The sweep of pending audit packages against the TaxCore double: a signed invoice's package reaching
// TaxCore whole, each answer's effect on the row, the ten-refusal retirement, one run at a time, a
// dropped connection, the order of submission and the refusals that change no row.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "bench.hpp"

namespace lpfr::testing {
namespace {

using spdlog::level::debug;
using spdlog::level::err;
using spdlog::level::info;
using spdlog::level::warn;

// Follows one sale from signing to TaxCore's verdict, with no sweep called by the test: the
// submission that the sale itself starts has to deliver the package. It runs in the background, so
// the row and the log are waited for rather than checked at once.
TEST_F(SweepBench, ASignedInvoicesPackageReachesTaxCoreWholeAndIsVerified) {
  use_double();
  LogCapture flow("lpfr");
  sign();
  const auto rows = ids();
  ASSERT_EQ(rows.size(), 1U);
  ASSERT_TRUE(wait_for([&] { return state(rows[0]).status == "verified"; })) << flow.joined();
  EXPECT_EQ(state(rows[0]), (PackageState{"verified", 0, true}));

  // The row's own texts went out, with the token, and TaxCore could open them.
  const auto posted = posted_packages();
  ASSERT_EQ(posted.size(), 1U);
  EXPECT_EQ(posted[0], row_body(rows[0]));
  const auto log = double_->log();
  // The log can also hold requests to other endpoints, so the path and the header order are
  // checked on the audit requests alone.
  for (const auto& r : log) {
    if (r.endpoint == "audit") {
      EXPECT_EQ(r.target, "/api/v3/sdc/audit");
      EXPECT_EQ(r.header_names(), (std::vector<std::string>{"Host", "TaxCoreAuthenticationToken", "Accept",
                                                             "Content-Type", "Content-Length"}));
    }
  }
  // The double's view of the package: "ok" means that it opened, and the second text is then the
  // invoice JSON inside, with the request first.
  const auto opened = opened_packages();
  ASSERT_EQ(opened.size(), 1U);
  EXPECT_EQ(opened[0].first, "ok") << opened[0].second;
  EXPECT_TRUE(opened[0].second.starts_with(R"({"request":{"dateAndTimeOfIssue":null,"cashier":"Ana",)")) << opened[0].second;
  EXPECT_NE(opened[0].second.find(R"("invoiceNumber":"AB12CD34-AB12CD34-1")"), std::string::npos) << opened[0].second;
  EXPECT_NE(opened[0].second.find(R"("verificationQrCode":"")"), std::string::npos);

  // The row can turn verified before the closing line is logged, so this line needs its own wait.
  EXPECT_TRUE(wait_for([&] { return flow.contains(info, "1 audit package(s) verified by TaxCore"); }))
      << flow.joined();
  EXPECT_TRUE(flow.contains(info, "submitting 1 pending audit package(s) to TaxCore")) << flow.joined();
  // A verified row is never sent again.
  EXPECT_EQ(sweep(), Result<std::uint64_t>(0));
  EXPECT_EQ(posted_packages().size(), 1U);
}

// Sends the same row once per kind of answer and compares the count, the row and the log line. The
// answers fall into four groups: verified, still being checked, refused with one attempt counted,
// and unavailable with nothing counted.
TEST_F(SweepBench, EachAnswerOfTaxCoreEndsInItsRowState) {
  sign_offline(1);
  const auto rows = ids();
  ASSERT_EQ(rows.size(), 1U);
  const std::int64_t id = rows[0];
  use_double();
  // One scripted answer and what it must lead to. An empty line stands for the dropped connection,
  // whose message holds the double's own address and is put together in the loop.
  struct Case {
    std::string name;
    std::string mode;
    int status;
    std::string body;
    std::uint64_t verified;
    PackageState row;
    spdlog::level::level_enum level;
    std::string line;
  };
  const std::string n = std::to_string(id);
  // The HTTP status alone does not separate refusal from outage by its hundreds: 400 and 404 count
  // an attempt, while 403 and 429 are treated like 5xx. A 200 whose body is not JSON is a refusal
  // too, logged as Some(-1), and a body without a status is logged as None.
  const std::vector<Case> cases = {
      {"status 4", "answer", 200, R"({"status":4})", 1, {"verified", 0, true}, info,
       "1 audit package(s) verified by TaxCore"},
      {"status 4 with commands", "answer", 200, R"({"status":4,"commands":[]})", 1, {"verified", 0, true}, info,
       "1 audit package(s) verified by TaxCore"},
      {"status 1", "answer", 200, R"({"status":1})", 0, {"pending", 0, false}, info,
       "audit package " + n + " pending verification (status 1)"},
      {"status 0", "answer", 200, R"({"status":0})", 0, {"pending", 1, true}, warn,
       "audit package " + n + " not verified (status Some(0)); attempt 1/10"},
      {"status 3", "answer", 200, R"({"status":3})", 0, {"pending", 1, true}, warn,
       "audit package " + n + " not verified (status Some(3)); attempt 1/10"},
      {"no status", "answer", 200, "{}", 0, {"pending", 1, true}, warn,
       "audit package " + n + " not verified (status None); attempt 1/10"},
      {"refused 400", "answer", 400, "bad", 0, {"pending", 1, true}, warn,
       "audit package " + n + " not verified (status Some(-1)); attempt 1/10"},
      {"refused 404", "answer", 404, "", 0, {"pending", 1, true}, warn,
       "audit package " + n + " not verified (status Some(-1)); attempt 1/10"},
      // TaxCore unavailable: no verdict, nothing counted, the run ends.
      {"unavailable 500", "answer", 500, "boom", 0, {"pending", 0, false}, warn,
       "TaxCore unavailable (TaxCore answered 500 Internal Server Error); audit packages are kept and sent again in "
       "300 s"},
      {"unavailable 503", "answer", 503, "", 0, {"pending", 0, false}, warn,
       "TaxCore unavailable (TaxCore answered 503 Service Unavailable); audit packages are kept and sent again in "
       "300 s"},
      {"unavailable 429", "answer", 429, "", 0, {"pending", 0, false}, warn,
       "TaxCore unavailable (TaxCore answered 429 Too Many Requests); audit packages are kept and sent again in 300 s"},
      {"unavailable 403", "answer", 403, "", 0, {"pending", 0, false}, warn,
       "TaxCore unavailable (TaxCore answered 403 Forbidden); audit packages are kept and sent again in 300 s"},
      {"not JSON", "answer", 200, "verified!", 0, {"pending", 1, true}, warn,
       "audit package " + n + " not verified (status Some(-1)); attempt 1/10"},
      {"connection dropped", "drop", 200, "", 0, {"pending", 0, false}, warn, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case begins with an untried pending row. Without this a verified row would not be sent
    // again, and attempts would add up past the expected 1.
    sql("UPDATE audit_packages SET status = 'pending', attempts = 0, submitted_at = NULL");
    // An unavailable case starts a 300 s back-off. Were it not ended here, the next case's sweep
    // would send nothing and its scripted answer would stay unused.
    card_->submission_backoff().succeeded();
    double_->script("audit", c.mode, c.status, c.body);
    LogCapture flow("lpfr");
    const auto verified = sweep();
    // Even a refusal, an outage or a dropped connection is a successful run with a count of 0.
    // Errors are kept for runs that cannot start sending.
    ASSERT_TRUE(verified) << verified.error().display();
    EXPECT_EQ(*verified, c.verified);
    EXPECT_EQ(state(id), c.row);
    if (!c.line.empty()) {
      EXPECT_TRUE(flow.contains(c.level, c.line)) << flow.joined();
    } else {
      // A transport failure is no refusal: TaxCore unavailable, with the reason, nothing counted.
      EXPECT_NE(flow.joined().find("TaxCore unavailable (error sending request for url (" + double_->base_url() +
                                   "/api/v3/sdc/audit): "),
                std::string::npos)
          << flow.joined();
    }
  }
}

// Walks one package through its ten tries. The clock is not moved between the sweeps, because a
// refusal is an answer from TaxCore and starts no back-off.
TEST_F(SweepBench, TenRefusalsRetireThePackageAndAnEleventhSweepDoesNotSendIt) {
  sign_offline(1);
  const auto rows = ids();
  ASSERT_EQ(rows.size(), 1U);
  const std::int64_t id = rows[0];
  use_double();
  const std::string file = std::string(kUid) + "-" + kUid + "-1.json";
  for (int attempt = 1; attempt <= 10; ++attempt) {
    SCOPED_TRACE(attempt);
    // TaxCore's own verdict (an unavailable TaxCore counts nothing).
    double_->script("audit", "answer", 400, "no");
    // A new capture for each attempt, so that the given-up line is looked for in this sweep's
    // output alone.
    LogCapture flow("lpfr");
    ASSERT_EQ(sweep(), Result<std::uint64_t>(0));
    EXPECT_TRUE(flow.contains(warn, "audit package " + std::to_string(id) + " not verified (status Some(-1)); attempt " +
                                        std::to_string(attempt) + "/10"))
        << flow.joined();
    const std::string given_up = "1 audit package(s) refused by TaxCore 10 times and given up on: " + file +
                                 ". The Proof of Audit for AB12CD34 cannot be issued until these are accepted "
                                 "\xE2\x80\x94 contact PURS support.";
    // Attempts 1 to 9 leave the row pending. The tenth sweep counts the refusal and retires the
    // row in the same run, so no further sweep is needed for the error line to appear.
    if (attempt < 10) {
      EXPECT_EQ(state(id), (PackageState{"pending", attempt, true}));
      EXPECT_FALSE(flow.contains(err, given_up));
    } else {
      EXPECT_EQ(state(id), (PackageState{"failed", 10, true}));
      EXPECT_TRUE(flow.contains(err, given_up)) << flow.joined();
    }
  }
  EXPECT_EQ(posted_packages().size(), 10U);
  // The files are kept for the support case.
  EXPECT_TRUE(std::filesystem::exists(dir_ / "lpfr" / "data" / kUid / "audit" / "packages" / file));

  LogCapture flow("lpfr");
  EXPECT_EQ(sweep(), Result<std::uint64_t>(0));
  EXPECT_EQ(posted_packages().size(), 10U);
  EXPECT_EQ(state(id), (PackageState{"failed", 10, true}));
  // The failed row is not selected any more, so the run ends without a line and the given-up
  // message is not repeated every 300 s.
  EXPECT_EQ(flow.lines(), std::vector<LogLine>{});
}

// Fixes the order inside a run: the pending rows below the limit are read first, and a run that
// finds none ends before the retirement step.
TEST_F(SweepBench, AnExhaustedRowIsRetiredOnlyByARunThatFindsAnotherPendingRow) {
  sign_offline(2);
  const auto rows = ids();
  ASSERT_EQ(rows.size(), 2U);
  use_double();
  // Ten attempts put the first row beyond the limit while its status is still pending, and the
  // verified second row leaves the run with nothing to send.
  sql("UPDATE audit_packages SET attempts = 10 WHERE id = " + std::to_string(rows[0]));
  sql("UPDATE audit_packages SET status = 'verified' WHERE id = " + std::to_string(rows[1]));
  EXPECT_EQ(sweep(), Result<std::uint64_t>(0));
  EXPECT_EQ(state(rows[0]), (PackageState{"pending", 10, false}));
  EXPECT_EQ(posted_packages().size(), 0U);

  sql("UPDATE audit_packages SET status = 'pending' WHERE id = " + std::to_string(rows[1]));
  EXPECT_EQ(sweep(), Result<std::uint64_t>(1));
  // The first row was retired without being sent, so its third field stays false, and the second
  // row's package is the one that was posted.
  EXPECT_EQ(state(rows[0]), (PackageState{"failed", 10, false}));
  EXPECT_EQ(state(rows[1]), (PackageState{"verified", 0, true}));
  EXPECT_EQ(posted_packages(), std::vector<std::string>{row_body(rows[1])});
}

// The second run must not wait for the first or send the package twice. It returns 0 at once and
// leaves a request for another pass, which the first run makes before it ends; that pass finds
// nothing new.
TEST_F(SweepBench, TwoSweepsAtOnceRunOne) {
  sign_offline(1);
  use_double();
  // The answer is held back for 800 ms, which keeps the first run inside its request while the
  // second one starts.
  double_->script("audit", "answer", 200, R"({"status":4})", 800);
  LogCapture flow("lpfr");
  auto first = boost::asio::co_spawn(pool_, lpfr_->submit_pending_audit_packages(), boost::asio::use_future);
  // The arrived request proves that the first run holds the guard. Starting the second run earlier
  // would leave it open which of the two gets there first.
  ASSERT_TRUE(wait_for([&] { return posted_packages().size() == 1; }));
  auto second = boost::asio::co_spawn(pool_, lpfr_->submit_pending_audit_packages(), boost::asio::use_future);
  EXPECT_EQ(second.get(), Result<std::uint64_t>(0));
  EXPECT_TRUE(flow.contains(debug, "audit submission already in progress; it takes another pass for this run")) << flow.joined();
  EXPECT_EQ(first.get(), Result<std::uint64_t>(1));
  EXPECT_EQ(posted_packages().size(), 1U);
  // The guard is free again once the run is over.
  EXPECT_FALSE(card_->sweep_guard().is_locked());
}

// A sale signed while a run is out at TaxCore: its own submission finds the guard held, and the running
// one takes another pass for it instead of leaving the package to the next sweep, 300 s later.
TEST_F(SweepBench, APackageSignedDuringARunGoesOutWithThatRun) {
  sign_offline(1);
  use_double();
  double_->script("audit", "answer", 200, R"({"status":4})", 800);
  LogCapture flow("lpfr");
  auto first = boost::asio::co_spawn(pool_, lpfr_->submit_pending_audit_packages(), boost::asio::use_future);
  ASSERT_TRUE(wait_for([&] { return posted_packages().size() == 1; }));
  sign();
  // The sale's submission has to be turned away while the first answer is still awaited, otherwise
  // it could send the package itself and the first run would return 1.
  ASSERT_TRUE(wait_for([&] {
    return flow.contains(debug, "audit submission already in progress; it takes another pass for this run");
  })) << flow.joined();
  // Both passes are added up: one package from the first and one from the pass made for the sale.
  EXPECT_EQ(first.get(), Result<std::uint64_t>(2));
  EXPECT_EQ(posted_packages().size(), 2U);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_packages WHERE status = 'verified'"), 2);
  EXPECT_FALSE(card_->sweep_guard().is_locked());
}

// Shows that a long run saves its progress on the way, so a run cut short does not leave all its
// delivered packages pending and due to be sent again.
TEST_F(SweepBench, ALongRunMarksItsVerifiedPackagesAHundredAtATime) {
  // A backlog of 105 packages (one signed, copied): the 101st answer is slow, and while it is awaited
  // the first hundred are already marked in the store.
  sign_offline(1);
  const std::int64_t first_id = ids().at(0);
  for (int i = 0; i < 104; ++i) {
    // Each copy keeps the signed package's key, iv and payload, so the double can open it, and
    // gets a file name of its own.
    sql("INSERT INTO audit_packages (invoice_id, key, iv, payload, file_path, created_at, status, uid, attempts) "
        "SELECT invoice_id, key, iv, payload, file_path || '.copy" + std::to_string(i) +
        "', created_at, status, uid, attempts FROM audit_packages WHERE id = " + std::to_string(first_id));
  }
  use_double();
  for (int i = 0; i < 100; ++i) {
    double_->script("audit", "answer", 200, R"({"status":4})");
  }
  // Held for 3 s so that the store can be read in the middle of the run. The four packages after
  // it have no scripted answer and are verified by the double itself.
  double_->script("audit", "answer", 200, R"({"status":4})", 3000);
  auto run = boost::asio::co_spawn(pool_, lpfr_->submit_pending_audit_packages(), boost::asio::use_future);
  ASSERT_TRUE(wait_for([&] { return posted_packages().size() == 101; }));
  // The 101st request has arrived but has no answer yet, so the hundred marks were written before
  // it was sent. With marking left to the end of the run this would read 0.
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_packages WHERE status = 'verified'"), 100);
  EXPECT_EQ(run.get(), Result<std::uint64_t>(105));
  // The last five do not fill a hundred and are marked when the run ends.
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_packages WHERE status = 'verified'"), 105);
}

// A stop is noticed between packages and not inside a request: the answer already awaited is still
// taken and its row marked, so that package is not sent a second time.
TEST_F(SweepBench, AStopEndsARunBetweenPackagesWithTheVerifiedOnesMarked) {
  sign_offline(3);
  use_double();
  double_->script("audit", "answer", 200, R"({"status":4})", 1500);
  auto run = boost::asio::co_spawn(pool_, lpfr_->submit_pending_audit_packages(), boost::asio::use_future);
  ASSERT_TRUE(wait_for([&] { return posted_packages().size() == 1; }));
  // The first request is out and its answer is held for 1.5 s, so the stop falls in the middle of
  // the run.
  stop_.request_stop();
  EXPECT_EQ(run.get(), Result<std::uint64_t>(1));
  EXPECT_EQ(posted_packages().size(), 1U) << "the other two wait for the next run";
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_packages WHERE status = 'verified'"), 1);
  // The unsent packages have lost no attempt and stay pending, so a later run can pick them up as
  // they are.
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_packages WHERE status = 'pending' AND attempts = 0"), 2);
}

TEST_F(SweepBench, ADroppedConnectionCountsNothingAndTheNextSweepResends) {
  sign_offline(1);
  const std::int64_t id = ids().at(0);
  use_double();
  double_->script("audit", "drop", 200);
  EXPECT_EQ(sweep(), Result<std::uint64_t>(0));
  EXPECT_EQ(state(id), (PackageState{"pending", 0, false}));
  // The next try waits out the back-off (the sweep's 300 s).
  EXPECT_EQ(sweep(), Result<std::uint64_t>(0));
  EXPECT_EQ(posted_packages().size(), 1U);
  // The back-off is measured on the bench's clock, so the 300 s pass at once.
  clock_->advance(std::chrono::seconds(300));
  EXPECT_EQ(sweep(), Result<std::uint64_t>(1));
  EXPECT_EQ(state(id), (PackageState{"verified", 0, true}));
  const auto posted = posted_packages();
  ASSERT_EQ(posted.size(), 2U);
  // The resend has the same body, since the stored texts go out again and the package is not
  // encrypted anew.
  EXPECT_EQ(posted[0], posted[1]);
}

TEST_F(SweepBench, PackagesGoOutOldestFirstWhateverTheirIds) {
  sign_offline(3);
  const auto rows = ids();
  ASSERT_EQ(rows.size(), 3U);
  // Created C, A, B: ids in the other order.
  sql("UPDATE audit_packages SET created_at = '2024-05-01T10:00:02+00:00' WHERE id = " + std::to_string(rows[0]));
  // The order of the three times is 10:00:00, 10:00:01.5, 10:00:02, so the second row goes first,
  // then the third, then the first. Order by id would give first, second, third.
  sql("UPDATE audit_packages SET created_at = '2024-05-01T10:00:00+00:00' WHERE id = " + std::to_string(rows[1]));
  sql("UPDATE audit_packages SET created_at = '2024-05-01T10:00:01.5+00:00' WHERE id = " + std::to_string(rows[2]));
  use_double();
  LogCapture flow("lpfr");
  EXPECT_EQ(sweep(), Result<std::uint64_t>(3));
  EXPECT_EQ(posted_packages(), (std::vector<std::string>{row_body(rows[1]), row_body(rows[2]), row_body(rows[0])}));
  EXPECT_TRUE(flow.contains(info, "submitting 3 pending audit package(s) to TaxCore"));
  EXPECT_TRUE(flow.contains(info, "3 audit package(s) verified by TaxCore"));
  // Every package opened as one of the three invoices.
  const auto opened = opened_packages();
  ASSERT_EQ(opened.size(), 3U);
  for (const auto& o : opened) {
    EXPECT_EQ(o.first, "ok") << o.second;
  }
}

// use_double is left out here, so no address is known. The run gets as far as reading the pending
// rows and logging their number, then fails before any request; the guard must be released on this
// path too, or later runs would find it held.
TEST_F(SweepBench, WithoutAnApiUrlTheSweepFailsAndNoRowChanges) {
  sign_offline(1);
  const std::int64_t id = ids().at(0);
  LogCapture flow("lpfr");
  const auto r = sweep();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Smartcard error: No API URL available. Please connect first.");
  EXPECT_EQ(state(id), (PackageState{"pending", 0, false}));
  EXPECT_TRUE(flow.contains(info, "submitting 1 pending audit package(s) to TaxCore"));
  EXPECT_EQ(double_->log().size(), 0U);
  EXPECT_FALSE(card_->sweep_guard().is_locked());
  // Through the command the same text reaches the interface.
  EXPECT_EQ(call("submit_pending_audit_packages"),
            commands::Answer(tl::unexpected(std::string("Smartcard error: No API URL available. Please connect first."))));
}

TEST_F(SweepBench, AnotherUidsRowsAreLeftAlone) {
  sign_offline(1);
  const std::int64_t own = ids().at(0);
  // Dated 2020, this row would go out first if the query did not filter by UID. Status and
  // attempts are left to the table's defaults, pending and 0.
  sql("INSERT INTO audit_packages (key, iv, payload, file_path, created_at, uid) VALUES "
      "('k', 'i', 'p', 'ZZ99ZZ99-ZZ99ZZ99-1.json', '2020-01-01T00:00:00+00:00', 'ZZ99ZZ99')");
  const std::int64_t other = ids().at(1);
  use_double();
  EXPECT_EQ(sweep(), Result<std::uint64_t>(1));
  EXPECT_EQ(posted_packages(), std::vector<std::string>{row_body(own)});
  EXPECT_EQ(state(other), (PackageState{"pending", 0, false}));

  // Only the other UID's rows pending: nothing is asked of anyone, nothing logged.
  LogCapture flow("lpfr");
  // With the token gone, a run that went on to TaxCore would lack what it sends with each package.
  // The plain 0 shows that the run ends before it needs one.
  card_->set_token(std::nullopt);
  EXPECT_EQ(sweep(), Result<std::uint64_t>(0));
  EXPECT_EQ(flow.lines(), std::vector<LogLine>{});
  EXPECT_EQ(posted_packages().size(), 1U);
  EXPECT_EQ(state(other), (PackageState{"pending", 0, false}));
}

TEST_F(SweepBench, TheCommandAnswersTheVerifiedCount) {
  sign_offline(2);
  use_double();
  // The command answers with the count as text. The second call gives "0" because both rows are
  // verified by then.
  EXPECT_EQ(call("submit_pending_audit_packages"), commands::Answer(std::string("2")));
  EXPECT_EQ(call("submit_pending_audit_packages"), commands::Answer(std::string("0")));
}

TEST_F(SweepBench, APackageTaxCoreCannotOpenIsRefused) {
  sign_offline(1);
  const std::int64_t id = ids().at(0);
  // The key of another package: the payload no longer opens under it.
  sql("UPDATE audit_packages SET iv = key WHERE id = " + std::to_string(id));
  use_double();
  // No answer is scripted, so the refusal comes from the double's own attempt to open the package.
  // It counts as a verdict and uses up one of the ten tries.
  EXPECT_EQ(sweep(), Result<std::uint64_t>(0));
  EXPECT_EQ(state(id), (PackageState{"pending", 1, true}));
  const auto opened = opened_packages();
  ASSERT_EQ(opened.size(), 1U);
  EXPECT_EQ(opened[0], (std::pair<std::string, std::string>{"bad", "key or iv does not open to 32 and 16 bytes"}));
}

}  // namespace
}  // namespace lpfr::testing
