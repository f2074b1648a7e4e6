// The named secure-element commands against the real stack: pcscd, vsmartcard's vpcd reader and the
// card simulator (scripts/services start). Each command answers from what the simulator holds; the
// simulator's control channel drives the length and status edges. Skipped without the control channel.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "support/log_capture.hpp"
#include "support/card_sim.hpp"
#include "smartcard/card_ops.hpp"
#include "smartcard/smartcard.hpp"
#include "codec/base64.hpp"
#include "codec/hex.hpp"

namespace lpfr {
namespace {

using spdlog::level::warn;
using testing::LogCapture;
using testing::LogLine;
using testing::kPin;

// Lets a test compare the outcome as one string: if a command that should fail succeeds, the
// comparison fails showing "(success)" instead of reading an error that is not there.
template <class T>
std::string error_text(const Result<T>& r) {
  return r ? std::string("(success)") : r.error().display();
}

// Builds long hexadecimal payloads from a short unit, so `times` counts units, not digits: "AB"
// 258 times is 258 bytes in 516 digits. Zero or a negative count gives an empty string.
std::string repeat(const std::string& s, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) {
    out += s;
  }
  return out;
}

class CardOpsBench : public testing::CardSimTest {
 protected:
  void SetUp() override {
    prepare_card({"set audit-crc on"});
    // A fatal failure or skip inside a helper ends only that helper, so this check keeps the rest
    // of the setup from running on a card that was not prepared.
    if (!ok()) {
      return;
    }
    sc_.emplace(pcsc::system_api(), reader_);
    const auto r = sc_->connect(kPin);
    ASSERT_TRUE(r) << r.error().display();
    // Drops what connecting left in both logs. The tests compare whole logs for equality, so an
    // entry from the setup would fail them.
    expect_ok("log clear");
    log_.clear();
  }

  // Puts back what the tests change, for the tests of other areas that share the card.
  void TearDown() override {
    // GoogleTest runs TearDown even when SetUp stopped early. Without the saved status,
    // `before_[...]` would yield empty strings and the card would be sent blank settings.
    if (!sim_ || before_.empty()) {
      return;
    }
    // A forced answer that its test never used up would otherwise meet the next test's command.
    // The replies to these sends are ignored, so a refused restore does not fail the test that
    // just ran.
    sim_->send("force clear");
    sim_->send("set audit-crc on");
    sim_->send("set audit-data generated");
    sim_->send("set version " + before_["version"]);
    sim_->send("set sum " + before_["sum"]);
    sim_->send("set limit " + before_["limit"]);
    sim_->send("set counters " + before_["sale"] + " " + before_["refund"] + " " + before_["total"]);
    // Goes back to the card's maximum, not to the count of tries found at the start.
    sim_->send("set tries " + before_["max_tries"]);
    sim_->send("set uid " + before_["uid"]);
    // The taxpayer data is rebuilt from the saved TIN and UID, in the same "TIN=...;UID=..." form,
    // and sent in hexadecimal as the control command takes it.
    const std::string data = "TIN=" + before_["tin"] + ";UID=" + before_["uid"];
    sim_->send("set taxpayer-data " +
               encode_hex_upper(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size())));
    // A test may have left the card out of the reader. Waiting for its presence keeps the next
    // test from connecting too early.
    sim_->send("insert");
    sim_->send("await present 10000");
  }

  // The simulator's log of the secure element's own commands (class 88), "CAPDU>RAPDU" in upper-case
  // hexadecimal. Other PC/SC clients (a PKCS#11 module looking for its applets) may probe the card too.
  std::vector<std::string> card_log() { return exchanges("88"); }

  std::vector<LogLine> warnings() const { return log_.lines_at(warn); }

  // Filled by SetUp once the card is prepared; it stays empty when SetUp returns early.
  std::optional<Smartcard> sc_;
  LogCapture log_;
};

// ---- Each command answers from the simulator's state

