// Byte strings, hexadecimal text and big-endian fields of the simulated card.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cardsim {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Upper-case hexadecimal, two digits a byte, no separators.
std::string to_hex(ByteView bytes);

// Accepts either letter case; nothing for odd length or a non-hex character.
std::optional<Bytes> from_hex(std::string_view text);

// Big-endian unsigned number of `width` bytes (1 to 8) starting at `at`; the caller checks bounds.
std::uint64_t read_be(ByteView bytes, std::size_t at, std::size_t width);

// Appends the low `width` bytes of `value`, most significant first.
void append_be(Bytes& out, std::uint64_t value, std::size_t width);

// The bytes of `text` right-aligned in a zero-filled field of `width` bytes; nothing when longer.
std::optional<Bytes> right_aligned(std::string_view text, std::size_t width);

// Parses a whole decimal number without sign; nothing on any other character or overflow.
std::optional<std::uint64_t> parse_u64(std::string_view text);

// CRC-32 of IEEE 802.3 (reflected, polynomial 0xEDB88320, initial and final XOR 0xFFFFFFFF): the
// check value of "123456789" is 0xCBF43926.
std::uint32_t crc32(ByteView bytes);

// Parses one or two hexadecimal digits as a byte.
std::optional<std::uint8_t> parse_hex_byte(std::string_view text);

}  // namespace cardsim
