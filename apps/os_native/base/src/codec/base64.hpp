// Base64 with the standard alphabet (A-Z a-z 0-9 + /) and "=" padding. The decoder is strict: only the
// canonical encoding of some byte string is accepted, so every text has exactly one meaning.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

namespace lpfr {

struct Base64Error {
  enum class Kind : std::uint8_t { InvalidSymbol, InvalidLength, InvalidLastSymbol, InvalidPadding };

  Kind kind = Kind::InvalidPadding;
  std::size_t offset = 0;   // InvalidSymbol, InvalidLastSymbol: zero-based offset of the byte
  std::uint8_t symbol = 0;  // InvalidSymbol, InvalidLastSymbol: the byte itself
  std::size_t length = 0;   // InvalidLength: the number of Base64 symbols, padding not counted

  // "Invalid symbol 46, offset 3.", "Invalid input length: 5", "Invalid last symbol 66, offset 2.",
  // "Invalid padding".
  [[nodiscard]] std::string display() const;
  [[nodiscard]] std::string debug() const;
  friend bool operator==(const Base64Error&, const Base64Error&) = default;
};

// Reads the text from the left and stops at the first failure:
// - a byte outside the alphabet and "=" (blanks and line breaks included): InvalidSymbol at that byte;
// - a symbol after "=": InvalidSymbol for the first "=" (padding only ends the text);
// - symbols leaving one in the last group of four: InvalidLength;
// - padding other than what completes the last group ("==" after 2 symbols, "=" after 3, none after 4):
//   InvalidPadding;
// - a last symbol whose unused low bits are not zero: InvalidLastSymbol.
// The empty text is the empty byte string.
[[nodiscard]] tl::expected<std::vector<std::uint8_t>, Base64Error> decode_base64(std::string_view text);

// Standard alphabet, padded.
[[nodiscard]] std::string encode_base64(std::span<const std::uint8_t> bytes);

}  // namespace lpfr
