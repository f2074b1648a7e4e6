// The process killed at each step of a signing, then started again: the invoice the card signed is
// complete exactly once, with its audit package; a request the card never saw leaves nothing.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "database/migrations.hpp"
#include "e2e_fixture.hpp"
#include "json/record.hpp"
#include "smartcard/invoice.hpp"
#include "smartcard/invoice_layout.hpp"
#include "utils/durable_file.hpp"

namespace lpfr {
namespace {

using testing::names_in;
using testing::SigningBench;

struct KillPoint {
  SigningStep step;
  bool card_signed;
};

// The store refuses the invoice and package rows once the card has signed (until the hook is cleared).
void fail_the_package_insert() {
  set_signing_hook_for_testing([](SigningStep s) -> Result<void> {
    if (s == SigningStep::BeforePackageInsert) {
      return tl::unexpected(LpfrError(SqlFailure{19, "injected failure", std::nullopt}));
    }
    return {};
  });
}

class SigningKilled : public SigningBench, public ::testing::WithParamInterface<KillPoint> {};

TEST_P(SigningKilled, RestartCompletesTheSignedInvoiceExactlyOnce) {
  const KillPoint kp = GetParam();
  expect_ok("log clear");
  // The signing runs in a child with its own card session and store connections, killed at the step.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    open();
    if (::testing::Test::HasFatalFailure()) {
      ::_exit(3);
    }
    set_signing_hook_for_testing([step = kp.step](SigningStep s) -> Result<void> {
      if (s == step) {
        ::raise(SIGKILL);
      }
      return {};
    });
    const auto r = sign_invoice(*state_, *sc_, *db_, testing::e2e_request(), kLanguageSerbianCyrillic);
    ::_exit(r ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;
  EXPECT_EQ(sim_->status()["total"], kp.card_signed ? "6" : "5");

  // The next start: store and card session anew, then the recovery.
  expect_ok("await present 10000");
  open();
  const auto report = recover_pending_signings(*state_, *sc_, *db_, kLanguageSerbianCyrillic);
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_TRUE(names_in(uid_dir() / "se" / "request").empty());
  EXPECT_TRUE(names_in(uid_dir() / "se" / "response").empty());
  if (!kp.card_signed) {
    EXPECT_EQ(*report, (RecoveryReport{0, 1, 0}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM invoices"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_packages"), 0);
    EXPECT_TRUE(names_in(uid_dir() / "audit" / "packages").empty());
    EXPECT_TRUE(names_in(uid_dir() / "pos" / "response").empty());
    return;
  }
  // The journal row leaves with the rows: from their commit on nothing is left to complete.
  const bool finished_before = kp.step == SigningStep::RowsCommitted || kp.step == SigningStep::Finished;
  EXPECT_EQ(report->completed, finished_before ? 0u : 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_packages WHERE file_path = 'AB12CD34-AB12CD34-6.json' AND uid = "
                  "'AB12CD34' AND status = 'pending' AND invoice_id = (SELECT id FROM invoices)"),
            1);
  EXPECT_EQ(names_in(uid_dir() / "audit" / "packages"), std::vector<std::string>{"AB12CD34-AB12CD34-6.json"});
  EXPECT_EQ(names_in(uid_dir() / "audit" / "data"), std::vector<std::string>{"AB12CD34-AB12CD34-6.json"});
  EXPECT_EQ(names_in(uid_dir() / "pos" / "response").size(), 1u);
  EXPECT_EQ(names_in(uid_dir() / "pos" / "request"), names_in(uid_dir() / "pos" / "response"));
  // A second start finds nothing more to do, and the card signed once.
  const auto again = recover_pending_signings(*state_, *sc_, *db_, kLanguageSerbianCyrillic);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, RecoveryReport{});
  EXPECT_EQ(sim_->status()["total"], "6");
}

INSTANTIATE_TEST_SUITE_P(
    EachStep, SigningKilled,
    ::testing::Values(KillPoint{SigningStep::RequestPersisted, false}, KillPoint{SigningStep::ApduReturned, true},
                      KillPoint{SigningStep::AnswerPersisted, true}, KillPoint{SigningStep::ResultCompleted, true},
                      KillPoint{SigningStep::ArchivesWritten, true}, KillPoint{SigningStep::AuditPackageWritten, true},
                      KillPoint{SigningStep::BeforePackageInsert, true}, KillPoint{SigningStep::RowsCommitted, true},
                      KillPoint{SigningStep::Finished, true}),
    [](const ::testing::TestParamInfo<KillPoint>& info) { return std::string(signing_step_name(info.param.step)); });

TEST_F(SigningBench, FailedPackageInsertLosesNothing) {
  open();
  fail_the_package_insert();
  const auto r = sign_invoice(*state_, *sc_, *db_, testing::e2e_request(), kLanguageSerbianCyrillic);
  // The card signed: the receipt is answered, and the bookkeeping waits in the signing journal.
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->total_counter, 6u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_packages"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pending_signings WHERE answer IS NOT NULL"), 1);

  set_signing_hook_for_testing({});
  const auto report = recover_pending_signings(*state_, *sc_, *db_, kLanguageSerbianCyrillic);
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_EQ(*report, (RecoveryReport{1, 0, 0}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_packages WHERE file_path = 'AB12CD34-AB12CD34-6.json'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pending_signings"), 0);
  EXPECT_EQ(sim_->status()["total"], "6");
}

// The kept POS answer commits with the rows: a failed insert leaves neither, and the completion
// writes all three.
TEST_F(SigningBench, TheKeptAnswerCommitsWithTheRows) {
  open();
  fail_the_package_insert();
  const auto r = sign_invoice(*state_, *sc_, *db_, testing::e2e_request(), kLanguageSerbianCyrillic, "rq-1");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pos_requests"), 0);

  set_signing_hook_for_testing({});
  const auto report = recover_pending_signings(*state_, *sc_, *db_, kLanguageSerbianCyrillic);
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_EQ(*report, (RecoveryReport{1, 0, 0}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_packages"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pos_requests WHERE request_id = 'rq-1'"), 1);
  EXPECT_EQ(sim_->status()["total"], "6");
}

// The audit sweep's recovery can complete a signing between a POS retry's look-up of its RequestId
// and the retry's turn at the card: the retry then finds the answer kept and the card is not asked.
TEST_F(SigningBench, ARequestIdARecoveryAnsweredMeanwhileIsNotSignedAgain) {
  open();
  fail_the_package_insert();
  ASSERT_TRUE(sign_invoice(*state_, *sc_, *db_, testing::e2e_request(), kLanguageSerbianCyrillic, "rq-1"));
  set_signing_hook_for_testing({});
  const auto swept = recover_pending_signings(*state_, *sc_, *db_, kLanguageSerbianCyrillic);
  ASSERT_TRUE(swept) << swept.error().display();
  ASSERT_EQ(count("SELECT COUNT(*) FROM pos_requests WHERE request_id = 'rq-1'"), 1);

  const auto retry = sign_invoice(*state_, *sc_, *db_, testing::e2e_request(), kLanguageSerbianCyrillic, "rq-1");
  ASSERT_FALSE(retry);
  EXPECT_EQ(retry.error().display(), "Database error: RequestId rq-1 was answered meanwhile");
  EXPECT_EQ(sim_->status()["total"], "6") << "one sale, one signature";
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pending_signings"), 0);
  // Another RequestId signs as usual.
  const auto next = sign_invoice(*state_, *sc_, *db_, testing::e2e_request(), kLanguageSerbianCyrillic, "rq-2");
  ASSERT_TRUE(next) << next.error().display();
  EXPECT_EQ(next->total_counter, 7u);
}

TEST_F(SigningBench, NextSigningFirstCompletesTheOneBefore) {
  open();
  fail_the_package_insert();
  ASSERT_TRUE(sign_invoice(*state_, *sc_, *db_, testing::e2e_request(), kLanguageSerbianCyrillic));
  set_signing_hook_for_testing({});
  const auto second = sign_invoice(*state_, *sc_, *db_, testing::e2e_request(), kLanguageSerbianCyrillic);
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(second->total_counter, 7u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_packages"), 2);
  EXPECT_EQ(names_in(uid_dir() / "audit" / "packages"),
            (std::vector<std::string>{"AB12CD34-AB12CD34-6.json", "AB12CD34-AB12CD34-7.json"}));
}

class JournalKilled : public SigningBench, public ::testing::WithParamInterface<SigningStep> {};

// Killed right after the journal row, and right after the raw answer: the store holds what the
// next start completes from, and an answer it holds is completed without asking the card again.
TEST_P(JournalKilled, TheStoreHoldsWhatTheNextStartCompletesFrom) {
  const SigningStep step = GetParam();
  const bool answered = step == SigningStep::AnswerPersisted;
  expect_ok("log clear");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    open();
    if (::testing::Test::HasFatalFailure()) {
      ::_exit(3);
    }
    set_signing_hook_for_testing([step](SigningStep s) -> Result<void> {
      if (s == step) {
        ::raise(SIGKILL);
      }
      return {};
    });
    const auto r = sign_invoice(*state_, *sc_, *db_, testing::e2e_request(), kLanguageSerbianCyrillic, "rq-journal");
    ::_exit(r ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;
  EXPECT_EQ(sim_->status()["total"], answered ? "6" : "5");

  expect_ok("await present 10000");
  open();
  EXPECT_EQ(count("SELECT COUNT(*) FROM pending_signings WHERE uid = 'AB12CD34' AND request_id = 'rq-journal' "
                  "AND record LIKE '{\"uid\":\"AB12CD34\",%'"),
            1);
  EXPECT_TRUE(names_in(uid_dir() / "se" / "request").empty());
  const auto signs = sign_exchanges();
  if (answered) {
    // The card's own answer, as the simulator logged it ("CAPDU>RAPDU").
    ASSERT_EQ(signs.size(), 1u);
    const std::string rapdu = signs[0].substr(signs[0].find('>') + 1);
    auto held = text("SELECT upper(answer) FROM pending_signings");
    ASSERT_TRUE(held);
    EXPECT_EQ(*held, rapdu);
  } else {
    EXPECT_TRUE(signs.empty());
    EXPECT_EQ(count("SELECT COUNT(*) FROM pending_signings WHERE answer IS NULL"), 1);
  }
  expect_ok("log clear");
  const auto report = recover_pending_signings(*state_, *sc_, *db_, kLanguageSerbianCyrillic);
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_EQ(*report, answered ? (RecoveryReport{1, 0, 0}) : (RecoveryReport{0, 1, 0}));
  // A held answer needs no Last Signed Invoice read; a request without one is judged by it.
  EXPECT_EQ(exchanges(sign_layout::kLastSignedInvoiceApdu).size(), answered ? 0u : 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pending_signings"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices"), answered ? 1 : 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pos_requests WHERE request_id = 'rq-journal'"), answered ? 1 : 0);
  EXPECT_EQ(sim_->status()["total"], answered ? "6" : "5");
}

INSTANTIATE_TEST_SUITE_P(
    NewSteps, JournalKilled, ::testing::Values(SigningStep::RequestPersisted, SigningStep::AnswerPersisted),
    [](const ::testing::TestParamInfo<SigningStep>& info) { return std::string(signing_step_name(info.param)); });

// A trigger that makes the store refuse `event` on `table`.
std::string refusal(const std::string& name, const std::string& event, const std::string& table) {
  return "CREATE TRIGGER " + name + " BEFORE " + event + " ON " + table +
         " BEGIN SELECT RAISE(ABORT, 'store refuses'); END";
}

TEST_F(SigningBench, AJournalRowTheStoreRefusesRefusesTheSaleBeforeTheCard) {
  open();
  expect_ok("log clear");
  sql(refusal("no_journal", "INSERT", "pending_signings"));
  const auto r = sign_invoice(*state_, *sc_, *db_, testing::e2e_request(), kLanguageSerbianCyrillic, "rq-1");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().display().find("store refuses"), std::string::npos) << r.error().display();
  EXPECT_TRUE(sign_exchanges().empty());
  EXPECT_EQ(sim_->status()["total"], "5");
  EXPECT_EQ(count("SELECT COUNT(*) FROM pending_signings"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices"), 0);
}

// The answer never reached the store and the rows failed too: the row is resolved as a request the
// card may have signed, from its last signed invoice.
TEST_F(SigningBench, AnAnswerTheStoreRefusedIsResolvedFromTheCard) {
  open();
  sql(refusal("no_answer", "UPDATE", "pending_signings"));
  sql(refusal("no_rows", "INSERT", "audit_packages"));
  const auto r = sign_invoice(*state_, *sc_, *db_, testing::e2e_request(), kLanguageSerbianCyrillic, "rq-1");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->total_counter, 6u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pending_signings WHERE answer IS NULL AND request_id = 'rq-1'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices"), 0);

  sql("DROP TRIGGER no_answer");
  sql("DROP TRIGGER no_rows");
  expect_ok("log clear");
  const auto report = recover_pending_signings(*state_, *sc_, *db_, kLanguageSerbianCyrillic);
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_EQ(*report, (RecoveryReport{1, 0, 0}));
  EXPECT_EQ(exchanges(sign_layout::kLastSignedInvoiceApdu).size(), 1u);
  EXPECT_TRUE(sign_exchanges().empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_packages WHERE file_path = 'AB12CD34-AB12CD34-6.json'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pos_requests WHERE request_id = 'rq-1'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pending_signings"), 0);
  EXPECT_EQ(sim_->status()["total"], "6");
}

// The journal row leaves in the rows' transaction: when its deletion fails, the rows roll back with
// it, and the completion later writes them once.
TEST_F(SigningBench, TheJournalRowLeavesOnlyWithTheRows) {
  open();
  sql(refusal("no_delete", "DELETE", "pending_signings"));
  const auto r = sign_invoice(*state_, *sc_, *db_, testing::e2e_request(), kLanguageSerbianCyrillic, "rq-1");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_packages"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pos_requests"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pending_signings WHERE answer IS NOT NULL"), 1);

  sql("DROP TRIGGER no_delete");
  const auto report = recover_pending_signings(*state_, *sc_, *db_, kLanguageSerbianCyrillic);
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_EQ(*report, (RecoveryReport{1, 0, 0}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_packages"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pos_requests WHERE request_id = 'rq-1'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pending_signings"), 0);
  EXPECT_EQ(sim_->status()["total"], "6");
}

// A store of the previous schema, with the pending files that version kept: one signing whose answer
// is on disk but whose rows were never stored, and one the card signed whose answer never reached
// the disk. The first open takes both into the journal, completes them and removes the files.
TEST_F(SigningBench, AStoreOfThePreviousSchemaWithPendingFilesIsCompleted) {
  std::filesystem::create_directories(base_);
  {
    auto c = sql::Connection::open(base_ / "lpfr.db");
    ASSERT_TRUE(c) << c.error().message;
    auto m = run_migrations(*c, embedded_migrations().first(11));
    ASSERT_TRUE(m) << m.error().message;
  }
  // The earlier version's signings, through a card session of its own.
  {
    ProcessorState state(testing::fixed_clock_state(base_));
    SmartcardOptions o = testing::card_on(reader_);
    o.mrc = testing::kMrc;
    Smartcard card(pcsc::system_api(), o);
    ASSERT_TRUE(card.connect(testing::kPin));
    card.set_taxpayer_info(testing::bench_taxpayer());
    auto made = testing::identify_card(state, card, testing::kUid);
    ASSERT_TRUE(made) << made.error().display();
    auto paths = state.paths(card.current_uid());
    ASSERT_TRUE(paths) << paths.error().display();
    const TaxRateGroup group = testing::bench_rates().current_tax_rates;
    const InvoiceData request = testing::e2e_request();
    const auto sign = [&](std::int64_t sdc_time, std::optional<std::string> request_id, bool keep_answer) {
      auto apdu = build_sign_invoice_apdu_hex(sdc_time, testing::kTin, request, group,
                                              compute_tax_items(group, request));
      ASSERT_TRUE(apdu) << apdu.error().display();
      const PendingSigning p{testing::kUid, sdc_time, fmt::format("earlier-{}.json", sdc_time),
                             std::string(kLanguageSerbianCyrillic), *apdu, group, request, std::move(request_id)};
      const std::string name = fmt::format("{:020}.json", sdc_time);
      ASSERT_TRUE(write_file_durable(paths->se_request_dir / name, json::to_text(p)));
      auto answer = card.transmit_hex(*apdu);
      ASSERT_TRUE(answer) << answer.error().display();
      ASSERT_TRUE(answer->ends_with("9000")) << *answer;
      if (keep_answer) {
        ASSERT_TRUE(write_file_durable(paths->se_response_dir / name, *answer));
      }
    };
    sign(testing::kSdcMillis, std::nullopt, true);
    sign(testing::kSdcMillis + 1000, "rq-earlier", false);
    if (HasFatalFailure()) {
      return;
    }
  }
  EXPECT_EQ(names_in(uid_dir() / "se" / "request").size(), 2u);
  EXPECT_EQ(sim_->status()["total"], "7");

  open();
  EXPECT_EQ(count("SELECT COUNT(*) FROM _lpfr_migrations WHERE version = 12"), 1);
  const auto report = recover_pending_signings(*state_, *sc_, *db_, kLanguageSerbianCyrillic);
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_EQ(*report, (RecoveryReport{2, 0, 0}));
  EXPECT_TRUE(names_in(uid_dir() / "se" / "request").empty());
  EXPECT_TRUE(names_in(uid_dir() / "se" / "response").empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM pending_signings"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_packages WHERE uid = 'AB12CD34' AND file_path IN "
                  "('AB12CD34-AB12CD34-6.json', 'AB12CD34-AB12CD34-7.json')"),
            2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pos_requests WHERE request_id = 'rq-earlier' AND response_json LIKE "
                  "'%\"invoiceNumber\":\"AB12CD34-AB12CD34-7\"%'"),
            1);
  EXPECT_EQ(names_in(uid_dir() / "pos" / "response"),
            (std::vector<std::string>{fmt::format("earlier-{}.json", testing::kSdcMillis),
                                      fmt::format("earlier-{}.json", testing::kSdcMillis + 1000)}));
  // Taken over once: the next start finds nothing, and the card signed each sale once.
  const auto again = recover_pending_signings(*state_, *sc_, *db_, kLanguageSerbianCyrillic);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, RecoveryReport{});
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices"), 2);
  EXPECT_EQ(sim_->status()["total"], "7");
}

}  // namespace
}  // namespace lpfr
