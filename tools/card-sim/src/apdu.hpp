// Command APDUs as ISO/IEC 7816-4 frames them, and the status words this card answers.
#pragma once

#include <cstdint>
#include <optional>

#include "bytes.hpp"

namespace cardsim {

namespace sw {
inline constexpr std::uint16_t kOk = 0x9000;
inline constexpr std::uint16_t kWrongPinBase = 0x63C0;  // low nibble: tries left
inline constexpr std::uint16_t kMemoryFailure = 0x6581;
inline constexpr std::uint16_t kWrongLength = 0x6700;
inline constexpr std::uint16_t kSecurityNotSatisfied = 0x6982;
inline constexpr std::uint16_t kPinBlocked = 0x6983;
inline constexpr std::uint16_t kConditionsNotSatisfied = 0x6985;
inline constexpr std::uint16_t kNotSelected = 0x6986;
inline constexpr std::uint16_t kWrongData = 0x6A80;
inline constexpr std::uint16_t kNotFound = 0x6A82;
inline constexpr std::uint16_t kWrongP1P2 = 0x6A86;
inline constexpr std::uint16_t kNoData = 0x6A88;
inline constexpr std::uint16_t kUnknownInstruction = 0x6D00;
inline constexpr std::uint16_t kUnknownClass = 0x6E00;
}  // namespace sw

struct Apdu {
  std::uint8_t cla = 0;
  std::uint8_t ins = 0;
  std::uint8_t p1 = 0;
  std::uint8_t p2 = 0;
  Bytes data;
  bool has_le = false;
  bool extended = false;  // Lc or Le in the three-byte (00 hi lo) or two-byte extended form
};

// Splits a command into header, data and Le by the four cases of ISO/IEC 7816-4, short and
// extended; nothing when the length bytes do not match the command's length.
std::optional<Apdu> parse_apdu(ByteView command);

// Data followed by the two status bytes.
Bytes answer(ByteView data, std::uint16_t status);
Bytes status_only(std::uint16_t status);

}  // namespace cardsim
