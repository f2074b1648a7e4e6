// The audit package of a signed invoice: the request and its result as a compact plaintext
// (`AuditRecord`), encrypted with AES-256-CBC under a fresh key and IV that travel RSA-encrypted
// (PKCS#1 v1.5) under TaxCore's public key from the card. The key and IV never leave in the clear.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "json/record.hpp"
#include "models/invoice_request.hpp"
#include "models/signed_invoice.hpp"
#include "models/taxcore_commands.hpp"
#include "models/taxpayer.hpp"
#include "utils/paths.hpp"

namespace lpfr {

class ProcessorState;
class Smartcard;

// The plaintext of an audit package: the request unchanged and the result with its QR code emptied.
struct AuditRecord {
  InvoiceData request;
  InvoiceResult result;

  // From a signed invoice: `verificationQrCode` becomes the empty text, whatever it held.
  [[nodiscard]] static AuditRecord of(const InvoiceData& request, const InvoiceResult& result);
  // Compact, "request" then "result".
  [[nodiscard]] std::string to_json() const;

  friend bool operator==(const AuditRecord&, const AuditRecord&) = default;
};

const json::Record<AuditRecord>& json_record(json::Tag<AuditRecord>);

// "UID-UID-N.json", N the total counter or 0; the name of both files and of the row's file_path.
[[nodiscard]] std::string audit_package_file_name(std::string_view uid, std::optional<std::uint32_t> total_counter);

// Encrypts `plaintext` for TaxCore; `taxcore_key` is the card's 259 bytes (modulus 256, exponent 3).
// Refusals: SmartcardError "RSA key error: ", "RSA encrypt key failed: ", "RSA encrypt iv failed: "
// followed by the library's text; a random source that fails is a SmartcardError too.
[[nodiscard]] Result<AuditPackage> encrypt_audit_record(std::string_view plaintext,
                                                        std::span<const std::uint8_t> taxcore_key);

// The 259 bytes of TaxCore's key; the card is asked once per UID, later calls answer from the cache.
using TaxcoreKeyReader = std::function<Result<std::vector<std::uint8_t>>()>;
[[nodiscard]] Result<std::vector<std::uint8_t>> cached_taxcore_public_key(std::string_view uid,
                                                                         const TaxcoreKeyReader& read_from_card);
void clear_taxcore_key_cache_for_testing();

// The whole construction over given copies of the identity and the folder set: identity checks,
// plaintext, key, encryption, then the two files (written to a temporary name and renamed) in
// audit/data and audit/packages.
[[nodiscard]] Result<AuditPackage> create_audit_package(const TaxpayerInfo* taxpayer, const Result<LpfrPaths>& paths,
                                                        const InvoiceData& request, const InvoiceResult& result,
                                                        const TaxcoreKeyReader& read_from_card);

// Over the card session: its cached identity, folder set and the card's key (cached per UID).
[[nodiscard]] Result<AuditPackage> create_audit_package(const ProcessorState& state, Smartcard& sc,
                                                        const InvoiceData& request, const InvoiceResult& result);

}  // namespace lpfr
