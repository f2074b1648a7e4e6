// The card-level audit commands (End Audit alone, directives) and the audit start's partial failures.
#include "audit_bench.hpp"
#include "models/audit_results.hpp"
#include "codec/base64.hpp"

namespace lpfr::testing {
namespace {

using spdlog::level::warn;

// Runs single card-level audit commands against the card simulator and the TaxCore double, then
// checks how the result types are written as JSON. The bench tests call start_app() first and
// judge a command by the card's exchanges, the double's requests and the audit_cycles table. A
// valid proof is computed from the arp that start_suf_audit stored, so the start has to come
// before end_audit.
TEST_F(AuditBench, EndAuditAloneLeavesTheCycleOpen) {
  start_app();
  // A fatal assertion inside start_app() only leaves that helper, so the test has to stop itself
  // here.
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(call("start_suf_audit", "{}"));
  const auto arp = text("SELECT arp FROM audit_cycles WHERE status = 'open'");
  ASSERT_TRUE(arp);
  auto arp_bytes = decode_base64(*arp);
  ASSERT_TRUE(arp_bytes);
  const std::string proof = encode_base64(test_proof(*arp_bytes));
  const auto a = call("end_audit", R"({"request":{"commandId":"e-1","type":5,"payload":")" + proof +
                                       R"(","uid":"AB12CD34"}})");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(*a, R"({"success":true,"message":"End audit verified successfully","commandId":"e-1"})");
  EXPECT_EQ(sim_->status()["sum"], "0");
  // end_audit does not close the cycle, whereas a successful execute_suf_poa sets it to completed.
  EXPECT_EQ(text("SELECT status FROM audit_cycles"), "open");
  // The newest request is still the one from the audit start, so end_audit sent TaxCore nothing.
  EXPECT_TRUE(requests().back().starts_with("POST /api/v3/sdc/audit-proof "));

  const auto missing = call("end_audit", "{}");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "invalid args `request` for command `end_audit`: command end_audit missing required key request");
}

TEST_F(AuditBench, DirectiveFormFollowsTheLength) {
  start_app();
  ASSERT_FALSE(HasFatalFailure());
  std::string bytes;
  // Writes 0 to 255 twice as a JSON number array; 512 bytes are too many for a one-byte length
  // field.
  for (int i = 0; i < 512; ++i) {
    bytes += (i == 0 ? "" : ",") + std::to_string(i % 256);
  }
  const auto a = call("forward_secure_element_directive", "{\"payload\":[" + bytes + "],\"useCrc\":true}");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(*a, "null");
  const auto sent = exchanges("8840");
  ASSERT_EQ(sent.size(), 1U);
  // After the header 88400400 comes the extended length 000200, which is 512, and then the first
  // data bytes 00 01 02.
  EXPECT_TRUE(sent[0].starts_with("88400400000200000102")) << sent[0].substr(0, 40);

  // Clears the log so that the empty exchange list below speaks for the text payload alone.
  expect_ok("log clear");
  const auto text_payload = call("forward_secure_element_directive", R"({"payload":"AAEC","useCrc":false})");
  ASSERT_FALSE(text_payload);
  EXPECT_TRUE(text_payload.error().starts_with(
      "invalid args `payload` for command `forward_secure_element_directive`: "))
      << text_payload.error();
  EXPECT_TRUE(exchanges().empty());
}

TEST_F(AuditBench, StartWithoutIdentitySubmitsButRecordsNothing) {
  start_app();
  ASSERT_FALSE(HasFatalFailure());
  // Has to follow start_app(), which stores the identity.
  card_->set_taxpayer_info(std::nullopt);
  LogCapture audit("lpfr::audit");
  const auto a = call("start_suf_audit", "{}");
  ASSERT_TRUE(a) << a.error();
  EXPECT_TRUE(a->starts_with("{\"success\":true,\"message\":\"Audit started, ARP submitted\"")) << *a;
  // A package that cannot be saved is only a warning; the submission and the successful answer
  // stand.
  EXPECT_TRUE(audit.contains(
      warn, "Failed to save ARP package: Smartcard error: Taxpayer information not available. Please export "
            "certificate first."))
      << audit.joined();
  EXPECT_EQ(text("SELECT CAST(count(*) AS TEXT) FROM audit_cycles"), "0");
  EXPECT_TRUE(names_in(uid_dir() / "audit" / "arp").empty());
  EXPECT_TRUE(requests().back().starts_with("POST /api/v3/sdc/audit-proof "));
}

TEST_F(AuditBench, AmountStatusFailureAfterTheStartKeepsTheSpacing) {
  start_app();
  ASSERT_FALSE(HasFatalFailure());
  // The forced answer is the two data bytes 0000 and the status 9000, hence the length of 2 in the
  // error.
  expect_ok("force 14 00009000");
  const auto a = call("start_suf_audit", "{}");
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "Smartcard error: Invalid response length: 2 (expected 14 bytes)");
  // The card had already started the audit when the amount read failed, so the start time stays
  // and holds back the next start.
  EXPECT_TRUE(state_->last_audit_start());
  EXPECT_EQ(text("SELECT CAST(count(*) AS TEXT) FROM audit_cycles"), "0");
  EXPECT_TRUE(names_in(uid_dir() / "audit" / "arp").empty());
  EXPECT_TRUE(requests().empty());
}

TEST(AuditResults, WrittenInFieldOrderWithNulls) {
  AuditStartResult start{true, "m", std::nullopt, Command{"c-1", 5, "UE9B", "AB12CD34"}, false};
  EXPECT_EQ(start.to_response_json(),
            R"({"success":true,"message":"m","arpPayload":null,"poaCommand":{"commandId":"c-1","type":5,)"
            R"("payload":"UE9B","uid":"AB12CD34"},"usesCrc":false})");
  // With true as the first argument the text "ignored" appears nowhere in the output, and without
  // a command the id is written as "none".
  EXPECT_EQ(SufPoaCycleResult::make(true, AuditStartResult{}, "ignored").to_response_json(),
            R"({"success":true,"message":"Proof of audit received and applied","auditResponse":{"success":false,)"
            R"("message":"","arpPayload":null,"poaCommand":null,"usesCrc":false},"poaExecution":{"success":true,)"
            R"("message":"Proof of audit applied","commandId":"none"}})");
  EXPECT_EQ(SufPoaStatus{}.to_response_json(),
            R"({"lastAuditTime":null,"auditIntervalMinutes":30,"immediatePoaEnabled":true})");
}

}  // namespace
}  // namespace lpfr::testing
