// The named secure-element commands against scripted card answers: the request each one sends, how it
// judges the answer's status word and length, its messages and its log lines; and the fixed-width
// encoders of the Sign Invoice data.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "smartcard/card_ops.hpp"

#include "support/fake_pcsc.hpp"
#include "support/log_capture.hpp"
#include "smartcard/smartcard.hpp"

namespace lpfr {
namespace {

using testing::FakeApi;
using testing::LogCapture;
using testing::LogLine;
using Call = FakeApi::Call;
using spdlog::level::debug;
using spdlog::level::warn;
using Bytes = std::vector<std::uint8_t>;

// Zero or negative times gives an empty string. With "4D616E" and 32 the result is 192 hex digits,
// that is 96 bytes.
std::string repeat(const std::string& s, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) {
    out += s;
  }
  return out;
}

// Lets a failure test compare plain text without first asserting that the call failed. An
// unexpected success then shows as "(success)" in the mismatch instead of reading an error that is
// not there.
template <class T>
std::string error_text(const Result<T>& r) {
  return r ? std::string("(success)") : r.error().display();
}

// Starts each test with a connected card whose PIN was accepted. The connection sends commands and
// writes log lines of its own, so the constructor notes how many commands went out and empties the
// log; tests then see only what their own command did.
class CardCommands : public ::testing::Test {
 protected:
  CardCommands() {
    fake.set_readers({{"Reader A", true}});
    if (!sc.connect("1234")) {
      // The fatal ASSERT macros return from the function they stand in, which a constructor does
      // not allow, so the failure is recorded and construction goes on.
      ADD_FAILURE() << "connect failed";
    }
    // Has to come after connect(). The connection transmits the applet selection and the PIN
    // verification, so the mark is 2 and sent() begins with the third command.
    sent_before_ = fake.transmitted().size();
    log.clear();
  }

  // What the commands sent after the connection, in order.
  std::vector<std::string> sent() const {
    // Both iterators below must come from the same vector, hence the local copy instead of two
    // calls to transmitted().
    const auto all = fake.transmitted();
    return {all.begin() + static_cast<std::ptrdiff_t>(sent_before_), all.end()};
  }

