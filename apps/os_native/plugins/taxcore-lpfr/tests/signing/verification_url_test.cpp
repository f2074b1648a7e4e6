/*
 * Takes verification URLs apart again and compares the binary record inside them with expected
 * bytes. build_verification_url gets a request, a result and a base; decode_url strips the base,
 * undoes the percent-encoding and the Base64, and the tests cut the record at fixed offsets with
 * slice and recompute its closing digest in expect_digest. Tests that build a record start from
 * signed_result and alter just the fields they are about, so a mismatch points at those fields.
 * The amount table calls build_verification_record directly, since it needs no URL; the refusals
 * compare the error's text or kind, and percent_encode is tested by itself.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "support/signing_fixtures.hpp"
#include "signing/qr.hpp"
#include "codec/base64.hpp"

namespace lpfr {
namespace {

using testing::ascii;
using testing::Bytes;
using testing::cat;
using testing::smartcard_message;
using testing::zeros;

constexpr std::string_view kBase = "https://tap.example/v/?vl=";

// Byte i is seed + 3 * i modulo 256: seed 1 gives 1, 4, 7 and so on, wrapping to 0 at i = 85. As 3
// is odd, 256 bytes hold no value twice, so a shifted or truncated copy shows up. Seeds 1 and 2
// differ at each index, so swapping the two 256-byte fields shows up too.
Bytes pattern(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) {
    b[i] = static_cast<std::uint8_t>(seed + 3 * i);
  }
  return b;
}

// A result that builds without error, with both UIDs at exactly 8 bytes so that neither needs zero
// padding. The expected sizes and offsets in the tests depend on the two 256-byte patterns.
InvoiceResult signed_result() {
  InvoiceResult r;
  r.requested_by = "AB12CD34";
  r.signed_by = "AB12CD34";
  r.sdc_date_time = "2024-03-05T10:00:00.123+02:00";
  r.total_counter = 27;
  r.transaction_type_counter = 15;
  r.total_amount = 123.4567;
  r.encrypted_internal_data = encode_base64(pattern(256, 1));
  r.signature = encode_base64(pattern(256, 2));
  return r;
}

// Undoes the percent-encoding, and fails the test on anything but an unreserved character or %XX.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      EXPECT_LE(i + 2, text.size() - 1);
      // The two digits after the sign are read as base 16: "%3D" gives 61, which is "=". The index
      // then moves 2 further, and the loop's own step passes the last digit.
      out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~') << c;
      out.push_back(c);
    }
  }
  return out;
}

// The record behind a URL, its Base64 text length, and whether its closing digest is right.
struct Decoded {
  Bytes record;
  std::size_t base64_chars = 0;
};

Decoded decode_url(const std::string& url) {
  EXPECT_TRUE(url.starts_with(kBase)) << url;
  const std::string b64 = percent_decode(std::string_view(url).substr(kBase.size()));
  auto record = decode_base64(b64);
  EXPECT_TRUE(record) << b64;
  // A failed decode yields an empty record instead of stopping here, so callers must check the
  // size before they index into it.
  return {record.value_or(Bytes{}), b64.size()};
}

// The digest is MD5 over everything in front of the last 16 bytes; in a 572-byte record it covers
// bytes 0 to 555. The size check comes first because record.size() - 16 is unsigned and would wrap
// on a shorter record.
void expect_digest(const Bytes& record) {
  ASSERT_GE(record.size(), 16u);
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int size = 0;
  ASSERT_EQ(EVP_Digest(record.data(), record.size() - 16, md.data(), &size, EVP_md5(), nullptr), 1);
  ASSERT_EQ(size, 16u);
  EXPECT_EQ(Bytes(record.end() - 16, record.end()), Bytes(md.begin(), md.begin() + 16));
}

// Does no bounds check: offset + size must not exceed b.size().
Bytes slice(const Bytes& b, std::size_t offset, std::size_t size) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(offset), b.begin() + static_cast<std::ptrdiff_t>(offset + size));
}

TEST(VerificationUrl, RecordDecodedFieldByField) {
  const auto url = build_verification_url(InvoiceData{}, signed_result(), kBase);
  ASSERT_TRUE(url) << url.error().display();
  const Decoded d = decode_url(*url);
  const Bytes& r = d.record;
  // 1 + 8 + 8 + 4 + 4 + 8 + 8 + 3 single bytes + 256 + 256 + 16 = 572, with no buyer bytes.
  // Asserted, not expected, because the fixed offsets below would read past the end of a shorter
  // record.
  ASSERT_EQ(r.size(), 572u);
  // Base64 writes 4 characters for each started group of 3 bytes: 572 / 3 rounds up to 191 groups,
  // 764 characters.
  EXPECT_EQ(d.base64_chars, 764u);
  EXPECT_EQ(r[0], 3);
  EXPECT_EQ(slice(r, 1, 8), ascii("AB12CD34"));
  EXPECT_EQ(slice(r, 9, 8), ascii("AB12CD34"));
  EXPECT_EQ(slice(r, 17, 4), (Bytes{0x1B, 0x00, 0x00, 0x00}));                          // 27, little-endian
  EXPECT_EQ(slice(r, 21, 4), (Bytes{0x0F, 0x00, 0x00, 0x00}));                          // 15, little-endian
  // 123.4567 is stored in ten-thousandths, 1234567 = 0x12D687, lowest byte first. The time field
  // after it has the opposite byte order.
  EXPECT_EQ(slice(r, 25, 8), (Bytes{0x87, 0xD6, 0x12, 0x00, 0x00, 0x00, 0x00, 0x00}));  // 1 234 567
  // 10:00:00.123+02:00 is 2024-03-05T08:00:00.123Z = 1 709 625 600 123 ms, big-endian.
  EXPECT_EQ(slice(r, 33, 8), (Bytes{0x00, 0x00, 0x01, 0x8E, 0x0D, 0xA0, 0x68, 0x7B}));
  EXPECT_EQ(r[41], 0);
  EXPECT_EQ(r[42], 0);
  // Length of the buyer id. It is 0 here, so the encrypted data follows at once at offset 44; a
  // buyer id moves everything behind it.
  EXPECT_EQ(r[43], 0);
  EXPECT_EQ(slice(r, 44, 256), pattern(256, 1));
  EXPECT_EQ(slice(r, 300, 256), pattern(256, 2));
  expect_digest(r);
}

TEST(VerificationUrl, BaseIsFollowedDirectlyByThePercentEncodedText) {
  const auto url = build_verification_url(InvoiceData{}, signed_result(), kBase);
  ASSERT_TRUE(url);
  const std::string tail = url->substr(kBase.size());
  // These three Base64 characters have meanings of their own in a query string, where "+" is
  // commonly read as a space, so they must appear percent-encoded.
  EXPECT_EQ(tail.find_first_of("+/="), std::string::npos);
  // 572 bytes end in one padding "=".
  EXPECT_TRUE(tail.ends_with("%3D")) << tail;
  EXPECT_FALSE(tail.ends_with("%3D%3D"));
}

TEST(VerificationUrl, ShortUidBuyerTypesAndNoSignature) {
  InvoiceResult result = signed_result();
  // Both UIDs pass the minimum of 4 characters but are shorter than the 8-byte field, so the rest
  // is filled with zeros on the right.
  result.requested_by = "AB12";
  result.signed_by = "XY9Z8W";
  result.signature.reset();
  result.total_counter.reset();
  result.transaction_type_counter.reset();
  InvoiceData request;
  request.invoice_type = InvoiceType::Training;
  request.transaction_type = TransactionType::Refund;
  request.buyer_id = "10:123456789012345678901";  // 25 bytes
  const auto url = build_verification_url(request, result, kBase);
  ASSERT_TRUE(url) << url.error().display();
  const Bytes r = decode_url(*url).record;
  // 336 bytes: the buyer id takes 20 and the missing signature takes none, leaving no gap or zero
  // filling between the encrypted data and the digest.
  ASSERT_EQ(r.size(), 1u + 8 + 8 + 4 + 4 + 8 + 8 + 1 + 1 + 1 + 20 + 256 + 16);
  EXPECT_EQ(slice(r, 1, 8), cat({ascii("AB12"), zeros(4)}));
  EXPECT_EQ(slice(r, 9, 8), cat({ascii("XY9Z8W"), zeros(2)}));
  // Both counters are absent and are written as zeros, so the fields behind them keep their
  // offsets.
  EXPECT_EQ(slice(r, 17, 8), zeros(8));
  EXPECT_EQ(r[41], 3);
  EXPECT_EQ(r[42], 1);
  EXPECT_EQ(r[43], 20);
  // The buyer id is cut to its first 20 bytes, and the length byte gives the size after the cut.
  // The data therefore starts at 44 + 20 = 64.
  EXPECT_EQ(slice(r, 44, 20), ascii("10:12345678901234567"));
  EXPECT_EQ(slice(r, 64, 256), pattern(256, 1));
  expect_digest(r);
}

struct AmountCase {
  std::optional<double> total;
  Bytes field;
};

class RecordAmount : public ::testing::TestWithParam<AmountCase> {};

// The amount is multiplied by 10000 and rounded to the nearest whole number, halves upwards:
// 0.00004 is 0.4 and gives 0, 0.00005 is 0.5 and gives 1. 1843.13 gives 18431300 = 0x01193D44.
// Negative and missing amounts are written as zero and are not refused.
TEST_P(RecordAmount, IsAPositiveCountOfTenThousandthsOrZero) {
  InvoiceResult result = signed_result();
  result.total_amount = GetParam().total;
  const auto record = build_verification_record(InvoiceData{}, result);
  ASSERT_TRUE(record) << record.error().display();
  EXPECT_EQ(slice(*record, 25, 8), GetParam().field);
}

INSTANTIATE_TEST_SUITE_P(Table, RecordAmount,
                         ::testing::Values(AmountCase{-12.5, zeros(8)}, AmountCase{std::nullopt, zeros(8)},
                                           AmountCase{0.0, zeros(8)}, AmountCase{0.00004, zeros(8)},
                                           AmountCase{0.00005, {0x01, 0, 0, 0, 0, 0, 0, 0}},
                                           AmountCase{1843.13, {0x44, 0x3D, 0x19, 0x01, 0, 0, 0, 0}}));

struct RefusalCase {
  // Also becomes the suffix of the test's name, so it must be unique and hold nothing but letters,
  // digits and underscores.
  std::string name;
  InvoiceResult result;
  std::string message;
};

// Found by GoogleTest through the namespace of RefusalCase; it makes failure output show the
// case's name instead of a dump of the struct.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// Each case takes a fresh signed_result and breaks one field, so no earlier defect can cause the
// message. A UID faces two limits: the check allows 4 to 20 characters, but the record's field
// holds 8 bytes, so 9 characters are refused for the field's sake.
std::vector<RefusalCase> refusals() {
  std::vector<RefusalCase> out;
  InvoiceResult r = signed_result();
  r.requested_by.reset();
  out.push_back({"RequestedByMissing", r, "RequestedBy field is missing"});
  r = signed_result();
  r.signed_by = "ABCDEFGHI";
  out.push_back({"SignedByOfNineBytes", r, "String 'ABCDEFGHI' is too long (9 bytes), maximum is 8 bytes"});
  r = signed_result();
  r.requested_by = "ABCDEFGHIJ";
  out.push_back({"RequestedByOfTenBytes", r, "String 'ABCDEFGHIJ' is too long (10 bytes), maximum is 8 bytes"});
  r = signed_result();
  r.requested_by = "AB";
  out.push_back({"RequestedByFailsTheUidCheck", r, "UID length invalid: 2 (expected 4-20 characters)"});
  r = signed_result();
  // Present but empty is reported differently from a reset optional, which counts as a missing
  // field.
  r.signed_by = "";
  out.push_back({"SignedByEmpty", r, "UID cannot be empty"});
  r = signed_result();
  // Without a UTC offset the text names no definite instant, so it can't be turned into the
  // record's milliseconds.
  r.sdc_date_time = "2024-03-05T10:00:00";
  out.push_back({"SdcTimeWithoutOffset", r, "Cannot parse sdc_date_time for verification URL: premature end of input"});
  r = signed_result();
  r.sdc_date_time = "yesterday";
  out.push_back(
      {"SdcTimeNotADate", r, "Cannot parse sdc_date_time for verification URL: input contains invalid characters"});
  return out;
}

class VerificationUrlRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(VerificationUrlRefusal, NamesTheProblem) {
  EXPECT_EQ(smartcard_message(build_verification_url(InvoiceData{}, GetParam().result, kBase)), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Table, VerificationUrlRefusal, ::testing::ValuesIn(refusals()),
                         [](const auto& info) { return info.param.name; });

TEST(VerificationUrl, UndecodableInternalDataOrSignatureIsABase64Error) {
  InvoiceResult bad_data = signed_result();
  bad_data.encrypted_internal_data = "not base64!";
  const auto a = build_verification_url(InvoiceData{}, bad_data, kBase);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().kind(), LpfrError::Kind::Base64Decode);

  InvoiceResult bad_signature = signed_result();
  // Legal Base64 characters but not a multiple of four: the decoder insists on complete groups.
  bad_signature.signature = "AAA";
  const auto b = build_verification_url(InvoiceData{}, bad_signature, kBase);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().kind(), LpfrError::Kind::Base64Decode);
}

TEST(PercentEncode, KeepsOnlyUnreservedCharacters) {
  EXPECT_EQ(percent_encode("Az09-._~"), "Az09-._~");
  EXPECT_EQ(percent_encode("a+b/c=d"), "a%2Bb%2Fc%3Dd");
  EXPECT_EQ(percent_encode(" %?&\x7F"), "%20%25%3F%26%7F");
  EXPECT_EQ(percent_encode("é"), "%C3%A9");
  // The explicit length is needed: built from the literal alone, the view would stop at the NUL
  // and be empty.
  EXPECT_EQ(percent_encode(std::string_view("\0", 1)), "%00");
}

}  // namespace
}  // namespace lpfr
