// The process killed at each step of a signing, then started again: the invoice the card signed is
// complete exactly once, with its audit package; a request the card never saw leaves nothing.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e_fixture.hpp"
#include "utils/durable_file.hpp"

namespace lpfr {
namespace {

using testing::names_in;
using testing::SigningBench;

// card_signed tells whether the step lies after the card's signature. It decides which of two
// outcomes is expected: nothing kept, or one complete invoice.
struct KillPoint {
  SigningStep step;
  bool card_signed;
};

class SigningKilled : public SigningBench, public ::testing::WithParamInterface<KillPoint> {};

TEST_P(SigningKilled, RestartCompletesTheSignedInvoiceExactlyOnce) {
  const KillPoint kp = GetParam();
  expect_ok("log clear");
  // The signing runs in a child with its own card session and store connections, killed at the step.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The parent hasn't called open() yet, so no database connection or card session is carried
  // across the fork; SQLite connections must not be used in a forked child.
  if (child == 0) {
    open();
    // A failed ASSERT inside open() returns just from open(), so it has to be asked for here. The
    // parent can't see the child's test failures, so they travel as exit codes: 3 for a failed
    // open, 2 for a refused signing, 0 for a signing that ran through without being killed. _exit
    // skips destructors and TearDown, which would delete the folder the parent still needs.
    if (::testing::Test::HasFatalFailure()) {
      ::_exit(3);
    }
    // SIGKILL can't be caught, so nothing is flushed or tidied up, much as in a crash. At other
    // steps the hook returns success and the signing goes on.
    set_signing_hook_for_testing([step = kp.step](SigningStep s) -> Result<void> {
      if (s == step) {
        ::raise(SIGKILL);
      }
      return {};
    });
    const auto r = sign_invoice(*sc_, *db_, testing::e2e_request(), kLanguageSerbianCyrillic);
    ::_exit(r ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Any ordinary exit means the chosen step was never reached, so the checks below would prove
  // nothing.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;
  // SetUp left the total at 5; the card counts to 6 only if it signed before the kill.
  EXPECT_EQ(sim_->status()["total"], kp.card_signed ? "6" : "5");

  // The next start: store and card session anew, then the recovery.
  expect_ok("await present 10000");
  // The parent's first open, on the files the child left behind.
  open();
  const auto report = recover_pending_signings(*sc_, *db_, kLanguageSerbianCyrillic);
  ASSERT_TRUE(report) << report.error().display();
  // Whatever the kill point, recovery must leave no pending request or answer; one left here would
  // be taken up again at the next start.
  EXPECT_TRUE(names_in(uid_dir() / "se" / "request").empty());
  EXPECT_TRUE(names_in(uid_dir() / "se" / "response").empty());
  if (!kp.card_signed) {
    // The second count stands for the request that was given up because the card never signed it;
    // nothing was completed.
    EXPECT_EQ(*report, (RecoveryReport{0, 1, 0}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM invoices"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_packages"), 0);
    EXPECT_TRUE(names_in(uid_dir() / "audit" / "packages").empty());
    EXPECT_TRUE(names_in(uid_dir() / "pos" / "response").empty());
    return;
  }
  // At Finished the bookkeeping was already done, so recovery has nothing to complete, yet the
  // rows and files checked below must be the same as for the other steps.
  const bool finished_before = kp.step == SigningStep::Finished;
  EXPECT_EQ(report->completed, finished_before ? 0u : 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices"), 1);
  // The file name joins requested_by, signed_by and the total counter 6. The subquery works as a
  // single id because the line before found exactly one invoice.
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_packages WHERE file_path = 'AB12CD34-AB12CD34-6.json' AND uid = "
                  "'AB12CD34' AND status = 'pending' AND invoice_id = (SELECT id FROM invoices)"),
            1);
  EXPECT_EQ(names_in(uid_dir() / "audit" / "packages"), std::vector<std::string>{"AB12CD34-AB12CD34-6.json"});
  EXPECT_EQ(names_in(uid_dir() / "audit" / "data"), std::vector<std::string>{"AB12CD34-AB12CD34-6.json"});
  EXPECT_EQ(names_in(uid_dir() / "pos" / "response").size(), 1u);
  // Request and answer are archived as a pair under the same name.
  EXPECT_EQ(names_in(uid_dir() / "pos" / "request"), names_in(uid_dir() / "pos" / "response"));
  // A second start finds nothing more to do, and the card signed once.
  const auto again = recover_pending_signings(*sc_, *db_, kLanguageSerbianCyrillic);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, RecoveryReport{});
  EXPECT_EQ(sim_->status()["total"], "6");
}

// Steps in the order the signing reaches them. RequestPersisted is the one before the card is
// asked; from ApduReturned on, the counter has moved and the invoice must survive.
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
  // Returns an error instead of killing the process: the card has signed and the files are
  // written, but the database insert fails.
  set_signing_hook_for_testing([](SigningStep s) -> Result<void> {
    if (s == SigningStep::BeforePackageInsert) {
      return tl::unexpected(LpfrError(SqlFailure{19, "injected failure", std::nullopt}));
    }
    return {};
  });
  const auto r = sign_invoice(*sc_, *db_, testing::e2e_request(), kLanguageSerbianCyrillic);
  // The card signed: the receipt is answered, and the bookkeeping waits on disk.
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->total_counter, 6u);
  // Neither table has a row: invoice and audit package are stored together or not at all.
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_packages"), 0);
  // The saved card answer stays behind; recovery finishes the invoice from it.
  EXPECT_EQ(names_in(uid_dir() / "se" / "response").size(), 1u);

