// Decimal integer text -> integer, strictly: an optional sign ("+" always, "-" only for signed types)
// and ASCII digits, nothing else (no blanks, no "0x", no digit separators). Leading zeros are allowed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <type_traits>

namespace lpfr {

struct ParseIntError {
  // Zero belongs to parsers of non-zero types; none of ours is one, so it is never produced.
  enum class Kind : std::uint8_t { Empty, InvalidDigit, PosOverflow, NegOverflow, Zero };

  Kind kind = Kind::Empty;

  // "cannot parse integer from empty string", "invalid digit found in string",
  // "number too large to fit in target type", "number too small to fit in target type",
  // "number would be zero for non-zero type".
  [[nodiscard]] std::string display() const;
  [[nodiscard]] std::string debug() const;
  friend bool operator==(const ParseIntError&, const ParseIntError&) = default;
};

template <class T>
concept ParsableInt =
    std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::uint16_t> || std::is_same_v<T, std::uint32_t> ||
    std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t>;

// The empty text is Empty; a sign alone or any non-digit (a "-" for an unsigned type included) is
// InvalidDigit, which is checked over the whole text before the magnitude, so "99999999999x" is
// InvalidDigit for every width; then PosOverflow / NegOverflow when the value does not fit.
template <ParsableInt T>
[[nodiscard]] tl::expected<T, ParseIntError> parse_int(std::string_view text);

extern template tl::expected<std::uint8_t, ParseIntError> parse_int<std::uint8_t>(std::string_view);
extern template tl::expected<std::uint16_t, ParseIntError> parse_int<std::uint16_t>(std::string_view);
extern template tl::expected<std::uint32_t, ParseIntError> parse_int<std::uint32_t>(std::string_view);
extern template tl::expected<std::uint64_t, ParseIntError> parse_int<std::uint64_t>(std::string_view);
extern template tl::expected<std::int32_t, ParseIntError> parse_int<std::int32_t>(std::string_view);
extern template tl::expected<std::int64_t, ParseIntError> parse_int<std::int64_t>(std::string_view);

}  // namespace lpfr
