/*
 * Runs parse_int over rows of text for several integer widths and pins both the values and the
 * exact failure texts. A row travels as a Case into check, which takes the success or the failure
 * branch by whether the row carries an error text. The rows sit on the upper limits and one step
 * past them, and on malformed signs, spaces and digits. The last test builds errors directly and
 * pins their display and debug forms.
 */
#include "codec/parse_int.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace lpfr {
namespace {

constexpr const char* kEmpty = "cannot parse integer from empty string";
constexpr const char* kInvalid = "invalid digit found in string";
constexpr const char* kTooLarge = "number too large to fit in target type";
constexpr const char* kTooSmall = "number too small to fit in target type";

// Expected value, or the expected failure text when `error` is set.
template <class T>
struct Case {
  std::string text;
  // Not compared when `error` is set; such rows put 0 here.
  T value;
  const char* error;
};

template <class T>
void check(const Case<T>& c) {
  const auto r = parse_int<T>(c.text);
  if (c.error == nullptr) {
    // A failed ASSERT returns from check alone, so the caller's loop goes on with its next row. It
    // also keeps `*r` below from reading a missing value.
    ASSERT_TRUE(r.has_value()) << '"' << c.text << "\": " << r.error().display();
    EXPECT_EQ(*r, c.value) << c.text;
  } else {
    ASSERT_FALSE(r.has_value()) << '"' << c.text << '"';
    EXPECT_EQ(r.error().display(), c.error) << '"' << c.text << '"';
  }
}

TEST(ParseInt, Unsigned8) {
  // For an unsigned target the minus itself is the invalid digit, so even "-0" is refused, while
  // Signed32 reads it as 0.
  const Case<std::uint8_t> cases[] = {
      {"0", 0, nullptr},
      {"255", 255, nullptr},
      {"+7", 7, nullptr},
      {"007", 7, nullptr},
      {"256", 0, kTooLarge},
      {"1000", 0, kTooLarge},
      {"", 0, kEmpty},
      {"+", 0, kInvalid},
      {"-1", 0, kInvalid},
      {"-0", 0, kInvalid},
      {" 1", 0, kInvalid},
      {"1 ", 0, kInvalid},
      {"0x10", 0, kInvalid},
      {"1_0", 0, kInvalid},
      {"++1", 0, kInvalid},
      {"\xD9\xA1", 0, kInvalid},
      // Every character is checked before the magnitude.
      {"99999999999999999999999x", 0, kInvalid},
  };
  for (const auto& c : cases) {
    check(c);
  }
}

TEST(ParseInt, Unsigned16And32And64) {
  check(Case<std::uint16_t>{"65535", 65535, nullptr});
  check(Case<std::uint16_t>{"65536", 0, kTooLarge});
  check(Case<std::uint32_t>{"4294967295", 4294967295U, nullptr});
  check(Case<std::uint32_t>{"4294967296", 0, kTooLarge});
  check(Case<std::uint32_t>{"", 0, kEmpty});
  check(Case<std::uint64_t>{"18446744073709551615", 18446744073709551615ULL, nullptr});
  check(Case<std::uint64_t>{"18446744073709551616", 0, kTooLarge});
  // Leading zeros must not count towards the size: a limit on the number of digits would refuse
  // this row.
  check(Case<std::uint64_t>{"000000000000000000000000018446744073709551615", 18446744073709551615ULL, nullptr});
  check(Case<std::uint64_t>{"-5", 0, kInvalid});
}

TEST(ParseInt, Signed32) {
  // The minimum is written as a subtraction because 2147483648 does not fit an int before the
  // minus is applied.
  const Case<std::int32_t> cases[] = {
      {"2147483647", 2147483647, nullptr},
      {"-2147483648", -2147483647 - 1, nullptr},
      {"+2147483647", 2147483647, nullptr},
      {"-0", 0, nullptr},
      {"-12", -12, nullptr},
      {"2147483648", 0, kTooLarge},
      {"-2147483649", 0, kTooSmall},
      {"-99999999999999999999", 0, kTooSmall},
      {"-", 0, kInvalid},
      {"+", 0, kInvalid},
      {"--1", 0, kInvalid},
      {"+-1", 0, kInvalid},
      {"-+1", 0, kInvalid},
      {"", 0, kEmpty},
  };
  for (const auto& c : cases) {
    check(c);
  }
}

TEST(ParseInt, Signed64) {
  check(Case<std::int64_t>{"9223372036854775807", INT64_MAX, nullptr});
  check(Case<std::int64_t>{"-9223372036854775808", INT64_MIN, nullptr});
  // The same digits pass with a minus two rows up, so the limit depends on the sign.
  check(Case<std::int64_t>{"9223372036854775808", 0, kTooLarge});
  check(Case<std::int64_t>{"-9223372036854775809", 0, kTooSmall});
}

TEST(ParseInt, DisplayAndDebugOfEveryKind) {
  using K = ParseIntError::Kind;
  // Built by hand, as no row above yields Zero.
  EXPECT_EQ(ParseIntError{K::Zero}.display(), "number would be zero for non-zero type");
  EXPECT_EQ(ParseIntError{K::NegOverflow}.display(), kTooSmall);
  EXPECT_EQ(ParseIntError{K::PosOverflow}.debug(), "ParseIntError { kind: PosOverflow }");
  EXPECT_EQ(parse_int<std::uint8_t>("").error().debug(), "ParseIntError { kind: Empty }");
}

}  // namespace
}  // namespace lpfr