  // Removed first, so that the hook can't inject the same failure into the recovery.
  set_signing_hook_for_testing({});
  const auto report = recover_pending_signings(*sc_, *db_, kLanguageSerbianCyrillic);
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_EQ(*report, (RecoveryReport{1, 0, 0}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_packages WHERE file_path = 'AB12CD34-AB12CD34-6.json'"), 1);
  EXPECT_TRUE(names_in(uid_dir() / "se" / "response").empty());
  // Still 6: recovery reused the saved answer and didn't ask the card for another signature.
  EXPECT_EQ(sim_->status()["total"], "6");
}

// The kept POS answer commits with the rows: a failed insert leaves neither, and the completion
// writes all three.
TEST_F(SigningBench, TheKeptAnswerCommitsWithTheRows) {
  open();
  set_signing_hook_for_testing([](SigningStep s) -> Result<void> {
    if (s == SigningStep::BeforePackageInsert) {
      return tl::unexpected(LpfrError(SqlFailure{19, "injected failure", std::nullopt}));
    }
    return {};
  });
  // The last argument is the POS request id, under which the answer is kept in pos_requests.
  const auto r = sign_invoice(*sc_, *db_, testing::e2e_request(), kLanguageSerbianCyrillic, "rq-1");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pos_requests"), 0);

  set_signing_hook_for_testing({});
  const auto report = recover_pending_signings(*sc_, *db_, kLanguageSerbianCyrillic);
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_EQ(*report, (RecoveryReport{1, 0, 0}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_packages"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pos_requests WHERE request_id = 'rq-1'"), 1);
  EXPECT_EQ(sim_->status()["total"], "6");
}

// No recovery is called here: the second sign_invoice has to finish the pending invoice by itself
// before it makes its own.
TEST_F(SigningBench, NextSigningFirstCompletesTheOneBefore) {
  open();
  set_signing_hook_for_testing([](SigningStep s) -> Result<void> {
    if (s == SigningStep::BeforePackageInsert) {
      return tl::unexpected(LpfrError(SqlFailure{19, "injected failure", std::nullopt}));
    }
    return {};
  });
  // Succeeds although the insert failed, leaving number 6 signed but without its rows.
  ASSERT_TRUE(sign_invoice(*sc_, *db_, testing::e2e_request(), kLanguageSerbianCyrillic));
  set_signing_hook_for_testing({});
  const auto second = sign_invoice(*sc_, *db_, testing::e2e_request(), kLanguageSerbianCyrillic);
  ASSERT_TRUE(second) << second.error().display();
  // 5 from SetUp plus two signings; finishing the first invoice used up no number.
  EXPECT_EQ(second->total_counter, 7u);
  // One row from the invoice completed late and one from the new one; a count of 1 would mean the
  // first was lost.
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_packages"), 2);
  EXPECT_EQ(names_in(uid_dir() / "audit" / "packages"),
            (std::vector<std::string>{"AB12CD34-AB12CD34-6.json", "AB12CD34-AB12CD34-7.json"}));
}

}  // namespace
}  // namespace lpfr
