/*
 * Sends the fixed commands of the secure element and turns each hexadecimal answer into numbers,
 * bytes or Base64, and encodes fixed-width fields. A command constant is rendered to text, run
 * through `execute_apdu`, stripped of its status word, decoded and then checked for length. A
 * transport failure is passed on unchanged at each step. Where the status word is not examined,
 * the exact length check is what rejects a refusal, so it must stay ahead of any slicing of the
 * data.
 */
#include "smartcard/card_ops.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <string_view>
#include <utility>

#include "smartcard/apdu.hpp"
#include "smartcard/smartcard.hpp"
#include "codec/base64.hpp"
#include "codec/hex.hpp"

namespace lpfr {
namespace {

// Requests as sent. Le 256 short is 00 (ISO/IEC 7816-4 case 2S); Le 65536 extended is 00 00 00 (2E).
using apdu::LengthForm;
constexpr std::size_t kShortMax = 256;
constexpr std::size_t kExtendedMax = 65536;
// With no data these encode to a header and Le alone: this one is sent as 8808040000, while the
// extended kExportAuditData below becomes 88120400000000.
const apdu::Command kGetVersion{0x88, 0x08, 0x04, 0x00, {}, kShortMax, LengthForm::Short};
const apdu::Command kAmountStatus{0x88, 0x14, 0x04, 0x00, {}, kShortMax, LengthForm::Short};
const apdu::Command kPinTriesLeft{0x88, 0x16, 0x04, 0x00, {}, kShortMax, LengthForm::Short};
const apdu::Command kExportAuditDataCrc{0x88, 0x12, 0x01, 0x02, {}, kExtendedMax, LengthForm::Extended};
const apdu::Command kExportAuditData{0x88, 0x12, 0x04, 0x00, {}, kExtendedMax, LengthForm::Extended};
const apdu::Command kExportTaxpayerData{0x88, 0x33, 0x04, 0x00, {}, kExtendedMax, LengthForm::Extended};
const apdu::Command kExportCertificate{0x88, 0x04, 0x04, 0x00, {}, kExtendedMax, LengthForm::Extended};
const apdu::Command kGetTaxcoreUrl{0x88, 0x07, 0x04, 0x00, {}, kExtendedMax, LengthForm::Extended};

constexpr std::size_t kVersionChars = 24;      // three 32-bit numbers
constexpr std::size_t kAmountStatusSize = 14;  // sum (7), limit (7)
constexpr std::size_t kAmountSize = 7;
constexpr std::size_t kCrcSize = 4;

// Fetched at the first call and kept, so nothing is asked of the logging set-up during static
// initialisation.
spdlog::logger& logger() {
  static const std::shared_ptr<spdlog::logger> instance = card_logger();
  return *instance;
}

bool succeeded(std::string_view answer) { return apdu::Response(answer).ok(); }

// The answer without its status word, still as text.
std::string_view data_text(std::string_view answer) { return apdu::Response(answer).data_text(); }

// An answer that is just a status word gives an empty text here, so callers that need content
// check the size themselves.
Result<std::vector<std::uint8_t>> data_part(std::string_view answer) {
  auto bytes = decode_hex(data_text(answer));
  if (!bytes) {
    return tl::unexpected(LpfrError(std::move(bytes.error())));
  }
  return std::move(*bytes);
}

// Most significant byte first: 00 00 00 00 01 86 A0 gives 100000, which is 10 currency units in
// ten-thousandths. More than eight bytes would push the first ones out of the result; callers pass
// seven.
std::uint64_t read_be(std::span<const std::uint8_t> bytes) {
  std::uint64_t v = 0;
  for (const std::uint8_t b : bytes) {
    v = (v << 8) | b;
  }
  return v;
}

// Eight hexadecimal digits as an unsigned 32-bit number.
Result<std::uint32_t> read_hex_u32(std::string_view digits) {
  // The length is not checked here. The caller passes slices of exactly eight digits, since a
  // ninth would shift the first one out.
  std::uint32_t v = 0;
  for (const char c : digits) {
    const int d = hex_digit_value(c);
    if (d < 0) {
      return tl::unexpected(LpfrError(ParseIntError{ParseIntError::Kind::InvalidDigit}));
    }
    v = (v << 4) | static_cast<std::uint32_t>(d);
  }
  return v;
}

}  // namespace

Result<CardVersion> Smartcard::get_version() {
  auto answer = execute_apdu(*this, "GetVersion", kGetVersion.hex());
  if (!answer) {
    return tl::unexpected(std::move(answer.error()));
  }
  // The status word is not examined: a refusal shows up as a length of 0.
  const std::string_view data = data_text(*answer);
  if (data.size() != kVersionChars) {
    return tl::unexpected(
        LpfrError::smartcard(fmt::format("Invalid version response length: {} (expected 24)", data.size())));
  }
  CardVersion version{};
  for (std::size_t i = 0; i < version.size(); ++i) {
    // Eight digits per number: i = 1 reads characters 8 to 15. The length check above keeps each
    // slice whole.
    auto part = read_hex_u32(data.substr(8 * i, 8));
    if (!part) {
      return tl::unexpected(std::move(part.error()));
    }
    version[i] = *part;
  }
  return version;
}

Result<AmountStatus> Smartcard::amount_status() {
  auto answer = execute_apdu(*this, "AmountStatus", kAmountStatus.hex());
  if (!answer) {
    return tl::unexpected(std::move(answer.error()));
  }
  auto data = data_part(*answer);
  if (!data) {
    return tl::unexpected(std::move(data.error()));
  }
  // The status word is not examined here either; a refusal without data arrives as length 0 and
  // fails this check.
  if (data->size() != kAmountStatusSize) {
    return tl::unexpected(
        LpfrError::smartcard(fmt::format("Invalid response length: {} (expected 14 bytes)", data->size())));
  }
  const std::span<const std::uint8_t> bytes(*data);
  // The first and last seven bytes meet without overlap because the size is exactly 14. Seven
  // bytes each keep both values below 2^56.
  const AmountStatus status{.sum = read_be(bytes.first(kAmountSize)), .limit = read_be(bytes.last(kAmountSize))};
  logger().debug("Amount status: Sum {}, Limit {}", status.sum, status.limit);
  return status;
}

Result<std::uint8_t> Smartcard::pin_tries_left() {
  auto answer = execute_apdu(*this, "GetPINTriesLeft", kPinTriesLeft.hex());
  if (!answer) {
    return tl::unexpected(std::move(answer.error()));
  }
  // The status is judged before decoding, and the message carries the whole answer text, so the
  // card's refusal code reaches the caller.
  if (!succeeded(*answer)) {
    return tl::unexpected(LpfrError::smartcard("Get PIN tries left failed. Status: " + *answer));
  }
  auto data = data_part(*answer);
  if (!data) {
    return tl::unexpected(std::move(data.error()));
  }
  if (data->size() != 1) {
    return tl::unexpected(
        LpfrError::smartcard(fmt::format("Invalid PIN tries response length: {} (expected 1 byte)", data->size())));
  }
  return data->front();
}

Result<std::string> Smartcard::export_audit_data() {
  // The form with a CRC is tried first. An error from the exchange itself ends the call at once; a
  // refused status or too little data leads to the plain form below.
  auto with_crc = execute_apdu(*this, "ExportAuditData (CRC)", kExportAuditDataCrc.hex());
  if (!with_crc) {
    return tl::unexpected(std::move(with_crc.error()));
  }
  if (succeeded(*with_crc)) {
    auto data = data_part(*with_crc);
    if (!data) {
      return tl::unexpected(std::move(data.error()));
    }
    // The CRC is dropped unchecked; 4 bytes or fewer hold no audit data, so the plain form is asked.
    if (data->size() > kCrcSize) {
      // The CRC is the last four bytes: of 104 bytes received the first 100 are encoded. The size
      // check above keeps the subtraction from wrapping.
      return encode_base64(std::span<const std::uint8_t>(*data).first(data->size() - kCrcSize));
    }
  }
  auto plain = execute_apdu(*this, "ExportAuditData", kExportAuditData.hex());
  if (!plain) {
    return tl::unexpected(std::move(plain.error()));
  }
  if (succeeded(*plain)) {
    auto data = data_part(*plain);
    if (!data) {
      return tl::unexpected(std::move(data.error()));
    }
    // Success with no data counts as a failure, so the caller never receives an empty Base64 text
    // as audit data.
    if (!data->empty()) {
      return encode_base64(*data);
    }
  }
  return tl::unexpected(LpfrError::smartcard("Failed to export audit data. Both CRC and no-CRC versions failed."));
}

Result<std::vector<std::uint8_t>> Smartcard::export_taxpayer_data() {
  auto answer = execute_apdu(*this, "ExportTaxpayerData", kExportTaxpayerData.hex());
  if (!answer) {
    return tl::unexpected(std::move(answer.error()));
  }
  if (!succeeded(*answer)) {
    return tl::unexpected(LpfrError::smartcard("Get CertParams failed. Status: " + *answer));
  }
  auto data = data_part(*answer);
  if (!data) {
    return tl::unexpected(std::move(data.error()));
  }
  // A 9000 status with nothing before it is still an error; callers can rely on at least one byte.
  if (data->empty()) {
    return tl::unexpected(LpfrError::smartcard("No CertParams data received"));
  }
  return data;
}

Result<std::vector<std::uint8_t>> Smartcard::export_certificate() {
  logger().debug("Exporting certificate from the secure element");
  auto answer = execute_apdu(*this, "ExportCertificate", kExportCertificate.hex());
  if (!answer) {
    return tl::unexpected(std::move(answer.error()));
  }
  if (!succeeded(*answer)) {
    return tl::unexpected(LpfrError::smartcard("Export certificate failed. Status: " + *answer));
  }
  auto data = data_part(*answer);
  if (!data) {
    return tl::unexpected(std::move(data.error()));
  }
  if (data->empty()) {
    return tl::unexpected(LpfrError::smartcard("No certificate data received"));
  }
  return data;
}

Result<std::vector<std::uint8_t>> get_taxcore_public_key(Smartcard& sc) {
  // The command's log name says URL; the card answers TaxCore's public key.
  auto answer = execute_apdu(sc, "GetTaxCoreURL", kGetTaxcoreUrl.hex());
  if (!answer) {
    return tl::unexpected(std::move(answer.error()));
  }
  auto data = data_part(*answer);
  if (!data) {
    return tl::unexpected(std::move(data.error()));
  }
  // The status word is not looked at: a refusal without data fails here with length 0.
  if (data->size() != kTaxcorePublicKeySize) {
    return tl::unexpected(LpfrError::smartcard(fmt::format("Invalid key length: {} (expected 259)", data->size())));
  }
  return data;
}

Result<std::vector<std::uint8_t>> pad_field(std::span<const std::uint8_t> bytes, std::size_t width) {
  if (bytes.size() > width) {
    return tl::unexpected(LpfrError::smartcard("Field too long"));
  }
  // The check above keeps this subtraction from wrapping. Three bytes in a field of width 8 get
  // five zero bytes in front; empty input gives a field of zeros.
  std::vector<std::uint8_t> field(width - bytes.size(), 0x00);
  field.insert(field.end(), bytes.begin(), bytes.end());
  return field;
}

Result<std::array<std::uint8_t, 7>> encode_amount7(std::uint64_t amount) {
  // From 2^56 on, an eighth byte would be needed and the loop below would silently drop it, so
  // such an amount is refused.
  if (amount >= kCardAmountLimit) {
    return tl::unexpected(LpfrError::smartcard("Amount too large"));
  }
  std::array<std::uint8_t, 7> out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Fills from the end: i = 0 puts the lowest byte in out[6]. An amount of 100000 becomes 00 00
    // 00 00 01 86 A0, the form `read_be` reads back.
    out[out.size() - 1 - i] = static_cast<std::uint8_t>(amount >> (8 * i));
  }
  return out;
}

std::vector<std::string> hex_bytes_upper(std::span<const std::uint8_t> bytes) {
  std::vector<std::string> out;
  out.reserve(bytes.size());
  for (const std::uint8_t b : bytes) {
    // Each byte is encoded alone as a span of length one, which keeps the leading zero: 0A and FF
    // give the two texts "0A" and "FF".
    out.push_back(encode_hex_upper(std::span(&b, 1)));
  }
  return out;
}

}  // namespace lpfr
