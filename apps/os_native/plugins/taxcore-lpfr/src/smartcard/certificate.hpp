// The reading of the card's X.509 certificate into the taxpayer identity and the TaxCore API address.
// Log lines go to "lpfr::card".
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "error.hpp"
#include "models/taxpayer.hpp"

namespace lpfr {

class Smartcard;

// What the certificate says: the identity and the TaxCore API address (empty when it holds none).
struct CardCertificate {
  TaxpayerInfo taxpayer;
  std::string api_url;
};

// The certificate read without touching any state: subject attributes, the TIN (checked; a TIN that
// fails its check or is empty is logged and left empty) and the API address. An extension value that
// is exactly one complete DER string (OCTET STRING, UTF8String, PrintableString or IA5String whose
// length covers the rest) gives that string's content.
[[nodiscard]] Result<CardCertificate> read_card_certificate_der(std::span<const std::uint8_t> der);

// read_card_certificate_der, then a non-empty API address replaces the content of the state's
// `api_url` cell (an absent one leaves it, and so does every failure).
[[nodiscard]] Result<TaxpayerInfo> parse_certificate(Smartcard& sc, std::span<const std::uint8_t> der);

// One DER value (short length, or 0x81-0x84 and 1-4 length bytes) read as UTF-8 text, whatever its
// tag; bytes after the value are ignored. Nothing when the length form is refused, the content does not
// fit or is not UTF-8.
[[nodiscard]] std::optional<std::string> decode_der_text(std::span<const std::uint8_t> bytes);

// The text split at every "."; each piece that reads as an unsigned 32-bit decimal number (optional
// leading "+", digits only) is kept, the others are skipped.
[[nodiscard]] std::vector<std::uint32_t> oid_components(std::string_view text);

// The bytes 0x20 to 0x7E of the input, in order.
[[nodiscard]] std::string printable_ascii(std::span<const std::uint8_t> bytes);

// The Start Audit answer's ARP payload, refused when the card gave none.
[[nodiscard]] Result<std::vector<std::uint8_t>> require_arp_payload(std::optional<std::vector<std::uint8_t>> payload);

}  // namespace lpfr
