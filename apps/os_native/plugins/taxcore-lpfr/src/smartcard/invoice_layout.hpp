// Byte layouts of the Sign Invoice exchange with the secure element: the request APDU and the card's
// answer record (also the answer to the last-signed-invoice read). Every multi-byte number in both is
// big-endian; money is a count of ten-thousandths.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lpfr::sign_layout {

// ---- Request APDU: header, then a three-byte length (extended form), then the data; no Le.
inline constexpr std::uint8_t kClass = 0x88;
inline constexpr std::uint8_t kInstruction = 0x13;
inline constexpr std::uint8_t kP1 = 0x04;
inline constexpr std::uint8_t kP2 = 0x00;
inline constexpr std::size_t kHeaderSize = 4;                      // CLA INS P1 P2
inline constexpr std::size_t kLcSize = 3;                          // bits 16-23, 8-15, 0-7 of the data length
inline constexpr std::size_t kDataOffset = kHeaderSize + kLcSize;  // 7

// ---- Request data field, offsets from its first byte.
inline constexpr std::size_t kReqTimeOffset = 0;  // 8: SDC time, Unix milliseconds
inline constexpr std::size_t kReqTimeSize = 8;
inline constexpr std::size_t kReqSellerTinOffset = 8;  // 20: seller TIN, right-aligned, 0x00 on the left
inline constexpr std::size_t kReqBuyerIdOffset = 28;   // 20: buyer id, the same fill; all 0x00 when absent
inline constexpr std::size_t kIdFieldSize = 20;
inline constexpr std::size_t kReqInvoiceTypeOffset = 48;      // 1
inline constexpr std::size_t kReqTransactionTypeOffset = 49;  // 1
inline constexpr std::size_t kReqAmountOffset = 50;           // 7: invoice total
inline constexpr std::size_t kAmountSize = 7;                 // unsigned 56-bit
inline constexpr std::size_t kReqCategoryCountOffset = 57;    // 1: N
inline constexpr std::size_t kReqFixedSize = 58;              // then N entries
// Entry k at kReqFixedSize + kCategoryEntrySize * k: the category's orderId (1), its tax (7).
inline constexpr std::size_t kCategoryEntrySize = 1 + kAmountSize;
inline constexpr std::size_t kMaxCategories = 255;  // N is one byte

[[nodiscard]] constexpr std::size_t request_data_size(std::size_t categories) {
  return kReqFixedSize + kCategoryEntrySize * categories;
}

// ---- Answer record (the card's answer less its two status bytes).
inline constexpr std::size_t kAnsTimeOffset = 0;  // 8: SDC time, signed Unix milliseconds
// Bytes 8-47 are not read.
inline constexpr std::size_t kAnsInvoiceTypeOffset = 48;             // 1
inline constexpr std::size_t kAnsTransactionTypeOffset = 49;         // 1
inline constexpr std::size_t kAnsAmountOffset = 50;                  // 7: total, unsigned 56-bit
inline constexpr std::size_t kAnsTransactionTypeCounterOffset = 57;  // 4: unsigned 32-bit
inline constexpr std::size_t kAnsTotalCounterOffset = 61;            // 4: unsigned 32-bit
inline constexpr std::size_t kAnsInternalDataOffset = 65;            // N: encrypted internal data
inline constexpr std::size_t kSignatureSize = 256;                   // follows the internal data
// The shortest record the parser looks at before it judges the length.
inline constexpr std::size_t kAnsMinimumSize = kAnsInternalDataOffset;
inline constexpr std::size_t kInternalDataShort = 256;
inline constexpr std::size_t kInternalDataLong = 512;
inline constexpr std::size_t kAnsShortSize = kAnsInternalDataOffset + kInternalDataShort + kSignatureSize;  // 577
inline constexpr std::size_t kAnsLongSize = kAnsInternalDataOffset + kInternalDataLong + kSignatureSize;    // 833
static_assert(kAnsShortSize == 577 && kAnsLongSize == 833);

// The status word closing every card answer, as hexadecimal characters.
inline constexpr std::size_t kStatusWordChars = 4;

// The request that makes the card repeat its answer to the latest Sign Invoice.
inline constexpr const char* kLastSignedInvoiceApdu = "8815010200";

}  // namespace lpfr::sign_layout
