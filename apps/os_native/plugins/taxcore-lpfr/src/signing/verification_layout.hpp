// Byte layout of the verification record (version 3) that the verification URL carries in Base64.
// Mind the byte orders: the counters and the amount are little-endian, the time is big-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lpfr::verification_layout {

inline constexpr std::uint8_t kVersion = 3;
inline constexpr std::size_t kVersionOffset = 0;      // 1
inline constexpr std::size_t kRequestedByOffset = 1;  // 8: UID bytes, then 0x00 up to 8
inline constexpr std::size_t kSignedByOffset = 9;     // 8: the same
inline constexpr std::size_t kUidFieldSize = 8;
inline constexpr std::size_t kTotalCounterOffset = 17;            // 4: u32 little-endian, 0 when absent
inline constexpr std::size_t kTransactionTypeCounterOffset = 21;  // 4: u32 little-endian, 0 when absent
inline constexpr std::size_t kTotalAmountOffset = 25;             // 8: i64 little-endian ten-thousandths, >= 0
inline constexpr std::size_t kSdcTimeOffset = 33;                 // 8: u64 big-endian Unix milliseconds
inline constexpr std::size_t kInvoiceTypeOffset = 41;             // 1
inline constexpr std::size_t kTransactionTypeOffset = 42;         // 1
inline constexpr std::size_t kBuyerLengthOffset = 43;             // 1: L, 0 to 20
inline constexpr std::size_t kBuyerOffset = 44;                   // L: the buyer id's first L bytes
inline constexpr std::size_t kMaxBuyerSize = 20;
// Then the encrypted internal data (N), the signature (256, only when present) and the MD5 digest of
// every byte before it (16).
inline constexpr std::size_t kDigestSize = 16;

[[nodiscard]] constexpr std::size_t record_size(std::size_t buyer, std::size_t internal_data, std::size_t signature) {
  return kBuyerOffset + buyer + internal_data + signature + kDigestSize;
}

// The QR image: pixels per module side, and the symbol size (modules per side) refused for the GIF.
inline constexpr int kPixelsPerModule = 4;
inline constexpr int kMaxModulesPerSide = 16384;

}  // namespace lpfr::verification_layout
