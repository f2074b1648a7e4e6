/*
 * Checks hex decoding into a vector and into a fixed array, encoding in both cases, and the text
 * of each error. The refusal tests also settle the order of the checks: an odd number of digits is
 * reported ahead of a bad character or a wrong length. Messages are compared literally, so their
 * wording is part of what is tested.
 */
#include "codec/hex.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace lpfr {
namespace {

TEST(Hex, DecodesEitherCase) {
  const auto r = decode_hex("00ff7FaB10");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, (std::vector<std::uint8_t>{0x00, 0xFF, 0x7F, 0xAB, 0x10}));
  // Empty text is valid input and gives no bytes, not an error.
  const auto empty = decode_hex("");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

// One refused text with the error kind and the complete message it must give.
struct HexFailure {
  std::string text;
  FromHexError::Kind kind;
  std::string display;
};

TEST(Hex, RefusalsCarryTheExactText) {
  // Positions count bytes from zero, and the first bad character is the one reported, as "00zz"
  // shows with position 2. The "\xFF" row is written as two literals because a hex escape takes in
  // every hex digit after it, so "\xFF0" would be read as a single escape.
  const HexFailure cases[] = {
      {"0G", FromHexError::Kind::InvalidCharacter, "Invalid character 'G' at position 1"},
      {"G0", FromHexError::Kind::InvalidCharacter, "Invalid character 'G' at position 0"},
      {"00zz", FromHexError::Kind::InvalidCharacter, "Invalid character 'z' at position 2"},
      {"ABC", FromHexError::Kind::OddLength, "Odd number of digits"},
      {"A", FromHexError::Kind::OddLength, "Odd number of digits"},
      // Odd length is reported before a bad character.
      {"GAB", FromHexError::Kind::OddLength, "Odd number of digits"},
      {"0x1F", FromHexError::Kind::InvalidCharacter, "Invalid character 'x' at position 1"},
      {"00 1", FromHexError::Kind::InvalidCharacter, "Invalid character ' ' at position 2"},
      {"a\n", FromHexError::Kind::InvalidCharacter, "Invalid character '\\n' at position 1"},
      {"0'", FromHexError::Kind::InvalidCharacter, "Invalid character '\\'' at position 1"},
      // A UTF-8 character is shown whole; the position is its byte offset.
      {"00\xC3\xA9", FromHexError::Kind::InvalidCharacter, "Invalid character '\xC3\xA9' at position 2"},
      {"\xFF"
       "0",
       FromHexError::Kind::InvalidCharacter, "Invalid character '\\xFF' at position 0"},
  };
  for (const auto& c : cases) {
    const auto r = decode_hex(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().kind, c.kind) << c.text;
    EXPECT_EQ(r.error().display(), c.display) << c.text;
  }
}

TEST(Hex, FixedSizeDecodingChecksTheLength) {
  std::array<std::uint8_t, 2> out{};
  // Four digits fill the two bytes exactly; upper and lower case may be mixed.
  ASSERT_TRUE(decode_hex_into("A1b2", out).has_value());
  EXPECT_EQ(out, (std::array<std::uint8_t, 2>{0xA1, 0xB2}));

  // Six digits and none are both even, so they pass the parity check and fail on the size of the
  // array.
  EXPECT_EQ(decode_hex_into("A1b2C3", out).error().display(), "Invalid string length");
  EXPECT_EQ(decode_hex_into("", out).error().display(), "Invalid string length");
  // Three digits are also the wrong length for two bytes, but the odd count is reported first.
  EXPECT_EQ(decode_hex_into("A1b", out).error().display(), "Odd number of digits");
  EXPECT_EQ(decode_hex_into("A1bX", out).error().display(), "Invalid character 'X' at position 3");
}

TEST(Hex, EncodesInTheRequestedCase) {
  const std::vector<std::uint8_t> bytes{0x00, 0x1F, 0xAB, 0xFF, 0x90};
  EXPECT_EQ(encode_hex_upper(bytes), "001FABFF90");
  EXPECT_EQ(encode_hex_lower(bytes), "001fabff90");
  // No bytes give an empty string.
  EXPECT_EQ(encode_hex_upper({}), "");
}

// The character and its position appear only for the kind that has them.
TEST(Hex, DebugFormNamesTheKind) {
  EXPECT_EQ(decode_hex("0G").error().debug(), "FromHexError { kind: InvalidCharacter, character: 'G', position: 1 }");
  EXPECT_EQ(decode_hex("ABC").error().debug(), "FromHexError { kind: OddLength }");
}

}  // namespace
}  // namespace lpfr
