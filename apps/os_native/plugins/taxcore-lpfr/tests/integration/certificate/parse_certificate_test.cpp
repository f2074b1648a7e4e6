// Reading the card certificate: subject attributes, the TaxCore extensions named through the extended
// key usage, the forms of their values, and the refusals with their texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_pcsc.hpp"
#include "cert_builder.hpp"
#include "smartcard/certificate.hpp"
#include "smartcard/smartcard.hpp"
#include "support.hpp"

namespace lpfr {
namespace {

using spdlog::level::warn;
using testing::build_certificate;
using testing::bytes;
using testing::CertSpec;
using testing::LogCapture;
using testing::LogLine;
using testing::RawExtension;
using testing::SubjectAttribute;

// The purpose that leads to the extensions. Its fourth and third components from the end, 1 and 2,
// give the arc 1.3.6.1.4.1.49952.1.2, under which .6 holds the TIN and .5 the API address.
constexpr const char* kEku = "1.3.6.1.4.1.49952.1.2.3.4";
constexpr const char* kTinOid = "1.3.6.1.4.1.49952.1.2.6";
constexpr const char* kApiOid = "1.3.6.1.4.1.49952.1.2.5";

SubjectAttribute utf8(const char* oid, std::string text) { return {oid, V_ASN1_UTF8STRING, std::move(text)}; }
SubjectAttribute printable(const char* oid, std::string text) { return {oid, V_ASN1_PRINTABLESTRING, std::move(text)}; }

// The usual certificate: client authentication as an ordinary purpose in front of the TaxCore one,
// and both extensions as plain text. Tests pass only the subject, or change the returned spec
// before building.
CertSpec with_extensions(std::vector<SubjectAttribute> subject) {
  return CertSpec{.subject = std::move(subject),
                  .key_purposes = {"1.3.6.1.5.5.7.3.2", kEku},
                  .extensions = {{kTinOid, bytes("123456789")}, {kApiOid, bytes("https://127.0.0.1/")}}};
}

// Builds and reads in one step. A fatal ASSERT cannot be used in a function that returns a value,
// so a failed build is recorded here and the empty input then goes on to the reader, which refuses
// it.
Result<CardCertificate> read(const CertSpec& spec) {
  const auto der = build_certificate(spec);
  EXPECT_FALSE(der.empty()) << "the test certificate was not built";
  return read_card_certificate_der(der);
}

std::string error_text(const Result<CardCertificate>& r) { return r ? std::string("(success)") : r.error().display(); }

// Each field gets a different value, so two attributes swapped in the mapping would show. The
// non-ASCII names check that UTF-8 comes through unchanged, and the last attribute, which belongs
// to no field, must not disturb the others.
TEST(ParseCertificate, SubjectAttributesFillTheIdentityByTheirDottedTypes) {
  const auto r = read(with_extensions({
      printable("2.5.4.5", "TVK00001"),
      utf8("2.5.4.3", "Prodavnica Ćirilica"),
      utf8("2.5.4.42", "Ana"),
      utf8("2.5.4.4", "Anić"),
      utf8("2.5.4.11", "Radnja 1"),
      utf8("2.5.4.10", "Firma d.o.o."),
      utf8("2.5.4.9", "Glavna 1"),
      utf8("2.5.4.7", "Novi Sad"),
      utf8("2.5.4.8", "Vojvodina"),
      printable("2.5.4.6", "RS"),
      utf8("2.5.4.97", "ignored organizationIdentifier"),
  }));
  ASSERT_TRUE(r) << error_text(r);
  EXPECT_EQ(r->taxpayer, (TaxpayerInfo{.uid = "TVK00001",
                                       .tin = "123456789",
                                       .common_name = "Prodavnica Ćirilica",
                                       .given_name = "Ana",
                                       .surname = "Anić",
                                       .organizational_unit = "Radnja 1",
                                       .organization = "Firma d.o.o.",
                                       .street = "Glavna 1",
                                       .locality = "Novi Sad",
                                       .state = "Vojvodina",
                                       .country = "RS"}));
  EXPECT_EQ(r->api_url, "https://127.0.0.1/");
}

// The serial number appears twice, first as a PrintableString and then as a NumericString. The
// second must replace the first, which also proves that the numeric type is accepted.
TEST(ParseCertificate, NumericAndIa5StringsCountAndTheLaterAttributeWins) {
  const auto r = read(with_extensions({
      printable("2.5.4.5", "FIRST001"),
      {"2.5.4.3", V_ASN1_IA5STRING, "ia5 name"},
      {"2.5.4.5", V_ASN1_NUMERICSTRING, "20240001"},
  }));
  ASSERT_TRUE(r) << error_text(r);
  EXPECT_EQ(r->taxpayer.uid, "20240001");
  EXPECT_EQ(r->taxpayer.common_name, "ia5 name");
}

// The text is built with an explicit length of 16, two bytes for each of 8 characters, because its
// first byte is zero and would otherwise end it at once. The literal is split before each digit,
// since "\0" followed directly by "0" would be read as one octal escape.
TEST(ParseCertificate, AttributesOfOtherStringTypesAreIgnored) {
  // "TVK00001" as UTF-16BE: a BMPString, which does not count.
  const std::string bmp(
      "\0T\0V\0K\0"
      "0\0"
      "0\0"
      "0\0"
      "0\0"
      "1",
      16);
  const auto r = read(with_extensions({{"2.5.4.5", V_ASN1_BMPSTRING, bmp}, utf8("2.5.4.3", "Shop")}));
  ASSERT_FALSE(r);
  // The certificate itself parses; it is refused because the only serial number has a type that
  // does not count, which leaves no UID.
  EXPECT_EQ(r.error().kind(), LpfrError::Kind::SmartcardError);
  EXPECT_EQ(r.error().display(), "Smartcard error: Could not extract UID from certificate");
}

TEST(ParseCertificate, AUidThatFailsItsCheckEmbedsTheCheckText) {
  struct Case {
    std::string uid;
    std::string expected;
  };
  // "ABC" fails on its length, 3 against a minimum of 4. "ABCD-123" has an acceptable length of 8
  // and fails on the hyphen. The check's full display text is embedded, hence the prefix
  // "Smartcard error:" appears twice.
  const std::vector<Case> cases = {
      {"ABC",
       "Smartcard error: Extracted UID failed validation: Smartcard error: UID length invalid: 3 (expected 4-20 "
       "characters) (UID: 'ABC')"},
      {"ABCD-123",
       "Smartcard error: Extracted UID failed validation: Smartcard error: UID contains invalid characters: ABCD-123 "
       "(UID: 'ABCD-123')"},
  };
  for (const auto& c : cases) {
    const auto r = read(with_extensions({utf8("2.5.4.5", c.uid)}));
    ASSERT_FALSE(r) << c.uid;
    EXPECT_EQ(r.error().display(), c.expected);
  }
}

TEST(ParseCertificate, BytesThatAreNoCertificateAreRefused) {
  // Well-formed DER, a SEQUENCE holding the INTEGER 1, so the refusal comes from the structure of
  // a certificate and not from broken encoding.
  const std::vector<std::uint8_t> junk = {0x30, 0x03, 0x02, 0x01, 0x01};
  const auto r = read_card_certificate_der(junk);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), LpfrError::Kind::SmartcardError);
  EXPECT_TRUE(r.error().display().starts_with("Smartcard error: Failed to parse certificate: ")) << r.error().display();
  // The prefix alone is not enough: some detail must follow it. The wording of the detail is left
  // open.
  EXPECT_GT(r.error().display().size(), std::string("Smartcard error: Failed to parse certificate: ").size());

