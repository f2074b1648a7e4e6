/*
 * Parses decimal text into one of six integer types with a single template. It strips at most one
 * sign, checks that everything left is a digit, and only then accumulates the value in 64 unsigned
 * bits against a limit chosen by type and sign. The template body lives here, so the explicit
 * instantiations at the end supply the code for callers elsewhere.
 */
#include "codec/parse_int.hpp"

#include <limits>

namespace lpfr {
namespace {

constexpr const char* kind_name(ParseIntError::Kind k) {
  switch (k) {
    case ParseIntError::Kind::Empty:
      return "Empty";
    case ParseIntError::Kind::InvalidDigit:
      return "InvalidDigit";
    case ParseIntError::Kind::PosOverflow:
      return "PosOverflow";
    case ParseIntError::Kind::NegOverflow:
      return "NegOverflow";
    case ParseIntError::Kind::Zero:
      return "Zero";
  }
  return "Zero";
}

tl::unexpected<ParseIntError> fail(ParseIntError::Kind k) { return tl::unexpected(ParseIntError{k}); }

}  // namespace

std::string ParseIntError::display() const {
  switch (kind) {
    case Kind::Empty:
      return "cannot parse integer from empty string";
    case Kind::InvalidDigit:
      return "invalid digit found in string";
    case Kind::PosOverflow:
      return "number too large to fit in target type";
    case Kind::NegOverflow:
      return "number too small to fit in target type";
    case Kind::Zero:
      return "number would be zero for non-zero type";
  }
  return "number would be zero for non-zero type";
}

std::string ParseIntError::debug() const { return std::string("ParseIntError { kind: ") + kind_name(kind) + " }"; }

template <ParsableInt T>
tl::expected<T, ParseIntError> parse_int(std::string_view text) {
  if (text.empty()) {
    return fail(ParseIntError::Kind::Empty);
  }
  bool negative = false;
  std::string_view digits = text;
  // Only one sign is removed: in "+-5" the '-' remains and fails the digit check, as does any '-'
  // for an unsigned type.
  if (digits.front() == '+') {
    digits.remove_prefix(1);
  } else if (std::is_signed_v<T> && digits.front() == '-') {
    negative = true;
    digits.remove_prefix(1);
  }
  if (digits.empty()) {
    return fail(ParseIntError::Kind::InvalidDigit);
  }
  for (const char c : digits) {
    if (c < '0' || c > '9') {
      return fail(ParseIntError::Kind::InvalidDigit);
    }
  }

  // Accumulate the magnitude as uint64_t; the most negative value has one more than the maximum.
  using U = std::make_unsigned_t<T>;
  // For int32_t the limit is 2147483647, or 2147483648 after a '-'.
  const std::uint64_t limit = negative ? std::uint64_t{static_cast<U>(std::numeric_limits<T>::max())} + 1
                                       : std::uint64_t{static_cast<U>(std::numeric_limits<T>::max())};
  std::uint64_t magnitude = 0;
  for (const char c : digits) {
    const auto d = static_cast<std::uint64_t>(c - '0');
    // The test magnitude * 10 + d > limit, rearranged so that it cannot overflow. For uint8_t,
    // "256" reaches 25 with d = 6, and (255 - 6) / 10 = 24 rejects it; with d = 5 the quotient is
    // 25 and "255" passes.
    if (magnitude > (limit - d) / 10) {
      return fail(negative ? ParseIntError::Kind::NegOverflow : ParseIntError::Kind::PosOverflow);
    }
    magnitude = magnitude * 10 + d;
  }
  // "-0" arrives here with magnitude 0 and yields 0.
  if (negative) {
    // Two's complement of the magnitude; exact for the most negative value too.
    return static_cast<T>(static_cast<U>(~magnitude + 1));
  }
  return static_cast<T>(magnitude);
}

// This list must match the ParsableInt concept and the extern declarations in the header; a type
// missing here would compile for callers but fail to link.
template tl::expected<std::uint8_t, ParseIntError> parse_int<std::uint8_t>(std::string_view);
template tl::expected<std::uint16_t, ParseIntError> parse_int<std::uint16_t>(std::string_view);
template tl::expected<std::uint32_t, ParseIntError> parse_int<std::uint32_t>(std::string_view);
template tl::expected<std::uint64_t, ParseIntError> parse_int<std::uint64_t>(std::string_view);
template tl::expected<std::int32_t, ParseIntError> parse_int<std::int32_t>(std::string_view);
template tl::expected<std::int64_t, ParseIntError> parse_int<std::int64_t>(std::string_view);

}  // namespace lpfr
