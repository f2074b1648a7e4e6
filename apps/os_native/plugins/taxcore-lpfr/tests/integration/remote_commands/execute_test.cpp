// One command at a time through `execute_command`: each type against the store and the simulated card,
// the refusals with their texts and without an APDU.
#include <fstream>
#include <sstream>

#include "bench.hpp"
#include "smartcard/proof_of_audit.hpp"

namespace lpfr::testing {
namespace {

// Hands single commands to the bench's `execute` and checks the returned outcome or error, the
// rows in the store and the APDUs in the simulator's log. The bench clears that log as the last
// step of its SetUp, so what `exchanges` returns was caused by the test itself. Types 0, 1, 2, 4
// and 7 are settled on the host, while 5 and 8 go to the card. A command can be turned down in two
// ways: as an error in the `Result`, or as an outcome whose `success` is false.
std::string b64(const std::vector<std::uint8_t>& bytes) { return encode_base64(bytes); }

// A file that cannot be opened gives an empty string and no error, so a missing data file shows up
// only in the command that was fed with it.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// One refused command and the form its refusal takes. `prefix` is for messages that end in a
// parser's or decoder's own words; the others are compared in full.
struct Refusal {
  std::uint32_t type;
  std::string payload;
  bool is_error;         // an LpfrError rather than an outcome with success false
  std::string expected;  // display text of the error, or the outcome's message (a prefix when `prefix`)
  bool prefix = false;
};

using RemoteCommands = CommandBench;

// The cases share one store and one card, and the checks after the loop cover them together. They
// also share the id r-1 and still get their own answers, so `execute_command` itself does not look
// for an id that has already run.
TEST_F(RemoteCommands, RefusalsSendNothingAndStoreNothing) {
  // The values sit on edges. 258 bytes lies between the two accepted proof lengths, 4294967295 is
  // the largest 32-bit type and must be printed unsigned, and in "not base64!" the decoder stops
  // at the space, character 32 at offset 3. A wrong length is an outcome for type 5 but an error
  // for type 8.
  const std::vector<Refusal> cases = {
      {3, "", true, "Smartcard error: Unknown command type: 3"},
      {6, "x", true, "Smartcard error: Unknown command type: 6"},
      {9, "", true, "Smartcard error: Unknown command type: 9"},
      {4294967295U, "", true, "Smartcard error: Unknown command type: 4294967295"},
      {5, "AAA=A", true, "Smartcard error: Failed to decode Base64 payload: ", true},
      {5, b64(std::vector<std::uint8_t>(258, 7)), false,
       "Invalid payload length: 258 bytes (expected 256 or 260 bytes)"},
      {8, "not base64!", true, "Smartcard error: Failed to decode Base64 payload: Invalid symbol 32, offset 3."},
      {8, b64(std::vector<std::uint8_t>(100, 1)), true,
       "Smartcard error: Invalid directive length: 100 bytes (expected 512, or 516 with CRC)"},
      {0, R"({"validFrom":"2024-01-01T00:00:00Z","groupId":1,"taxCategories":[]})", false,
       "Failed to parse tax rates JSON: invalid type: ", true},
      {0, "[]", false, "No tax rates found in payload"},
      {1, "   ", false, "Invalid NTP server address:    "},
      {2, "http://verify.example.rs/v/", false,
       "Verification URL refused (an absolute https URL with a host is required): http://verify.example.rs/v/"},
      {2, "", false, "Verification URL refused (an absolute https URL with a host is required): "},
      {2, "https:///path", false, "Verification URL refused (an absolute https URL with a host is required): https:///path"},
      {7, "{\"organizationName\": 5}", false, "Failed to parse configuration JSON: invalid type: ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    auto r = execute(Command{"r-1", c.type, c.payload, kUid});
    // ASSERT is needed in both branches: `error()` may be read only from a failed result and `r->`
    // only from a good one, so a wrong kind must end the test before the texts are compared.
    if (c.is_error) {
      ASSERT_FALSE(r) << r->message;
      if (c.prefix) {
        EXPECT_TRUE(r.error().display().starts_with(c.expected)) << r.error().display();
      } else {
        EXPECT_EQ(r.error().display(), c.expected);
      }
    } else {
      ASSERT_TRUE(r) << r.error().display();
      EXPECT_FALSE(r->success);
      EXPECT_EQ(r->command_id, "r-1");
      if (c.prefix) {
        EXPECT_TRUE(r->message.starts_with(c.expected)) << r->message;
      } else {
        EXPECT_EQ(r->message, c.expected);
      }
    }
  }
  // The empty filter asks for the whole log, so even the refused proof and directive payloads were
  // stopped on the host.
  EXPECT_EQ(exchanges(""), std::vector<std::string>{});
  EXPECT_EQ(count("SELECT count(*) FROM tax_rates"), 0);
  EXPECT_EQ(text("SELECT verification_url FROM verification_url"), std::nullopt);
  EXPECT_EQ(text("SELECT value FROM app_settings WHERE key = 'ntp_server'"), std::nullopt);
  EXPECT_EQ(text("SELECT uid FROM configuration"), std::nullopt);
  // The refused type 1 command must leave the running clock alone too, not only the stored
  // setting.
  EXPECT_EQ(state_->sdc_time()->server(), "pool.ntp.org:123");
}

// The steps build on each other: the time server set by t-1 is compared again after t-7, so their
// order matters.
TEST_F(RemoteCommands, StoreCommandsTakeEffect) {
  LogCapture taxcore("lpfr::taxcore");
  // The group in effect now is the later of the two; the future one is not.
  const std::string rates =
      R"([{"validFrom":"2023-01-01T00:00:00Z","groupId":3,"taxCategories":[]},)"
      R"({"validFrom":"2024-01-01T00:00:00+00:00","groupId":4,"taxCategories":[]},)"
      R"({"validFrom":"2999-01-01T00:00:00Z","groupId":5,"taxCategories":[]}])";
  auto r = execute(Command{"t-0", 0, rates, kUid});
  ASSERT_TRUE(r && r->success) << (r ? r->message : r.error().display());
  // The count is of the groups received, including the one that starts in 2999.
  EXPECT_EQ(r->message, "Tax rates updated successfully (3 groups)");
  // Groups 3 and 4 have both started, and 4 started later. Its text is kept as sent: the date
  // still ends in "+00:00" and is not rewritten to "Z".
  EXPECT_EQ(text("SELECT current_tax_rates FROM tax_rates WHERE uid = 'AB12CD34'"),
            R"({"validFrom":"2024-01-01T00:00:00+00:00","groupId":4,"taxCategories":[]})");
  EXPECT_TRUE(taxcore.contains(spdlog::level::info, "Processing tax rates update t-0"));
  EXPECT_TRUE(taxcore.contains(spdlog::level::info, "Tax rates stored (3 groups)"));

  // The blanks, the scheme and the closing slash are taken off, and the same short form must reach
  // the message, the running clock and the store.
  r = execute(Command{"t-1", 1, " udp://127.0.0.1:12399/ ", kUid});
  ASSERT_TRUE(r && r->success);
  EXPECT_EQ(r->message, "Time server set to 127.0.0.1:12399");
  EXPECT_EQ(state_->sdc_time()->server(), "127.0.0.1:12399");
  EXPECT_EQ(text("SELECT value FROM app_settings WHERE key = 'ntp_server'"), "127.0.0.1:12399");

  r = execute(Command{"t-2", 2, "https://verify.example.rs:8443/v/", kUid});
  ASSERT_TRUE(r && r->success);
  EXPECT_EQ(r->message, "Verification URL updated to: https://verify.example.rs:8443/v/");
  EXPECT_EQ(text("SELECT verification_url FROM verification_url WHERE uid = 'AB12CD34'"),
            "https://verify.example.rs:8443/v/");

  // A type 4 command succeeds whatever its payload is, so its sender gets a good report although
  // nothing is applied.
  r = execute(Command{"t-4", 4, "whatever", kUid});
  ASSERT_TRUE(r && r->success);
  EXPECT_EQ(r->message, "TaxCorePublicKey is deprecated; the key comes from the secure element");
  EXPECT_TRUE(taxcore.contains(spdlog::level::info, "Command t-4 is the deprecated TaxCorePublicKey; nothing to apply"));

  // The payload names no uid; the row is the command's.
  r = execute(Command{"t-7", 7, slurp(std::string(LPFR_TEST_DATA_DIR) + "/taxcore/configuration_payload.json"), kUid});
  ASSERT_TRUE(r && r->success) << (r ? r->message : r.error().display());
  EXPECT_EQ(r->message, "Configuration updated successfully");
  // The endpoints are one compact JSON text in a single column, so this comparison also depends on
  // the order of the keys.
  EXPECT_EQ(text("SELECT endpoints FROM configuration WHERE uid = 'AB12CD34'"),
            R"({"taxpayerAdminPortal":"https://tap.sandbox.example/","taxCoreApi":"https://api.sandbox.example/",)"
            R"("vsdc":"https://vsdc.sandbox.example/","root":"https://sandbox.example/"})");
  EXPECT_EQ(text("SELECT supported_languages FROM configuration WHERE uid = 'AB12CD34'"), R"(["sr-Cyrl-RS","en-US"])");
  // The configuration row holds the bare host name, without the port that the clock's own form
  // carries.
  EXPECT_EQ(text("SELECT ntp_server FROM configuration WHERE uid = 'AB12CD34'"), "pool.ntp.org");
  EXPECT_EQ(state_->sdc_time()->server(), "127.0.0.1:12399");  // the configuration does not move the clock
  EXPECT_EQ(exchanges(""), std::vector<std::string>{});
}

// Neither payload answers an audit request of this card, so both are refused. What matters is that
// each length gets its own APDU header.
TEST_F(RemoteCommands, EndAuditApdusOfBothLengths) {
  auto r = execute(Command{"e-1", 5, b64(std::vector<std::uint8_t>(256, 0xAB)), kUid});
  ASSERT_TRUE(r) << r.error().display();
  // The exchange itself worked and the card said no, which is an outcome with `success` false and
  // not an error.
  EXPECT_FALSE(r->success);
  EXPECT_EQ(r->message, "End audit verification failed. Status: 6985");
  r = execute(Command{"e-2", 5, b64(std::vector<std::uint8_t>(260, 0xCD)), kUid});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->message, "End audit verification failed. Status: 6985");
  // Each entry is the command in hex, then ">" and the status word. After the four header bytes
  // comes the extended length: 000100 is 256 and 000104 is 260. The header changes with the
  // length, 88200400 for 256 bytes and 88200102 for 260.
  EXPECT_EQ(exchanges("8820"), (std::vector<std::string>{"88200400000100" + repeat_hex("AB", 256) + ">6985",
                                                         "88200102000104" + repeat_hex("CD", 260) + ">6985"}));
  // 4321 is the sum the bench put on the card, so a refused proof must not reset it.
  EXPECT_EQ(sim_->status()["sum"], "4321");
}

// Follows an accepted proof through its effects: the card's sum, the cycle's row, the package
// files and their rows.
TEST_F(RemoteCommands, ProofOfAuditClosesTheCycleAndResetsTheSum) {
  LogCapture audit("lpfr::audit");
  // The cycle must be open before the proof arrives, as the proof completes this row. Its invoice
  // number, ending in 40, is the limit up to which packages are cleaned up.
  ASSERT_TRUE(db_->start_audit_cycle(kUid, std::string("AB12CD34-AB12CD34-40"), std::string("arp")));
  std::filesystem::create_directories(packages_dir());
  // 40 is the limit itself and 41 the first number past it. 7 shows that numbers are compared and
  // not texts, since "7" sorts after "40". The last name is under the limit but belongs to another
  // card.
  for (const char* name : {"AB12CD34-AB12CD34-40.json", "AB12CD34-AB12CD34-7.json", "AB12CD34-AB12CD34-41.json",
                           "ZZ99ZZ99-ZZ99ZZ99-3.json"}) {
    std::ofstream(packages_dir() / name) << "{}";
    // All four rows carry the uid AB12CD34, so the ZZ99ZZ99 package can be spared only because of
    // its name.
    sql(std::string("INSERT INTO audit_packages (key, iv, payload, file_path, created_at, status, uid) VALUES "
                    "('k', 'i', 'p', '") + name + "', '2024-01-01T00:00:00+00:00', 'pending', 'AB12CD34')");
  }
  // The proof has to be built from a request this card has just issued; arbitrary bytes get 6985,
  // as in the test before.
  const auto proof = test_proof(start_audit());
  const std::string payload = b64(proof);
  // The uid is in lower case on purpose: the command must still find the cycle stored under
  // AB12CD34.
  auto r = execute(Command{"p-1", 5, payload, "ab12cd34"});
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(r->success) << r->message;
  EXPECT_EQ(r->message, "End audit verified successfully");
  EXPECT_EQ(sim_->status()["sum"], "0");
  EXPECT_EQ(text("SELECT status FROM audit_cycles WHERE uid = 'AB12CD34'"), "completed");
  // The proof is stored as the Base64 text that came in, not as decoded bytes.
  EXPECT_EQ(text("SELECT poa FROM audit_cycles WHERE uid = 'AB12CD34'"), payload);
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(packages_dir())) {
    left.push_back(e.path().filename().string());
  }
  // A directory is listed in no fixed order, so the names are sorted before they are compared.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"AB12CD34-AB12CD34-41.json", "ZZ99ZZ99-ZZ99ZZ99-3.json"}));
  // The order here is that of text, which is why 40 comes before 7.
  EXPECT_EQ(text("SELECT group_concat(file_path, ' ') FROM (SELECT file_path FROM audit_packages "
                 "WHERE status = 'audited' ORDER BY file_path)"),
            "AB12CD34-AB12CD34-40.json AB12CD34-AB12CD34-7.json");
  EXPECT_TRUE(audit.contains(spdlog::level::info, "Proof of audit applied to the secure element"));
  EXPECT_TRUE(audit.contains(spdlog::level::info, "Audit cycle completed for UID AB12CD34"));
  EXPECT_TRUE(audit.contains(spdlog::level::info, "Cleaned up 2 audited package file(s) after POA"));

  // The same proof again: the card refuses it, nothing else moves.
  audit.clear();
  r = execute(Command{"p-2", 5, payload, kUid});
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->success);
  EXPECT_TRUE(audit.contains(spdlog::level::warn, "Proof of audit refused: End audit verification failed. Status: 6985"));
}

// An older cycle is completed and the latest one is invalidated. Package 1 lies under both limits,
// so it would be deleted if cleanup fell back on the older cycle.
TEST_F(RemoteCommands, CleanupNeedsACompletedLatestCycle) {
  ASSERT_TRUE(db_->start_audit_cycle(kUid, std::string("AB12CD34-AB12CD34-40"), std::nullopt));
  // The call names only the uid and no cycle, so it has to come before the second cycle is
  // started.
  ASSERT_TRUE(db_->complete_audit_cycle("poa", "2024-01-01T00:00:00+00:00", kUid));
  ASSERT_TRUE(db_->start_audit_cycle(kUid, std::string("AB12CD34-AB12CD34-50"), std::nullopt));
  sql("UPDATE audit_cycles SET status = 'invalidated' WHERE id = (SELECT max(id) FROM audit_cycles)");
  std::filesystem::create_directories(packages_dir());
  std::ofstream(packages_dir() / "AB12CD34-AB12CD34-1.json") << "{}";
  LogCapture audit("lpfr::audit");
  auto n = local_audit::cleanup_audited_packages_blocking(*state_, *sc_, kUid);
  ASSERT_TRUE(n);
  // Having nothing to clean up is a success with the count 0, and it leaves no line in the log.
  EXPECT_EQ(*n, 0U);
  EXPECT_TRUE(std::filesystem::exists(packages_dir() / "AB12CD34-AB12CD34-1.json"));
  EXPECT_EQ(audit.joined(), "");
}

TEST_F(RemoteCommands, DirectiveReachesTheCard) {
  LogCapture audit("lpfr::audit");
  // The line break after the Base64 text must be tolerated: the card still gets exactly 512 bytes,
  // length 000200 in the APDU.
  auto r = execute(Command{"d-1", 8, b64(std::vector<std::uint8_t>(512, 0x11)) + "\r\n", kUid});
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(r->success);
  EXPECT_EQ(r->message, "Directive applied by the secure element");
  EXPECT_EQ(exchanges("8840"), std::vector<std::string>{"88400400000200" + repeat_hex("11", 512) + ">9000"});
  // The whole log is compared, so one more line from the audit logger would fail the test.
  EXPECT_EQ(audit.lines(), (std::vector<LogLine>{{spdlog::level::info, "Forwarding secure element directive (512 bytes)"},
                                                {spdlog::level::info, "Forward directive completed successfully"}}));

  // Makes the simulator answer instruction 40, the second byte of the directive's APDU, with 6A80.
  expect_ok("force 40 6A80");
  r = execute(Command{"d-2", 8, b64(std::vector<std::uint8_t>(512, 0x22)), kUid});
  // A directive refused by the card is an error, unlike a refused proof, and its status is printed
  // in lower case.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Smartcard error: Forward directive failed. Status: 6a80");
}

}  // namespace
}  // namespace lpfr::testing