  // Empty input must end in the same kind of refusal and not in a read past the end.
  const auto empty = read_card_certificate_der({});
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().display().starts_with("Smartcard error: Failed to parse certificate: "));
}

TEST(ParseCertificate, TheExtendedKeyUsageNamesTheExtensionsThroughItsFourthAndThirdComponentFromTheEnd) {
  CertSpec spec{.subject = {utf8("2.5.4.5", "TVK00001")},
                // The first purpose under the TaxCore arc counts; the second one would name 9.9.
                .key_purposes = {"1.3.6.1.5.5.7.3.2", kEku, "1.3.6.1.4.1.49952.9.9.3.4"},
                .extensions = {
                    {"1.3.6.1.4.1.49952.9.9.6", bytes("999999999")},
                    {"1.3.6.1.4.1.49952.1.2.4", bytes("not the TIN")},
                    {kTinOid, bytes("100200300")},
                    {kApiOid, bytes("https://taxcore.example/")},
                    {"1.3.6.1.4.1.49952.1.2.55", bytes("https://wrong.example/")},
                }};
  const auto r = read(spec);
  ASSERT_TRUE(r) << error_text(r);
  EXPECT_EQ(r->taxpayer.tin, "100200300");
  EXPECT_EQ(r->api_url, "https://taxcore.example/");
}

