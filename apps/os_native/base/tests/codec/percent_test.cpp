// The one percent-decoder the POS API, the asset server and the SDC proxy read paths with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/hex.hpp"
#include "codec/percent.hpp"
#include "codec/utf8.hpp"

namespace lpfr {
namespace {

TEST(PercentDecode, Table) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"abc", "abc"},
      {"%41%62", "Ab"},
      {"%c5%a0%C5%A0", "\xC5\xA0\xC5\xA0"},  // either case
      {"a%2Fb", "a/b"},
      {"%00", std::string(1, '\0')},
      {"%", "%"},
      {"%4", "%4"},          // too short at the end
      {"%41%4", "A%4"},
      {"%G1", "%G1"},        // not hex: left as written
      {"%%41", "%A"},
      {"100%", "100%"},
      {"a+b", "a+b"},        // '+' is no space in a path
      {"%2541", "%41"},      // decoded once
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
  }
}

TEST(HexDigitValue, EveryByte) {
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    int want = -1;
    if (b >= '0' && b <= '9') want = b - '0';
    if (b >= 'a' && b <= 'f') want = b - 'a' + 10;
    if (b >= 'A' && b <= 'F') want = b - 'A' + 10;
    EXPECT_EQ(hex_digit_value(c), want) << b;
  }
}

TEST(Utf8Append, RoundTripsTheBoundariesOfEachLength) {
  for (char32_t cp : {0x0U, 0x7FU, 0x80U, 0x7FFU, 0x800U, 0xD7FFU, 0xE000U, 0xFFFFU, 0x10000U, 0x10FFFFU}) {
    std::string out = "x";
    utf8::append(out, cp);
    const utf8::Step step = utf8::decode(out, 1);
    ASSERT_TRUE(step.code_point.has_value()) << static_cast<unsigned>(cp);
    EXPECT_EQ(static_cast<unsigned>(*step.code_point), static_cast<unsigned>(cp));
    EXPECT_EQ(step.length + 1, out.size()) << static_cast<unsigned>(cp);
  }
}

}  // namespace
}  // namespace lpfr
