// The receipt journal: the printable 40-column text of a signed invoice. Lines are joined by LF (no
// final LF, never a CR) and every line holds exactly 40 characters (code points). Words come from the
// receipt text table in the chosen language; a language whose tag begins with "sr" also gets the
// Serbian number and date formats.
#pragma once

#include <string>
#include <string_view>

#include "models/invoice_request.hpp"
#include "models/signed_invoice.hpp"
#include "models/taxpayer.hpp"
#include "codec/time_text.hpp"

namespace lpfr {

// Never fails: a missing text prints as its key, an unreadable date leaves its line out, a
// non-numeric item number counts as 0. Control characters (C0, DEL, C1, U+2028, U+2029) in any text
// become a blank and ill-formed UTF-8 bytes become U+FFFD before the layout, so no input can break the
// 40-column grid or send control codes to a printer.
[[nodiscard]] std::string build_journal(const InvoiceData& request, const InvoiceResult& result,
                                        const TaxpayerInfo& taxpayer, std::string_view language);
// The same in the process-wide current language.
[[nodiscard]] std::string build_journal(const InvoiceData& request, const InvoiceResult& result,
                                        const TaxpayerInfo& taxpayer);

// The text (wrapped in one blank on each side when spaced) centred in `fill` characters to 40; a text
// of 40 characters or more comes back as it is.
[[nodiscard]] std::string banner_line(std::string_view text, char fill, bool spaced);

// The wall-clock date and time at the value's own offset, whole seconds: "2024-03-05 14:30:00", or
// "05.03.2024. 14:30:00" in Serbian.
[[nodiscard]] std::string format_receipt_time(const ZonedTimestamp& time, std::string_view language);

// Three decimals (halves away from zero) without trailing zeros or a bare point: 2, 1.25, 1.001;
// Serbian writes "," for ".".
[[nodiscard]] std::string format_quantity(double quantity, std::string_view language);

// Two decimals and "%": 20.00%, Serbian 20,00%.
[[nodiscard]] std::string format_tax_rate(double rate, std::string_view language);

}  // namespace lpfr