// The added values come after those from with_extensions, so each type is present twice and the
// last one counts, the same rule as for subject attributes.
TEST(ParseCertificate, ALaterMatchingExtensionReplacesAnEarlierOne) {
  CertSpec spec = with_extensions({utf8("2.5.4.5", "TVK00001")});
  spec.extensions.push_back({kApiOid, bytes("https://second.example/")});
  spec.extensions.push_back({kTinOid, bytes("555666777")});
  const auto r = read(spec);
  ASSERT_TRUE(r) << error_text(r);
  EXPECT_EQ(r->taxpayer.tin, "555666777");
  EXPECT_EQ(r->api_url, "https://second.example/");
}

// Each row: the extension's value bytes, written by hand, and the text read from them.
TEST(ParseCertificate, ExtensionValueForms) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> value;
    std::string expected;
  };
  const std::string url = "https://api.example/";  // 20 bytes
  // The rows follow the order in which the forms are tried: exactly one string of a known type
  // (0x14 is the 20 bytes of the URL), then the raw bytes if they are UTF-8, then the first DER
  // value, then the printable bytes alone. In the row that gives "@x", 0x83 announces three length
  // bytes that claim 64 bytes of content; that does not fit, and the length byte 0x40 is itself
  // the printable "@".
  const std::vector<Case> cases = {
      {"plain ASCII bytes", bytes(url), url},
      {"UTF8String", testing::concat({0x0C, 0x14}, bytes(url)), url},
      {"PrintableString", testing::concat({0x13, 0x14}, bytes(url)), url},
      {"IA5String", testing::concat({0x16, 0x14}, bytes(url)), url},
      {"OCTET STRING", testing::concat({0x04, 0x14}, bytes(url)), url},
      {"UTF8String, long-form length", testing::concat({0x0C, 0x81, 0x14}, bytes(url)), url},
      {"UTF8String, two length bytes", testing::concat({0x0C, 0x82, 0x00, 0x14}, bytes(url)), url},
      // Not exactly one string: the raw text, its header included, as the bytes are valid UTF-8.
      {"UTF8String and a byte after it", testing::concat(testing::concat({0x0C, 0x14}, bytes(url)), {0x21}),
       "\x0C\x14" + url + "!"},
      {"BMPString tag", testing::concat({0x1E, 0x04}, {0x00, 0x41, 0x00, 0x42}), std::string("\x1E\x04\0A\0B", 6)},
      // Not UTF-8: the first DER value whatever its tag, bytes after it ignored.
      {"long form with trailing bytes", testing::concat(testing::concat({0x1E, 0x81, 0x03}, bytes("abc")), {0xFF}),
       "abc"},
      // Neither UTF-8 nor a readable DER value: the printable bytes.
      {"refused length form", {0x0C, 0x85, 'h', 't', 0xFF, 't', 'p'}, "http"},
      {"content that does not fit", {0x0C, 0x83, 0x00, 0x00, 0x40, 'x', 0xC3}, "@x"},
      {"content that is not UTF-8", {0x04, 0x03, 'a', 0xFF, 'b'}, "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The TIN stays valid in each row, so the value under test is the only thing that varies and
    // cannot be hidden by a missing TIN.
    CertSpec spec{.subject = {utf8("2.5.4.5", "TVK00001")},
                  .key_purposes = {kEku},
                  .extensions = {{kTinOid, bytes("123456789")}, {kApiOid, c.value}}};
    const auto r = read(spec);
    ASSERT_TRUE(r) << error_text(r);
    EXPECT_EQ(r->api_url, c.expected);
  }
}

