// The audit road end to end: signing past 75 % of the card's limit starts an audit in the background
// pass, its ARP goes to a file and to TaxCore, the proof of audit TaxCore then issues is applied by
// the next pass, and a restart keeps the 300 s spacing.
#include <algorithm>
#include <fmt/format.h>
#include <time.h>

#include <regex>

#include "audit_bench.hpp"
#include "codec/base64.hpp"
#include "utils/paths.hpp"

namespace lpfr::testing {
namespace {

using spdlog::level::debug;
using spdlog::level::info;

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(AuditBench, ThresholdStartsTheAuditAndTheNextPassAppliesTheProof) {
  start_app();
  ASSERT_FALSE(HasFatalFailure());
  // Package submissions are refused, so package files leave only through the clean-up after the proof.
  for (int i = 0; i < 40; ++i) {
    double_->script("audit", "answer", 500);
  }
  expect_ok("set limit 2000000");
  // A cycle completed just now keeps the periodic rule quiet: only the threshold can start this audit.
  ASSERT_TRUE(db_->start_audit_cycle(kUid, std::string("AB12CD34-AB12CD34-5"), std::string("QUJD")));
  ASSERT_TRUE(db_->complete_audit_cycle("UE9B", db_->now_text(), kUid));
  LogCapture audit("lpfr::audit");
  LogCapture flow("lpfr");

  const auto first = call("sign_invoice", "{\"invoiceData\":" + invoice_of("80") + "}");
  ASSERT_TRUE(first) << first.error();
  run_one_pass();
  EXPECT_TRUE(audit.contains(debug, "Audit not due: last cycle is newer than the 30-minute interval"))
      << audit.joined();
  EXPECT_TRUE(exchanges("8821").empty());

  const auto second = call("sign_invoice", "{\"invoiceData\":" + invoice_of("80") + "}");
  ASSERT_TRUE(second) << second.error();
  run_one_pass();
  EXPECT_TRUE(audit.contains(info, "Audit will start (75% threshold reached; sum 1600000 of limit 2000000)"))
      << audit.joined();
  const auto starts = exchanges("8821");
  ASSERT_EQ(starts.size(), 1U);
  EXPECT_TRUE(starts[0].starts_with("88210102000000>")) << starts[0];
  EXPECT_TRUE(audit.contains(info, "audit cycle in progress: Audit started; proof of audit pending \u2014 it is applied "
                                   "automatically once TaxCore verifies the packages"))
      << audit.joined();

  const auto arp = text("SELECT arp FROM audit_cycles WHERE status = 'open'");
  ASSERT_TRUE(arp);
  EXPECT_EQ(arp->size(), 348U);
  EXPECT_EQ(text("SELECT last_invoice_number_before_start FROM audit_cycles WHERE status = 'open'"),
            "AB12CD34-AB12CD34-7");
  const auto arp_files = names_in(uid_dir() / "audit" / "arp");
  ASSERT_EQ(arp_files.size(), 1U);
  EXPECT_TRUE(std::regex_match(arp_files[0], std::regex("arp_20[0-9]{6}_[0-9]{6}\\.json"))) << arp_files[0];
  EXPECT_EQ(read_file(uid_dir() / "audit" / "arp" / arp_files[0]),
            "{\n  \"auditRequestPayload\": \"" + *arp + "\",\n  \"sum\": 160,\n  \"limit\": 200\n}");
  const auto sent = requests();
  EXPECT_NE(std::find(sent.begin(), sent.end(),
                      "POST /api/v3/sdc/audit-proof {\"auditRequestPayload\":\"" + *arp +
                          "\",\"sum\":160,\"limit\":200}"),
            sent.end());

  // Signed after the start: beyond the bound the cycle recorded.
  const auto third = call("sign_invoice", "{\"invoiceData\":" + invoice_of("12.34") + "}");
  ASSERT_TRUE(third) << third.error();

  double_->ok("POA " + hex("poa-1") + " " + hex(kUid) + " -");
  run_one_pass();
  EXPECT_TRUE(audit.contains(info, "audit/POA cycle completed: Proof of audit received and applied"))
      << audit.joined();
  EXPECT_TRUE(flow.contains(info, "audit cycle: POA applied, SE limit reset")) << flow.joined();
  EXPECT_TRUE(audit.contains(info, "Cleaned up 2 audited package file(s) after POA")) << audit.joined();
  EXPECT_EQ(sim_->status()["sum"], "0");
  auto proof_bytes = decode_base64(*arp);
  ASSERT_TRUE(proof_bytes);
  EXPECT_EQ(text("SELECT status || ' ' || poa FROM audit_cycles ORDER BY id DESC LIMIT 1"),
            "completed " + encode_base64(test_proof(*proof_bytes)));
  EXPECT_EQ(names_in(uid_dir() / "audit" / "packages"), std::vector<std::string>{"AB12CD34-AB12CD34-8.json"});
  EXPECT_EQ(text("SELECT group_concat(file_path || ' ' || (status = 'audited'), ',') FROM "
                 "(SELECT file_path, status FROM audit_packages ORDER BY id)"),
            "AB12CD34-AB12CD34-6.json 1,AB12CD34-AB12CD34-7.json 1,AB12CD34-AB12CD34-8.json 0");
  // Reported to TaxCore; the third invoice's own submission may reach the double before or after it.
  const auto all = requests();
  EXPECT_NE(std::find(all.begin(), all.end(), "PUT /api/v3/sdc/commands/poa-1 true"), all.end());
}

// Sets the machine's zone for one test: a fixed UTC+02:30 without daylight saving.
class FixedZone {
 public:
  FixedZone() {
    ::setenv("TZ", "<+0230>-02:30", 1);
    ::tzset();
  }
  ~FixedZone() {
    ::unsetenv("TZ");
    ::tzset();
  }
  FixedZone(const FixedZone&) = delete;
  FixedZone& operator=(const FixedZone&) = delete;
};

TEST_F(AuditBench, RestartHundredSecondsAfterAStartRefusesANewOne) {
  FixedZone zone;
  const std::int64_t now = ::time(nullptr);
  const Timestamp started{now - 100, 0};
  {
    // The store as the previous run left it: an audit started 100 s ago.
    DatabaseOptions o;
    o.clock = [started] { return started; };
    auto db = Database::open(lpfr_data_dir(dir_), o);
    ASSERT_TRUE(db) << db.error().display();
    ASSERT_TRUE(db->start_audit_cycle(kUid, std::nullopt, std::string("QUJD")));
  }
  start_app();
  ASSERT_FALSE(HasFatalFailure());
  // 300 s after the start, at UTC+02:30.
  const std::int64_t local = (now - 100 + 300 + 9000) % 86400;
  const auto a = call("start_suf_audit", "{}");
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), fmt::format("Smartcard error: A proof of audit was started less than 5 minutes ago; the next "
                                   "one can start at {:02}:{:02}:{:02}",
                                   local / 3600, local / 60 % 60, local % 60));
  EXPECT_TRUE(exchanges().empty());
  EXPECT_EQ(text("SELECT count(*) || ' ' || min(status) FROM audit_cycles"), "1 open");
  EXPECT_TRUE(requests().empty());
}

}  // namespace
}  // namespace lpfr::testing
