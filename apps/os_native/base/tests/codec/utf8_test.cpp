// The one UTF-8 decoder against the cases its callers rely on: the boundaries of each length, overlong
// forms, surrogates, values past U+10FFFF, truncated and interrupted sequences, and the two lossy rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/utf8.hpp"

namespace lpfr::utf8 {
namespace {

struct Case {
  std::string bytes;
  long code_point;          // -1: ill-formed
  std::size_t length;       // the step's length (the maximal subpart when ill-formed)
};

TEST(Utf8, DecodeTable) {
  const std::vector<Case> cases = {
      {"A", 'A', 1},
      {std::string(1, '\0'), 0, 1},
      {"\x7F", 0x7F, 1},
      {"\xC2\x80", 0x80, 2},
      {"\xDF\xBF", 0x7FF, 2},
      {"\xE0\xA0\x80", 0x800, 3},
      {"\xED\x9F\xBF", 0xD7FF, 3},
      {"\xEE\x80\x80", 0xE000, 3},
      {"\xEF\xBF\xBF", 0xFFFF, 3},
      {"\xF0\x90\x80\x80", 0x10000, 4},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      {"\xC5\xBE" "x", 0x17E, 2},
      // overlong forms
      {"\xC0\x80", -1, 1},
      {"\xC1\xBF", -1, 1},
      {"\xE0\x80\x80", -1, 1},
      {"\xE0\x9F\xBF", -1, 1},
      {"\xF0\x80\x80\x80", -1, 1},
      {"\xF0\x8F\xBF\xBF", -1, 1},
      // surrogates
      {"\xED\xA0\x80", -1, 1},
      {"\xED\xBF\xBF", -1, 1},
      // past U+10FFFF and bytes that never start a character
      {"\xF4\x90\x80\x80", -1, 1},
      {"\xF5\x80\x80\x80", -1, 1},
      {"\xF8\x88\x80\x80\x80", -1, 1},
      {"\xFF", -1, 1},
      {"\x80", -1, 1},
      {"\xBF\x80", -1, 1},
      // truncated: the well-formed start is one subpart
      {"\xC2", -1, 1},
      {"\xE2\x82", -1, 2},
      {"\xF0\x9F\x98", -1, 3},
      // interrupted by a byte that is not a continuation
      {"\xE2\x82" "A", -1, 2},
      {"\xF0\x9F" "\xC2\x80", -1, 2},
      {"\xC2" "A", -1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    const Step step = decode(c.bytes, 0);
    EXPECT_EQ(step.code_point ? static_cast<long>(*step.code_point) : -1L, c.code_point);
    EXPECT_EQ(step.length, c.length);
    EXPECT_EQ(char_length(c.bytes), c.code_point >= 0 ? c.length : 0U);
  }
}

TEST(Utf8, DecodesInsideALongerText) {
  const std::string text = "a\xE2\x82\xAC" "b";
  EXPECT_EQ(decode(text, 1).code_point, U'\u20AC');
  EXPECT_EQ(decode(text, 1).length, 3U);
  EXPECT_FALSE(decode(text, 2).code_point);  // a continuation byte alone
  EXPECT_EQ(decode(text, 4).code_point, U'b');
  EXPECT_EQ(char_length(""), 0U);
}

TEST(Utf8, ValidityOfWholeTexts) {
  EXPECT_TRUE(is_valid(""));
  EXPECT_TRUE(is_valid("Kuhinja \xC5\xBE \xE2\x82\xAC \xF0\x9F\x98\x80"));
  EXPECT_FALSE(is_valid("ok\xC0\xAF"));
  EXPECT_FALSE(is_valid("ok\xED\xA0\x80"));
  EXPECT_FALSE(is_valid("ok\xE2\x82"));
}

TEST(Utf8, TheTwoLossyRules) {
  const std::string r(kReplacement);
  struct Lossy {
    std::string in;
    std::string subparts;
    std::string per_byte;
  };
  const std::vector<Lossy> cases = {
      {"plain \xC5\xBE", "plain \xC5\xBE", "plain \xC5\xBE"},
      {"a\xE2\x82" "b", "a" + r + "b", "a" + r + r + "b"},
      {"\xF0\x9F\x98", r, r + r + r},
      {"\xED\xA0\x80", r + r + r, r + r + r},
      {"\xC0\xAF", r + r, r + r},
      {"\xF4\x90\x80\x80" "x", r + r + r + r + "x", r + r + r + r + "x"},
      {"\xF0\x9F\xC2\x80", r + "\xC2\x80", r + r + "\xC2\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(lossy(c.in), c.subparts);
    EXPECT_EQ(lossy_per_byte(c.in), c.per_byte);
  }
}

}  // namespace
}  // namespace lpfr::utf8
