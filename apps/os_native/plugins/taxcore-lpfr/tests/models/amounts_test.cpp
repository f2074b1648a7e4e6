/*
 * Checks how money amounts are rounded and how receipt lines are laid out, using tables of inputs
 * with their expected results. Amounts are rounded in two ways that must not be mixed up: to four
 * decimals on the decimal text of the number, and to two decimals for display with separators
 * chosen by language. The layout cases depend on counting characters and not bytes, since the
 * receipt text is largely Cyrillic and a line is 40 characters wide. NaN, infinities and broken
 * UTF-8 have fixed results too, so the functions need no checks by their callers.
 */
#include "models/amounts.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace lpfr {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// The fifth decimal as written decides, and halves go away from zero: 12.34565 becomes 123457 and
// -1.00005 becomes -10001, while 1234.56784999 has a 4 there and stays 12345678. Multiplying the
// double first could push such a half to either side.
TEST(Round4Scaled, RoundsOnTheDecimalText) {
  struct Case {
    double amount;
    std::int64_t expected;
  };
  // The largest 64-bit count is 9223372036854775807. 922337203685477.0 scales to
  // 9223372036854770000 and fits; 922337203685477.6 would give 9223372036854776000 and saturates.
  // The negative end stops at -kMax, not at the lowest 64-bit value.
  const Case cases[] = {
      {std::nan(""), 0},
      {kInf, 0},
      {-kInf, 0},
      {0.0, 0},
      {-0.0, 0},
      {12.34565, 123457},
      {-12.34565, -123457},
      {0.00015, 2},
      {0.00005, 1},
      {0.000049999, 0},
      {0.00004, 0},
      {1e-7, 0},
      {-1.00005, -10001},
      {1.00015, 10002},
      {2.5, 25000},
      {0.1, 1000},
      {100.0, 1000000},
      {0.30000000000000004, 3000},
      {1234.56785, 12345679},
      {1234.56784999, 12345678},
      {99999999999.0, 999999999990000},
      {1e10, 100000000000000},
      {922337203685477.0, 9223372036854770000},
      {-922337203685477.0, -9223372036854770000},
      // Beyond 64 bits the count saturates.
      {922337203685477.6, kMax},
      {1e300, kMax},
      {-1e300, -kMax},
      {std::numeric_limits<double>::denorm_min(), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(round4_scaled(c.amount), c.expected) << c.amount;
  }
}

// Compared exactly on purpose: the result must be the very double that the shorter literal stands
// for, with no remainder from the scaling.
TEST(Round4, GivesTheRoundedAmount) {
  EXPECT_EQ(round4(12.34565), 12.3457);
  EXPECT_EQ(round4(1.00015), 1.0002);
  EXPECT_EQ(round4(-1.00005), -1.0001);
  EXPECT_EQ(round4(1843.13), 1843.13);
  EXPECT_EQ(round4(std::nan("")), 0.0);
}

TEST(FormatAmount, EnglishAndSerbianMarks) {
  struct Case {
    double amount;
    const char* en;
    const char* sr;
  };
  // Halves are judged on the double times 100, not on the text: 2.675 * 100 gives 267.5 and shows
  // 2.68, while 1.005 * 100 gives 100.49999999999999 and shows 1.00. An amount that rounds to zero
  // loses its minus sign, as -0.004 does.
  const Case cases[] = {
      {1234.5, "1,234.50", "1.234,50"},
      {-1234.5, "-1,234.50", "-1.234,50"},
      {0.0, "0.00", "0,00"},
      {999.999, "1,000.00", "1.000,00"},
      {0.125, "0.13", "0,13"},
      {1234567.891, "1,234,567.89", "1.234.567,89"},
      {std::nan(""), "0.00", "0,00"},
      {1.005, "1.00", "1,00"},
      {2.675, "2.68", "2,68"},
      {-0.5, "-0.50", "-0,50"},
      {-0.004, "0.00", "0,00"},
      {-0.005, "-0.01", "-0,01"},
      {0.285, "0.28", "0,28"},
      {1543.125, "1,543.13", "1.543,13"},
      {999.99, "999.99", "999,99"},
      {100000.0, "100,000.00", "100.000,00"},
      {12.0, "12.00", "12,00"},
      {0.07, "0.07", "0,07"},
      // Counts of hundredths beyond 64 bits saturate.
      {kInf, "92,233,720,368,547,758.07", "92.233.720.368.547.758,07"},
      {-kInf, "-92,233,720,368,547,758.08", "-92.233.720.368.547.758,08"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_amount(c.amount, "en"), c.en) << c.amount;
    EXPECT_EQ(format_amount(c.amount, "sr-Cyrl-RS"), c.sr) << c.amount;
  }
}

// Only the tags starting with lower-case "sr" get the Serbian marks. An empty, cut short,
// upper-case or other tag falls back to the English ones.
TEST(FormatAmount, LanguageTags) {
  struct Case {
    const char* language;
    const char* expected;
  };
  const Case cases[] = {
      {"sr", "1.234,50"}, {"sr-Latn-RS", "1.234,50"}, {"sr-Cyrl-RS", "1.234,50"},
      {"en", "1,234.50"}, {"en-US", "1,234.50"},      {"", "1,234.50"},
      {"s", "1,234.50"},  {"SR", "1,234.50"},         {"de-DE", "1,234.50"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_amount(1234.5, c.language), c.expected) << c.language;
  }
}

TEST(CharCount, CountsCodePoints) {
  struct Case {
    const char* text;
    std::size_t expected;
  };
  // In broken UTF-8 each byte that fits no valid sequence counts as one character, so the text is
  // never refused. The "b" is written as \x62 because a plain b after \xaf would be read as one
  // more hex digit.
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"Ђорђе", 5},
      {"€", 1},
      {"😀", 1},
      {"\xff", 1},
      {"\xe2\x82", 2},       // cut short
      {"a\xc0\xaf\x62", 4},  // overlong form
      {"\xed\xa0\x80", 3},   // surrogate
  };
  for (const auto& c : cases) {
    EXPECT_EQ(char_count(c.text), c.expected) << c.text;
  }
}

