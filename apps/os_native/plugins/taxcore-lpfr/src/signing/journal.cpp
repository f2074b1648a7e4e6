/*
 * Lays out the text of a fiscal receipt on a fixed grid of 40 characters. The builder collects
 * unpadded or partly padded lines in a vector, section by section from the opening banner to the
 * closing one, taking words, numbers and dates in the requested language. A last pass then cleans
 * every line of control characters, cuts it to the grid and joins the pieces. Widths count code
 * points and not bytes, so Cyrillic text lines up as Latin text does. Nothing is kept between
 * calls.
 */
#include "signing/journal.hpp"
#include "codec/time_text.hpp"
#include "codec/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

#include "models/amounts.hpp"
#include "utils/texts.hpp"

namespace lpfr {

namespace {

constexpr std::size_t kWidth = kJournalWidth;

// ---- UTF-8

// One code point of `s` starting at its first byte: the value and the byte length, or none with
// length 1 for an ill-formed byte (RFC 3629: no overlong forms, surrogates or values past U+10FFFF).
struct CodePoint {
  std::optional<char32_t> value;
  std::size_t length = 1;
};

// Needs a non-empty view. A length of at least 1, even for a bad byte, is what lets the loops
// below move on and end.
CodePoint next_code_point(std::string_view s) {
  const utf8::Step step = utf8::decode(s, 0);
  if (!step.code_point) {
    return {std::nullopt, 1};
  }
  return {step.code_point, step.length};
}

// U+2028 and U+2029 are line and paragraph separators outside the control ranges, so they are
// named one by one.
bool breaks_the_grid(char32_t cp) {
  return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029;
}

// Control characters become one blank and ill-formed bytes one U+FFFD, so the character count (and
// with it every width computed on the raw text) stays the same.
std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const CodePoint cp = next_code_point(text);
    if (!cp.value) {
      // These three bytes are U+FFFD in UTF-8. One bad byte grows to three, so the result can be
      // longer in bytes than the reserved size, though not in characters.
      out += "\xEF\xBF\xBD";
    } else if (breaks_the_grid(*cp.value)) {
      out.push_back(' ');
    } else {
      out.append(text.substr(0, cp.length));
    }
    text.remove_prefix(cp.length);
  }
  return out;
}

// The Unicode White_Space property.
bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// Returns a view into the caller's text, which must outlive it. An ill-formed byte at either end
// counts as visible and stops the trimming there.
std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    const CodePoint cp = next_code_point(text);
    if (!cp.value || !is_white_space(*cp.value)) {
      break;
    }
    text.remove_prefix(cp.length);
  }
  // From the right: find the start of the last code point by skipping continuation bytes.
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    // Steps back over at most three continuation bytes, as a code point has at most four. For a
    // text ending in a no-break space (C2 A0), it moves from A0 to C2 and decodes both bytes as
    // one character.
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    const CodePoint cp = next_code_point(text.substr(start));
    // The decoded character must end exactly at the end of the text. Otherwise the last byte is a
    // stray continuation byte and must not be cut off as blank.
    if (start + cp.length != text.size() || !cp.value || !is_white_space(*cp.value)) {
      break;
    }
    text.remove_suffix(cp.length);
  }
  return text;
}

// ---- Line pieces

bool is_serbian(std::string_view language) { return language.size() >= 2 && language.starts_with("sr"); }

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

struct Column {
  // Only a view: the translated or formatted string behind it has to live until row() returns.
  // Temporaries written inside the call do, because they last to the end of the full expression.
  std::string_view text;
  std::size_t width;
  bool right;
};

// Columns of minimum widths; a longer text pushes the rest of the row to the right.
std::string row(std::initializer_list<Column> columns) {
  std::string out;
  for (const Column& c : columns) {
    // The comparison comes before the subtraction because both values are unsigned; a text wider
    // than its column would otherwise ask for a huge padding.
    const std::size_t n = char_count(c.text);
    const std::string pad(n < c.width ? c.width - n : 0, ' ');
    out += c.right ? pad + std::string(c.text) : std::string(c.text) + pad;
  }
  return out;
}

