// The pure computation around the Sign Invoice exchange: the tax of each label of an invoice, the
// request APDU built from it, and the card's answer read into a signed result. Nothing here touches the
// card, the store or a log; every refusal of a request is found before the card is asked.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "models/invoice_request.hpp"
#include "models/signed_invoice.hpp"
#include "models/tax_rates.hpp"
#include "models/taxpayer.hpp"

namespace lpfr {

class Smartcard;

// ---- Tax items

// The tax of every label the invoice's items carry, one item per label that belongs to a category of
// the group: per-quantity labels (category type 2) first, then the others, each in the order the
// labels first appear in the request. Per-item amounts are taken to four decimals; the sum over the
// items is taken to four decimals again, so no floating-point residue reaches the signed result.
// Labels of no category, categories of other types and non-numeric quantities or totals give no or
// zero amounts, never a failure.
[[nodiscard]] std::vector<TaxItem> compute_tax_items(const TaxRateGroup& group, const InvoiceData& request);

// The amount as a count of ten-thousandths (round4_scaled); below zero: SmartcardError
// "Amount {amount} cannot be negative", the amount in its shortest plain decimal form.
[[nodiscard]] Result<std::uint64_t> amount_to_units(double amount);

// ---- Sign Invoice request

// The invoice total the card signs: the sum of the items' numeric totalAmount in request order (a text
// or an absent total adds nothing).
[[nodiscard]] double invoice_amount(const InvoiceData& request);

// The whole Sign Invoice APDU. Refusals, all SmartcardError and in this order: a seller TIN or buyerId
// over 20 bytes ("Field too long"); a negative total ("Amount {} cannot be negative") or one of 2^56
// ten-thousandths or more ("Amount too large"); an item label in no category of the group ("Tax label
// {label} is not defined in the current tax rates group"); a category used by the invoice whose
// orderId does not fit one byte, or more than 255 categories used; a negative or too large category
// tax.
[[nodiscard]] Result<std::vector<std::uint8_t>> build_sign_invoice_apdu(std::int64_t sdc_time_millis,
                                                                        std::string_view seller_tin,
                                                                        const InvoiceData& request,
                                                                        const TaxRateGroup& group,
                                                                        const std::vector<TaxItem>& tax_items);

// The same as the lower-case hexadecimal text handed to the card transport.
[[nodiscard]] Result<std::string> build_sign_invoice_apdu_hex(std::int64_t sdc_time_millis, std::string_view seller_tin,
                                                              const InvoiceData& request, const TaxRateGroup& group,
                                                              const std::vector<TaxItem>& tax_items);

// ---- Sign Invoice answer

// Reads the card's answer (hexadecimal text of every byte it sent, either case, status word last) into
// a signed result: counters, invoice number, the total in currency units (the one place the card's
// count is divided by 10 000), sdcDateTime in the machine's local time with its offset, Base64
// internal data and signature, the seller fields of `taxpayer` and the group's revision. Counter
// extension letters come from the receipt texts in `language`. Refusals in order: bad hexadecimal
// (FromHex); a status word other than 9000 ("Sign Invoice failed. Status: {sw}"); 64 bytes or fewer
// ("Response too short: ..."); a length other than 577 or 833 ("Invalid response length: ..."); the
// taxpayer's UID check.
[[nodiscard]] Result<InvoiceResult> parse_sign_response(std::string_view answer_hex,
                                                        std::optional<std::vector<TaxItem>> tax_items,
                                                        const TaxpayerInfo& taxpayer, const TaxRateGroup& group,
                                                        std::string_view language);
// The same in the process-wide current language.
[[nodiscard]] Result<InvoiceResult> parse_sign_response(std::string_view answer_hex,
                                                        std::optional<std::vector<TaxItem>> tax_items,
                                                        const TaxpayerInfo& taxpayer, const TaxRateGroup& group);

// ---- The card's last signed invoice

using TransmitHex = std::function<Result<std::string>(std::string_view apdu_hex)>;
using TaxpayerSource = std::function<std::optional<TaxpayerInfo>()>;
// The stored tax rates of a UID: none when nothing is stored, or the store's error.
using TaxRatesSource = std::function<Result<std::optional<TaxRates>>(std::string_view uid)>;

// Sends the last-invoice request, then takes the identity ("Taxpayer information not available.
// Please export certificate first.") and its UID's stored rates ("No tax rates available. Please
// connect first.") and parses the answer without tax items against the stored current group. The
// total comes out of the parser in currency units; it is not divided again.
[[nodiscard]] Result<InvoiceResult> get_last_signed_invoice(const TransmitHex& transmit, const TaxpayerSource& taxpayer,
                                                            const TaxRatesSource& tax_rates, std::string_view language);
// Over the card session: its transport and cached identity, in the current language.
[[nodiscard]] Result<InvoiceResult> get_last_signed_invoice(Smartcard& card, const TaxRatesSource& tax_rates);

}  // namespace lpfr
