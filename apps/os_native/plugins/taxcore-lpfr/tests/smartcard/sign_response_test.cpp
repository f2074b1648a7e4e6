/*
 * Checks how the card's answer to a signing command becomes an InvoiceResult, and how the last
 * signed invoice is fetched through callbacks. An answer is hex text: a 65-byte head, 256 or 512
 * bytes of internal data, a 256-byte signature and a two-byte status word. parse_sign_response
 * refuses in a fixed order, first bad hex, then the status, the record length and the taxpayer's
 * UID, and several tests break two rules at once to hold that order. answer_hex builds a valid
 * answer from AnswerFields, so a test changes just the field it is about. The time comes out as
 * local text, so tests that compare it set a time zone.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <limits>

#include "support/signing_fixtures.hpp"
#include "smartcard/invoice.hpp"
#include "codec/base64.hpp"
#include "codec/hex.hpp"
#include "utils/texts.hpp"
#include "codec/time_text.hpp"

namespace lpfr {
namespace {

using testing::Bytes;
using testing::cat;
using testing::ScopedTimeZone;
using testing::smartcard_message;

struct AnswerFields {
  // The byte vectors are big-endian and must keep their widths, since answer_record joins them
  // without checking; a longer or shorter one would shift the fields behind it.
  Bytes time{0x00, 0x00, 0x01, 0x8E, 0x0E, 0xCE, 0x9B, 0xC3};  // 2024-03-05T13:30:05.123Z
  std::uint8_t invoice_type = 0;
  std::uint8_t transaction_type = 0;
  Bytes amount{0x00, 0x00, 0x00, 0x00, 0x12, 0xD6, 0x87};  // 1 234 567
  Bytes type_counter{0x00, 0x00, 0x00, 0x0F};              // 15
  Bytes total_counter{0x00, 0x00, 0x00, 0x1B};             // 27
  // The parser accepts 256 or 512 here; other sizes give a record length it refuses.
  std::size_t internal_size = 256;
};

Bytes pattern(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) {
    // The cast wraps at 256, so a 512-byte block is the same run twice. Different seeds keep the
    // internal data and the signature distinguishable.
    b[i] = static_cast<std::uint8_t>(seed + i);
  }
  return b;
}

// The record laid out by the table: time, 40 unread bytes, types, amount, counters, internal data,
// signature.
Bytes answer_record(const AnswerFields& f) {
  // 8 + 40 + 2 + 7 + 4 + 4 makes the 65-byte head, so the default record has 65 + 256 + 256 = 577
  // bytes. The unread bytes are 0xEE and not zero, so that a field read from among them gives a
  // visibly wrong value.
  return cat({f.time,
              Bytes(40, 0xEE),
              {f.invoice_type, f.transaction_type},
              f.amount,
              f.type_counter,
              f.total_counter,
              pattern(f.internal_size, 0x10),
              pattern(256, 0x80)});
}

// The status goes in as hex text behind the record, and its four digits do not count towards the
// record length.
std::string answer_hex(const AnswerFields& f = {}, std::string_view status = "9000") {
  return encode_hex_lower(answer_record(f)) + std::string(status);
}

TaxRateGroup some_group() { return testing::group({testing::category("VAT", 0, {{20.0, "A"}}, 6)}, 42); }

class SignResponse : public ::testing::Test {
 protected:
  ScopedTimeZone zone_{"XXX-1"};  // one hour east of UTC, no summer time
};

TEST_F(SignResponse, ReadsA577ByteAnswer) {
  // The empty optional means that no tax items were supplied, and the result then has none either.
  const auto r = parse_sign_response(answer_hex(), std::nullopt, testing::taxpayer(), some_group(), "en");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->requested_by, "AB12CD34");
  EXPECT_EQ(r->signed_by, "AB12CD34");
  // 13:30:05.123 UTC, one hour ahead and with the offset written out.
  EXPECT_EQ(r->sdc_date_time, "2024-03-05T14:30:05.123+01:00");
  // Type counter, slash, total counter, then the extension with no separator.
  EXPECT_EQ(r->invoice_counter, "15/27NS");
  EXPECT_EQ(r->invoice_counter_extension, "NS");
  // Requesting UID, signing UID and total counter; the two UIDs are the same here.
  EXPECT_EQ(r->invoice_number, "AB12CD34-AB12CD34-27");
  EXPECT_EQ(r->total_counter, 27u);
  EXPECT_EQ(r->transaction_type_counter, 15u);
  // 1 234 567 ten-thousandths. The comparison is exact, so the conversion must give the same
  // double as the literal.
  EXPECT_EQ(r->total_amount, 123.4567);
  EXPECT_EQ(decode_base64(r->encrypted_internal_data).value(), pattern(256, 0x10));
  ASSERT_TRUE(r->signature);
  EXPECT_EQ(decode_base64(*r->signature).value(), pattern(256, 0x80));
  EXPECT_FALSE(r->tax_items);
  EXPECT_EQ(r->business_name, "Example Trade");
  EXPECT_EQ(r->location_name, "Store 1");
  EXPECT_EQ(r->address, "Main Street 1");
  EXPECT_EQ(r->tin, "12345678");
  EXPECT_EQ(r->district, "Lakeside");
  EXPECT_EQ(r->tax_group_revision, 42u);
  EXPECT_FALSE(r->verification_url);
  EXPECT_FALSE(r->verification_qr_code);
  EXPECT_FALSE(r->journal);
  EXPECT_FALSE(r->mrc);
  EXPECT_FALSE(r->messages);
}

TEST_F(SignResponse, ReadsAn833ByteAnswerInUpperCase) {
  AnswerFields f;
  // The signature now starts at 65 + 512 = 577 instead of 321, so the parser must derive its
  // offset from the record length.
  f.internal_size = 512;
  std::string hex = encode_hex_upper(answer_record(f)) + "9000";
  const auto r = parse_sign_response(hex, std::nullopt, testing::taxpayer(), some_group(), "en");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(decode_base64(r->encrypted_internal_data).value(), pattern(512, 0x10));
  EXPECT_EQ(decode_base64(r->signature.value()).value(), pattern(256, 0x80));
}

struct LengthCase {
  // Length of the record without the two status bytes.
  std::size_t bytes;
  std::string message;
};

class AnswerLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(AnswerLength, IsJudgedOnTheRecordWithoutItsStatusWord) {
  // The good status word lets the parser get as far as the length.
  const std::string hex = encode_hex_lower(pattern(GetParam().bytes, 0)) + "9000";
  const auto r = parse_sign_response(hex, std::nullopt, testing::taxpayer(), some_group(), "en");
  EXPECT_EQ(smartcard_message(r), GetParam().message);
}

const std::string kInvalid = " bytes (expected 577 for 256-byte internal data or 833 for 512-byte internal data)";

// 64 and 65 lie on the two sides of the minimum and get different messages. The rows from 576 on
// miss an accepted length by one byte.
INSTANTIATE_TEST_SUITE_P(Table, AnswerLength,
                         ::testing::Values(LengthCase{0, "Response too short: 0 bytes (minimum 65 required)"},
                                           LengthCase{64, "Response too short: 64 bytes (minimum 65 required)"},
                                           LengthCase{65, "Invalid response length: 65" + kInvalid},
                                           LengthCase{576, "Invalid response length: 576" + kInvalid},
                                           LengthCase{578, "Invalid response length: 578" + kInvalid},
                                           LengthCase{832, "Invalid response length: 832" + kInvalid},
                                           LengthCase{834, "Invalid response length: 834" + kInvalid}));

TEST_F(SignResponse, ShorterThanAStatusWordIsTooShort) {
  // One byte cannot hold a status word. The record then counts as 0 bytes, and the subtraction
  // must not wrap below zero.
  EXPECT_EQ(smartcard_message(parse_sign_response("90", std::nullopt, testing::taxpayer(), some_group(), "en")),
            "Response too short: 0 bytes (minimum 65 required)");
}

TEST_F(SignResponse, OddLengthIsBadHexBeforeAnyOtherCheck) {
  // The second string ends in an error status and the UID "x" is too short, yet the hex error is
  // the one reported. The third string has an even length and fails on the digit g.
  for (const std::string& hex : {answer_hex().substr(1), std::string("abc6a82"), std::string("0g9000")}) {
    const auto r = parse_sign_response(hex, std::nullopt, testing::taxpayer("x"), some_group(), "en");
    ASSERT_FALSE(r) << hex;
    EXPECT_EQ(r.error().kind(), LpfrError::Kind::FromHex) << hex;
  }
}

TEST_F(SignResponse, AStatusOtherThan9000IsRefusedWhateverTheLength) {
  // A record of full length does not rescue an error status, and in the second call a bare status
  // is reported as such and not as a short record.
  EXPECT_EQ(smartcard_message(
                parse_sign_response(answer_hex({}, "6a82"), std::nullopt, testing::taxpayer(), some_group(), "en")),
            "Sign Invoice failed. Status: 6a82");
  EXPECT_EQ(smartcard_message(parse_sign_response("6985", std::nullopt, testing::taxpayer(), some_group(), "en")),
            "Sign Invoice failed. Status: 6985");
}

TEST_F(SignResponse, LengthIsCheckedBeforeTheUid) {
  // 100 bytes is above the minimum but not an accepted length, and the UID is bad as well; the
  // length message wins.
  const std::string hex = encode_hex_lower(pattern(100, 0)) + "9000";
  EXPECT_EQ(smartcard_message(parse_sign_response(hex, std::nullopt, testing::taxpayer("x"), some_group(), "en")),
            "Invalid response length: 100" + kInvalid);
}

TEST_F(SignResponse, ABadUidIsRefusedWithItsCheck) {
  // AB1 fails on its length. AB12-CD34 has nine characters, within 4 to 20, so the hyphen is what
  // gets it refused.
  EXPECT_EQ(
      smartcard_message(parse_sign_response(answer_hex(), std::nullopt, testing::taxpayer("AB1"), some_group(), "en")),
      "UID length invalid: 3 (expected 4-20 characters)");
  EXPECT_EQ(smartcard_message(
                parse_sign_response(answer_hex(), std::nullopt, testing::taxpayer("AB12-CD34"), some_group(), "en")),
            "UID contains invalid characters: AB12-CD34");
}

struct ExtensionCase {
  // Raw bytes of the record, so that rows can hold unknown values such as 5 or 255.
  std::uint8_t invoice_type;
  std::uint8_t transaction_type;
  std::string language;
  std::optional<std::string> extension;
};

class CounterExtension : public ::testing::TestWithParam<ExtensionCase> {};

TEST_P(CounterExtension, FollowsTheCounterInTheLanguage) {
  AnswerFields f;
  f.invoice_type = GetParam().invoice_type;
  f.transaction_type = GetParam().transaction_type;
  const auto r =
      parse_sign_response(answer_hex(f), std::nullopt, testing::taxpayer(), some_group(), GetParam().language);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->invoice_counter_extension, GetParam().extension);
  // Without an extension the counter stops at "15/27", and the answer is still accepted.
  EXPECT_EQ(r->invoice_counter, "15/27" + GetParam().extension.value_or(""));
}

// The extension is one text for the invoice type followed by one for the transaction type: copy
// (2) and refund (1) give C and R. en-US gets the English texts, while for de the two text keys
// appear joined. An invoice type of 5 or a transaction type of 2 gives no extension.
INSTANTIATE_TEST_SUITE_P(
    Table, CounterExtension,
    ::testing::Values(ExtensionCase{0, 0, "en", "NS"}, ExtensionCase{0, 1, "en", "NR"}, ExtensionCase{1, 0, "en", "PS"},
                      ExtensionCase{2, 1, "en", "CR"}, ExtensionCase{3, 0, "en", "TS"}, ExtensionCase{4, 1, "en", "AR"},
                      ExtensionCase{0, 0, "sr-Cyrl-RS", "ПП"}, ExtensionCase{1, 1, "sr-Cyrl-RS", "РР"},
                      ExtensionCase{2, 0, "sr-Cyrl-RS", "КП"}, ExtensionCase{3, 1, "sr-Cyrl-RS", "ОР"},
                      ExtensionCase{4, 0, "sr-Cyrl-RS", "АП"}, ExtensionCase{0, 0, "en-US", "NS"},
                      ExtensionCase{0, 1, "de", "invoice_ext_normalinvoice_ext_refund"},
                      ExtensionCase{5, 0, "en", std::nullopt}, ExtensionCase{0, 2, "en", std::nullopt},
                      ExtensionCase{255, 255, "en", std::nullopt}));

TEST_F(SignResponse, TheCurrentLanguageOverloadFollowsTheTable) {
  const std::string before = current_language();
  set_current_language("sr-Cyrl-RS");
  const auto r = parse_sign_response(answer_hex(), std::nullopt, testing::taxpayer(), some_group());
  // The language is shared state. It is put back before the ASSERT, because a failing ASSERT
  // leaves the test at once and later tests would run in the wrong language.
  set_current_language(before);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->invoice_counter, "15/27ПП");
}

struct TimeCase {
  // POSIX TZ text, where the sign is reversed: XXX-1 is UTC+01:00 and XXX+05:30 is UTC-05:30.
  const char* zone;
  std::int64_t millis;
  std::string text;
};

class SdcDateTime : public ::testing::TestWithParam<TimeCase> {};

Bytes be64(std::int64_t v) {
  Bytes b(8);
  for (int i = 0; i < 8; ++i) {
    // i = 0 shifts by 56 and so writes the highest byte first. The unsigned cast keeps the bit
    // pattern of negative values: -1 becomes eight 0xFF bytes.
    b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (56 - 8 * i));
  }
  return b;
}

TEST_P(SdcDateTime, IsLocalTimeWithItsOffset) {
  ScopedTimeZone zone(GetParam().zone);
  AnswerFields f;
  f.time = be64(GetParam().millis);
  const auto r = parse_sign_response(answer_hex(f), std::nullopt, testing::taxpayer(), some_group(), "en");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->sdc_date_time, GetParam().text);
}

// Zero milliseconds are left out of the text, and UTC is written +00:00, not Z. The time is
// signed: -1 is one millisecond before the epoch and lands on the previous day. In the last row
// 13:30:05 UTC less 5:30 is 08:00:05.
INSTANTIATE_TEST_SUITE_P(Table, SdcDateTime,
                         ::testing::Values(TimeCase{"XXX-1", 0, "1970-01-01T01:00:00+01:00"},
                                           TimeCase{"XXX-1", 1500, "1970-01-01T01:00:01.500+01:00"},
                                           TimeCase{"UTC0", 0, "1970-01-01T00:00:00+00:00"},
                                           TimeCase{"UTC0", -1, "1969-12-31T23:59:59.999+00:00"},
                                           TimeCase{"XXX+05:30", 1'709'645'405'000, "2024-03-05T08:00:05-05:30"}));

TEST_F(SignResponse, ATimeNoCalendarHoldsBecomesThePresent) {
  AnswerFields f;
  // Some 292 million years in milliseconds. The parser puts in the current time and does not
  // refuse the answer.
  f.time = be64(std::numeric_limits<std::int64_t>::max());
  const auto before = std::chrono::system_clock::now();
  const auto r = parse_sign_response(answer_hex(f), std::nullopt, testing::taxpayer(), some_group(), "en");
  ASSERT_TRUE(r) << r.error().display();
  const auto read = parse_rfc3339(r->sdc_date_time);
  ASSERT_TRUE(read) << r->sdc_date_time;
  const std::int64_t now_s = std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count();
  // The clock was read before the parse and is cut to whole seconds, so a small difference is
  // expected.
  EXPECT_LE(std::abs(read->seconds - now_s), 5);
  EXPECT_TRUE(r->sdc_date_time.ends_with("+01:00"));
}

TEST_F(SignResponse, TaxItemsAreCopiedAsGiven) {
  const std::vector<TaxItem> taxes{
      {.category_type = 0, .label = "A", .amount = 2.5, .rate = 20, .category_name = "VAT"}};
  const auto with = parse_sign_response(answer_hex(), taxes, testing::taxpayer(), some_group(), "en");
  ASSERT_TRUE(with);
  EXPECT_EQ(with->tax_items, taxes);
  // An empty list is kept apart from no list: the optional must hold a vector even with nothing in
  // it.
  const auto empty = parse_sign_response(answer_hex(), std::vector<TaxItem>{}, testing::taxpayer(), some_group(), "en");
  ASSERT_TRUE(empty);
  ASSERT_TRUE(empty->tax_items);
  EXPECT_TRUE(empty->tax_items->empty());
}

// ---- The last signed invoice

struct FakeCard {
  // sent and rate_lookups record the calls, so a test can tell which steps were reached; the other
  // fields set what the callbacks return.
  std::vector<std::string> sent;
  Result<std::string> answer = std::string();
  std::optional<TaxpayerInfo> identity = testing::taxpayer();
  // Two layers: an error means that the store failed, an empty optional that it holds no rates.
  // The default is the latter.
  Result<std::optional<TaxRates>> rates = std::optional<TaxRates>{};
  std::vector<std::string> rate_lookups;

  Result<InvoiceResult> read() {
    return get_last_signed_invoice(
        [this](std::string_view apdu) {
          sent.emplace_back(apdu);
          return answer;
        },
        [this] { return identity; },
        [this](std::string_view uid) {
          rate_lookups.emplace_back(uid);
          return rates;
        },
        "en");
  }
};

TaxRates stored_rates() {
  TaxRates r;
  r.current_tax_rates = some_group();
  // Revision 3 comes first in the list, so a result with 42 shows that the current group is used.
  r.all_tax_rates = {testing::group({}, 3), some_group()};
  return r;
}

TEST(LastSignedInvoice, ReadsTheTotalInCurrencyUnitsOnce) {
  ScopedTimeZone zone("UTC0");
  FakeCard card;
  AnswerFields f;
  f.amount = {0x00, 0x00, 0x00, 0x00, 0x12, 0xD6, 0x44};  // 1 234 500
  card.answer = answer_hex(f);
  card.rates = std::optional<TaxRates>(stored_rates());
  const auto r = card.read();
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(card.sent, std::vector<std::string>{"8815010200"});
  EXPECT_EQ(card.rate_lookups, std::vector<std::string>{"AB12CD34"});
  // 1 234 500 / 10 000. A second division would give 0.012345.
  EXPECT_EQ(r->total_amount, 123.45);
  EXPECT_EQ(r->tax_group_revision, 42u);
  EXPECT_FALSE(r->tax_items);
  EXPECT_EQ(r->invoice_number, "AB12CD34-AB12CD34-27");
}

TEST(LastSignedInvoice, WithoutIdentityTheRequestIsStillSent) {
  FakeCard card;
  card.answer = answer_hex();
  card.identity.reset();
  EXPECT_EQ(smartcard_message(card.read()), "Taxpayer information not available. Please export certificate first.");
  // The card is asked before the identity is looked at, so one command has gone out, but the rates
  // are not looked up.
  EXPECT_EQ(card.sent.size(), 1u);
  EXPECT_TRUE(card.rate_lookups.empty());
}

TEST(LastSignedInvoice, WithoutStoredRates) {
  FakeCard card;
  card.answer = answer_hex();
  EXPECT_EQ(smartcard_message(card.read()), "No tax rates available. Please connect first.");
}

TEST(LastSignedInvoice, StoreAndTransportErrorsPassThrough) {
  FakeCard store_fails;
  store_fails.answer = answer_hex();
  store_fails.rates = tl::unexpected(LpfrError::database("locked"));
  // The error comes back unchanged and is not rewrapped as a smartcard error.
  EXPECT_EQ(store_fails.read().error(), LpfrError::database("locked"));

  FakeCard no_card;
  no_card.answer = tl::unexpected(LpfrError::smartcard("No card connected"));
  EXPECT_EQ(smartcard_message(no_card.read()), "No card connected");
  // A failed send ends the read before the rates are looked up.
  EXPECT_TRUE(no_card.rate_lookups.empty());
}

TEST(LastSignedInvoice, AnErrorStatusIsRefusedByTheParser) {
  FakeCard card;
  card.answer = std::string("6a82");
  // With identity and rates in place, the status word is what is left to fail, and the message is
  // the parser's own.
  card.rates = std::optional<TaxRates>(stored_rates());
  EXPECT_EQ(smartcard_message(card.read()), "Sign Invoice failed. Status: 6a82");
}

}  // namespace
}  // namespace lpfr