// The left padding is half of what is missing to 40, rounded down: 7 letters give 33 / 2 = 16
// spaces, 39 give none. Text of 40 or more comes back unchanged and is not cut.
TEST(CenterLine, PadsOnTheLeftOnly) {
  const std::string forty(40, 'x');
  const std::string thirty_nine(39, 'x');
  const std::string thirty_eight(38, 'x');
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"ABCDEFG", std::string(16, ' ') + "ABCDEFG"},
      {"", std::string(20, ' ')},
      {forty, forty},
      {forty + "y", forty + "y"},
      {thirty_nine, thirty_nine},
      {thirty_eight, " " + thirty_eight},
      // 14 letters in 27 bytes: centred by letters.
      {"ФИСКАЛНИ РАЧУН", std::string(13, ' ') + "ФИСКАЛНИ РАЧУН"},
      {"ПФР време: 05.03.2024.", std::string(9, ' ') + "ПФР време: 05.03.2024."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(center_line(c.text), c.expected) << c.text;
  }
}

// The gap is 40 minus both lengths but at least one space: 13 and 8 characters leave 19, while 10
// and 30 still get one and make a line of 41. Nothing is cut, so long texts give longer lines.
TEST(TwoColumnLine, FillsFortyCharacters) {
  struct Case {
    std::string left;
    std::string right;
    std::string expected;
    std::size_t chars;
  };
  const std::string ten(10, 'L');
  const Case cases[] = {
      {ten, std::string(29, 'R'), ten + " " + std::string(29, 'R'), 40},
      {ten, std::string(30, 'R'), ten + " " + std::string(30, 'R'), 41},
      {ten, std::string(35, 'R'), ten + " " + std::string(35, 'R'), 46},
      {"", "", std::string(40, ' '), 40},
      {"Укупан износ:", "1.843,13", "Укупан износ:" + std::string(19, ' ') + "1.843,13", 40},
      {"Готовина:", "2.000,00", "Готовина:" + std::string(23, ' ') + "2.000,00", 40},
      {"Ђ", "", "Ђ" + std::string(39, ' '), 40},
      {std::string(20, 'a'), "ЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖ", std::string(20, 'a') + " ЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖ", 41},
  };
  for (const auto& c : cases) {
    const std::string line = two_column_line(c.left, c.right);
    EXPECT_EQ(line, c.expected) << c.left << "|" << c.right;
    EXPECT_EQ(char_count(line), c.chars) << c.left << "|" << c.right;
  }
}

}  // namespace
}  // namespace lpfr
