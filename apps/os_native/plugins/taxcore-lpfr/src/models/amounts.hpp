// Money and receipt-text primitives: amounts rounded to ten-thousandths on their decimal text, the
// display form of an amount, and the 40-character lines of the receipt journal. Pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace lpfr {

// Width of a journal line, in characters (Unicode code points, not bytes or display cells).
inline constexpr std::size_t kJournalWidth = 40;

// Whole ten-thousandths of `amount`, rounded half away from zero at the fifth decimal of the shortest
// round-trip decimal text (so 12.34565 gives 123457). NaN and infinities give 0; a magnitude whose
// count does not fit 64 bits saturates at +/-9223372036854775807.
[[nodiscard]] std::int64_t round4_scaled(double amount);

// round4_scaled(amount) / 10000.0.
[[nodiscard]] double round4(double amount);

// Two decimals, groups of three digits: "1,234.50", or "1.234,50" when `language` begins with "sr".
// Rounds amount * 100 (in double arithmetic) half away from zero; NaN gives 0.00; a count of
// hundredths beyond 64 bits saturates.
[[nodiscard]] std::string format_amount(double amount, std::string_view language);

// Characters of UTF-8 text: code points, each ill-formed byte counting as one.
[[nodiscard]] std::size_t char_count(std::string_view utf8);

// The text after (40 - n) / 2 spaces, nothing after it; unchanged when it has 40 characters or more.
[[nodiscard]] std::string center_line(std::string_view text);

// Left, spaces, right: exactly 40 characters when the two hold at most 39; otherwise one space
// between them and a longer line.
[[nodiscard]] std::string two_column_line(std::string_view left, std::string_view right);

}  // namespace lpfr
