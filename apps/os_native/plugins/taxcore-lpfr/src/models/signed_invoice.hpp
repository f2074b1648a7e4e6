// A signed fiscal invoice (`InvoiceResult`) and its tax lines (`TaxItem`), with their one reader and
// four written forms: the indented archive text, the compact command result, the compact text embedded
// in another record, and the value object (members in key order) behind the POS answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "json/value.hpp"

namespace lpfr {

struct TaxItem {
  std::optional<std::uint32_t> category_type;
  std::string label;
  double amount = 0.0;
  double rate = 0.0;
  std::string category_name;

  [[nodiscard]] static json::Result<TaxItem> from_json_value(const json::Value& v);
  // Appends the compact text.
  void to_json(std::string& out) const;
  [[nodiscard]] std::string to_json_pretty() const;
  [[nodiscard]] json::Value to_json_value() const;

  friend bool operator==(const TaxItem&, const TaxItem&) = default;
};

// Field order is the declaration order of every text form and of the positional form.
struct InvoiceResult {
  std::optional<std::string> requested_by;
  std::string signed_by;
  std::string sdc_date_time;
  std::string invoice_counter;
  std::optional<std::string> invoice_counter_extension;
  std::string invoice_number;
  std::optional<std::string> verification_url;
  // The one member whose key every written form leaves out when it is absent.
  std::optional<std::string> verification_qr_code;
  std::optional<std::string> journal;
  std::optional<std::uint32_t> total_counter;
  std::optional<std::uint32_t> transaction_type_counter;
  std::optional<double> total_amount;
  std::string encrypted_internal_data;
  std::optional<std::string> signature;
  std::optional<std::vector<TaxItem>> tax_items;
  std::optional<std::string> business_name;
  std::optional<std::string> location_name;
  std::optional<std::string> address;
  std::optional<std::string> tin;
  std::optional<std::string> district;
  std::optional<std::uint32_t> tax_group_revision;
  std::optional<std::string> mrc;
  std::optional<std::string> messages;

  // The argument `invoiceResult` of an interface command: an object (members visited in key order)
  // or an array of exactly 23 values. The error is the JSON reader's, without a position.
  [[nodiscard]] static json::Result<InvoiceResult> from_json_value(const json::Value& v);
  // The archived POS response: two spaces per level, no line break after the last "}".
  [[nodiscard]] std::string to_json_pretty() const;
  // Appends the compact text, as the member value of an enclosing record.
  void to_json(std::string& out) const;
  // The compact text handed back as an interface command's result.
  [[nodiscard]] std::string to_response_json() const;
  // The object value; written, its members come out in ascending byte order of their keys.
  [[nodiscard]] json::Value to_json_value() const;

  friend bool operator==(const InvoiceResult&, const InvoiceResult&) = default;
};

const json::Record<TaxItem>& json_record(json::Tag<TaxItem>);
const json::Record<InvoiceResult>& json_record(json::Tag<InvoiceResult>);

// Removes a member of a JSON object value and gives back its value; nothing when the key is not
// there or `object` is not an object.
std::optional<json::Value> json_object_remove(json::Value& object, std::string_view key);

// The POS answer: the value object with "verificationQrCode" moved to "verificationQRCode".
[[nodiscard]] json::Value invoice_result_to_pos_json(const InvoiceResult& result);

}  // namespace lpfr
