/*
 * Checks a parsed invoice request field by field and returns either nothing or the error that
 * refuses it. validate_invoice_request runs the group checks in a fixed order and returns the
 * first refusal, so that order decides which code a request with several faults gets. Item checks
 * walk the items from index 0 and name the field by that index. The small helpers build the errors
 * and print numbers and instants for their messages. Nothing is changed in the request, and the
 * only outside input is the current time used for the referent date.
 */
#include "server/validation.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <vector>

#include "codec/unicode_text.hpp"
#include "utils/sdc_time.hpp"

namespace lpfr::pos_api {
namespace {

// The tolerance of the two-decimals rule: four units in the last place of x * 100, plus 1e-9.
constexpr double kEpsilon = 2.220446049250313e-16;
// The absolute part of the tolerance; it matters near zero, where the part that scales with the
// value all but disappears.
constexpr double kDecimalsSlack = 0.000000001;

ApiError refuse(std::string code, std::string message, std::string property) {
  return ApiError::bad_request(std::move(code), std::move(message)).with_property(std::move(property));
}

std::string too_long(std::string_view field, std::size_t length, std::size_t limit) {
  return fmt::format("{} is {} characters, the maximum is {}", field, length, limit);
}

// The length rule of one optional whole-request text.
Check check_length(const std::optional<std::string>& value, std::string_view field, std::size_t limit,
                   std::string_view code) {
  // An absent text passes, and so does an empty one, whose length is 0. Empty buyer ids, cost
  // centers and invoice numbers are refused later by their own checks.
  if (!value) {
    return std::nullopt;
  }
  const std::size_t n = count_chars(*value);
  if (n > limit) {
    return refuse(std::string(code), too_long(field, n, limit), std::string(field));
  }
  return std::nullopt;
}

// The index counts from zero: the first item's price is "items[0].unitPrice".
std::string item_field(std::size_t i, std::string_view member) { return fmt::format("items[{}].{}", i, member); }

Check check_date(const std::optional<std::string>& value, std::string_view field) {
  // Only the form is checked here. Whether a referent date lies in the future is decided in
  // validate_referent_document.
  if (value && !parse_iso_datetime(*value)) {
    return refuse("2805", fmt::format("{} must be an ISO 8601 date and time, got: {}", field, *value),
                  std::string(field));
  }
  return std::nullopt;
}

Check check_option(const std::optional<std::string>& value, std::string_view name) {
  if (value && *value != "0" && *value != "1") {
    return refuse("2805", fmt::format("{} must be 0 or 1, got: {}", name, *value), fmt::format("options.{}", name));
  }
  return std::nullopt;
}

bool is_referent_number_form(std::string_view n) {
  // Splits at every dash and keeps empty pieces, so a doubled or trailing dash changes the count
  // or leaves an empty counter and the form fails. "ABCD1234-EFGH5678-12" gives three parts and
  // passes.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto dash = n.find('-', start);
    parts.push_back(n.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
    if (dash == std::string_view::npos) {
      break;
    }
    start = dash + 1;
  }
  if (parts.size() != 3 || !is_alnum8(parts[0]) || !is_alnum8(parts[1])) {
    return false;
  }
  const std::string_view counter = parts[2];
  // The counter stays text and is never converted, so a long one cannot overflow. "12" passes;
  // "0", "012" and an empty counter do not.
  return !counter.empty() && counter.front() != '0' &&
         std::all_of(counter.begin(), counter.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Timestamp system_utc_now() { return Timestamp::from_sys(std::chrono::system_clock::now()); }

}  // namespace

std::string format_message_number(double x) {
  // Caught before to_chars, which would write it in lower case, and before any comparison, since
  // those are all false for NaN.
  if (std::isnan(x)) {
    return "NaN";
  }
  if (std::isinf(x)) {
    return x < 0 ? "-inf" : "inf";
  }
  std::array<char, 400> buf{};  // the longest fixed form of a double is about 330 characters
  // Without a precision argument to_chars gives the shortest text that reads back to the same
  // value. It writes no terminating zero, so the string is cut at r.ptr.
  const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed);
  return std::string(buf.data(), r.ptr);
}

std::string format_message_instant(Timestamp t) {
  // The store form is "YYYY-MM-DDThh:mm:ss[.f]+00:00" with 0, 3, 6 or 9 fraction digits.
  std::string s = format_store_utc(t);
  if (const auto tee = s.find('T'); tee != std::string::npos) {
    s[tee] = ' ';
  }
  // Cuts the six characters of the offset, which the " UTC" suffix replaces:
  // "2024-05-01T10:15:30+00:00" becomes "2024-05-01 10:15:30 UTC".
  if (s.ends_with("+00:00")) {
    s.resize(s.size() - 6);
  }
  s += " UTC";
  return s;
}

bool is_alnum8(std::string_view text) {
  return text.size() == 8 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
         });
}