// Replaces every point, so it fits only numbers written without a grouping sign, as fmt's fixed
// format gives them.
std::string localised_decimal(std::string text, std::string_view language) {
  if (is_serbian(language)) {
    std::replace(text.begin(), text.end(), '.', ',');
  }
  return text;
}

// The keys are looked up in the receipt text table, so they must match its entries. The return
// behind the switch serves a value outside the enumerators.
std::string_view invoice_type_key(InvoiceType t) {
  switch (t) {
    case InvoiceType::Normal:
      return "normal";
    case InvoiceType::Proforma:
      return "proforma";
    case InvoiceType::Copy:
      return "copy";
    case InvoiceType::Training:
      return "training";
    case InvoiceType::Advance:
      return "advance";
  }
  return "normal";
}

std::string_view payment_type_key(PaymentType t) {
  switch (t) {
    case PaymentType::Other:
      return "other";
    case PaymentType::Cash:
      return "cash";
    case PaymentType::Card:
      return "card";
    case PaymentType::Check:
      return "check";
    case PaymentType::WireTransfer:
      return "wire_transfer";
    case PaymentType::Voucher:
      return "voucher";
    case PaymentType::MobileMoney:
      return "mobile_money";
  }
  return "other";
}

double number_or_zero(const std::optional<ItemNumber>& n) { return n && n->is_number() ? n->as_number() : 0.0; }

// Years 0 to 9999 get four digits and others a sign: 2024 gives "2024", 12024 gives "+12024" and
// -5 gives "-0005".
std::string year_text(std::int64_t year) {
  if (year >= 0 && year <= 9999) {
    return fmt::format("{:04}", year);
  }
  return year > 9999 ? fmt::format("+{}", year) : fmt::format("-{:04}", -year);
}

// A missing text and an unreadable one both come back as none, and the callers then leave out the
// whole line.
std::optional<std::string> receipt_time(const std::optional<std::string>& text, std::string_view language) {
  if (!text) {
    return std::nullopt;
  }
  const auto parsed = parse_rfc3339_zoned(*text);
  if (!parsed) {
    return std::nullopt;
  }
  return format_receipt_time(*parsed, language);
}

// Every line at 40 characters: shorter ones padded with blanks, longer ones cut into 40-character
// pieces (the last padded).
std::string lay_out(const std::vector<std::string>& lines) {
  std::string out;
  bool first = true;
  // The line feed goes in front of each piece but the first, so none follows the last. The caller
  // passes at most 40 characters, which keeps the padding count from wrapping around.
  const auto emit = [&](std::string_view piece, std::size_t chars) {
    if (!first) {
      out.push_back('\n');
    }
    first = false;
    out.append(piece);
    out.append(kWidth - chars, ' ');
  };
  for (const std::string& raw : lines) {
    // Cleaning comes before cutting, so a line feed inside an item name is already a blank and
    // cannot start a line of its own.
    const std::string line = printable(raw);
    std::string_view rest = line;
    // The body runs at least once, so an empty text still gives a line of 40 blanks. A text of 45
    // characters gives a full line and one of 5 characters plus 35 blanks; one of 80 gives exactly
    // two lines.
    do {
      std::size_t bytes = 0;
      std::size_t chars = 0;
      while (bytes < rest.size() && chars < kWidth) {
        bytes += next_code_point(rest.substr(bytes)).length;
        ++chars;
      }
      emit(rest.substr(0, bytes), chars);
      rest.remove_prefix(bytes);
    } while (!rest.empty());
  }
  return out;
}

}  // namespace

std::string banner_line(std::string_view text, char fill, bool spaced) {
  const std::string body = spaced ? " " + std::string(text) + " " : std::string(text);
  const std::size_t width = char_count(body);
  if (width >= kWidth) {
    return body;
  }
  // An odd remainder puts the extra fill character on the right. A spaced text of 5 characters is
  // 7 wide and leaves 33, so 16 go before it and 17 after.
  const std::size_t before = (kWidth - width) / 2;
  return repeat(fill, before) + body + repeat(fill, kWidth - width - before);
}

