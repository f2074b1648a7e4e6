// The verification URL of a signed invoice and its QR code image. Pure functions of their inputs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "models/invoice_request.hpp"
#include "models/signed_invoice.hpp"

namespace lpfr {

// The version-3 verification record closed by its MD5 digest. Refusals: requestedBy absent
// ("RequestedBy field is missing"), requestedBy or signedBy failing the UID check or over 8 bytes
// ("String '{}' is too long ({} bytes), maximum is 8 bytes"), an sdcDateTime that is not RFC 3339
// ("Cannot parse sdc_date_time for verification URL: {reason}"), internal data or signature that is
// not Base64 (Base64Decode).
[[nodiscard]] Result<std::vector<std::uint8_t>> build_verification_record(const InvoiceData& request,
                                                                          const InvoiceResult& result);

// `base_url` followed directly by the percent-encoded Base64 of the record; the base carries its own
// query prefix.
[[nodiscard]] Result<std::string> build_verification_url(const InvoiceData& request, const InvoiceResult& result,
                                                         std::string_view base_url);

// ASCII letters, digits and "-._~" stay; every other byte becomes "%" and two upper-case hex digits.
[[nodiscard]] std::string percent_encode(std::string_view text);

// The URL as one QR symbol (error correction Low, raised when the version has room), 4 x 4 pixels per
// module and no quiet zone, as a two-colour GIF89a (index 0 white, 1 black) in Base64. Refusals:
// "QR encoding failed: {}", "GIF encoding failed: {}", "GIF frame write failed: {}".
[[nodiscard]] Result<std::string> build_verification_qr(std::string_view url);

}  // namespace lpfr
