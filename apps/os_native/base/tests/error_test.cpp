/*
 * Pins what LpfrError shows for each kind of failure it wraps: kind number, display text, JSON
 * string, cause and debug form. One table of rows, one per kind, feeds the display and JSON tests.
 * Small helper functions then send failures from the hex, integer, time and PC/SC sides through
 * Result, showing that each arrives as its own kind with its text unchanged. The rest checks the
 * PC/SC code tables and the texts of socket errors, which must match on every platform.
 */
#include "error.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <winerror.h>
#endif

namespace lpfr {
namespace {

using Kind = LpfrError::Kind;

// `kind` and `index` overlap on purpose: the enumerator name alone would still pass if the enum
// were reordered, while the number would not.
struct Shown {
  LpfrError error;
  Kind kind;
  int index;
  std::string display;
};

// One row per variant, in index order.
std::vector<Shown> every_variant() {
  // Payload parts that the display leaves out are filled in as well, such as the Io context, the
  // Http cause and the Sql code, so a display that leaked them would fail. The last column holds
  // the complete text.
  return {
      {IoFailure{std::make_error_code(std::errc::no_such_file_or_directory), "reading cert.pem"}, Kind::Io, 0,
       "No such file or directory"},
      {RuntimeFailure{"window main not found", std::nullopt}, Kind::Runtime, 1, "window main not found"},
      {PcscFailure{0x80100009}, Kind::Pcsc, 2, "The specified reader name is not recognized"},
      {json::Error{"trailing characters", 1, 5}, Kind::Json, 3, "trailing characters at line 1 column 5"},
      {FromHexError{FromHexError::Kind::OddLength, {}, 0}, Kind::FromHex, 4, "Odd number of digits"},
      {ParseIntError{ParseIntError::Kind::Empty}, Kind::ParseInt, 5, "cannot parse integer from empty string"},
      {HttpFailure{"Couldn't connect to server", std::string("Connection refused")}, Kind::Http, 6,
       "Couldn't connect to server"},
      {SqlFailure{2067, "UNIQUE constraint failed: invoices.request_id", std::nullopt}, Kind::Sql, 7,
       "UNIQUE constraint failed: invoices.request_id"},
      {MigrateFailure{"migration 3 failed", std::string("no such table: taxpayers")}, Kind::Migrate, 8,
       "migration 3 failed"},
      {LpfrError::smartcard("No card connected"), Kind::SmartcardError, 9, "Smartcard error: No card connected"},
      {LpfrError::cert_parse("TIN and API_URL OIDs not found in certificate"), Kind::CertParse, 10,
       "Certificate parse error: TIN and API_URL OIDs not found in certificate"},
      {TimeParseError{TimeParseError::Kind::TooLong}, Kind::TimeParse, 11, "trailing input"},
      {Base64Error{Base64Error::Kind::InvalidPadding, 0, 0, 0}, Kind::Base64Decode, 12, "Invalid padding"},
      {LpfrError::database("row missing"), Kind::DatabaseError, 13, "Database error: row missing"},
  };
}

TEST(LpfrError, EveryVariantHasItsIndexAndDisplayText) {
  const auto rows = every_variant();
  // Guards the table against a lost row. A new kind needs a row in every_variant and a higher
  // count here.
  ASSERT_EQ(rows.size(), 14U);
  for (const auto& r : rows) {
    EXPECT_EQ(r.error.kind(), r.kind) << r.display;
    EXPECT_EQ(static_cast<int>(r.error.kind()), r.index) << r.display;
    EXPECT_EQ(r.error.display(), r.display);
    // The fmt formatter is a second way to the same text and must not add to it or drift from
    // display().
    EXPECT_EQ(fmt::format("{}", r.error), r.display);
  }
}

TEST(LpfrError, MessageVariantsKeepAnEmptyMessage) {
  // The prefix keeps its colon and trailing space even with nothing after it.
  EXPECT_EQ(LpfrError::smartcard("").display(), "Smartcard error: ");
  EXPECT_EQ(LpfrError::cert_parse("").display(), "Certificate parse error: ");
  EXPECT_EQ(LpfrError::database("").display(), "Database error: ");
}

TEST(LpfrError, WrappedFailuresAddNothing) {
  EXPECT_EQ(LpfrError(json::Error{"missing field `cashier`", 0, 0}).display(), "missing field `cashier`");
  // With an error code of zero there is no system text to show, so the context takes its place.
  // Where a code is set, the context stays out of the display.
  EXPECT_EQ(LpfrError(IoFailure{{}, "openssl exited with status 1"}).display(), "openssl exited with status 1");
  EXPECT_EQ(LpfrError(PcscFailure{0x80100069}).display(),
            "The smart card has been removed, so further communication is not possible");
}

TEST(LpfrError, SerialisedFormIsOneJsonStringOfTheDisplayText) {
  EXPECT_EQ(LpfrError(PcscFailure{0x80100009}).to_json(), "\"The specified reader name is not recognized\"");
  EXPECT_EQ(LpfrError::smartcard("").to_json(), "\"Smartcard error: \"");
  // Quotes, the newline and the backslash must come out escaped, or the result would not be one
  // valid JSON string. The C++ literal escapes them once more.
  EXPECT_EQ(LpfrError::smartcard("bad \"PIN\"\nagain\\").to_json(), "\"Smartcard error: bad \\\"PIN\\\"\\nagain\\\\\"");
  for (const auto& r : every_variant()) {
    const std::string j = r.error.to_json();
    // Two characters at least, so that the front and back quotes below are not the same character
    // and neither call meets an empty string.
    ASSERT_GE(j.size(), 2U);
    EXPECT_EQ(j.front(), '"') << j;
    EXPECT_EQ(j.back(), '"') << j;
  }
}

TEST(LpfrError, CauseIsTheWrappedFailuresCause) {
  EXPECT_EQ(LpfrError(HttpFailure{"Couldn't connect to server", std::string("Connection refused")}).cause(),
            "Connection refused");
  EXPECT_EQ(LpfrError(MigrateFailure{"migration 3 failed", std::string("no such table: x")}).cause(),
            "no such table: x");
  // The same call covers a kind that can hold a cause but has none here, and kinds that have no
  // place for one. The Io context does not count as a cause.
  EXPECT_EQ(LpfrError(SqlFailure{5, "database is locked", std::nullopt}).cause(), std::nullopt);
  EXPECT_EQ(LpfrError::smartcard("No card connected").cause(), std::nullopt);
  EXPECT_EQ(LpfrError(PcscFailure{0x80100009}).cause(), std::nullopt);
  EXPECT_EQ(LpfrError(IoFailure{std::make_error_code(std::errc::permission_denied), "x"}).cause(), std::nullopt);
}

TEST(LpfrError, DebugFormIsVariantNameAndPayload) {
  // Message kinds put the bare text in the brackets, without the display prefix, and escape quotes
  // and newlines.
  EXPECT_EQ(LpfrError::smartcard("No card connected").debug(), "SmartcardError(\"No card connected\")");
  EXPECT_EQ(LpfrError::cert_parse("say \"x\"").debug(), "CertParse(\"say \\\"x\\\"\")");
  EXPECT_EQ(LpfrError::database("a\nb").debug(), "DatabaseError(\"a\\nb\")");
  EXPECT_EQ(LpfrError(PcscFailure{0x80100009}).debug(),
            "Pcsc(PcscFailure { code: 0x80100009, name: SCARD_E_UNKNOWN_READER })");
  // A code that is not in the table has its name field left out, not filled with a placeholder.
  EXPECT_EQ(LpfrError(PcscFailure{0x12345678}).debug(), "Pcsc(PcscFailure { code: 0x12345678 })");
  EXPECT_EQ(LpfrError(json::Error{"trailing characters", 1, 5}).debug(),
            "Json(json::Error { message: \"trailing characters\", line: 1, column: 5 })");
  // An optional cause is written as Some("...") or None, which keeps an absent cause apart from an
  // empty one.
  EXPECT_EQ(LpfrError(HttpFailure{"timeout", std::string("slow")}).debug(),
            "Http(HttpFailure { message: \"timeout\", cause: Some(\"slow\") })");
  EXPECT_EQ(LpfrError(SqlFailure{5, "database is locked", std::nullopt}).debug(),
            "Sql(SqlFailure { code: 5, message: \"database is locked\", cause: None })");
  EXPECT_EQ(LpfrError(ParseIntError{ParseIntError::Kind::InvalidDigit}).debug(),
            "ParseInt(ParseIntError { kind: InvalidDigit })");
  // Here the context does appear, together with the code and category that the display text hides.
  // Code 2 is ENOENT, the errno value behind no_such_file_or_directory.
  EXPECT_EQ(
      LpfrError(IoFailure{std::make_error_code(std::errc::no_such_file_or_directory), "reading cert.pem"}).debug(),
      "Io(IoFailure { code: 2, category: \"generic\", message: \"No such file or directory\", "
      "context: \"reading cert.pem\" })");
}

TEST(LpfrError, AccessorsReachThePayload) {
  const LpfrError pcsc = PcscFailure{0x8010000C};
  // get_if gives null when another kind is held, so this ASSERT has to come before the dereference
  // below.
  ASSERT_NE(pcsc.get_if<PcscFailure>(), nullptr);
  EXPECT_EQ(pcsc.get_if<PcscFailure>()->code, 0x8010000CU);
  EXPECT_EQ(pcsc.get_if<SqlFailure>(), nullptr);
  // message() gives null for this wrapped failure; the smartcard error below, made from bare text,
  // returns its text.
  EXPECT_EQ(pcsc.message(), nullptr);

  const LpfrError text = LpfrError::smartcard("PIN must be exactly 4 digits");
  ASSERT_NE(text.message(), nullptr);
  EXPECT_EQ(*text.message(), "PIN must be exactly 4 digits");
  // Equality takes the kind into account: the same text under another kind is a different error.
  EXPECT_NE(text, LpfrError::cert_parse("PIN must be exactly 4 digits"));
  EXPECT_EQ(text, LpfrError::smartcard("PIN must be exactly 4 digits"));
}

// Decoder failures travel upwards unchanged through the implicit conversions.
Result<std::vector<std::uint8_t>> card_answer(std::string_view hex) {
  auto bytes = decode_hex(hex);
  if (!bytes) {
    // `bytes` carries the decoder's own error type, so its error is wrapped again and turns into
    // an LpfrError on the way into the Result. The caller then sees Kind::FromHex without this
    // function naming it.
    return tl::unexpected(bytes.error());
  }
  return *bytes;
}

// The same pattern for integers: the error becomes Kind::ParseInt, and the value passes through
// untouched.
Result<std::uint32_t> counter(std::string_view text) {
  auto v = parse_int<std::uint32_t>(text);
  if (!v) {
    return tl::unexpected(v.error());
  }
  return *v;
}

// The same pattern for time texts, ending in Kind::TimeParse.
Result<Timestamp> valid_from(std::string_view text) {
  auto t = parse_rfc3339(text);
  if (!t) {
    return tl::unexpected(t.error());
  }
  return *t;
}

// Fails for whatever code it is given, so the conversion of a PC/SC failure can be tested without
// a reader.
Result<int> connect_to(std::uint32_t pcsc_code) { return tl::unexpected(PcscFailure{pcsc_code}); }

TEST(LpfrError, DecoderFailuresBecomeTheirVariants) {
  // "0G" has an even length, so the length check passes and the bad character is reported with its
  // position, counted from 0. "ABC" has three digits and fails on length.
  const auto hex = card_answer("0G");
  ASSERT_FALSE(hex.has_value());
  EXPECT_EQ(hex.error().kind(), Kind::FromHex);
  EXPECT_EQ(hex.error().display(), "Invalid character 'G' at position 1");
  EXPECT_EQ(card_answer("ABC").error().display(), "Odd number of digits");

  const auto num = counter("");
  ASSERT_FALSE(num.has_value());
  EXPECT_EQ(num.error().kind(), Kind::ParseInt);
  EXPECT_EQ(num.error().display(), "cannot parse integer from empty string");

  const auto when = valid_from("2024-05-01T10:15:30Z trailing");
  ASSERT_FALSE(when.has_value());
  EXPECT_EQ(when.error().kind(), Kind::TimeParse);
  EXPECT_EQ(when.error().display(), "trailing input");

  const auto reader = connect_to(0x80100009);
  ASSERT_FALSE(reader.has_value());
  EXPECT_EQ(reader.error().kind(), Kind::Pcsc);
  EXPECT_EQ(reader.error().to_json(), "\"The specified reader name is not recognized\"");

  // error() may be called straight away only because this text is refused; on a success it would
  // have no error to return. 46 is the ASCII code of '.', which stands at offset 3.
  const LpfrError b64 = decode_base64("AAA.").error();
  EXPECT_EQ(b64.kind(), Kind::Base64Decode);
  EXPECT_EQ(b64.display(), "Invalid symbol 46, offset 3.");
}

TEST(PcscCodes, DocumentedDescriptions) {
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0x80100001, "An internal consistency check failed"},
      {0x80100003, "The supplied handle was not valid"},
      {0x80100009, "The specified reader name is not recognized"},
      {0x8010000A, "The user-specified timeout value has expired"},
      {0x8010000C, "The operation requires a smart card, but no smart card is currently in the device"},
      {0x80100014, "An internal error has been detected, but the source is unknown"},
      {0x80100017, "The specified reader is not currently available for use"},
      {0x8010001D, "The smart card resource manager is not running"},
      {0x8010001E, "The smart card resource manager has shut down"},
      {0x8010002E, "Cannot find a smart card reader"},
      {0x80100031, "The smart card resource manager is too busy to complete this operation"},
      {0x80100068, "The smart card has been reset, so any shared state information is invalid"},
      {0x80100069, "The smart card has been removed, so further communication is not possible"},
      {0x8010006B, "The card cannot be accessed because the wrong PIN was presented"},
      {0x80100072, "The new cache item exceeds the maximum per-item size defined for the cache"},
  };
  // std::hex affects just the message of a failed row, so the code reads there as it does in the
  // table.
  for (const auto& [code, text] : cases) {
    EXPECT_EQ(PcscFailure{code}.display(), text) << std::hex << code;
  }
}

