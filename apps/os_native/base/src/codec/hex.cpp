/*
 * Converts hexadecimal text to bytes and back. Both decoders check the length first and then share
 * one loop over digit pairs, which stops at the first bad digit and reports its byte offset
 * together with the whole character found there. The two encoders differ only in the digit string
 * they hand to a common routine.
 */
#include "codec/hex.hpp"

#include <fmt/format.h>

#include "codec/debug_text.hpp"

namespace lpfr {
namespace {

// The bytes of the character that starts at `pos`: a whole UTF-8 sequence when one starts there,
// otherwise the single byte, so that the message shows what the user typed.
std::string character_at(std::string_view text, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  std::size_t len = 1;
  // The second byte of a two-byte sequence carries the low bits, and leads 0xC0 and 0xC1 could
  // only spell ASCII in overlong form, so they count as single bytes. The same goes for leads
  // above 0xF4.
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
  }
  // A sequence cut off by the end of the text falls back to its first byte; this also keeps the
  // loop below within bounds.
  if (pos + len > text.size()) {
    len = 1;
  }
  for (std::size_t i = 1; i < len; ++i) {
    // Continuation bytes have the form 10xxxxxx; if one is missing, only the lead byte is
    // reported.
    if ((static_cast<unsigned char>(text[pos + i]) & 0xC0) != 0x80) {
      len = 1;
      break;
    }
  }
  return std::string(text.substr(pos, len));
}

FromHexError invalid_character(std::string_view text, std::size_t pos) {
  return FromHexError{FromHexError::Kind::InvalidCharacter, character_at(text, pos), pos};
}

// `text` has even length and out.size() * 2 characters.
tl::expected<void, FromHexError> decode_pairs(std::string_view text, std::uint8_t* out) {
  // The even length guarantees that text[i + 1] exists. Bytes are written as pairs succeed, so a
  // failure leaves the earlier ones in `out`.
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = hex_digit_value(text[i]);
    if (hi < 0) {
      return tl::unexpected(invalid_character(text, i));
    }
    const int lo = hex_digit_value(text[i + 1]);
    if (lo < 0) {
      return tl::unexpected(invalid_character(text, i + 1));
    }
    // "Af" gives 10 and 15, hence (10 << 4) | 15 = 175.
    out[i / 2] = static_cast<std::uint8_t>((hi << 4) | lo);
  }
  return {};
}

// `digits` must hold sixteen characters, indexed by the value of each half byte, high half first.
std::string encode(std::span<const std::uint8_t> bytes, const char* digits) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0xF]);
  }
  return out;
}

}  // namespace

std::string FromHexError::display() const {
  switch (kind) {
    case Kind::InvalidCharacter:
      return fmt::format("Invalid character {} at position {}", debug_char(character), position);
    case Kind::OddLength:
      return "Odd number of digits";
    case Kind::InvalidStringLength:
      return "Invalid string length";
  }
  return "Invalid string length";
}

std::string FromHexError::debug() const {
  switch (kind) {
    case Kind::InvalidCharacter:
      return fmt::format("FromHexError {{ kind: InvalidCharacter, character: {}, position: {} }}",
                         debug_char(character), position);
    case Kind::OddLength:
      return "FromHexError { kind: OddLength }";
    case Kind::InvalidStringLength:
      return "FromHexError { kind: InvalidStringLength }";
  }
  return "FromHexError { kind: InvalidStringLength }";
}

tl::expected<std::vector<std::uint8_t>, FromHexError> decode_hex(std::string_view text) {
  if (text.size() % 2 != 0) {
    return tl::unexpected(FromHexError{FromHexError::Kind::OddLength, {}, 0});
  }
  std::vector<std::uint8_t> out(text.size() / 2);
  // On failure the partly filled vector is dropped and only the error leaves the function.
  if (auto r = decode_pairs(text, out.data()); !r) {
    return tl::unexpected(std::move(r.error()));
  }
  return out;
}

tl::expected<void, FromHexError> decode_hex_into(std::string_view text, std::span<std::uint8_t> out) {
  if (text.size() % 2 != 0) {
    return tl::unexpected(FromHexError{FromHexError::Kind::OddLength, {}, 0});
  }
  // This must precede decode_pairs, which gets a bare pointer and writes text.size() / 2 bytes
  // without knowing the size of `out`.
  if (text.size() / 2 != out.size()) {
    return tl::unexpected(FromHexError{FromHexError::Kind::InvalidStringLength, {}, 0});
  }
  return decode_pairs(text, out.data());
}

std::string encode_hex_upper(std::span<const std::uint8_t> bytes) { return encode(bytes, "0123456789ABCDEF"); }

std::string encode_hex_lower(std::span<const std::uint8_t> bytes) { return encode(bytes, "0123456789abcdef"); }

}  // namespace lpfr
