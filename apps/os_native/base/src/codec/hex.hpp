// Hexadecimal text <-> bytes. Card requests are written in upper case, card answers are read and
// compared in lower case; the decoder takes either case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

namespace lpfr {

// The value of one hexadecimal digit of either case; -1 when `c` is none.
[[nodiscard]] constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

struct FromHexError {
  enum class Kind : std::uint8_t { InvalidCharacter, OddLength, InvalidStringLength };

  Kind kind = Kind::OddLength;
  std::string character;     // InvalidCharacter: the offending character's bytes (one byte if not UTF-8)
  std::size_t position = 0;  // InvalidCharacter: zero-based byte offset of that character

  // "Invalid character 'G' at position 1", "Odd number of digits", "Invalid string length".
  [[nodiscard]] std::string display() const;
  [[nodiscard]] std::string debug() const;
  friend bool operator==(const FromHexError&, const FromHexError&) = default;
};

// Odd length is reported before any bad character; otherwise the first bad character from the left.
[[nodiscard]] tl::expected<std::vector<std::uint8_t>, FromHexError> decode_hex(std::string_view text);

// Decodes into exactly out.size() bytes. A text of even length whose digit pairs are not out.size()
// fails with InvalidStringLength (checked after odd length, before the characters). On failure the
// contents of `out` are unspecified.
[[nodiscard]] tl::expected<void, FromHexError> decode_hex_into(std::string_view text, std::span<std::uint8_t> out);

[[nodiscard]] std::string encode_hex_upper(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::string encode_hex_lower(std::span<const std::uint8_t> bytes);

}  // namespace lpfr
