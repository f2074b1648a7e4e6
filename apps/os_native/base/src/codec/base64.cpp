/*
 * Converts byte strings to padded Base64 text and back. The decoder makes one pass over the text
 * to reject bad bytes and find where the padding begins, then checks the symbol count, the padding
 * and the unused bits of the last symbol. Output is built after all of these checks, so the
 * conversion loop needs no error path. Both directions rest on the one alphabet string, whose
 * inverse table is computed at compile time.
 */
#include "codec/base64.hpp"

#include <fmt/format.h>

#include <array>

namespace lpfr {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Symbol values run from 0 to 63, so this marker cannot collide with one.
constexpr std::uint8_t kNotBase64 = 0xFF;
constexpr char kPad = '=';

// Inverse of kAlphabet: 'A' gives 0, '/' gives 63. The entry for "=" stays kNotBase64, so the
// decoder must test for padding before it looks a byte up.
constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) {
    v = kNotBase64;
  }
  for (std::uint8_t i = 0; i < 64; ++i) {
    t[static_cast<unsigned char>(kAlphabet[i])] = i;
  }
  return t;
}

constexpr std::array<std::uint8_t, 256> kDecode = make_decode_table();

Base64Error symbol_error(Base64Error::Kind kind, std::size_t offset, char byte) {
  Base64Error e;
  e.kind = kind;
  e.offset = offset;
  e.symbol = static_cast<std::uint8_t>(byte);
  return e;
}

}  // namespace

std::string Base64Error::display() const {
  switch (kind) {
    case Kind::InvalidSymbol:
      return fmt::format("Invalid symbol {}, offset {}.", symbol, offset);
    case Kind::InvalidLength:
      return fmt::format("Invalid input length: {}", length);
    case Kind::InvalidLastSymbol:
      return fmt::format("Invalid last symbol {}, offset {}.", symbol, offset);
    case Kind::InvalidPadding:
      return "Invalid padding";
  }
  return "Invalid padding";
}

std::string Base64Error::debug() const {
  switch (kind) {
    case Kind::InvalidSymbol:
      return fmt::format("Base64Error {{ kind: InvalidSymbol, offset: {}, symbol: {} }}", offset, symbol);
    case Kind::InvalidLength:
      return fmt::format("Base64Error {{ kind: InvalidLength, length: {} }}", length);
    case Kind::InvalidLastSymbol:
      return fmt::format("Base64Error {{ kind: InvalidLastSymbol, offset: {}, symbol: {} }}", offset, symbol);
    case Kind::InvalidPadding:
      return "Base64Error { kind: InvalidPadding }";
  }
  return "Base64Error { kind: InvalidPadding }";
}

tl::expected<std::vector<std::uint8_t>, Base64Error> decode_base64(std::string_view text) {
  std::size_t symbols = text.size();  // becomes the offset of the first "=" when there is one
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == kPad) {
      if (symbols == text.size()) {
        symbols = i;
      }
      continue;
    }
    if (kDecode[static_cast<unsigned char>(c)] == kNotBase64) {
      return tl::unexpected(symbol_error(Base64Error::Kind::InvalidSymbol, i, c));
    }
    // The table check comes first, so a bad byte after "=" is reported itself. For "QQ==QQ==" the
    // fifth byte is a valid symbol, and the error names the "=" at offset 2.
    if (symbols != text.size()) {
      return tl::unexpected(symbol_error(Base64Error::Kind::InvalidSymbol, symbols, kPad));
    }
  }

  // One leftover symbol holds 6 bits, too few for a byte, so no padding could complete it.
  const std::size_t rest = symbols % 4;
  if (rest == 1) {
    Base64Error e;
    e.kind = Base64Error::Kind::InvalidLength;
    e.length = symbols;
    return tl::unexpected(e);
  }
  const std::size_t padding = text.size() - symbols;
  // The outer % 4 turns the 4 of a full last group into 0; a rest of 2 needs two "=" and a rest of
  // 3 needs one.
  if (padding != (4 - rest) % 4) {
    Base64Error e;
    e.kind = Base64Error::Kind::InvalidPadding;
    return tl::unexpected(e);
  }
  if (rest != 0) {
    // 2 symbols carry 12 bits for one byte, 3 carry 18 for two: the unused low bits must be zero.
    const char last = text[symbols - 1];
    const std::uint8_t unused_mask = rest == 2 ? 0x0F : 0x03;
    // In "QQ==" the last Q is 16, whose low four bits are zero; in "QR==" the R is 17, so the text
    // fails at offset 1.
    if ((kDecode[static_cast<unsigned char>(last)] & unused_mask) != 0) {
      return tl::unexpected(symbol_error(Base64Error::Kind::InvalidLastSymbol, symbols - 1, last));
    }
  }

  std::vector<std::uint8_t> out;
  out.reserve(symbols / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < symbols; ++i) {
    acc = (acc << 6) | kDecode[static_cast<unsigned char>(text[i])];
    bits += 6;
    // For "QUI=", 16 and 20 make 1044 in 12 bits: 1044 >> 4 gives 65 and the remaining 4 waits for
    // the next symbol, which completes 66.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      acc &= (1U << bits) - 1;
    }
  }
  return out;
}

std::string encode_base64(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Adding to i rather than subtracting from size() keeps the unsigned arithmetic from wrapping on
  // inputs shorter than three bytes.
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out.push_back(kAlphabet[(v >> 18) & 0x3F]);
    out.push_back(kAlphabet[(v >> 12) & 0x3F]);
    out.push_back(kAlphabet[(v >> 6) & 0x3F]);
    out.push_back(kAlphabet[v & 0x3F]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    // The byte sits at the top of the 24-bit group and the missing ones count as zero, which gives
    // the zero low bits the decoder demands: 0x41 becomes "QQ==".
    const std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    out.push_back(kAlphabet[(v >> 18) & 0x3F]);
    out.push_back(kAlphabet[(v >> 12) & 0x3F]);
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out.push_back(kAlphabet[(v >> 18) & 0x3F]);
    out.push_back(kAlphabet[(v >> 12) & 0x3F]);
    out.push_back(kAlphabet[(v >> 6) & 0x3F]);
    out.push_back(kPad);
  }
  return out;
}

}  // namespace lpfr