std::string format_receipt_time(const ZonedTimestamp& time, std::string_view language) {
  constexpr std::int64_t kDay = 86'400;
  // The offset is added first, so the day changes at local midnight: 23:30 UTC at an offset of
  // +3600 seconds prints as 00:30 of the next day.
  const std::int64_t local = time.utc.seconds + time.offset_seconds;
  // The division has to round down, not towards zero, for times before 1970: -1 second must be day
  // -1 with 86399 seconds, which is 23:59:59.
  const std::int64_t days = floor_div(local, kDay);
  const std::int64_t sod = local - days * kDay;
  const CivilDate date = civil_from_days(days);
  const auto hour = static_cast<unsigned>(sod / 3600);
  const auto minute = static_cast<unsigned>(sod / 60 % 60);
  // A leap second is held as second 59 plus a second of nanos.
  const auto second = static_cast<unsigned>(sod % 60) + (time.utc.nanos >= 1'000'000'000 ? 1 : 0);
  if (is_serbian(language)) {
    return fmt::format("{:02}.{:02}.{}. {:02}:{:02}:{:02}", date.day, date.month, year_text(date.year), hour, minute,
                       second);
  }
  return fmt::format("{}-{:02}-{:02} {:02}:{:02}:{:02}", year_text(date.year), date.month, date.day, hour, minute,
                     second);
}

std::string format_quantity(double quantity, std::string_view language) {
  // Adding 0.0 turns a rounded -0 into 0.
  const double rounded = std::round(quantity * 1000.0) / 1000.0 + 0.0;
  std::string text = fmt::format("{:.3f}", rounded);
  // Zeros are cut only behind a point: "2.500" becomes "2.5" and "100.000" becomes "100", since
  // the loop stops at the point. A text without one, such as "inf", stays whole. The Serbian comma
  // must come after this step, which looks for ".".
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') {
      text.pop_back();
    }
    if (text.back() == '.') {
      text.pop_back();
    }
  }
  return localised_decimal(std::move(text), language);
}

std::string format_tax_rate(double rate, std::string_view language) {
  return localised_decimal(fmt::format("{:.2f}", rate), language) + "%";
}

