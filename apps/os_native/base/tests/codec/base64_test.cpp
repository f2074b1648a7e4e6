/*
 * Checks the base64 codec with known pairs in both directions, a table of texts that must be
 * refused, and a round trip over all 256 byte values. Error messages and debug forms are compared
 * literally, so a change of wording in the codec fails here as well as a change of behaviour.
 */
#include "codec/base64.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace lpfr {
namespace {

// Goes by the view's length, so the zero bytes in the last vector are kept.
std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

struct Vector {
  std::string plain;
  std::string encoded;
};

// The test vectors of RFC 4648, section 10, plus bytes that use "+" and "/".
const Vector kVectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {"\xFB\xFF\xBF", "+/+/"},
    {std::string("\x00\x00", 2), "AAA="},
};

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
  for (const auto& v : kVectors) {
    EXPECT_EQ(encode_base64(bytes_of(v.plain)), v.encoded);
    const auto r = decode_base64(v.encoded);
    // Stops the test on failure, since the next line dereferences the result.
    ASSERT_TRUE(r.has_value()) << v.encoded << ": " << r.error().display();
    EXPECT_EQ(*r, bytes_of(v.plain)) << v.encoded;
  }
}

// One refused text with the error kind and the complete message it must give.
struct Base64Failure {
  std::string text;
  Base64Error::Kind kind;
  std::string display;
};

// The rows also fix which error wins. "Zm9vY===" reports length 5, not 8, so the padding is not
// counted; five symbols leave one over, whose 6 bits cannot fill a byte. For the last-symbol rows,
// "f" is 01100110, which splits into 011001 (Z) and 100000 (g); "h" is 100001, so "Zh==" has a set
// bit that belongs to no byte.
TEST(Base64, RefusesEveryNonCanonicalText) {
  using K = Base64Error::Kind;
  const Base64Failure cases[] = {
      {"AAA.", K::InvalidSymbol, "Invalid symbol 46, offset 3."},
      {"Zm9v YmFy", K::InvalidSymbol, "Invalid symbol 32, offset 4."},
      {"Zm9v\n", K::InvalidSymbol, "Invalid symbol 10, offset 4."},
      {"Zm-v", K::InvalidSymbol, "Invalid symbol 45, offset 2."},  // URL-safe alphabet is not accepted
      {"Zm_v", K::InvalidSymbol, "Invalid symbol 95, offset 2."},
      {"Zm9\xC3\xA9", K::InvalidSymbol, "Invalid symbol 195, offset 3."},
      // A symbol after padding: the first "=" is the misplaced byte.
      {"Zg=a", K::InvalidSymbol, "Invalid symbol 61, offset 2."},
      {"Zm8=Zm8=", K::InvalidSymbol, "Invalid symbol 61, offset 3."},
      {"Zm9vY", K::InvalidLength, "Invalid input length: 5"},
      {"Zm9vY===", K::InvalidLength, "Invalid input length: 5"},
      {"A", K::InvalidLength, "Invalid input length: 1"},
      {"Zg", K::InvalidPadding, "Invalid padding"},
      {"Zg=", K::InvalidPadding, "Invalid padding"},
      {"Zg===", K::InvalidPadding, "Invalid padding"},
      {"Zm8", K::InvalidPadding, "Invalid padding"},
      {"Zm8==", K::InvalidPadding, "Invalid padding"},
      {"Zm9v=", K::InvalidPadding, "Invalid padding"},
      {"====", K::InvalidPadding, "Invalid padding"},
      // Unused low bits of the last symbol must be zero.
      {"Zh==", K::InvalidLastSymbol, "Invalid last symbol 104, offset 1."},
      {"Zm9=", K::InvalidLastSymbol, "Invalid last symbol 57, offset 2."},
      {"Zm9vYB==", K::InvalidLastSymbol, "Invalid last symbol 66, offset 5."},
  };
  for (const auto& c : cases) {
    const auto r = decode_base64(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().kind, c.kind) << c.text;
    EXPECT_EQ(r.error().display(), c.display) << c.text;
  }
}

// The debug form lists only the fields that matter for the kind: offset and symbol, length, or
// nothing more.
TEST(Base64, DebugFormCarriesOffsetAndByte) {
  EXPECT_EQ(decode_base64("AAA.").error().debug(), "Base64Error { kind: InvalidSymbol, offset: 3, symbol: 46 }");
  EXPECT_EQ(decode_base64("A").error().debug(), "Base64Error { kind: InvalidLength, length: 1 }");
  EXPECT_EQ(decode_base64("Zg").error().debug(), "Base64Error { kind: InvalidPadding }");
}

TEST(Base64, EncodesEveryByteValueAndReadsItBack) {
  std::vector<std::uint8_t> all(256);
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and never end the loop.
  for (int i = 0; i < 256; ++i) {
    all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  }
  const std::string text = encode_base64(all);
  // 256 bytes are 85 groups of three and one byte over, so 86 groups of four symbols make 344.
  EXPECT_EQ(text.size(), 344U);
  EXPECT_EQ(text.substr(0, 8), "AAECAwQF");
  // "/P3+" holds bytes 252 to 254, and "/w==" is the single byte 255 with its padding.
  EXPECT_EQ(text.substr(text.size() - 8), "/P3+/w==");
  const auto back = decode_base64(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, all);
}

}  // namespace
}  // namespace lpfr
