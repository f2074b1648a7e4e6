/*
 * Defines the JSON form of a signed invoice and its tax lines, and converts both to text, to value
 * objects and back. Two field tables drive this: the invoice table reaches the TaxItem table
 * through its taxItems list, so a change to a key shows in the readers and writers alike. The POS
 * answer goes one step further, building the value object and then renaming one key in it.
 */
#include "models/signed_invoice.hpp"

#include <utility>

namespace lpfr {

const json::Record<TaxItem>& json_record(json::Tag<TaxItem>) {
  // An object may leave out categoryType, but an array needs all five values:
  // [null,"A",1.5,20.0,"B"] reads as a line without a category type, while the same array without
  // the null is refused.
  static const json::Record<TaxItem> r{
      "TaxItem",
      {
          json::optional<&TaxItem::category_type>("categoryType"),
          json::required<&TaxItem::label>("label"),
          json::required<&TaxItem::amount>("amount"),
          json::required<&TaxItem::rate>("rate"),
          json::required<&TaxItem::category_name>("categoryName"),
      },
      // Optional fields too must be given in the positional form.
      json::ArrayForm::EveryField,
  };
  return r;
}

const json::Record<InvoiceResult>& json_record(json::Tag<InvoiceResult>) {
  using R = InvoiceResult;
  // The place of an entry is part of the format, since an array gives values without keys. A field
  // inserted in the middle would shift the meaning of each later value.
  static const json::Record<R> r{
      "InvoiceResult",
      {
          json::optional<&R::requested_by>("requestedBy"),
          json::required<&R::signed_by>("signedBy"),
          json::required<&R::sdc_date_time>("sdcDateTime"),
          json::required<&R::invoice_counter>("invoiceCounter"),
          json::optional<&R::invoice_counter_extension>("invoiceCounterExtension"),
          json::required<&R::invoice_number>("invoiceNumber"),
          json::optional<&R::verification_url>("verificationUrl"),
          json::optional<&R::verification_qr_code>("verificationQrCode", {.write = json::Write::OmitWhenAbsent}),
          json::optional<&R::journal>("journal"),
          json::optional<&R::total_counter>("totalCounter"),
          json::optional<&R::transaction_type_counter>("transactionTypeCounter"),
          json::optional<&R::total_amount>("totalAmount"),
          json::required<&R::encrypted_internal_data>("encryptedInternalData"),
          json::optional<&R::signature>("signature"),
          json::optional<&R::tax_items>("taxItems"),
          json::optional<&R::business_name>("businessName"),
          json::optional<&R::location_name>("locationName"),
          json::optional<&R::address>("address"),
          json::optional<&R::tin>("tin"),
          json::optional<&R::district>("district"),
          json::optional<&R::tax_group_revision>("taxGroupRevision"),
          json::optional<&R::mrc>("mrc"),
          json::optional<&R::messages>("messages"),
      },
      // Optional fields too must be given in the positional form.
      json::ArrayForm::EveryField,
  };
  return r;
}

json::Result<TaxItem> TaxItem::from_json_value(const json::Value& v) { return json::from_value<TaxItem>(v); }

void TaxItem::to_json(std::string& out) const { out += json::to_text(*this); }

std::string TaxItem::to_json_pretty() const { return json::to_text(*this, json::Style::Indented); }

json::Value TaxItem::to_json_value() const { return json::to_value(*this); }

json::Result<InvoiceResult> InvoiceResult::from_json_value(const json::Value& v) {
  return json::from_value<InvoiceResult>(v);
}

std::string InvoiceResult::to_json_pretty() const { return json::to_text(*this, json::Style::Indented); }

void InvoiceResult::to_json(std::string& out) const { out += json::to_text(*this); }

std::string InvoiceResult::to_response_json() const { return json::to_text(*this); }

json::Value InvoiceResult::to_json_value() const { return json::to_value(*this); }

std::optional<json::Value> json_object_remove(json::Value& object, std::string_view key) { return object.remove(key); }

json::Value invoice_result_to_pos_json(const InvoiceResult& result) {
  // A value built for this call, so the renaming leaves `result` and its other written forms as
  // they are.
  json::Value v = result.to_json_value();
  // An absent QR code was never put into the object (OmitWhenAbsent), so nothing is removed and
  // the answer has neither spelling of the key.
  if (auto qr = json_object_remove(v, "verificationQrCode")) {
    // JSON keys are case-sensitive. Inserting without the removal above would leave the code in
    // the answer twice, under "Qr" and under "QR".
    v.insert("verificationQRCode", std::move(*qr));
  }
  return v;
}

}  // namespace lpfr