std::string build_journal(const InvoiceData& request, const InvoiceResult& result, const TaxpayerInfo& taxpayer,
                          std::string_view language) {
  // A missing translation prints its key, so a gap in the text table shows on the receipt instead
  // of stopping it.
  const auto text = [language](std::string_view key) { return translate(language, key).value_or(std::string(key)); };
  const auto amount = [language](double v) { return format_amount(v, language); };
  std::vector<std::string> lines;
  const auto labelled = [&](std::string_view key, std::string_view value) {
    lines.push_back(two_column_line(text(key) + ":", value));
  };
  const auto rule = [&](char c) { lines.push_back(repeat(c, kWidth)); };

  // Normal and Advance are the fiscal types. The closing banner tests for those two directly, so a
  // new invoice type has to be placed in both conditions.
  const bool not_fiscal = request.invoice_type == InvoiceType::Proforma || request.invoice_type == InvoiceType::Copy ||
                          request.invoice_type == InvoiceType::Training;
  const bool refund = request.transaction_type == TransactionType::Refund;
  const double total = result.total_amount.value_or(0.0);

  lines.push_back(banner_line(text(not_fiscal ? "not_fiscal_invoice" : "fiscal_invoice"), '=', true));
  for (const std::string* field : {&taxpayer.tin, &taxpayer.organization, &taxpayer.organizational_unit,
                                   &taxpayer.street, &taxpayer.locality, &taxpayer.state}) {
    if (!field->empty()) {
      lines.push_back(center_line(*field));
    }
  }
  if (request.cashier) {
    labelled("cashier_tin", *request.cashier);
  }
  if (request.invoice_number) {
    // A number made only of white space prints no line. The neighbouring optional fields have no
    // such test and print whenever they are present, even when empty.
    if (const std::string_view trimmed = trim_white_space(*request.invoice_number); !trimmed.empty()) {
      labelled("pos_number", trimmed);
    }
  }
  if (request.buyer_id) {
    labelled("buyer_tin", *request.buyer_id);
  }
  if (request.buyer_cost_center_id) {
    labelled("buyer_cost_centre", *request.buyer_cost_center_id);
  }
  if (const auto t = receipt_time(request.date_and_time_of_issue, language)) {
    labelled("pos_time", *t);
  }
  if (request.referent_document_number) {
    labelled("ref_no", *request.referent_document_number);
  }
  if (const auto t = receipt_time(request.referent_document_dt, language)) {
    labelled("ref_dt", *t);
  }
  lines.push_back(
      banner_line(text(invoice_type_key(request.invoice_type)) + " " + text(refund ? "refund" : "sale"), '-', false));
  lines.push_back(text("items"));
  rule('=');
  // The widths add up to 40 (6 + 8 + 10 + 16). The item rows below use 14 + 10 + 16, so a price
  // ends under the "price" heading, whose column also ends at 14.
  lines.push_back(
      row({{text("name"), 6, false}, {text("price"), 8, true}, {text("qty"), 10, true}, {text("total"), 16, true}}));
  for (const InvoiceItem& item : request.items) {
    // The name gets a line of its own, with the tax labels behind it: labels A and B give "Bread
    // (A, B)". A name over 40 characters is wrapped in the final layout.
    std::string name = item.name.value_or(std::string());
    std::string labels;
    for (std::size_t i = 0; i < item.labels.size(); ++i) {
      labels += (i == 0 ? "" : ", ") + item.labels[i];
    }
    if (!labels.empty()) {
      name += " (" + labels + ")";
    }
    lines.push_back(std::move(name));
    lines.push_back(row({{amount(number_or_zero(item.unit_price)), 14, true},
                         {format_quantity(number_or_zero(item.quantity), language), 10, true},
                         {amount(number_or_zero(item.total_amount)), 16, true}}));
  }
  rule('-');
  labelled(refund ? "total_refunded" : "total_purchase", amount(total));
  double paid = 0.0;
  for (const Payment& p : request.payment) {
    labelled(payment_type_key(p.payment_type), amount(p.amount));
    paid += p.amount;
  }
  // The threshold of half a hundredth hides rounding remains of the summed payments, which would
  // print as zero change. Paying 20 for 15.50 prints 4.50; paying too little gives a negative
  // value and no line.
  if (const double change = paid - total; change >= 0.005) {
    labelled("change_due", amount(change));
  }
  rule('=');
  if (not_fiscal) {
    lines.push_back(center_line(text("not_fiscal_invoice")));
    rule('-');
  }
  // A result without a tax list skips the table and its total, while an empty list still prints
  // the headings and a total of zero.
  if (result.tax_items) {
    lines.push_back(row({{text("tax_label"), 13, false},
                         {text("tax_name"), 9, false},
                         {text("tax_rate"), 7, true},
                         {text("tax_subtotal"), 11, true}}));
    double tax = 0.0;
    for (const TaxItem& t : *result.tax_items) {
      lines.push_back(row({{t.label, 13, false},
                           {t.category_name, 9, false},
                           {format_tax_rate(t.rate, language), 7, true},
                           {amount(t.amount), 11, true}}));
      tax += t.amount;
    }
    rule('-');
    labelled("total_tax", amount(tax));
  }
  rule('=');
  if (const auto t = receipt_time(result.sdc_date_time, language)) {
    labelled("sdc_time", *t);
  }
  labelled("sdc_invoice_no", result.invoice_number);
  labelled("sdc_counter", result.invoice_counter);
  rule('=');
  // Only the copy of a refund has a line for the buyer to sign. Underscores fill it to 40
  // characters, and a label already that long gets none.
  if (request.invoice_type == InvoiceType::Copy && refund) {
    std::string signature = text("buyer_signature") + ":";
    if (const std::size_t n = char_count(signature); n < kWidth) {
      signature += repeat('_', kWidth - n);
    }
    lines.push_back(std::move(signature));
  }
  lines.push_back(
      banner_line(text(request.invoice_type == InvoiceType::Normal || request.invoice_type == InvoiceType::Advance
                           ? "end_of_fiscal_invoice"
                           : "not_fiscal_invoice"),
                  '=', true));
  // Lines over 40 characters, which row and banner_line let through, are cut only here, so the
  // builder never has to check widths itself.
  return lay_out(lines);
}

std::string build_journal(const InvoiceData& request, const InvoiceResult& result, const TaxpayerInfo& taxpayer) {
  return build_journal(request, result, taxpayer, current_language());
}

}  // namespace lpfr
