// Store faults injected with triggers: a "mark verified" the store refuses, a command record the store
// refuses, and a signing whose invoice or audit-package row the store refuses. Nothing TaxCore or the
// card did is lost, and nothing is signed twice.
#include <string>
#include <vector>

#include "fault_bench.hpp"
#include "codec/base64.hpp"

namespace lpfr::testing {
namespace {

using spdlog::level::debug;
using spdlog::level::err;
using spdlog::level::info;
using spdlog::level::warn;

// How a statement refused by the triggers is displayed.
const std::string kRefused = std::string("error returned from database: (code: 1811) ") + kRefusal;

TEST_F(FaultBench, ARefusedMarkLeavesTheRowPendingAndTheNextSweepMarksIt) {
  sign_offline(2);
  const auto rows = ids();
  ASSERT_EQ(rows.size(), 2U);
  use_double();
  refuse("no_verified", "UPDATE OF status", "audit_packages", "NEW.status = 'verified'");
  LogCapture flow("lpfr");
  // TaxCore verified both: they count, but the rows cannot say so (the run marks its verdicts in one
  // commit, named together).
  EXPECT_EQ(sweep(), Result<std::uint64_t>(2));
  for (const auto id : rows) {
    EXPECT_EQ(state(id), (PackageState{"pending", 0, false}));
  }
  EXPECT_TRUE(flow.contains(warn, "failed to mark audit package(s) " + std::to_string(rows[0]) + ", " +
                                      std::to_string(rows[1]) + " verified: " + kRefused))
      << flow.joined();
  EXPECT_EQ(posted_packages(), (std::vector<std::string>{row_body(rows[0]), row_body(rows[1])}));

  sql("DROP TRIGGER no_verified");
  EXPECT_EQ(sweep(), Result<std::uint64_t>(2));
  EXPECT_EQ(states(), (std::vector<PackageState>{{"verified", 0, true}, {"verified", 0, true}}));
  // Each package went out once more, whole, and TaxCore opened every copy.
  EXPECT_EQ(posted_packages(),
            (std::vector<std::string>{row_body(rows[0]), row_body(rows[1]), row_body(rows[0]), row_body(rows[1])}));
  EXPECT_EQ(opened_invoice_numbers(), (std::vector<std::string>{"AB12CD34-AB12CD34-1", "AB12CD34-AB12CD34-2",
                                                                "AB12CD34-AB12CD34-1", "AB12CD34-AB12CD34-2"}));
  EXPECT_EQ(sweep(), Result<std::uint64_t>(0));
  EXPECT_EQ(posted_packages().size(), 4U);
}

std::string command_json(const std::string& id, int type, const std::string& payload) {
  return "{\"commandId\":\"" + id + "\",\"type\":" + std::to_string(type) + ",\"payload\":\"" + payload +
         "\",\"uid\":\"" + kUid + "\"}";
}

// The record is the once-only protection: without it the command was applied and reported, and the
// next time TaxCore sends it, it is applied again (the card sees a second directive).
TEST_F(FaultBench, ACommandWhoseRecordIsRefusedIsReportedAndAppliedAgainOnItsNextArrival) {
  use_double();
  const std::string command = command_json("c-8", 8, encode_base64(std::vector<std::uint8_t>(512, 0x33)));
  refuse("no_record", "INSERT", "executed_commands");
  double_->queue("c-8", command);
  LogCapture log("lpfr::taxcore");
  auto first = poll();
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_FALSE(*first);
  EXPECT_TRUE(log.contains(warn, "Failed to record command c-8: " + kRefused)) << log.joined();
  EXPECT_TRUE(log.contains(info, "Command c-8 (type 8) executed")) << log.joined();
  EXPECT_TRUE(log.contains(info, "Command processing complete: 1 ok, 0 failed")) << log.joined();
  EXPECT_EQ(count("SELECT COUNT(*) FROM executed_commands"), 0);
  EXPECT_EQ(exchanges("8840").size(), 1U);
  EXPECT_EQ(requests(),
            (std::vector<std::string>{"PUT /api/v3/sdc/status true", "PUT /api/v3/sdc/commands/c-8 true"}));

  // TaxCore sends it again (its report was taken, so it is queued anew); the store takes records now.
  sql("DROP TRIGGER no_record");
  double_->queue("c-8", command);
  log.clear();
  auto second = poll();
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_TRUE(log.contains(info, "Command c-8 (type 8) executed")) << log.joined();
  EXPECT_EQ(exchanges("8840").size(), 2U);
  EXPECT_EQ(count("SELECT COUNT(*) FROM executed_commands WHERE command_id = 'c-8' AND success = 1 AND "
                  "command_type = 8 AND source = 'online'"),
            1);

  // From the record on, an arrival is only reported.
  double_->queue("c-8", command);
  log.clear();
  auto third = poll();
  ASSERT_TRUE(third) << third.error().display();
  EXPECT_NE(log.joined().find("Command c-8 already executed at "), std::string::npos) << log.joined();
  EXPECT_EQ(exchanges("8840").size(), 2U);
  const auto reqs = requests();
  ASSERT_EQ(reqs.size(), 6U);
  EXPECT_EQ(reqs[5], "PUT /api/v3/sdc/commands/c-8 true");
}

// The table whose INSERT the store refuses while a sale is signed.
class SigningRowsRefused : public FaultBench, public ::testing::WithParamInterface<const char*> {};

TEST_P(SigningRowsRefused, TheSignedSaleIsAnsweredKeptAndItsPackageDeliveredOnceTheStoreTakesIt) {
  use_double();
  refuse("no_rows", "INSERT", GetParam());
  // Held here, so that the post-sign submission skips and the fault stays until the test lifts it.
  auto held = card_->sweep_guard().try_lock();
  ASSERT_TRUE(held);
  LogCapture flow("lpfr");
  LogCapture signing("lpfr::invoice");
  const auto first = pos_sale("F-1");
  // The card signed: the POS gets its receipt.
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_NE(first.body.find(R"("invoiceNumber":"AB12CD34-AB12CD34-1")"), std::string::npos) << first.body;
  EXPECT_TRUE(signing.contains(
      err, "Invoice AB12CD34-AB12CD34-1 is signed, but its store rows failed and are kept pending: " + kRefused))
      << signing.joined();
  EXPECT_TRUE(wait_for([&] { return flow.contains(debug, "audit submission already in progress; it takes another pass for this run"); }))
      << flow.joined();
  // Neither row (one transaction); the signing waits in the journal with the card's answer.
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_packages"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pending_signings WHERE request_id = 'F-1' AND answer IS NOT NULL"), 1);
  EXPECT_EQ(sign_exchanges(), 1U);
  // The POS's retry is answered from its RequestId, not signed again.
  const auto retry = pos_sale("F-1");
  EXPECT_EQ(retry.status, 200);
  EXPECT_EQ(retry.body, first.body);
  EXPECT_EQ(sign_exchanges(), 1U);

