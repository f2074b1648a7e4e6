// The invoice request in the E-SDC form, as point-of-sale software posts it and the interface passes
// it: `InvoiceData` with its options, items and payments. The readers check the form only (keys,
// kinds, required fields) and keep every text as it came; what the texts say is checked by the POS
// API's validation.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <variant>
#include <vector>

#include "json/record.hpp"
#include "models/invoice_enums.hpp"

namespace lpfr {

// An item's quantity, unit price or total amount: a number, or the text exactly as received when it
// does not read as one, so that the request checks can report what was sent.
class ItemNumber {
 public:
  ItemNumber() = default;
  [[nodiscard]] static ItemNumber from_number(double v) { return ItemNumber(v); }
  [[nodiscard]] static ItemNumber from_text(std::string t) { return ItemNumber(std::move(t)); }

  [[nodiscard]] bool is_number() const { return v_.index() == 0; }
  [[nodiscard]] bool is_text() const { return v_.index() == 1; }
  // Calling the accessor of the other alternative is a programming error (checked by std::get).
  [[nodiscard]] double as_number() const { return std::get<double>(v_); }
  [[nodiscard]] const std::string& as_text() const { return std::get<std::string>(v_); }

  friend bool operator==(const ItemNumber&, const ItemNumber&) = default;

 private:
  explicit ItemNumber(double v) : v_(v) {}
  explicit ItemNumber(std::string t) : v_(std::move(t)) {}
  std::variant<double, std::string> v_{0.0};
};

// A lenient text field: null gives no value, a string its text, a number the text the JSON writer
// gives that number ("42", "-7", "1.0"); a boolean, array or object fails with
// "expected text, got: " and the value as compact JSON.
[[nodiscard]] json::Result<std::optional<std::string>> read_lenient_text(json::Source& s);
[[nodiscard]] json::Result<std::optional<std::string>> read_lenient_text(const json::Value& v);

// An option flag: null gives no flag, true "1", false "0", a number its text, a string its text
// unchanged; an array or object fails with "invalid option flag: " and the value as compact JSON.
[[nodiscard]] json::Result<std::optional<std::string>> read_option_flag(json::Source& s);
[[nodiscard]] json::Result<std::optional<std::string>> read_option_flag(const json::Value& v);

// Codecs of the fields above; no value is written as null.
struct LenientText {
  using value_type = std::optional<std::string>;
  static json::Result<value_type> read(json::Source& s) { return read_lenient_text(s); }
  static void write(json::Sink& k, const value_type& v);
};
struct OptionFlag {
  using value_type = std::optional<std::string>;
  static json::Result<value_type> read(json::Source& s) { return read_option_flag(s); }
  static void write(json::Sink& k, const value_type& v);
};

// A number stays a `Number`; a string that reads as a decimal number once Unicode white space is
// trimmed (or as inf, infinity, nan) becomes a `Number`, any other string stays `Text` as given;
// a boolean, array or object becomes `Text` holding its compact JSON. Nothing is refused.
// Written as a number (null when not finite) or as a string.
struct ItemNumberCodec {
  using value_type = ItemNumber;
  static json::Result<ItemNumber> read(json::Source& s);
  static void write(json::Sink& k, const ItemNumber& v);
};

// Tax labels: an array gives one text per element (non-strings as compact JSON), a string one label,
// any other value (null included) one label holding its compact JSON.
struct LabelsCodec {
  using value_type = std::vector<std::string>;
  static json::Result<value_type> read(json::Source& s);
  static void write(json::Sink& k, const value_type& v);
};

struct InvoiceItem {
  std::optional<std::string> gtin;
  std::optional<std::string> name;
  std::optional<ItemNumber> quantity;
  std::vector<std::string> labels;  // absent key: empty
  std::optional<ItemNumber> unit_price;
  std::optional<ItemNumber> total_amount;

