// The tax rates the benches store for the simulated card's taxpayer, and the sale they sign.
#pragma once

#include "models/invoice_request.hpp"
#include "models/tax_rates.hpp"

namespace lpfr::testing {

// Group 7: VAT, label A at 20 %, valid since 2024.
inline TaxRateGroup bench_rate_group() {
  return TaxRateGroup{"2024-01-01T00:00:00Z", 7, {TaxCategoryInfo{"VAT", 0, {TaxRateInfo{20.0, "A"}}, 6}}};
}

// That group as the current and only one.
inline TaxRates bench_rates() {
  const TaxRateGroup g = bench_rate_group();
  return TaxRates{g, {g}};
}

// One bread at 12.34, label A, paid in cash.
inline InvoiceData bench_sale() {
  InvoiceData r;
  InvoiceItem it;
  it.name = "Bread";
  it.quantity = ItemNumber::from_number(1.0);
  it.labels = {"A"};
  it.unit_price = ItemNumber::from_number(12.34);
  it.total_amount = ItemNumber::from_number(12.34);
  r.items = {it};
  r.payment = {Payment{12.34, PaymentType::Cash}};
  return r;
}

}  // namespace lpfr::testing