  sql("DROP TRIGGER no_rows");
  held.reset();
  EXPECT_EQ(sweep(), Result<std::uint64_t>(1));
  EXPECT_TRUE(signing.contains(info, "Completed the bookkeeping of invoice AB12CD34-AB12CD34-1")) << signing.joined();
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_packages WHERE invoice_id = (SELECT id FROM invoices) AND "
                  "file_path = 'AB12CD34-AB12CD34-1.json' AND uid = 'AB12CD34'"),
            1);
  EXPECT_EQ(states(), (std::vector<PackageState>{{"verified", 0, true}}));
  EXPECT_EQ(opened_invoice_numbers(), (std::vector<std::string>{"AB12CD34-AB12CD34-1"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM pending_signings"), 0);

  const auto again = pos_sale("F-1");
  EXPECT_EQ(again.body, first.body);
  EXPECT_EQ(sign_exchanges(), 1U);
  // The next sale follows on the card's counter, and nothing is completed twice.
  const auto next = pos_sale("F-2");
  ASSERT_EQ(next.status, 200) << next.body;
  EXPECT_NE(next.body.find(R"("invoiceNumber":"AB12CD34-AB12CD34-2")"), std::string::npos) << next.body;
  EXPECT_TRUE(wait_for([&] { return count("SELECT COUNT(*) FROM audit_packages WHERE status = 'verified'") == 2; }))
      << flow.joined();
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices"), 2);
  EXPECT_EQ(opened_invoice_numbers(), (std::vector<std::string>{"AB12CD34-AB12CD34-1", "AB12CD34-AB12CD34-2"}));
}

INSTANTIATE_TEST_SUITE_P(EachTable, SigningRowsRefused, ::testing::Values("invoices", "audit_packages"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
}  // namespace lpfr::testing