Check validate_dates(const InvoiceData& r) {
  // The issue date is looked at first, so it is the one named when both dates are malformed.
  if (auto e = check_date(r.date_and_time_of_issue, "dateAndTimeOfIssue")) {
    return e;
  }
  return check_date(r.referent_document_dt, "referentDocumentDT");
}

Check validate_field_lengths(const InvoiceData& r) {
  if (auto e = check_length(r.cashier, "cashier", kMaxCashierChars, "2803")) {
    return e;
  }
  if (auto e = check_length(r.buyer_id, "buyerId", kMaxBuyerIdChars, "2803")) {
    return e;
  }
  // The buyer id goes into a 20-byte field of the Sign Invoice request: a text of 20 characters or
  // fewer that needs more bytes is refused here, before the card is asked.
  if (r.buyer_id && r.buyer_id->size() > kBuyerIdFieldBytes) {
    // Eleven Cyrillic letters pass the character limit but take 22 bytes in UTF-8, so they are
    // refused here.
    return refuse("2803",
                  fmt::format("buyerId is {} bytes in UTF-8, the maximum is {}", r.buyer_id->size(), kBuyerIdFieldBytes),
                  "buyerId");
  }
  if (auto e = check_length(r.buyer_cost_center_id, "buyerCostCenterId", kMaxBuyerCostCenterIdChars, "2801")) {
    return e;
  }
  if (auto e = check_length(r.invoice_number, "invoiceNumber", kMaxInvoiceNumberChars, "2804")) {
    return e;
  }
  // Within an item the gtin comes before the name, and an item is finished before the next one
  // starts. An absent gtin is accepted; an empty one counts 0 characters and is refused.
  for (std::size_t i = 0; i < r.items.size(); ++i) {
    const InvoiceItem& item = r.items[i];
    if (item.gtin) {
      const std::size_t n = count_chars(*item.gtin);
      if (n < kMinGtinChars || n > kMaxGtinChars) {
        return refuse("2803",
                      fmt::format("gtin is {} characters, it must be between {} and {}", n, kMinGtinChars, kMaxGtinChars),
                      item_field(i, "gtin"));
      }
    }
    const std::string name_field = item_field(i, "name");
    if (!item.name) {
      return refuse("2800", "an item must carry a name", name_field);
    }
    // An empty name breaks both the presence rule and the length rule, so this one error carries
    // two codes.
    if (item.name->empty()) {
      return refuse("2800", "an item name cannot be empty", name_field).add_code("2803");
    }
    const std::size_t n = count_chars(*item.name);
    if (n > kMaxItemNameChars) {
      return refuse("2803", too_long(name_field, n, kMaxItemNameChars), name_field);
    }
  }
  return std::nullopt;
}

