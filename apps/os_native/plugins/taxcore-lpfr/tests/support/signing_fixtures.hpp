// Small builders for the records the signing tests feed in, and byte helpers for golden values.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "error.hpp"
#include "models/invoice_request.hpp"
#include "models/signed_invoice.hpp"
#include "models/tax_rates.hpp"
#include "models/taxpayer.hpp"

namespace lpfr::testing {

using Bytes = std::vector<std::uint8_t>;

// Takes strings and rates by value and moves them in, so a test can pass temporaries or literals
// without a second copy.
inline TaxCategoryInfo category(std::string name, std::uint32_t type, std::vector<TaxRateInfo> rates,
                                std::uint32_t order_id) {
  return TaxCategoryInfo{
      .name = std::move(name), .category_type = type, .tax_rates = std::move(rates), .order_id = order_id};
}

inline TaxRateGroup group(std::vector<TaxCategoryInfo> categories, std::uint32_t group_id = 7) {
  return TaxRateGroup{
      .valid_from = "2024-01-01T00:00:00Z", .group_id = group_id, .tax_categories = std::move(categories)};
}

// Leaving out `total` keeps total_amount at its default, which lets a test build an item that
// states no total; quantity and unit price are set in either case.
inline InvoiceItem item(std::vector<std::string> labels, std::optional<double> total, double quantity = 1.0,
                        std::optional<std::string> name = std::nullopt, double unit_price = 0.0) {
  InvoiceItem it;
  it.name = std::move(name);
  it.labels = std::move(labels);
  it.quantity = ItemNumber::from_number(quantity);
  it.unit_price = ItemNumber::from_number(unit_price);
  if (total) {
    it.total_amount = ItemNumber::from_number(*total);
  }
  return it;
}

// Fields other than the items keep the defaults of InvoiceData.
inline InvoiceData request_with(std::vector<InvoiceItem> items) {
  InvoiceData r;
  r.items = std::move(items);
  return r;
}

inline TaxpayerInfo taxpayer(std::string uid = "AB12CD34") {
  TaxpayerInfo t;
  t.uid = std::move(uid);
  t.tin = "12345678";
  t.organization = "Example Trade";
  t.organizational_unit = "Store 1";
  t.street = "Main Street 1";
  t.locality = "Lakeside";
  return t;
}

// The SmartcardError message of a failed result, or a marker when it succeeded or failed otherwise.
template <class T>
std::string smartcard_message(const Result<T>& r) {
  if (r) {
    return "<success>";
  }
  // Other kinds come back in angle brackets with their kind name, so a failed comparison shows
  // what really happened. The check also has to come before message() is dereferenced below.
  if (r.error().kind() != LpfrError::Kind::SmartcardError) {
    return "<" + std::string(kind_name(r.error().kind())) + ": " + r.error().display() + ">";
  }
  return *r.error().message();
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) {
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

inline Bytes zeros(std::size_t n) { return Bytes(n, 0x00); }

// Copies the characters without a terminating zero: ascii("AB") gives the two bytes 41 42.
inline Bytes ascii(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Runs a test body under a POSIX TZ rule and puts the previous zone back afterwards.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    // The old value is copied into a string first, because setenv may invalidate the pointer that
    // getenv returned.
    if (const char* old = std::getenv("TZ")) {
      old_ = old;
    }
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  // A zone that was not set before is unset again, not set to "", since an empty TZ means UTC
  // while an unset one means the system's zone.
  ~ScopedTimeZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  // TZ belongs to the whole process, so a copy would restore it a second time, possibly in the
  // middle of another scope.
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace lpfr::testing