TEST_F(CardOpsBench, VersionAmountsAndTriesAreTheCards) {
  expect_ok("set version 4.1.9");
  expect_ok("set sum 1000000");
  expect_ok("set limit 100000000000");
  expect_ok("set tries 2");

  const auto version = sc_->get_version();
  ASSERT_TRUE(version) << version.error().display();
  EXPECT_EQ(*version, (CardVersion{4, 1, 9}));
  const auto amounts = sc_->amount_status();
  ASSERT_TRUE(amounts) << amounts.error().display();
  EXPECT_EQ(*amounts, (AmountStatus{.sum = 1000000, .limit = 100000000000}));
  const auto tries = sc_->pin_tries_left();
  ASSERT_TRUE(tries) << tries.error().display();
  EXPECT_EQ(*tries, 2);

  // The version is three 4-byte big-endian numbers: 00000004, 00000001, 00000009 for 4.1.9. Each
  // amount takes 7 bytes: 0F4240 is 1000000 and 174876E800 is 100000000000. The tries are a single
  // byte.
  EXPECT_EQ(card_log(), (std::vector<std::string>{"8808040000>000000040000000100000009" "9000",
                                                  "8814040000>000000000F4240" "0000174876E800" "9000",
                                                  "8816040000>02" "9000"}));
  EXPECT_TRUE(warnings().empty());
}

TEST_F(CardOpsBench, AuditDataComesFromTheCrcFormWithoutItsCrc) {
  expect_ok("set audit-data " + repeat("4D616E", 32));  // "Man" 32 times: "TWFu" 32 times in Base64
  const auto data = sc_->export_audit_data();
  ASSERT_TRUE(data) << data.error().display();
  // 96 bytes encode to exactly 128 characters without padding, so any CRC byte left on the end
  // would lengthen the text.
  EXPECT_EQ(*data, repeat("TWFu", 32));
  const auto entries = card_log();
  ASSERT_EQ(entries.size(), 1U);  // the plain form was not asked
  EXPECT_TRUE(entries[0].starts_with("88120102000000>" + repeat("4D616E", 32))) << entries[0];
  // 96 data bytes, 4 of CRC and 2 of status, at two digits a byte: 204 digits after the ">". Only
  // the CRC's length is checked here, not its value.
  EXPECT_EQ(entries[0].size(), std::string("88120102000000>").size() + (96 + 4 + 2) * 2) << entries[0];
}

TEST_F(CardOpsBench, AuditDataBuiltFromTheCountersReadsBack) {
  expect_ok("set audit-data generated");
  expect_ok("set uid TVKSIM01");
  expect_ok("set counters 41 6 47");
  expect_ok("set sum 1000000");
  expect_ok("set limit 0");
  const auto data = sc_->export_audit_data();
  ASSERT_TRUE(data) << data.error().display();
  const auto bytes = decode_base64(*data);
  ASSERT_TRUE(bytes) << *data;
  // The 8-character UID is padded on the left with 12 zero bytes. With three 4-byte counters and
  // two 7-byte amounts, the whole is 20 + 12 + 14 = 46 bytes.
  EXPECT_EQ(encode_hex_upper(*bytes), "000000000000000000000000" "54564B53494D3031"  // UID, 20 bytes
                                      "00000029" "00000006" "0000002F"              // 41, 6, 47
                                      "000000000F4240" "00000000000000");           // sum, limit
}

