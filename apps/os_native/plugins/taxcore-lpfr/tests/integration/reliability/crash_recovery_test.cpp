// The host killed (SIGKILL) at each step of a signing and started again: after the PIN, the sale the
// card signed is in the store once with its audit package, and the POS's retry of the same RequestId
// answers that receipt without a second signature.
#include <string>

#include "support/reliability_bench.hpp"
#include "signing/signing.hpp"

namespace lpfr::testing {
namespace {

class HostKilled : public ReliabilityBench, public ::testing::WithParamInterface<SigningStep> {};

TEST_P(HostKilled, AtTheStepThenRestartedLosesNothingAndSignsNothingTwice) {
  const std::string step(signing_step_name(GetParam()));
  start_host({{"TORVIK_TEST_HOOKS", "1"}, {"TORVIK_TEST_KILL_AT_STEP", step}});
  ASSERT_EQ(enter_pin().body, "\"0100\"") << host_.err();
  const auto cut = invoice("rq-crash");
  EXPECT_NE(cut.status, 200) << "the host must die before it answers";
  EXPECT_EQ(host_.wait(), 128 + SIGKILL) << host_.err();
  const bool card_signed = GetParam() != SigningStep::RequestPersisted;
  EXPECT_EQ(sim_->status()["total"], card_signed ? "1" : "0");

  start_host();
  ASSERT_EQ(enter_pin().body, "\"0100\"") << host_.err();
  const auto retry = invoice("rq-crash");
  ASSERT_EQ(retry.status, 200) << retry.body << "\n" << host_.err();
  EXPECT_NE(retry.body.find(R"("invoiceNumber":"TVKSIM01-TVKSIM01-1")"), std::string::npos) << retry.body;
  EXPECT_NE(retry.body.find(R"("totalCounter":1,)"), std::string::npos) << retry.body;
  EXPECT_EQ(sim_->status()["total"], "1") << "one sale, one signature";

  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_packages WHERE uid = 'TVKSIM01' AND "
                  "invoice_id = (SELECT id FROM invoices)"),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pos_requests WHERE request_id = 'rq-crash'"), 1);
  const auto again = invoice("rq-crash");
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body, retry.body);
  EXPECT_EQ(sim_->status()["total"], "1");

  // The next sale follows on the card's counter.
  const auto next = invoice("rq-next");
  ASSERT_EQ(next.status, 200) << next.body;
  EXPECT_NE(next.body.find(R"("invoiceNumber":"TVKSIM01-TVKSIM01-2")"), std::string::npos) << next.body;
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_packages"), 2);
}

INSTANTIATE_TEST_SUITE_P(
    EachStep, HostKilled,
    ::testing::Values(SigningStep::RequestPersisted, SigningStep::ApduReturned, SigningStep::AnswerPersisted,
                      SigningStep::ResultCompleted, SigningStep::ArchivesWritten, SigningStep::AuditPackageWritten,
                      SigningStep::BeforePackageInsert, SigningStep::RowsCommitted, SigningStep::Finished),
    [](const ::testing::TestParamInfo<SigningStep>& info) { return std::string(signing_step_name(info.param)); });

}  // namespace
}  // namespace lpfr::testing
