/*
 * Turns JSON into invoice requests and back by giving each record a table of fields and each
 * irregular field a codec. A read goes from an entry point through the record's table to the field
 * codecs, which take a whole value from the source and then convert or refuse it; a write walks
 * the same table the other way. Text, parsed values and command arguments therefore meet the same
 * field rules. The tables are function-local statics, built on first use and shared by later
 * calls.
 */
#include "models/invoice_request.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>
#include <utility>

#include "json/args.hpp"
#include "json/writer.hpp"

namespace lpfr {

namespace {

// Used for stored values as well as for error texts: a lenient text, a label or an option flag
// read from a number keeps exactly this spelling, so another style here would change data.
std::string compact(const json::Value& v) { return json::write(v, json::Style::Compact); }

// The text between the first and the last code point that is not Unicode white space.
std::string_view trim_unicode_space(std::string_view s) {
  // Malformed UTF-8 makes the ICU macros yield a negative code point. It counts as content, so
  // trimming stops there and the bytes stay in the result.
  const char* p = s.data();
  const auto len = static_cast<int32_t>(s.size());
  int32_t begin = 0;
  while (begin < len) {
    int32_t next = begin;
    UChar32 c = 0;
    U8_NEXT(p, next, len, c);
    if (c < 0 || !u_isUWhiteSpace(c)) {
      break;
    }
    begin = next;
  }
  // The backward scan is bounded by `begin`, so it can't re-enter what was trimmed in front. Text
  // made only of white space leaves `begin` at `len` and gives an empty view.
  int32_t end = len;
  while (end > begin) {
    int32_t prev = end;
    UChar32 c = 0;
    U8_PREV(p, begin, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) {
      break;
    }
    end = prev;
  }
  return s.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Only `a` is folded, so `lower` must already be in lower case. Bytes outside A to Z must match
// exactly.
bool equals_ascii_nocase(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char c = (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (c != lower[i]) {
      return false;
    }
  }
  return true;
}

// A decimal number as the item fields accept it: [sign] (digits [. [digits]] | . digits)
// [(e|E) [sign] digits], or inf / infinity / nan in any case with an optional sign. Magnitudes
// beyond the double range give infinity, those below it zero. Hexadecimal and "nan(...)" forms,
// which strtod would take, are not numbers here, and the locale plays no part.
std::optional<double> parse_decimal(std::string_view t) {
  // The sign comes off first because `from_chars` does not accept a leading "+". A second sign, as
  // in "+-5", is then refused by the digit check below. Multiplying the sign back in keeps
  // negative zero: "-0" gives -0.0.
  bool negative = false;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  const double sign = negative ? -1.0 : 1.0;
  if (equals_ascii_nocase(t, "inf") || equals_ascii_nocase(t, "infinity")) {
    return sign * std::numeric_limits<double>::infinity();
  }
  // The sign of a nan is dropped. NaN is unequal to itself, so two items holding it never compare
  // equal.
  if (equals_ascii_nocase(t, "nan")) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  std::size_t i = 0;
  const std::size_t int_begin = i;
  while (i < t.size() && is_digit(t[i])) {
    ++i;
  }
  const std::string_view int_digits = t.substr(int_begin, i - int_begin);
  std::string_view frac_digits;
  if (i < t.size() && t[i] == '.') {
    const std::size_t frac_begin = ++i;
    while (i < t.size() && is_digit(t[i])) {
      ++i;
    }
    frac_digits = t.substr(frac_begin, i - frac_begin);
  }
  // One side of the point is enough: "5." and ".5" pass, while "." and the empty text do not.
  if (int_digits.empty() && frac_digits.empty()) {
    return std::nullopt;
  }
  std::int64_t exp10 = 0;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
      exp_negative = t[i] == '-';
      ++i;
    }
    const std::size_t exp_begin = i;
    while (i < t.size() && is_digit(t[i])) {
      // Saturates: anything this large is out of range either way.
      exp10 = std::min<std::int64_t>(exp10 * 10 + (t[i] - '0'), 1'000'000'000);
      ++i;
    }
    // An exponent mark needs at least one digit, so "1e" and "1e+" are refused rather than read as
    // 1.
    if (i == exp_begin) {
      return std::nullopt;
    }
    if (exp_negative) {
      exp10 = -exp10;
    }
  }
  // Anything left over makes the whole text no number: "12abc" stops at "a" and "0x10" at "x".
  if (i != t.size()) {
    return std::nullopt;
  }
  double d = 0.0;
  // The grammar is settled by now, so this call only computes the value. The digits and exponent
  // gathered above serve to decide the out-of-range case, where `from_chars` does not say which
  // end of the range was passed.
  const auto r = std::from_chars(t.data(), t.data() + t.size(), d, std::chars_format::general);
  if (r.ec == std::errc{} && r.ptr == t.data() + t.size()) {
    return sign * d;
  }
  if (r.ec != std::errc::result_out_of_range) {
    return std::nullopt;
  }
  // Out of range: overflow when the first significant digit stands at 10^0 or above.
  std::int64_t lead = 0;
  // `lead` is the power of ten of the first nonzero digit, before the exponent. "123e400" has lead
  // 2, and 2 + 400 is not negative, so it gives infinity; "0.001e-400" has lead -3, and -403 gives
  // zero.
  if (const auto nz = int_digits.find_first_not_of('0'); nz != std::string_view::npos) {
    lead = static_cast<std::int64_t>(int_digits.size() - nz) - 1;
  } else if (const auto fz = frac_digits.find_first_not_of('0'); fz != std::string_view::npos) {
    lead = -static_cast<std::int64_t>(fz) - 1;
  } else {
    return sign * 0.0;
  }
  return lead + exp10 >= 0 ? sign * std::numeric_limits<double>::infinity() : sign * 0.0;
}

// Row order is part of the format: it fixes the array columns, counted from 0, and the order of
// the written keys, so a new or moved row shifts those after it. The two date fields use
// `json::Str`, not `LenientText`, and so bypass its conversion of numbers to text.
std::vector<json::Field<InvoiceData>> invoice_data_fields() {
  using json::Write;
  using D = InvoiceData;
  return {
      // Columns 0, 6 and 7 have no default in the array: an array that stops before one of them is short.
      json::optional<&D::date_and_time_of_issue, json::Str>("dateAndTimeOfIssue", {.required_in_array = true}),
      json::defaulted<&D::cashier, LenientText>("cashier", {.write = Write::OmitWhenAbsent}),
      json::defaulted<&D::buyer_id, LenientText>("buyerId", {.write = Write::OmitWhenAbsent}),
      json::defaulted<&D::buyer_cost_center_id, LenientText>("buyerCostCenterId", {.write = Write::OmitWhenAbsent}),
      json::defaulted<&D::invoice_number, LenientText>("invoiceNumber", {.write = Write::OmitWhenAbsent}),
      json::defaulted<&D::referent_document_number, LenientText>("referentDocumentNumber",
                                                                 {.write = Write::OmitWhenAbsent}),
      json::optional<&D::referent_document_dt, json::Str>(
          "referentDocumentDT",
          {.alias = "referentDocumentDt", .write = Write::OmitWhenAbsent, .required_in_array = true}),
      json::optional<&D::options>("options", {.write = Write::OmitWhenAbsent, .required_in_array = true}),
      json::required<&D::invoice_type>("invoiceType"),
      json::required<&D::transaction_type>("transactionType"),
      json::required<&D::payment>("payment"),
      json::required<&D::items>("items"),
  };
}

const json::Record<InvoiceData>& invoice_data_record() {
  static const json::Record<InvoiceData> r{"InvoiceData", invoice_data_fields()};
  return r;
}

}  // namespace

// ---- Field readers

json::Result<std::optional<std::string>> read_lenient_text(json::Source& s) {
  // The token kind is noted before `value()` consumes the value; the value itself is needed even
  // for a refusal, because the message quotes it.
  auto t = s.peek();
  if (!t) {
    return tl::unexpected(t.error());
  }
  auto v = s.value();
  if (!v) {
    return tl::unexpected(v.error());
  }
  switch (*t) {
    case json::Token::Null:
      return std::optional<std::string>{};
    case json::Token::String:
      return std::optional<std::string>{v->as_string()};
    case json::Token::Number:
      return std::optional<std::string>{compact(*v)};
    default:
      return tl::unexpected(s.error("expected text, got: " + compact(*v)));
  }
}

// Runs the codec over the parsed value; `LenientText::read` calls the `Source` overload above, so
// both share one set of rules.
json::Result<std::optional<std::string>> read_lenient_text(const json::Value& v) {
  return json::read_value<LenientText>(v);
}

json::Result<std::optional<std::string>> read_option_flag(json::Source& s) {
  auto t = s.peek();
  if (!t) {
    return tl::unexpected(t.error());
  }
  auto v = s.value();
  if (!v) {
    return tl::unexpected(v.error());
  }
  switch (*t) {
    case json::Token::Null:
      return std::optional<std::string>{};
    case json::Token::Bool:
      return std::optional<std::string>{v->as_bool() ? "1" : "0"};
    case json::Token::String:
      return std::optional<std::string>{v->as_string()};
    // The number's spelling matters later: 1 becomes "1" and switches the option, whereas 1.0
    // becomes "1.0" and does not.
    case json::Token::Number:
      return std::optional<std::string>{compact(*v)};
    default:
      return tl::unexpected(s.error("invalid option flag: " + compact(*v)));
  }
}

json::Result<std::optional<std::string>> read_option_flag(const json::Value& v) {
  return json::read_value<OptionFlag>(v);
}

void LenientText::write(json::Sink& k, const value_type& v) {
  if (v) {
    k.string(*v);
  } else {
    k.null();
  }
}

// A flag goes out as text, not as the kind it came in: one read from true is written as the string
// "1".
void OptionFlag::write(json::Sink& k, const value_type& v) { LenientText::write(k, v); }

json::Result<ItemNumber> ItemNumberCodec::read(json::Source& s) {
  auto v = s.value();
  if (!v) {
    return tl::unexpected(v.error());
  }
  // Conversion to double rounds integers beyond 2^53: 9007199254740993 becomes 9007199254740992.
  if (v->is_number()) {
    return ItemNumber::from_number(v->to_f64());
  }
  if (v->is_string()) {
    // Trimming serves the number test only. " 12.50 " becomes 12.5, but " abc " is kept below with
    // its spaces.
    if (const auto d = parse_decimal(trim_unicode_space(v->as_string()))) {
      return ItemNumber::from_number(*d);
    }
    return ItemNumber::from_text(v->as_string());
  }
  return ItemNumber::from_text(compact(*v));
}

void ItemNumberCodec::write(json::Sink& k, const ItemNumber& v) {
  if (v.is_text()) {
    k.string(v.as_text());
  } else if (std::isfinite(v.as_number())) {
    k.f64(v.as_number());
  } else {
    k.null();
  }
}

json::Result<std::vector<std::string>> LabelsCodec::read(json::Source& s) {
  auto v = s.value();
  if (!v) {
    return tl::unexpected(v.error());
  }
  std::vector<std::string> out;
  // ["A", 1, null] gives the labels "A", "1" and "null", and an empty array gives none. A lone
  // string "A" gives one label and is written back through the list codec.
  if (v->is_array()) {
    for (const auto& e : v->as_array()) {
      out.push_back(e.is_string() ? e.as_string() : compact(e));
    }
  } else if (v->is_string()) {
    out.push_back(v->as_string());
  } else {
    out.push_back(compact(*v));
  }
  return out;
}

void LabelsCodec::write(json::Sink& k, const std::vector<std::string>& v) { json::ListOf<json::Str>::write(k, v); }

// ---- Records

const json::Record<InvoiceItem>& json_record(json::Tag<InvoiceItem>) {
  using json::Write;
  static const json::Record<InvoiceItem> r{
      "InvoiceItem",
      {
          json::defaulted<&InvoiceItem::gtin, LenientText>("gtin", {.write = Write::OmitWhenAbsent}),
          json::defaulted<&InvoiceItem::name, LenientText>("name"),
          json::optional<&InvoiceItem::quantity>("quantity"),
          // Absent gives no labels, while null is passed on (it is the label "null").
          json::defaulted<&InvoiceItem::labels, LabelsCodec>("labels", {.null_is_value = true}),
          json::optional<&InvoiceItem::unit_price>("unitPrice"),
          json::optional<&InvoiceItem::total_amount>("totalAmount"),
      }};
  return r;
}

const json::Record<Payment>& json_record(json::Tag<Payment>) {
  static const json::Record<Payment> r{"Payment",
                                       {
                                           json::required<&Payment::amount>("amount"),
                                           json::required<&Payment::payment_type>("paymentType"),
                                       }};
  return r;
}

const json::Record<InvoiceOptions>& json_record(json::Tag<InvoiceOptions>) {
  using json::Write;
  static const json::Record<InvoiceOptions> r{
      "InvoiceOptions",
      {
          json::defaulted<&InvoiceOptions::omit_qr_code_gen, OptionFlag>("omitQRCodeGen",
                                                                         {.write = Write::OmitWhenAbsent}),
          json::defaulted<&InvoiceOptions::omit_textual_representation, OptionFlag>("omitTextualRepresentation",
                                                                                    {.write = Write::OmitWhenAbsent}),
      }};
  return r;
}

// Reading and writing share one record, so a change to its field table affects both directions.
json::Result<InvoiceData> InvoiceDataCodec::read(json::Source& s) { return json::read_record(s, invoice_data_record()); }

void InvoiceDataCodec::write(json::Sink& k, const InvoiceData& v) { json::write_record(k, invoice_data_record(), v); }

// ---- Entry points

json::Result<InvoiceOptions> InvoiceOptions::from_json_value(const json::Value& v) {
  return json::from_value<InvoiceOptions>(v);
}

std::string InvoiceOptions::to_json() const { return json::to_text(*this); }

std::string InvoiceOptions::to_json_pretty(std::size_t enclosing_level) const {
  // Strings never hold a raw line break, so every line break is one of the layout's.
  const std::string text = json::to_text(*this, json::Style::Indented);
  // The first line gets no padding, since it follows the key on its own line. At level 0 the pad
  // is two spaces: members, already indented by two, land at four and the closing brace at two.
  const std::string pad((enclosing_level + 1) * 2, ' ');
  std::string out;
  for (const char c : text) {
    out.push_back(c);
    if (c == '\n') {
      out += pad;
    }
  }
  return out;
}

json::Result<InvoiceOptions> parse_invoice_options_json(std::string_view text) {
  return json::from_text<InvoiceOptions>(text);
}

json::Result<InvoiceData> InvoiceData::from_json_value(const json::Value& v) {
  return json::from_value<InvoiceData>(v);
}

std::string InvoiceData::to_json() const { return json::to_text(*this); }

std::string InvoiceData::to_json_pretty() const { return json::to_text(*this, json::Style::Indented); }

json::Result<InvoiceData> parse_invoice_data_json(std::string_view text) { return json::from_text<InvoiceData>(text); }

// Failures come back as a plain string, unlike the `json::Error` of the other entry points.
tl::expected<InvoiceData, std::string> read_invoice_data_arg(const json::Value& args, std::string_view command) {
  return json::read_arg<InvoiceDataCodec>(args, command, kInvoiceDataArg);
}

}  // namespace lpfr
