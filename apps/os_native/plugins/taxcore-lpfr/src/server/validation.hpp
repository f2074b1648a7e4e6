// The field checks of a POS invoice request, run after the card checks and before the signing limit,
// the tax labels and the signing are looked at. Each check refuses with a code of the validation
// range (2800-2806) and names the offending field; the chain stops at the first refusal. Lengths are
// counted in characters, except the buyer id, which must also fit the card's 20-byte field.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "models/invoice_request.hpp"
#include "server/api_error.hpp"
#include "codec/time_text.hpp"

namespace lpfr::pos_api {

inline constexpr std::size_t kMaxCashierChars = 50;
inline constexpr std::size_t kMaxBuyerIdChars = 20;
inline constexpr std::size_t kBuyerIdFieldBytes = 20;  // the Sign Invoice field
inline constexpr std::size_t kMaxBuyerCostCenterIdChars = 50;
inline constexpr std::size_t kMaxInvoiceNumberChars = 60;
inline constexpr std::size_t kMinGtinChars = 8;
inline constexpr std::size_t kMaxGtinChars = 14;
inline constexpr std::size_t kMaxItemNameChars = 2048;
inline constexpr std::size_t kMaxReferentNumberChars = 50;
inline constexpr double kMinQuantity = 0.001;
inline constexpr double kMaxQuantity = 99999999999.999;
inline constexpr double kMaxUnitPrice = 999999999999.99;
inline constexpr double kMaxTotalAmount = 99999999999.0;

using Check = std::optional<ApiError>;

// The eight checks, in their calling order.
[[nodiscard]] Check validate_dates(const InvoiceData& r);
[[nodiscard]] Check validate_field_lengths(const InvoiceData& r);
[[nodiscard]] Check validate_item_amounts(const InvoiceData& r);
[[nodiscard]] Check validate_options(const InvoiceData& r);
[[nodiscard]] Check validate_buyer(const InvoiceData& r);
[[nodiscard]] Check validate_invoice_number(const InvoiceData& r);
// `now` is the current UTC time against which a referent date may not lie in the future.
[[nodiscard]] Check validate_referent_document(const InvoiceData& r, Timestamp now);
[[nodiscard]] Check validate_referent_document(const InvoiceData& r);
[[nodiscard]] Check validate_item_labels(const InvoiceData& r);

// Every check in order; the first refusal, or nothing.
[[nodiscard]] Check validate_invoice_request(const InvoiceData& r, Timestamp now);
[[nodiscard]] Check validate_invoice_request(const InvoiceData& r);

// One price or total: absent (2800), not a number (2805), above `maximum` or not finite (2805),
// negative (2804), more than two decimal places (2804). `field` is the message's start and the property.
[[nodiscard]] Check validate_amount(std::string_view field, const std::optional<ItemNumber>& value, double maximum);

// Exactly 8 bytes, each an ASCII digit or letter.
[[nodiscard]] bool is_alnum8(std::string_view text);

// A number as the messages print it: the shortest decimal text that reads back as the same double,
// never with an exponent nor a trailing ".0" (100000000000, 0.001, -0.5); NaN, inf and -inf.
[[nodiscard]] std::string format_message_number(double x);

// An instant as "2024-05-01 10:15:30 UTC", with ".fff", ".ffffff" or ".fffffffff" after the seconds
// only when they are not whole.
[[nodiscard]] std::string format_message_instant(Timestamp t);

}  // namespace lpfr::pos_api