TEST_F(CardOpsBench, TaxpayerDataCertificateAndTaxcoreKeyAreTheCards) {
  expect_ok("set taxpayer-data 54494E3D3132333435363738393B5549443D54564B53494D3031");
  const auto taxpayer = sc_->export_taxpayer_data();
  ASSERT_TRUE(taxpayer) << taxpayer.error().display();
  EXPECT_EQ(std::string(taxpayer->begin(), taxpayer->end()), "TIN=123456789;UID=TVKSIM01");

  const auto cert = sc_->export_certificate();
  ASSERT_TRUE(cert) << cert.error().display();
  EXPECT_EQ("ok " + encode_hex_upper(*cert), sim_->send("get certificate"));

  const auto key = get_taxcore_public_key(*sc_);
  ASSERT_TRUE(key) << key.error().display();
  // 256 bytes of RSA modulus followed by 3 of public exponent.
  ASSERT_EQ(key->size(), 259U);
  // The same key as the simulator's DER public key, read independently with OpenSSL.
  const std::string der_answer = sim_->send("get taxcore-public-key");
  ASSERT_TRUE(der_answer.starts_with("ok ")) << der_answer;
  const auto der = decode_hex(der_answer.substr(3));
  ASSERT_TRUE(der);
  // d2i_PUBKEY moves the pointer it is given past what it read, so it gets a copy.
  const unsigned char* p = der->data();
  EVP_PKEY* pkey = d2i_PUBKEY(nullptr, &p, static_cast<long>(der->size()));
  ASSERT_NE(pkey, nullptr);
  // Must start as null: OpenSSL then allocates the numbers itself, and the test frees them below.
  BIGNUM* n = nullptr;
  BIGNUM* e = nullptr;
  ASSERT_EQ(EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_N, &n), 1);
  ASSERT_EQ(EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_E, &e), 1);
  std::vector<std::uint8_t> expected(259);
  // The padded form writes a fixed width with leading zeros and returns that width, or -1 if the
  // number does not fit. An exponent of 65537 would fill its 3 bytes as 010001.
  ASSERT_EQ(BN_bn2binpad(n, expected.data(), 256), 256);
  ASSERT_EQ(BN_bn2binpad(e, expected.data() + 256, 3), 3);
  BN_free(n);
  BN_free(e);
  EVP_PKEY_free(pkey);
  EXPECT_EQ(*key, expected);
}

// ---- Length and status edges, driven through the control channel

TEST_F(CardOpsBench, AStatusOnlyAnswerIsALengthOfZero) {
  expect_ok("force 08 6A82");
  // This length counts hexadecimal digits (12 bytes are 24), while the key's 259 below counts
  // bytes.
  EXPECT_EQ(error_text(sc_->get_version()), "Smartcard error: Invalid version response length: 0 (expected 24)");
  EXPECT_EQ(warnings(), (std::vector<LogLine>{{warn, "GetVersion APDU command answered status 6a82"}}));
  expect_ok("force 07 6D00");
  EXPECT_EQ(error_text(get_taxcore_public_key(*sc_)), "Smartcard error: Invalid key length: 0 (expected 259)");
}

TEST_F(CardOpsBench, ThirteenBytesOfAmountStatusAreRefused) {
  expect_ok("force 14 000000000F42400000174876E800" "9000");  // 7 + 7 bytes: still accepted
  const auto ok = sc_->amount_status();
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_EQ(*ok, (AmountStatus{.sum = 1000000, .limit = 100000000000}));
  // One byte short: 26 digits are 13 bytes, so the limit would have only 6 of its 7.
  expect_ok("force 14 000000000F4240000017487600" "9000");
  EXPECT_EQ(error_text(sc_->amount_status()), "Smartcard error: Invalid response length: 13 (expected 14 bytes)");
}

TEST_F(CardOpsBench, A258ByteKeyIsRefused) {
  expect_ok("force 07 " + repeat("AB", 258) + "9000");
  EXPECT_EQ(error_text(get_taxcore_public_key(*sc_)), "Smartcard error: Invalid key length: 258 (expected 259)");
  // One byte too many is refused like one too few: the length must match exactly.
  expect_ok("force 07 " + repeat("AB", 260) + "9000");
  EXPECT_EQ(error_text(get_taxcore_public_key(*sc_)), "Smartcard error: Invalid key length: 260 (expected 259)");
}