Check validate_amount(std::string_view field, const std::optional<ItemNumber>& value, double maximum) {
  const std::string property(field);
  if (!value) {
    return refuse("2800", fmt::format("{} is required", field), property);
  }
  // Text has to be turned away before as_number() is called below.
  if (value->is_text()) {
    return refuse("2805", fmt::format("{} is not a number: {}", field, value->as_text()), property);
  }
  const double x = value->as_number();
  // Negative finite values pass this test and get their own code next, while minus infinity is
  // refused here because it is not finite.
  if (!std::isfinite(x) || x > maximum) {
    return refuse("2805",
                  fmt::format("{} must be at most {}, got {}", field, format_message_number(maximum),
                              format_message_number(x)),
                  property);
  }
  if (x < 0) {
    return refuse("2804", fmt::format("{} cannot be negative, got {}", field, format_message_number(x)), property);
  }
  const double hundredths = x * 100.0;
  // A value with two decimals is rarely exact in binary, so x * 100 may miss the whole number
  // slightly: 0.29 gives about 28.999999999999996 and passes. 0.125 gives 12.5, half a unit from
  // the nearest whole number, and is refused. The allowance grows with the value, because the
  // spacing of doubles does: near the largest unit price it is about 0.09.
  if (std::fabs(hundredths - std::round(hundredths)) > std::fabs(hundredths) * 4.0 * kEpsilon + kDecimalsSlack) {
    return refuse("2804", fmt::format("{} takes at most two decimal places, got {}", field, format_message_number(x)),
                  property);
  }
  return std::nullopt;
}

Check validate_item_amounts(const InvoiceData& r) {
  for (std::size_t i = 0; i < r.items.size(); ++i) {
    const InvoiceItem& item = r.items[i];
    const std::string quantity_field = item_field(i, "quantity");
    if (!item.quantity) {
      return refuse("2800", "an item must say how many were sold", quantity_field);
    }
    if (item.quantity->is_text()) {
      return refuse("2805", fmt::format("quantity is not a number: {}", item.quantity->as_text()), quantity_field);
    }
    const double q = item.quantity->as_number();
    // Both bounds are inclusive: 0.001 passes, 0 does not. NaN would slip through the two
    // comparisons, so isfinite has to stand beside them. Quantities have no two-decimals rule.
    if (!std::isfinite(q) || q < kMinQuantity || q > kMaxQuantity) {
      return refuse("2804",
                    fmt::format("quantity must be between {} and {}, got {}", format_message_number(kMinQuantity),
                                format_message_number(kMaxQuantity), format_message_number(q)),
                    quantity_field);
    }
    // The indexed name serves as both the start of the message and the property, as in
    // "items[2].unitPrice is required".
    if (auto e = validate_amount(item_field(i, "unitPrice"), item.unit_price, kMaxUnitPrice)) {
      return e;
    }
    if (auto e = validate_amount(item_field(i, "totalAmount"), item.total_amount, kMaxTotalAmount)) {
      return e;
    }
  }
  return std::nullopt;
}

Check validate_options(const InvoiceData& r) {
  // Without an options object there is nothing to check; inside it, each switch may be absent too.
  if (!r.options) {
    return std::nullopt;
  }
  if (auto e = check_option(r.options->omit_qr_code_gen, "omitQRCodeGen")) {
    return e;
  }
  return check_option(r.options->omit_textual_representation, "omitTextualRepresentation");
}

Check validate_buyer(const InvoiceData& r) {
  // An empty id is an error of its own, not the same as an absent one. If a cost center came with
  // it, the cost center lacks its buyer as well, hence the second code.
  if (r.buyer_id && r.buyer_id->empty()) {
    ApiError e = refuse("2805", "buyerId cannot be empty", "buyerId");
    if (r.buyer_cost_center_id) {
      e.add_code("2800");
    }
    return e;
  }
  // Stands before the missing-buyer rule, so an empty cost center sent without a buyer is reported
  // as empty.
  if (r.buyer_cost_center_id && r.buyer_cost_center_id->empty()) {
    return refuse("2800", "buyerCostCenterId cannot be empty", "buyerCostCenterId");
  }
  if (r.buyer_cost_center_id && !r.buyer_id) {
    return refuse("2800", "buyerId is required when buyerCostCenterId is sent", "buyerId");
  }
  return std::nullopt;
}

Check validate_invoice_number(const InvoiceData& r) {
  if (r.invoice_number && r.invoice_number->empty()) {
    return refuse("2805", "invoiceNumber cannot be empty; leave it out if there is none", "invoiceNumber");
  }
  return std::nullopt;
}