TEST(PcscCodes, EveryCodeTheTransportPassesOnHasADescriptionWithoutFullStop) {
  // Two unbroken ranges, 49 codes up to 0x80100031 and 14 from 0x80100065, make 63 in all. The
  // numbers between the ranges are left out.
  std::vector<std::uint32_t> codes;
  for (std::uint32_t c = 0x80100001; c <= 0x80100031; ++c) {
    codes.push_back(c);
  }
  for (std::uint32_t c = 0x80100065; c <= 0x80100072; ++c) {
    codes.push_back(c);
  }
  for (const std::uint32_t c : codes) {
    const auto text = pcsc_code_text(c);
    // The order matters: the optional must hold a text before it is dereferenced, and the text
    // must not be empty before back() is called.
    ASSERT_TRUE(text.has_value()) << std::hex << c;
    ASSERT_FALSE(text->empty()) << std::hex << c;
    EXPECT_NE(text->back(), '.') << std::hex << c;
    EXPECT_TRUE(pcsc_code_name(c).has_value()) << std::hex << c;
  }
}

TEST(PcscCodes, UnknownCodesShowTheirHexValue) {
  // The lookup itself reports an unknown code as no text; it is display() that supplies the
  // sentence with the code, padded to eight hex digits so that 0x7B shows as 0x0000007B.
  EXPECT_EQ(pcsc_code_text(0x80100099), std::nullopt);
  EXPECT_EQ(PcscFailure{0x80100099}.display(), "Unknown PC/SC return code 0x80100099");
  EXPECT_EQ(PcscFailure{0x0000007B}.display(), "Unknown PC/SC return code 0x0000007B");
}