  // The order of the members matters: sc is built on fake, so fake has to be constructed first,
  // and it is destroyed after sc.
  FakeApi fake;
  Smartcard sc{fake};
  LogCapture log;
  // Index of the first command that belongs to the test itself; sent() skips everything before it.
  std::size_t sent_before_ = 0;
};

// ---- GetVersion: 12 data bytes, status word ignored

struct VersionCase {
  const char* name;
  std::string answer;
  // Decides which way the row is checked: a value means the call must succeed with it, nullopt
  // means it must fail with `error`.
  std::optional<CardVersion> version;
  const char* error;
};

// Joining the fixture with the parameter interface gives each row a freshly connected card, so no
// answer or log line carries over from one row to the next.
class GetVersion : public CardCommands, public ::testing::WithParamInterface<VersionCase> {};

// The request is header 88 08 04 00 and a short Le of 00, which stands for 256. A good answer is
// read as three 4-byte big-endian numbers: 00000002, 00000005 and 00000011 give 2, 5 and 17.
TEST_P(GetVersion, JudgesTheDataLengthAlone) {
  fake.answer_next(GetParam().answer);
  const auto r = sc.get_version();
  EXPECT_EQ(sent(), (std::vector<std::string>{"8808040000"}));
  if (GetParam().version) {
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(*r, *GetParam().version);
  } else {
    EXPECT_EQ(error_text(r), GetParam().error);
  }
}

// The length in the messages counts hex digits, not bytes, so eleven bytes are reported as 22
// against 24. The any_status row pairs a refusal status with twelve good bytes and still succeeds;
// its FFFFFFFF shows that the numbers are unsigned, and 00ABCDEF is 11259375.
INSTANTIATE_TEST_SUITE_P(
    Answers, GetVersion,
    ::testing::Values(
        VersionCase{"ok", "000000020000000500000011" "9000", CardVersion{2, 5, 17}, ""},
        VersionCase{"any_status", "FFFFFFFF0000000000ABCDEF" "6A82", CardVersion{4294967295U, 0, 11259375}, ""},
        VersionCase{"status_only", "6A82", std::nullopt,
                    "Smartcard error: Invalid version response length: 0 (expected 24)"},
        VersionCase{"eleven_bytes", "0000000200000005000000" "9000", std::nullopt,
                    "Smartcard error: Invalid version response length: 22 (expected 24)"},
        VersionCase{"thirteen_bytes", "00000002000000050000001100" "9000", std::nullopt,
                    "Smartcard error: Invalid version response length: 26 (expected 24)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Compares the whole list, so an extra line fails as well as a missing one. This relies on the
// fixture having cleared the lines of the connection.
TEST_F(CardCommands, GetVersionLogsByName) {
  fake.answer_next("000000020000000500000011" "9000");
  ASSERT_TRUE(sc.get_version());
  EXPECT_EQ(log.lines(), (std::vector<LogLine>{{debug, "Executing GetVersion APDU command"},
                                               {debug, "Successfully executed GetVersion APDU command"}}));
}

// ---- AmountStatus: 14 data bytes, status word ignored

struct AmountCase {
  const char* name;
  std::string answer;
  // A value means success with exactly this sum and limit; nullopt means the row expects `error`.
  std::optional<AmountStatus> status;
  const char* error;
};

class AmountStatusAnswers : public CardCommands, public ::testing::WithParamInterface<AmountCase> {};

// The 14 bytes are two 7-byte big-endian numbers, the sum first and then the limit. Only their
// total length is judged, so the any_status row succeeds with status 6985 and gives 16 and 32.
TEST_P(AmountStatusAnswers, JudgesTheDataLengthAlone) {
  fake.answer_next(GetParam().answer);
  const auto r = sc.amount_status();
  EXPECT_EQ(sent(), (std::vector<std::string>{"8814040000"}));
  if (GetParam().status) {
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(*r, *GetParam().status);
  } else {
    EXPECT_EQ(error_text(r), GetParam().error);
  }
}

// Unlike the version messages, these count bytes: thirteen bytes are reported as 13. Seven FF
// bytes are 2^56 - 1 = 72057594037927935, the largest value a field can hold, and the limit of 1
// beside it would expose a wrong split between the two fields.
INSTANTIATE_TEST_SUITE_P(
    Answers, AmountStatusAnswers,
    ::testing::Values(
        // Sum 00 00 00 00 0F 42 40 = 1000000 (100 currency units); limit 00 00 17 48 76 E8 00 = 10^11.
        AmountCase{"ok", "000000000F4240" "0000174876E800" "9000", AmountStatus{1000000, 100000000000}, ""},
        AmountCase{"largest", "FFFFFFFFFFFFFF" "00000000000001" "9000", AmountStatus{72057594037927935U, 1}, ""},
        AmountCase{"any_status", "00000000000010" "00000000000020" "6985", AmountStatus{16, 32}, ""},
        AmountCase{"thirteen_bytes", "000000000F4240" "000017487600" "9000", std::nullopt,
                   "Smartcard error: Invalid response length: 13 (expected 14 bytes)"},
        AmountCase{"fifteen_bytes", "000000000F4240" "0000174876E800" "00" "9000", std::nullopt,
                   "Smartcard error: Invalid response length: 15 (expected 14 bytes)"},
        AmountCase{"status_only", "6A82", std::nullopt,
                   "Smartcard error: Invalid response length: 0 (expected 14 bytes)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The amounts are logged as decimal numbers in a third line, after the success line, since they
// are known only once the answer has been decoded.
TEST_F(CardCommands, AmountStatusLogsSumAndLimitInDecimal) {
  fake.answer_next("000000000F4240" "0000174876E800" "9000");
  ASSERT_TRUE(sc.amount_status());
  EXPECT_EQ(log.lines(), (std::vector<LogLine>{{debug, "Executing AmountStatus APDU command"},
                                               {debug, "Successfully executed AmountStatus APDU command"},
                                               {debug, "Amount status: Sum 1000000, Limit 100000000000"}}));
}

// ---- GetPINTriesLeft: 9000, then exactly one byte

struct TriesCase {
  const char* name;
  std::string answer;
  int tries;  // -1: fails with `error`
  const char* error;
};

class PinTriesLeft : public CardCommands, public ::testing::WithParamInterface<TriesCase> {};

// Here the status word does count, and it is judged before the length: 03 followed by 6983 is
// reported as a refusal although its one data byte would have the right length.
TEST_P(PinTriesLeft, NeedsSuccessAndOneByte) {
  fake.answer_next(GetParam().answer);
  const auto r = sc.pin_tries_left();
  EXPECT_EQ(sent(), (std::vector<std::string>{"8816040000"}));
  // Zero is a valid result, a card with no tries left, so the test is for >= 0 and only -1 marks a
  // failing row.
  if (GetParam().tries >= 0) {
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(*r, GetParam().tries);
  } else {
    EXPECT_EQ(error_text(r), GetParam().error);
  }
}

// The refusal message quotes the entire answer in lower case, not just the status word, which is
// why the data byte shows up in "036983". The length messages count data bytes without the status.
INSTANTIATE_TEST_SUITE_P(
    Answers, PinTriesLeft,
    ::testing::Values(
        TriesCase{"three", "03" "9000", 3, ""}, TriesCase{"none", "00" "9000", 0, ""},
        TriesCase{"refused", "6A82", -1, "Smartcard error: Get PIN tries left failed. Status: 6a82"},
        TriesCase{"data_then_refusal", "03" "6983", -1, "Smartcard error: Get PIN tries left failed. Status: 036983"},
        TriesCase{"no_data", "9000", -1, "Smartcard error: Invalid PIN tries response length: 0 (expected 1 byte)"},
        TriesCase{"two_bytes", "0303" "9000", -1,
                  "Smartcard error: Invalid PIN tries response length: 2 (expected 1 byte)"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- ExportAuditData: the CRC form first, the plain form when that gives nothing

// "Man" is "TWFu" in Base64, "Ma" is "TWE=".
const std::string kMan = "4D616E";

struct AuditCase {
  const char* name;
  // Queued in this order. A row with one answer expects the CRC form to be enough; a row with two
  // expects the plain form to be sent as well.
  std::vector<std::string> answers;  // to the CRC form, then to the plain form
  std::vector<std::string> sent;
  const char* base64;  // null: fails with "Both ... failed"
};

class ExportAuditData : public CardCommands, public ::testing::WithParamInterface<AuditCase> {};

// The CRC form is accepted only with status 9000 and something left after its last four bytes are
// cut off. Otherwise the plain form is sent, and its data is taken whole, again only with 9000 and
// at least one byte.
TEST_P(ExportAuditData, TakesTheCrcFormAndFallsBackToThePlainOne) {
  // The fake hands out queued answers in order, so all of them must be in place before the call,
  // which may send two commands.
  for (const auto& a : GetParam().answers) {
    fake.answer_next(a);
  }
  const auto r = sc.export_audit_data();
  // Proves the path taken as well as the result: a plain command sent after a usable CRC answer
  // would make the lists differ.
  EXPECT_EQ(sent(), GetParam().sent);
  if (GetParam().base64 != nullptr) {
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(*r, GetParam().base64);
  } else {
    // One message covers the failing rows, whatever status either form got; the status of a
    // refused form is found in the log instead.
    EXPECT_EQ(error_text(r),
              "Smartcard error: Failed to export audit data. Both CRC and no-CRC versions failed.");
  }
}

// The two requests differ only in P1 and P2, 01 02 for the CRC form and 04 00 for the plain one.
// Both end in the three zero bytes of an extended Le of 65536.
const std::vector<std::string> kCrcOnly{"88120102000000"};
const std::vector<std::string> kBothForms{"88120102000000", "88120400000000"};

// Five bytes lose four to the CRC and keep 4D, which is "TQ==" in Base64. Four bytes keep none, so
// that answer counts as empty and leads to the plain form despite its 9000. Data that comes with
// another status is dropped in both forms, as the two data_without_success rows show.
INSTANTIATE_TEST_SUITE_P(
    Answers, ExportAuditData,
    ::testing::Values(
        // 100 bytes: 96 of audit data ("Man" 32 times), then a CRC that is not checked.
        AuditCase{"crc_form", {repeat(kMan, 32) + "DEADBEEF" "9000"}, kCrcOnly,
                  "TWFuTWFuTWFuTWFuTWFuTWFuTWFuTWFuTWFuTWFuTWFuTWFuTWFuTWFuTWFuTWFu"
                  "TWFuTWFuTWFuTWFuTWFuTWFuTWFuTWFuTWFuTWFuTWFuTWFuTWFuTWFuTWFuTWFu"},
        AuditCase{"five_bytes_keep_one", {"4D" "01020304" "9000"}, kCrcOnly, "TQ=="},
        AuditCase{"crc_alone_falls_back", {"01020304" "9000", kMan + "9000"}, kBothForms, "TWFu"},
        AuditCase{"crc_refused", {"6A86", "4D61" "9000"}, kBothForms, "TWE="},
        AuditCase{"crc_data_without_success", {kMan + "01020304" "6F00", kMan + "9000"}, kBothForms, "TWFu"},
        AuditCase{"both_refused", {"6A86", "6D00"}, kBothForms, nullptr},
        AuditCase{"plain_empty", {"6A86", "9000"}, kBothForms, nullptr},
        AuditCase{"plain_data_without_success", {"9000", kMan + "6A82"}, kBothForms, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// A refusal of the CRC form is logged as a warning with its status even though the call as a whole
// succeeds, so a warning here does not mean that the export failed.
TEST_F(CardCommands, ExportAuditDataLogsBothFormsByName) {
  fake.answer_next("6A86");
  fake.answer_next(kMan + "9000");
  ASSERT_TRUE(sc.export_audit_data());
  EXPECT_EQ(log.lines(), (std::vector<LogLine>{{debug, "Executing ExportAuditData (CRC) APDU command"},
                                               {warn, "ExportAuditData (CRC) APDU command answered status 6a86"},
                                               {debug, "Executing ExportAuditData APDU command"},
                                               {debug, "Successfully executed ExportAuditData APDU command"}}));
}

// The fallback is for answers the card gave. When the exchange itself fails, the PC/SC error is
// returned unchanged and the second command is not sent.
TEST_F(CardCommands, ExportAuditDataDoesNotTryThePlainFormAfterATransportError) {
  fake.fail_next(Call::Transmit, pcsc::kInsufficientBuffer);
  const auto r = sc.export_audit_data();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), LpfrError(PcscFailure{pcsc::kInsufficientBuffer}));
  EXPECT_EQ(sent(), kCrcOnly);
  EXPECT_TRUE(sc.is_connected());  // not a removal or reset: the handle stays
}

// ---- ExportTaxpayerData and ExportCertificate: 9000 and some data

struct BytesCase {
  const char* name;
  std::string answer;
  // Serves as the success flag too. That works because an answer without data is a failure for
  // both commands that use these rows.
  Bytes data;  // empty: fails with `error`
  const char* error;
};

class ExportTaxpayerData : public CardCommands, public ::testing::WithParamInterface<BytesCase> {};

// Status first, then data: a bare 9000 gets a message of its own, and bytes in front of a refusal
// are not returned. The request asks for 65536 bytes through an extended Le.
TEST_P(ExportTaxpayerData, NeedsSuccessAndData) {
  fake.answer_next(GetParam().answer);
  const auto r = sc.export_taxpayer_data();
  EXPECT_EQ(sent(), (std::vector<std::string>{"88330400000000"}));
  if (!GetParam().data.empty()) {
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(*r, GetParam().data);
  } else {
    EXPECT_EQ(error_text(r), GetParam().error);
  }
}

// The bytes 54 49 4E 3D 31 are the text "TIN=1" and come back undecoded. As with the PIN tries,
// the refusal message quotes the whole answer, so 5449 stands before 6a88.
INSTANTIATE_TEST_SUITE_P(
    Answers, ExportTaxpayerData,
    ::testing::Values(BytesCase{"ok", "54494E3D31" "9000", Bytes{'T', 'I', 'N', '=', '1'}, ""},
                      BytesCase{"refused", "6A82", {}, "Smartcard error: Get CertParams failed. Status: 6a82"},
                      BytesCase{"data_then_refusal", "5449" "6A88", {},
                                "Smartcard error: Get CertParams failed. Status: 54496a88"},
                      BytesCase{"no_data", "9000", {}, "Smartcard error: No CertParams data received"}),
    [](const auto& info) { return std::string(info.param.name); });

class ExportCertificate : public CardCommands, public ::testing::WithParamInterface<BytesCase> {};

// Follows the same rules as the taxpayer data but with command 04 and its own messages. The bytes
// are passed on as they are; four bytes, which are no complete certificate, are accepted, so
// parsing is left to the caller.
TEST_P(ExportCertificate, NeedsSuccessAndData) {
  fake.answer_next(GetParam().answer);
  const auto r = sc.export_certificate();
  EXPECT_EQ(sent(), (std::vector<std::string>{"88040400000000"}));
  if (!GetParam().data.empty()) {
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(*r, GetParam().data);
  } else {
    EXPECT_EQ(error_text(r), GetParam().error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ExportCertificate,
    ::testing::Values(BytesCase{"ok", "30820122" "9000", Bytes{0x30, 0x82, 0x01, 0x22}, ""},
                      BytesCase{"refused", "6982", {}, "Smartcard error: Export certificate failed. Status: 6982"},
                      BytesCase{"no_data", "9000", {}, "Smartcard error: No certificate data received"}),
    [](const auto& info) { return std::string(info.param.name); });

// This command logs one line more than GetVersion does, and the line comes before the command is
// sent, so it is there even if the exchange then fails.
TEST_F(CardCommands, ExportCertificateSaysWhatItDoesBeforeTheCommand) {
  fake.answer_next("3082" "9000");
  ASSERT_TRUE(sc.export_certificate());
  EXPECT_EQ(log.lines(), (std::vector<LogLine>{{debug, "Exporting certificate from the secure element"},
                                               {debug, "Executing ExportCertificate APDU command"},
                                               {debug, "Successfully executed ExportCertificate APDU command"}}));
}

// ---- GetTaxCoreURL: 259 bytes of key, status word ignored

struct KeyCase {
  const char* name;
  std::string answer;
  const char* error;  // null: gives the 259 bytes
};

class TaxcorePublicKey : public CardCommands, public ::testing::WithParamInterface<KeyCase> {};

// Modulus 00 01 02 ... FF, exponent 01 00 01.
std::string key_hex() {
  // Builds 256 * 2 + 6 = 518 hex digits, that is the 259 bytes the command requires.
  std::string out;
  for (int i = 0; i < 256; ++i) {
    // The fixed width of two keeps the leading zero. Without it the values below 16 would take one
    // digit each and shift all the bytes after them.
    out += fmt::format("{:02X}", i);
  }
  return out + "010001";
}

// A free function that works through the connected card, not a member of Smartcard. It accepts 259
// bytes with any status word, as the any_status row shows with 6A82.
TEST_P(TaxcorePublicKey, JudgesTheDataLengthAlone) {
  fake.answer_next(GetParam().answer);
  const auto r = get_taxcore_public_key(sc);
  EXPECT_EQ(sent(), (std::vector<std::string>{"88070400000000"}));
  if (GetParam().error == nullptr) {
    ASSERT_TRUE(r) << r.error().display();
    // Asserted before the loop, which would read past the end of a shorter key.
    ASSERT_EQ(r->size(), 259U);
    for (std::size_t i = 0; i < 256; ++i) {
      // Byte i of the modulus has the value i, so a reversed, shifted or truncated key fails here
      // at the first wrong position.
      ASSERT_EQ((*r)[i], i) << i;
    }
    EXPECT_EQ((std::vector<std::uint8_t>(r->begin() + 256, r->end())), (Bytes{0x01, 0x00, 0x01}));
  } else {
    EXPECT_EQ(error_text(r), GetParam().error);
  }
}

// Dropping the first two hex digits removes one byte and gives 258; an extra 00 gives 260. A bare
// status word leaves no data and is reported as length 0, not as a refusal.
INSTANTIATE_TEST_SUITE_P(
    Answers, TaxcorePublicKey,
    ::testing::Values(KeyCase{"ok", key_hex() + "9000", nullptr}, KeyCase{"any_status", key_hex() + "6A82", nullptr},
                      KeyCase{"short", key_hex().substr(2) + "9000",
                              "Smartcard error: Invalid key length: 258 (expected 259)"},
                      KeyCase{"long", key_hex() + "00" "9000",
                              "Smartcard error: Invalid key length: 260 (expected 259)"},
                      KeyCase{"status_only", "6A82", "Smartcard error: Invalid key length: 0 (expected 259)"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Every command without a card: the transport's refusal, nothing sent

struct NamedCommand {
  // Must be the exact name the command logs under, since the test builds the expected warning from
  // it.
  const char* name;
  std::function<std::string(Smartcard&)> run;  // the error text, or "(success)"
};

// The refusal comes from the layer that all these commands share, so its text is the same for
// each, and only the name in the log line differs. For the audit export that name is the CRC form:
// it is tried first, and a failed exchange does not lead to the plain form.
TEST(CardCommandsWithoutCard, PassTheTransportRefusalOn) {
  const NamedCommand commands[] = {
      {"GetVersion", [](Smartcard& s) { return error_text(s.get_version()); }},
      {"AmountStatus", [](Smartcard& s) { return error_text(s.amount_status()); }},
      {"GetPINTriesLeft", [](Smartcard& s) { return error_text(s.pin_tries_left()); }},
      {"ExportAuditData (CRC)", [](Smartcard& s) { return error_text(s.export_audit_data()); }},
      {"ExportTaxpayerData", [](Smartcard& s) { return error_text(s.export_taxpayer_data()); }},
      {"ExportCertificate", [](Smartcard& s) { return error_text(s.export_certificate()); }},
      {"GetTaxCoreURL", [](Smartcard& s) { return error_text(get_taxcore_public_key(s)); }},
  };
  for (const auto& c : commands) {
    // New objects in each round keep the log and the list of sent commands down to one command;
    // otherwise an earlier round could satisfy or spoil the checks.
    FakeApi fake;
    Smartcard sc{fake};
    LogCapture log;
    EXPECT_EQ(c.run(sc), "Smartcard error: No card connected") << c.name;
    EXPECT_TRUE(fake.transmitted().empty()) << c.name;
    EXPECT_TRUE(log.contains(warn, std::string(c.name) + " APDU command failed: Smartcard error: No card connected"))
        << log.joined();
  }
}

// Counterpart of the audit test with kInsufficientBuffer, after which the handle stays. A removed
// card drops the handle and the identifier, so data of the old card cannot be taken for that of
// the next one.
TEST_F(CardCommands, ARemovedCardDuringACommandForgetsTheCard) {
  // Set by hand so that there is an identifier to lose; without it the last check would hold
  // trivially.
  sc.set_uid_for_testing("ABCD1234");
  fake.fail_next(Call::Transmit, pcsc::kRemovedCard);
  const auto r = sc.pin_tries_left();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), LpfrError(PcscFailure{pcsc::kRemovedCard}));
  EXPECT_FALSE(sc.is_connected());
  EXPECT_FALSE(sc.current_uid());
}

// ---- Fixed-width fields of the Sign Invoice data

TEST(PadField, RightAlignsWithZeroBytesOnTheLeft) {
  struct Row {
    Bytes input;
    std::size_t width;
    Bytes field;
  };
  // Width 5 puts two zero bytes before 41 42 43, and width 3 adds none. An empty input gives a
  // field of zeros, or an empty field at width 0. Zero bytes already in the input are kept: 00 07
  // becomes 00 00 07.
  const Row rows[] = {
      {{0x41, 0x42, 0x43}, 5, {0x00, 0x00, 0x41, 0x42, 0x43}},
      {{0x41, 0x42, 0x43}, 3, {0x41, 0x42, 0x43}},
      {{}, 4, {0x00, 0x00, 0x00, 0x00}},
      {{}, 0, {}},
      {{0x00, 0x07}, 3, {0x00, 0x00, 0x07}},
  };
  for (const Row& row : rows) {
    const auto r = pad_field(row.input, row.width);
    ASSERT_TRUE(r) << row.width;
    EXPECT_EQ(*r, row.field) << row.width;
  }
  // A TIN of 20 bytes fills the field of the Sign Invoice data exactly.
  const std::string tin = "12345678901234567890";
  // The cast only views the characters as bytes; nothing is copied, so tin must stay alive during
  // the call.
  const auto full = pad_field(std::span(reinterpret_cast<const std::uint8_t*>(tin.data()), tin.size()), 20);
  ASSERT_TRUE(full);
  EXPECT_EQ(std::string(full->begin(), full->end()), tin);
}

// A value that does not fit is refused, not cut: 21 bytes for a width of 20, and likewise a single
// byte for a width of 0. Cutting would put a different value into the signed data without notice.
TEST(PadField, RefusesAFieldTooLong) {
  const Bytes too_long(21, 0x31);
  const auto r = pad_field(too_long, 20);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), LpfrError::Kind::SmartcardError);
  EXPECT_EQ(r.error().display(), "Smartcard error: Field too long");
  EXPECT_EQ(error_text(pad_field(Bytes{0x01}, 0)), "Smartcard error: Field too long");
}

TEST(EncodeAmount7, SevenBytesMostSignificantFirst) {
  using Seven = std::array<std::uint8_t, 7>;
  struct Row {
    std::uint64_t amount;
    Seven bytes;
  };
  // 1000000 is 0x0F4240, so it fills the last three bytes and leaves four zeros in front. The row
  // with seven different bytes would expose a wrong byte order, and the last row is the largest
  // amount that fits.
  const Row rows[] = {
      {0, {0, 0, 0, 0, 0, 0, 0}},
      {1000000, {0x00, 0x00, 0x00, 0x00, 0x0F, 0x42, 0x40}},
      {0x02030405060708, {0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}},
      {72057594037927935U, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},  // 2^56 - 1
  };
  for (const Row& row : rows) {
    const auto r = encode_amount7(row.amount);
    ASSERT_TRUE(r) << row.amount;
    EXPECT_EQ(*r, row.bytes) << row.amount;
  }
}

// 2^56 is the first amount that needs an eighth byte. If the high byte were dropped instead, it
// would be encoded as 0 and 2^56 + 1 as 1, so these must be errors.
TEST(EncodeAmount7, RefusesTwoToTheFiftySixAndMore) {
  // All three literals carry ULL because a braced list in a range-for needs elements of one type.
  for (const std::uint64_t amount : {72057594037927936ULL, 72057594037927937ULL, 18446744073709551615ULL}) {
    const auto r = encode_amount7(amount);
    ASSERT_FALSE(r) << amount;
    EXPECT_EQ(r.error().display(), "Smartcard error: Amount too large") << amount;
  }
}

// Gives one string per byte and keeps leading zeros, so 0A and 00 stay two digits long; an empty
// input gives an empty list.
TEST(HexBytesUpper, TwoUpperCaseDigitsPerByte) {
  EXPECT_EQ(hex_bytes_upper(Bytes{0x0A, 0x00, 0xFF, 0x5c}), (std::vector<std::string>{"0A", "00", "FF", "5C"}));
  EXPECT_TRUE(hex_bytes_upper(Bytes{}).empty());
}

}  // namespace
}  // namespace lpfr
