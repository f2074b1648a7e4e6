/*
 * Converts between raw bytes and the text or numbers they stand for. The parsers take the whole
 * input or return nothing, so a caller never sees a partly converted value. The big-endian helpers
 * and the checksum report no errors and rely on their arguments.
 */
#include "bytes.hpp"

#include <charconv>

namespace cardsim {

namespace {

// The -1 for a non-digit lies outside 0 to 15, so callers need only test the sign.
int hex_value(char c) {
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

}  // namespace

std::string to_hex(ByteView bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

std::optional<Bytes> from_hex(std::string_view text) {
  if (text.size() % 2 != 0) {
    return std::nullopt;
  }
  Bytes out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = hex_value(text[i]);
    const int lo = hex_value(text[i + 1]);
    if (hi < 0 || lo < 0) {
      return std::nullopt;
    }
    out.push_back(static_cast<std::uint8_t>((hi << 4) | lo));
  }
  return out;
}

// Bytes 12 34 with width 2 give 0x12, then 0x1234. Beyond eight bytes the earliest ones would be
// shifted out.
std::uint64_t read_be(ByteView bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    value = (value << 8) | bytes[at + i];
  }
  return value;
}

// Width 2 shifts by 8, then 0, so 0x1234 appends 12 34; higher bytes of the value are dropped
// silently.
void append_be(Bytes& out, std::uint64_t value, std::size_t width) {
  for (std::size_t i = width; i > 0; --i) {
    out.push_back(static_cast<std::uint8_t>((value >> (8 * (i - 1))) & 0xFF));
  }
}

std::optional<Bytes> right_aligned(std::string_view text, std::size_t width) {
  // Has to come before the subtraction below, which is unsigned and would wrap to a huge padding
  // count.
  if (text.size() > width) {
    return std::nullopt;
  }
  Bytes out(width - text.size(), 0x00);
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  if (text.empty()) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, 10);
  // from_chars stops at the first non-digit and still reports success, so "12x" is caught only by
  // the end pointer.
  if (ec != std::errc{} || ptr != end) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::uint8_t> parse_hex_byte(std::string_view text) {
  // Two digits at most keep the result within 255, so the final cast loses nothing: "1F" gives 1 *
  // 16 + 15 = 31.
  if (text.empty() || text.size() > 2) {
    return std::nullopt;
  }
  int value = 0;
  for (const char c : text) {
    const int v = hex_value(c);
    if (v < 0) {
      return std::nullopt;
    }
    value = value * 16 + v;
  }
  return static_cast<std::uint8_t>(value);
}

std::uint32_t crc32(ByteView bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const std::uint8_t b : bytes) {
    crc ^= b;
    for (int bit = 0; bit < 8; ++bit) {
      // The reflected form takes the lowest bit first, hence the right shift. Empty input skips
      // the loops and yields 0.
      crc = (crc >> 1) ^ ((crc & 1u) != 0 ? 0xEDB88320u : 0u);
    }
  }
  return crc ^ 0xFFFFFFFFu;
}

}  // namespace cardsim
