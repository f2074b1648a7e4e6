/*
 * Rounds amounts, formats them for display and lays out journal lines. round4_scaled works on the
 * digits that std::to_chars prints, so a binary representation error cannot tip a half the wrong
 * way, and round4 only divides its result. format_amount does its own rounding to hundredths and
 * does not go through round4_scaled. The line helpers measure with char_count, so a two-byte
 * Cyrillic letter takes one position.
 */
#include "models/amounts.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "codec/utf8.hpp"
namespace lpfr {

namespace {

// Capping at the signed maximum lets round4_scaled cast the count and negate it without overflow.
constexpr std::uint64_t kMaxCount = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Length of the well-formed UTF-8 sequence at the start of `s` (RFC 3629), or 0 when there is none.
std::size_t utf8_sequence_length(std::string_view s) { return utf8::char_length(s); }

// count * m + add, saturating at kMaxCount.
std::uint64_t mul_add_saturating(std::uint64_t count, std::uint64_t m, std::uint64_t add) {
  std::uint64_t out = 0;
  // The order matters: the addition uses the product stored by the first test. Once the count is
  // at the cap, multiplying by 10 or 10,000 overflows again, so it stays there.
  if (__builtin_mul_overflow(count, m, &out) || __builtin_add_overflow(out, add, &out) || out > kMaxCount) {
    return kMaxCount;
  }
  return out;
}

}  // namespace

std::int64_t round4_scaled(double amount) {
  if (!std::isfinite(amount)) {
    return 0;
  }
  // The shortest round-trip digits in plain notation; the largest double needs 309 integer digits and
  // the smallest subnormal 326 characters.
  char buf[400];
  // Dropping the sign leaves only digits and perhaps a point to parse; the sign is put back at the
  // end.
  const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(amount), std::chars_format::fixed);
  const std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t point = text.find('.');
  // Without a point, npos makes this the entire text: 100 gives whole "100" and an empty fraction.
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);

  std::uint64_t count = 0;
  for (const char c : whole) {
    count = mul_add_saturating(count, 10, static_cast<std::uint64_t>(c - '0'));
  }
  std::uint64_t four = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    // Missing decimals count as zeros, so 2.5 gives 5000.
    four = four * 10 + (i < fraction.size() ? static_cast<std::uint64_t>(fraction[i] - '0') : 0);
  }
  const bool round_up = fraction.size() > 4 && fraction[4] >= '5';
  // A carry out of the decimals needs no special case: 0.99995 gives four = 9999 plus 1, and 0 *
  // 10,000 + 10,000 is 1.0000.
  count = mul_add_saturating(count, 10'000, four + (round_up ? 1 : 0));
  const auto signed_count = static_cast<std::int64_t>(count);
  return amount < 0 ? -signed_count : signed_count;
}

double round4(double amount) { return static_cast<double>(round4_scaled(amount)) / 10000.0; }

std::string format_amount(double amount, std::string_view language) {
  const double hundredths = std::round(amount * 100.0);  // halves away from zero
  std::int64_t count = 0;
  // NaN and out-of-range values must be sorted out before the cast, which is undefined for them.
  // The bound is 2^63 because a double cannot represent INT64_MAX exactly.
  if (std::isnan(hundredths)) {
    count = 0;
  } else if (hundredths >= 9223372036854775808.0) {
    count = std::numeric_limits<std::int64_t>::max();
  } else if (hundredths <= -9223372036854775808.0) {
    count = std::numeric_limits<std::int64_t>::min();
  } else {
    count = static_cast<std::int64_t>(hundredths);
  }
  const bool serbian = language.starts_with("sr");
  const char decimal_mark = serbian ? ',' : '.';
  const char group_separator = serbian ? '.' : ',';

  // The sign comes from the rounded count, so -0.001 becomes 0 and prints without a minus.
  const bool negative = count < 0;
  // Unsigned negation keeps INT64_MIN's magnitude.
  const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
  const std::string digits = std::to_string(magnitude / 100);
  const std::uint64_t cents = magnitude % 100;

  std::string out;
  if (negative) {
    out.push_back('-');
  }
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A separator goes wherever a multiple of three digits remains: for "1234" that is at i = 1,
    // giving 1,234.
    if (i > 0 && (digits.size() - i) % 3 == 0) {
      out.push_back(group_separator);
    }
    out.push_back(digits[i]);
  }
  out.push_back(decimal_mark);
  out.push_back(static_cast<char>('0' + cents / 10));
  out.push_back(static_cast<char>('0' + cents % 10));
  return out;
}

std::size_t char_count(std::string_view utf8) {
  std::size_t n = 0;
  while (!utf8.empty()) {
    const std::size_t len = utf8_sequence_length(utf8);
    // Stepping one byte over an ill-formed sequence guarantees that the loop ends.
    utf8.remove_prefix(len == 0 ? 1 : len);
    ++n;
  }
  return n;
}

std::string center_line(std::string_view text) {
  const std::size_t n = char_count(text);
  if (n >= kJournalWidth) {
    return std::string(text);
  }
  // Five characters get (40 - 5) / 2 = 17 spaces; an odd remainder leaves the text one position
  // left of centre.
  std::string out((kJournalWidth - n) / 2, ' ');
  out += text;
  return out;
}

std::string two_column_line(std::string_view left, std::string_view right) {
  const std::size_t sum = char_count(left) + char_count(right);
  // Columns of 10 and 12 characters get 18 spaces. Testing the sum first also keeps the unsigned
  // subtraction from wrapping.
  const std::size_t gap = sum < kJournalWidth ? kJournalWidth - sum : 1;
  std::string out(left);
  out.append(gap, ' ');
  out += right;
  return out;
}

}  // namespace lpfr