TEST(ParseCertificate, ATinStoredAsADerStringIsReadWithoutItsHeader) {
  CertSpec spec{.subject = {utf8("2.5.4.5", "TVK00001")},
                .key_purposes = {kEku},
                .extensions = {{kTinOid, {0x0C, 0x09, '1', '2', '3', '4', '5', '6', '7', '8', '9'}}}};
  // Capture has to begin before the read, as the empty log checked at the end is part of the
  // result: a missing API address is no cause for a warning.
  LogCapture log("lpfr::card");
  const auto r = read(spec);
  ASSERT_TRUE(r) << error_text(r);
  EXPECT_EQ(r->taxpayer.tin, "123456789");
  EXPECT_EQ(r->api_url, "");
  EXPECT_EQ(log.lines(), std::vector<LogLine>{});
}

// The counterpart of the test above: one of the two values is enough for success, but a missing
// TIN is logged while a missing address is not.
TEST(ParseCertificate, AnApiAddressWithoutTinParsesWithAnEmptyTinAndAWarning) {
  CertSpec spec{.subject = {utf8("2.5.4.5", "TVK00001")},
                .key_purposes = {kEku},
                .extensions = {{kApiOid, bytes("https://127.0.0.1/")}}};
  LogCapture log("lpfr::card");
  const auto r = read(spec);
  ASSERT_TRUE(r) << error_text(r);
  EXPECT_EQ(r->taxpayer.tin, "");
  EXPECT_EQ(r->api_url, "https://127.0.0.1/");
  EXPECT_EQ(log.lines(), (std::vector<LogLine>{{warn, "TIN from the certificate is empty"}}));
}

// Unlike a bad UID, a bad TIN does not fail the read. "1234" has 4 characters against a minimum of
// 5, so the value is dropped and the reason goes to the log only.
TEST(ParseCertificate, ATinThatFailsItsCheckIsLoggedAndLeftEmpty) {
  CertSpec spec{.subject = {utf8("2.5.4.5", "TVK00001")},
                .key_purposes = {kEku},
                .extensions = {{kTinOid, bytes("1234")}, {kApiOid, bytes("https://127.0.0.1/")}}};
  LogCapture log("lpfr::card");
  const auto r = read(spec);
  ASSERT_TRUE(r) << error_text(r);
  EXPECT_EQ(r->taxpayer.tin, "");
  EXPECT_EQ(log.lines(),
            (std::vector<LogLine>{{warn,
                                   "TIN from the certificate failed validation: Smartcard error: TIN length "
                                   "invalid: 4 (expected 5-20 characters)"}}));
}