// A socket failure reads the same on every platform: Windows' C library has no text for the socket
// errno values, and its Winsock codes would otherwise read as its own sentences or "Unknown error".
TEST(LpfrError, SocketFailuresReadTheSameOnEveryPlatform) {
  const std::pair<std::errc, std::string_view> cases[] = {
      {std::errc::timed_out, "Connection timed out"},
      {std::errc::connection_refused, "Connection refused"},
      {std::errc::connection_reset, "Connection reset by peer"},
      {std::errc::host_unreachable, "No route to host"},
      {std::errc::address_in_use, "Address already in use"},
      {std::errc::operation_canceled, "Operation canceled"},
  };
  for (const auto& [errc, text] : cases) {
    // The "waiting" context must not show, since a code is set and its text wins.
    EXPECT_EQ(LpfrError(IoFailure{std::make_error_code(errc), "waiting"}).display(), text);
  }
#ifdef _WIN32
  // These Winsock codes come in the system category with numbers of their own, yet must give the
  // same words as the generic errno values above.
  EXPECT_EQ(error_code_text(std::error_code(WSAETIMEDOUT, std::system_category())), "Connection timed out");
  EXPECT_EQ(error_code_text(std::error_code(WSAECONNREFUSED, std::system_category())), "Connection refused");
#endif
  // A code that has nothing to do with sockets keeps its usual text.
  EXPECT_EQ(error_code_text(std::make_error_code(std::errc::no_such_file_or_directory)), "No such file or directory");
}

}  // namespace
}  // namespace lpfr