  friend bool operator==(const InvoiceItem&, const InvoiceItem&) = default;
};

struct Payment {
  double amount = 0.0;
  PaymentType payment_type = PaymentType::Other;

  friend bool operator==(const Payment&, const Payment&) = default;
};

// The two switches that drop the QR code and the journal from the signed answer. A flag holds the
// text as read; only the exact text "1" switches.
struct InvoiceOptions {
  std::optional<std::string> omit_qr_code_gen;
  std::optional<std::string> omit_textual_representation;

  [[nodiscard]] bool omits_qr_code() const { return omit_qr_code_gen == "1"; }
  [[nodiscard]] bool omits_textual_representation() const { return omit_textual_representation == "1"; }

  [[nodiscard]] static json::Result<InvoiceOptions> from_json_value(const json::Value& v);
  // Compact; {} when neither flag is present.
  [[nodiscard]] std::string to_json() const;
  // Indented as the member `options` of a record written at `enclosing_level`: its members two
  // levels deeper, its closing brace one level deeper than the record's own.
  [[nodiscard]] std::string to_json_pretty(std::size_t enclosing_level = 0) const;

  friend bool operator==(const InvoiceOptions&, const InvoiceOptions&) = default;
};

[[nodiscard]] json::Result<InvoiceOptions> parse_invoice_options_json(std::string_view text);

// The request, its twelve fields in the order of the positional form and of the writers.
struct InvoiceData {
  std::optional<std::string> date_and_time_of_issue;
  std::optional<std::string> cashier;
  std::optional<std::string> buyer_id;
  std::optional<std::string> buyer_cost_center_id;
  std::optional<std::string> invoice_number;
  std::optional<std::string> referent_document_number;
  std::optional<std::string> referent_document_dt;  // read under `referentDocumentDT` or `referentDocumentDt`
  std::optional<InvoiceOptions> options;
  InvoiceType invoice_type = InvoiceType::Normal;
  TransactionType transaction_type = TransactionType::Sale;
  std::vector<Payment> payment;
  std::vector<InvoiceItem> items;

  // Reads an interface argument: no positions, members visited in byte order of their keys.
  [[nodiscard]] static json::Result<InvoiceData> from_json_value(const json::Value& v);
  // Compact (the request inside an audit package).
  [[nodiscard]] std::string to_json() const;
  // Indented by two spaces, no final line break (the archived request file).
  [[nodiscard]] std::string to_json_pretty() const;

  friend bool operator==(const InvoiceData&, const InvoiceData&) = default;
};

// Reads a POS request body; every failure carries its line and column.
[[nodiscard]] json::Result<InvoiceData> parse_invoice_data_json(std::string_view text);

// The interface argument of `sign_invoice`, `create_audit_package` and `fiscalize_offline_sale`,
// refused with the framework's texts ("command CMD missing required key invoiceData", "invalid args
// `invoiceData` for command `CMD`: ...").
inline constexpr std::string_view kInvoiceDataArg = "invoiceData";
[[nodiscard]] tl::expected<InvoiceData, std::string> read_invoice_data_arg(const json::Value& args,
                                                                           std::string_view command);

// The object form lets columns 0 to 7 be absent; the positional form gives defaults only to
// the five lenient texts, so a short array names column 0, 6 or 7 before the required ones.
struct InvoiceDataCodec {
  using value_type = InvoiceData;
  static json::Result<InvoiceData> read(json::Source& s);
  static void write(json::Sink& k, const InvoiceData& v);
};

const json::Record<InvoiceItem>& json_record(json::Tag<InvoiceItem>);
const json::Record<Payment>& json_record(json::Tag<Payment>);
const json::Record<InvoiceOptions>& json_record(json::Tag<InvoiceOptions>);

}  // namespace lpfr

namespace lpfr::json {

template <>
struct CodecFor<ItemNumber> {
  using type = ItemNumberCodec;
};
template <>
struct CodecFor<InvoiceData> {
  using type = InvoiceDataCodec;
};

}  // namespace lpfr::json