TEST_F(CardOpsBench, PinTriesRefusedWith6a82) {
  expect_ok("force 16 6A82");
  EXPECT_EQ(error_text(sc_->pin_tries_left()), "Smartcard error: Get PIN tries left failed. Status: 6a82");
  const auto after = sc_->pin_tries_left();  // the next one is the card's own answer again
  EXPECT_TRUE(after) << after.error().display();
}

TEST_F(CardOpsBench, TheRefusedCrcFormFallsBackToThePlainOne) {
  // Five bytes do not divide by three, so this also covers the padded end of the Base64 text.
  expect_ok("set audit-data 4D616E4D61");  // "ManMa" is "TWFuTWE=" in Base64
  expect_ok("set audit-crc off");
  const auto data = sc_->export_audit_data();
  ASSERT_TRUE(data) << data.error().display();
  EXPECT_EQ(*data, "TWFuTWE=");
  // The order matters: the CRC form is tried first, and the plain one follows its refusal. Only
  // the refusal leaves a warning.
  EXPECT_EQ(card_log(), (std::vector<std::string>{"88120102000000>6A86", "88120400000000>4D616E4D61" "9000"}));
  EXPECT_EQ(warnings(), (std::vector<LogLine>{{warn, "ExportAuditData (CRC) APDU command answered status 6a86"}}));
}

TEST_F(CardOpsBench, NoAuditDataFailsBothForms) {
  // Empty audit data: the CRC form answers its 4 CRC bytes alone, the plain form nothing.
  expect_ok("set audit-data none");
  EXPECT_EQ(error_text(sc_->export_audit_data()),
            "Smartcard error: Failed to export audit data. Both CRC and no-CRC versions failed.");
  EXPECT_EQ(card_log(), (std::vector<std::string>{"88120102000000>00000000" "9000", "88120400000000>9000"}));

  // Starts the log afresh, so the second comparison holds this export's two commands alone.
  expect_ok("log clear");
  expect_ok("set audit-crc off");  // refused, and the plain form has nothing
  EXPECT_EQ(error_text(sc_->export_audit_data()),
            "Smartcard error: Failed to export audit data. Both CRC and no-CRC versions failed.");
  EXPECT_EQ(card_log(), (std::vector<std::string>{"88120102000000>6A86", "88120400000000>9000"}));
}

TEST_F(CardOpsBench, EmptyCertificateAndTaxpayerDataAreRefused) {
  // A success status with no data and a failure status give different errors; both are checked for
  // each export.
  expect_ok("force 04 9000");
  EXPECT_EQ(error_text(sc_->export_certificate()), "Smartcard error: No certificate data received");
  expect_ok("force 04 6982");
  EXPECT_EQ(error_text(sc_->export_certificate()), "Smartcard error: Export certificate failed. Status: 6982");
  expect_ok("set taxpayer-data none");
  EXPECT_EQ(error_text(sc_->export_taxpayer_data()), "Smartcard error: No CertParams data received");
  expect_ok("force 33 6A88");
  EXPECT_EQ(error_text(sc_->export_taxpayer_data()), "Smartcard error: Get CertParams failed. Status: 6a88");
}

TEST_F(CardOpsBench, ARemovedCardFailsTheCommandAsARemoval) {
  // Gives the session a UID, so that finding none after the removal shows it was cleared.
  sc_->set_uid_for_testing("TVKSIM01");
  expect_ok("remove");
  expect_ok("await absent 10000");
  const auto r = sc_->get_version();
  ASSERT_FALSE(r);
  ASSERT_EQ(r.error().kind(), LpfrError::Kind::Pcsc) << r.error().display();
  EXPECT_EQ(pcsc::classify(r.error().get_if<PcscFailure>()->code), pcsc::FailureClass::Removal) << r.error().debug();
  EXPECT_FALSE(sc_->is_connected());
  EXPECT_FALSE(sc_->current_uid());
  // The failed command has already dropped the connection, so this one reports the missing card
  // instead of a PC/SC code.
  EXPECT_EQ(error_text(sc_->amount_status()), "Smartcard error: No card connected");
}

}  // namespace
}  // namespace lpfr
