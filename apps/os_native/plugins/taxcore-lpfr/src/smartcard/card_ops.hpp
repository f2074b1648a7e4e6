// The secure element's named commands besides Sign Invoice and the audit commands, and the fixed-width
// encoders of the Sign Invoice data. The commands are methods of `Smartcard` (declared in mod.hpp,
// defined in card_ops.cpp); each runs through `execute_apdu`, so it is logged by its name only.
//
// How each answer is judged is part of the contract: GetPINTriesLeft, ExportTaxpayerData and
// ExportCertificate need the status 9000; ExportAuditData uses it to choose between its two forms;
// GetVersion, AmountStatus and GetTaxCoreURL ignore the status word and judge the data length alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "error.hpp"

namespace lpfr {

class Smartcard;

// The three numbers of GetVersion, in the card's order.
using CardVersion = std::array<std::uint32_t, 3>;

// AmountStatus: what the card has signed so far and its signing limit, both in ten-thousandths of
// the currency unit and below 2^56.
struct AmountStatus {
  std::uint64_t sum = 0;
  std::uint64_t limit = 0;
  friend bool operator==(const AmountStatus&, const AmountStatus&) = default;
};

// The limit is reached (a limit of 0 is none): nothing more can be signed before an audit.
[[nodiscard]] inline bool signing_limit_spent(const AmountStatus& a) { return a.limit != 0 && a.sum >= a.limit; }

inline constexpr std::size_t kTaxcorePublicKeySize = 259;  // modulus (256, big-endian), exponent (3)
inline constexpr std::size_t kTaxcoreModulusSize = 256;

// GetTaxCoreURL: TaxCore's RSA public key as the card holds it. Failure: SmartcardError "Invalid key
// length: {n} (expected 259)" for any other data length, whatever the status word.
[[nodiscard]] Result<std::vector<std::uint8_t>> get_taxcore_public_key(Smartcard& sc);

// `bytes` right-aligned in a field of `width` bytes, zero bytes on the left. Failure: SmartcardError
// "Field too long" when the input is longer than the field.
[[nodiscard]] Result<std::vector<std::uint8_t>> pad_field(std::span<const std::uint8_t> bytes, std::size_t width);

inline constexpr std::uint64_t kCardAmountLimit = std::uint64_t{1} << 56;

// The 7 low-order bytes of `amount`, most significant first. Failure: SmartcardError "Amount too
// large" from 2^56 on.
[[nodiscard]] Result<std::array<std::uint8_t, 7>> encode_amount7(std::uint64_t amount);

// One text of two upper-case hexadecimal digits per byte ("0A"), in order.
[[nodiscard]] std::vector<std::string> hex_bytes_upper(std::span<const std::uint8_t> bytes);

}  // namespace lpfr