Check validate_referent_document(const InvoiceData& r, Timestamp now) {
  // A blank date counts as not sent: it is not compared with `now` and does not make the document
  // number required.
  const bool date_sent = r.referent_document_dt && !is_blank(*r.referent_document_dt);
  if (date_sent) {
    // A date that does not parse skips this comparison; in the full chain validate_dates has
    // already refused it. A date equal to `now` is accepted.
    if (const auto at = parse_iso_datetime(*r.referent_document_dt); at && *at > now) {
      return refuse("2804",
                    fmt::format("referentDocumentDT is in the future: {} is after {}", format_message_instant(*at),
                                format_message_instant(now)),
                    "referentDocumentDT");
    }
  }
  const bool required =
      date_sent || r.transaction_type == TransactionType::Refund || r.invoice_type == InvoiceType::Copy;
  const auto& number = r.referent_document_number;
  // An empty number is treated like an absent one: accepted on a request that needs no referent,
  // refused with "2800" on a refund, on a copy or beside a date.
  if (!number || number->empty()) {
    if (!required) {
      return std::nullopt;
    }
    return refuse("2800",
                  "referentDocumentNumber is required on a refund, on a copy, and whenever a referentDocumentDT is sent",
                  "referentDocumentNumber");
  }
  // Length goes before form, so a number of 51 characters gets "2803" whatever it looks like.
  // Where the number is required, "2800" is added, since no usable number was given.
  const std::size_t n = count_chars(*number);
  if (n > kMaxReferentNumberChars) {
    ApiError e = refuse("2803", too_long("referentDocumentNumber", n, kMaxReferentNumberChars), "referentDocumentNumber");
    if (required) {
      e.add_code("2800");
    }
    return e;
  }
  // Applies to optional numbers too: one that is sent must have the right form even when the
  // request could have left it out.
  if (!is_referent_number_form(*number)) {
    return refuse("2806", fmt::format("referentDocumentNumber must look like XXXXXXXX-XXXXXXXX-N, got: {}", *number),
                  "referentDocumentNumber");
  }
  return std::nullopt;
}

// Uses the system clock; the overload taking `now` gives the same answer for the same input.
Check validate_referent_document(const InvoiceData& r) { return validate_referent_document(r, system_utc_now()); }

Check validate_item_labels(const InvoiceData& r) {
  for (std::size_t i = 0; i < r.items.size(); ++i) {
    const auto& labels = r.items[i].labels;
    const std::string field = item_field(i, "labels");
    if (labels.empty()) {
      return refuse("2800", "Each item must carry at least one tax label", field);
    }
    // All labels of the item are measured before duplicates are sought, so a label of the wrong
    // length is reported ahead of a repeated one. The count is in characters: a Cyrillic letter of
    // two bytes is one, an empty label is none.
    for (const auto& label : labels) {
      if (count_chars(label) != 1) {
        return refuse("2805", fmt::format("a tax label is a single character, got: {}", label), field);
      }
    }
    // Starts empty for each item, so two items may share a label.
    std::vector<std::string> seen;
    for (const auto& label : labels) {
      std::string upper = unicode_upper(label);
      // Compared in upper case, so "a" and "A" on one item are duplicates; the message shows the
      // label as it was sent.
      if (std::find(seen.begin(), seen.end(), upper) != seen.end()) {
        return refuse("2805", fmt::format("tax label {} appears more than once", label), field);
      }
      seen.push_back(std::move(upper));
    }
  }
  return std::nullopt;
}

Check validate_invoice_request(const InvoiceData& r, Timestamp now) {
  // Each group covers all items before the next group starts, so a missing name on the last item
  // is reported ahead of a bad quantity on the first. Moving a check changes the code a POS
  // receives for a request with several faults.
  if (auto e = validate_dates(r)) {
    return e;
  }
  if (auto e = validate_field_lengths(r)) {
    return e;
  }
  if (auto e = validate_item_amounts(r)) {
    return e;
  }
  if (auto e = validate_options(r)) {
    return e;
  }
  if (auto e = validate_buyer(r)) {
    return e;
  }
  if (auto e = validate_invoice_number(r)) {
    return e;
  }
  if (auto e = validate_referent_document(r, now)) {
    return e;
  }
  return validate_item_labels(r);
}

// Reads the clock once, before the first check, and passes that instant down the chain.
Check validate_invoice_request(const InvoiceData& r) { return validate_invoice_request(r, system_utc_now()); }

}  // namespace lpfr::pos_api