TEST(ParseCertificate, WithoutTheExtensionsItIsACertParseError) {
  const std::string expected = "Certificate parse error: TIN and API_URL OIDs not found in certificate";
  // The four cases share one text, wherever the search ends: no usage extension, no purpose in the
  // arc (49953 is the neighbouring number), a purpose whose extensions are absent, or extensions
  // that read as empty. In the last case the TIN has no bytes at all and the address is a
  // UTF8String of length 0.
  const std::vector<std::pair<const char*, CertSpec>> cases = {
      {"no extended key usage", CertSpec{.subject = {utf8("2.5.4.5", "TVK00001")},
                                         .key_purposes = {},
                                         .extensions = {{kTinOid, bytes("123456789")}}}},
      {"no purpose under the TaxCore arc", CertSpec{.subject = {utf8("2.5.4.5", "TVK00001")},
                                                    .key_purposes = {"1.3.6.1.5.5.7.3.2", "1.3.6.1.4.1.49953.1.2.3.4"},
                                                    .extensions = {{kTinOid, bytes("123456789")}}}},
      {"purpose but no extensions",
       CertSpec{.subject = {utf8("2.5.4.5", "TVK00001")}, .key_purposes = {kEku}, .extensions = {}}},
      {"both extensions empty", CertSpec{.subject = {utf8("2.5.4.5", "TVK00001")},
                                         .key_purposes = {kEku},
                                         .extensions = {{kTinOid, {}}, {kApiOid, {0x0C, 0x00}}}}},
  };
  // The kind is checked along with the text, because these failures are CertParse while a missing
  // UID or unreadable certificate is SmartcardError.
  for (const auto& [name, spec] : cases) {
    SCOPED_TRACE(name);
    const auto r = read(spec);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), LpfrError::Kind::CertParse);
    EXPECT_EQ(r.error().display(), expected);
  }
}

TEST(ParseCertificate, AnUndecodableExtendedKeyUsageIsADerParseError) {
  // An extended key usage whose value is not a SEQUENCE of identifiers.
  CertSpec spec{.subject = {utf8("2.5.4.5", "TVK00001")},
                .key_purposes = {},
                .extensions = {{"2.5.29.37", {0x04, 0x01, 0x00}}, {kTinOid, bytes("123456789")}}};
  const auto r = read(spec);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), LpfrError::Kind::CertParse);
  EXPECT_TRUE(r.error().display().starts_with("Certificate parse error: DER parse error: ")) << r.error().display();
}

class ParseIntoState : public ::testing::Test {
 protected:
  // Declared before sc, which is built on it and must be destroyed first.
  testing::FakeApi fake;
  Smartcard sc{fake};
};

TEST_F(ParseIntoState, AnApiAddressReplacesTheStoredOne) {
  sc.set_api_url("https://old.example/");
  const auto der = build_certificate(with_extensions({utf8("2.5.4.5", "TVK00001")}));
  // Returns the taxpayer only. The API address reaches the caller by way of sc, so both the result
  // and the stored address are checked.
  const auto r = parse_certificate(sc, der);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->uid, "TVK00001");
  EXPECT_EQ(sc.api_url(), "https://127.0.0.1/");
}

// Two ways to keep the old address: a certificate that parses but has none, and one that has an
// address but fails for another reason.
TEST_F(ParseIntoState, NoApiAddressOrAFailureLeavesTheStoredOne) {
  sc.set_api_url("https://old.example/");
  CertSpec tin_only{
      .subject = {utf8("2.5.4.5", "TVK00001")}, .key_purposes = {kEku}, .extensions = {{kTinOid, bytes("123456789")}}};
  const auto r = parse_certificate(sc, build_certificate(tin_only));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->tin, "123456789");
  EXPECT_EQ(sc.api_url(), "https://old.example/");

  CertSpec no_uid = with_extensions({utf8("2.5.4.3", "Shop")});
  // Gives the failing certificate a new address that could be read. If the address were stored
  // before the UID was checked, the last expectation would find it instead of the old one.
  no_uid.extensions.push_back({kApiOid, bytes("https://new.example/")});
  ASSERT_FALSE(parse_certificate(sc, build_certificate(no_uid)));
  EXPECT_EQ(sc.api_url(), "https://old.example/");
}

}  // namespace
}  // namespace lpfr
