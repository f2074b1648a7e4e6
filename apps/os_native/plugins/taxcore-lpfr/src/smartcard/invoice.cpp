/*
 * Works out the taxes of an invoice, builds the command that has the card sign it, and turns the
 * card's answer into an InvoiceResult. compute_tax_items gives per-label taxes, which
 * build_sign_invoice_apdu regroups by category order id and writes with the invoice total as
 * big-endian counts of ten-thousandths. parse_sign_response goes the other way, cutting the answer
 * at fixed offsets and adding the taxpayer's identity. get_last_signed_invoice feeds that same
 * parser with the card's stored record. No state is kept here between calls; the tax rate group
 * passed to building must define the labels the invoice uses.
 */
#include "smartcard/invoice.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <span>
#include <utility>

#include "models/amounts.hpp"
#include "smartcard/card_ops.hpp"
#include "smartcard/invoice_layout.hpp"
#include "smartcard/smartcard.hpp"
#include "codec/base64.hpp"
#include "codec/hex.hpp"
#include "utils/identity.hpp"
#include "utils/texts.hpp"
#include "codec/time_text.hpp"

namespace lpfr {

namespace {

namespace L = sign_layout;

// The data field is written field after field; the layout's offsets must agree with that order.
static_assert(L::kReqSellerTinOffset == L::kReqTimeOffset + L::kReqTimeSize);
static_assert(L::kReqBuyerIdOffset == L::kReqSellerTinOffset + L::kIdFieldSize);
static_assert(L::kReqInvoiceTypeOffset == L::kReqBuyerIdOffset + L::kIdFieldSize);
static_assert(L::kReqAmountOffset == L::kReqTransactionTypeOffset + 1);
static_assert(L::kReqCategoryCountOffset == L::kReqAmountOffset + L::kAmountSize);
static_assert(L::kReqFixedSize == L::kReqCategoryCountOffset + 1);
// The four-byte total counter ends exactly where the internal data begins, which
// parse_sign_response relies on when it cuts the answer.
static_assert(L::kAnsTotalCounterOffset + 4 == L::kAnsInternalDataOffset);

// The first category of the group, in list order, whose rates list the label, and the first rate
// with that label inside it. Labels are compared byte for byte.
struct LabelCategory {
  // Points into the TaxRateGroup that was searched, so that group must outlive this value.
  const TaxCategoryInfo* category = nullptr;
  double rate = 0.0;
};

// Gives nothing for an undefined label; compute_tax_items then skips the label, while the
// command-building path turns it into an error.
std::optional<LabelCategory> find_label(const TaxRateGroup& group, std::string_view label) {
  for (const TaxCategoryInfo& category : group.tax_categories) {
    for (const TaxRateInfo& rate : category.tax_rates) {
      if (rate.label == label) {
        return LabelCategory{&category, rate.rate};
      }
    }
  }
  return std::nullopt;
}

// The rate is a percentage of the net price.
constexpr std::uint32_t kOnNet = 0;
// The rate is a percentage of the net price plus the on-net taxes, so its presence changes how the
// net taxes are extracted.
constexpr std::uint32_t kOnTotal = 1;
// The rate is a sum of money per unit of quantity, not a percentage.
constexpr std::uint32_t kPerQuantity = 2;

// A missing or non-numeric value counts as 0, so such an item adds nothing instead of stopping the
// calculation.
double number_or_zero(const std::optional<ItemNumber>& n) { return n && n->is_number() ? n->as_number() : 0.0; }

double rounded4(double amount) { return static_cast<double>(round4_scaled(amount)) / 10000.0; }

// Label -> amount in the order labels are first put; a later value for a label replaces the earlier.
class LabelAmounts {
 public:
  // Used within one item, where a repeated label yields the same amount again and must end up as
  // one entry.
  void put(const std::string& label, double amount) {
    for (auto& [l, a] : entries_) {
      if (l == label) {
        a = amount;
        return;
      }
    }
    entries_.emplace_back(label, amount);
  }
  // Used across items, where amounts for the same label must accumulate.
  void add(const std::string& label, double amount) {
    for (auto& [l, a] : entries_) {
      if (l == label) {
        a += amount;
        return;
      }
    }
    entries_.emplace_back(label, amount);
  }
  [[nodiscard]] const std::vector<std::pair<std::string, double>>& entries() const { return entries_; }
  // The pointer is good until the next put or add, since a new entry may move the vector's
  // storage.
  [[nodiscard]] const double* find(std::string_view label) const {
    for (const auto& [l, a] : entries_) {
      if (l == label) {
        return &a;
      }
    }
    return nullptr;
  }

 private:
  std::vector<std::pair<std::string, double>> entries_;
};

// The shortest decimal text that reads back as the amount, in plain notation ("-5", "-0.00005").
std::string plain_decimal(double amount) {
  // Fixed notation needs up to 309 digits before the point for the largest double and somewhat
  // over 320 after it for the smallest, so 400 characters hold any finite value.
  std::array<char, 400> buf{};
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), amount, std::chars_format::fixed);
  return {buf.data(), static_cast<std::size_t>(res.ptr - buf.data())};
}

// The card's fixed-width fields, through the card module's encoders.
Result<void> append_padded(std::vector<std::uint8_t>& out, std::string_view text, std::size_t width) {
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  const auto field = pad_field(bytes, width);
  if (!field) {
    return tl::unexpected(field.error());
  }
  out.insert(out.end(), field->begin(), field->end());
  return {};
}

// Most significant byte first: 0x0123 with size 2 gives 01 23. Higher bytes that do not fit in
// size are dropped, and size must not exceed 8, the width of the value.
void append_be(std::vector<std::uint8_t>& out, std::uint64_t value, std::size_t size) {
  for (std::size_t i = size; i-- > 0;) {
    out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
}

// Takes ten-thousandths, as amount_to_units returns them, and passes on the encoder's error
// without touching out.
Result<void> append_amount7(std::vector<std::uint8_t>& out, std::uint64_t units) {
  const auto field = encode_amount7(units);
  if (!field) {
    return tl::unexpected(field.error());
  }
  out.insert(out.end(), field->begin(), field->end());
  return {};
}

// The reverse of append_be: 01 02 gives 258, and an empty span gives 0. Beyond eight bytes the
// leading ones would be shifted out.
std::uint64_t read_be(std::span<const std::uint8_t> bytes) {
  std::uint64_t v = 0;
  for (const std::uint8_t b : bytes) {
    v = (v << 8) | b;
  }
  return v;
}

LpfrError undefined_label(std::string_view label) {
  return LpfrError::smartcard(fmt::format("Tax label {} is not defined in the current tax rates group", label));
}

// The sum of the tax items per category orderId, in ascending orderId order.
Result<std::map<std::uint32_t, double>> category_totals(const TaxRateGroup& group,
                                                        const std::vector<TaxItem>& tax_items) {
  // An ordered map, because the command lists its categories by ascending order id and the range
  // check below reads the highest key from the end.
  std::map<std::uint32_t, double> totals;
  for (const TaxItem& item : tax_items) {
    const auto found = find_label(group, item.label);
    if (!found) {
      return tl::unexpected(undefined_label(item.label));
    }
    // A new key starts at 0.0. Labels whose categories share an order id are merged into one
    // total.
    totals[found->category->order_id] += item.amount;
  }
  // The order id is sent as one byte. Looking at the highest key settles whether any id is too
  // large; the error then names the smallest offender, so ids 3, 300 and 400 report 300.
  if (!totals.empty() && totals.rbegin()->first > 0xFF) {
    const auto too_big = std::find_if(totals.begin(), totals.end(), [](const auto& kv) { return kv.first > 0xFF; });
    return tl::unexpected(
        LpfrError::smartcard(fmt::format("Tax category order id {} is out of range (expected 0-255)", too_big->first)));
  }
  if (totals.size() > L::kMaxCategories) {
    return tl::unexpected(LpfrError::smartcard(
        fmt::format("Too many tax categories: {} (at most {} per invoice)", totals.size(), L::kMaxCategories)));
  }
  return totals;
}

// Instants a calendar of years -262144 to +262143 can name; the card's time is replaced by the
// present outside them.
constexpr std::int64_t kEarliestSecond = -8'334'632'851'200;  // -262144-01-01T00:00:00Z
constexpr std::int64_t kLatestSecond = 8'210'298'412'799;     // +262143-12-31T23:59:59Z

std::string sdc_time_text(std::int64_t millis) {
  Timestamp t = Timestamp::from_unix_millis(millis);
  if (t.seconds < kEarliestSecond || t.seconds > kLatestSecond) {
    // Going through Unix milliseconds gives the present the same precision as a time read from the
    // card.
    t = Timestamp::from_unix_millis(Timestamp::from_sys(std::chrono::system_clock::now()).unix_millis());
  }
  return format_local_with_offset(t);
}

// A missing translation shows the key itself, so the text is never lost silently.
std::string text_or_key(std::string_view language, std::string_view key) {
  return translate(language, key).value_or(std::string(key));
}

// The codes from the card index the tables directly, so the order of the keys is part of the
// protocol: type 0 with transaction 1 joins the normal and refund texts. A code past either table
// gives nothing, and the counter is then left without a suffix.
std::optional<std::string> counter_extension(std::uint8_t invoice_type, std::uint8_t transaction_type,
                                             std::string_view language) {
  static constexpr std::array<std::string_view, 5> kTypeKeys = {
      "invoice_ext_normal", "invoice_ext_proforma", "invoice_ext_copy", "invoice_ext_training", "invoice_ext_advance"};
  static constexpr std::array<std::string_view, 2> kTransactionKeys = {"invoice_ext_sale", "invoice_ext_refund"};
  if (invoice_type >= kTypeKeys.size() || transaction_type >= kTransactionKeys.size()) {
    return std::nullopt;
  }
  return text_or_key(language, kTypeKeys[invoice_type]) + text_or_key(language, kTransactionKeys[transaction_type]);
}

// Compares the status word as hex text; 9000 is the smart card standard's code for normal
// completion.
bool is_success_status(std::string_view sw) {
  return sw.size() == 4 && sw[0] == '9' && sw[1] == '0' && sw[2] == '0' && sw[3] == '0';
}

}  // namespace

// Splits each item's tax-inclusive total into its taxes, rounds them per item, then sums them per
// label over the invoice. Labels missing from the group are skipped here without an error;
// build_sign_invoice_apdu is where they are refused.
std::vector<TaxItem> compute_tax_items(const TaxRateGroup& group, const InvoiceData& request) {
  std::vector<std::string> first_seen;
  for (const InvoiceItem& item : request.items) {
    for (const std::string& label : item.labels) {
      if (std::find(first_seen.begin(), first_seen.end(), label) == first_seen.end()) {
        first_seen.push_back(label);
      }
    }
  }

  LabelAmounts invoice;
  for (const InvoiceItem& item : request.items) {
    // An item without labels bears no tax here, yet its total still counts in invoice_amount.
    if (item.labels.empty()) {
      continue;
    }
    const double quantity = number_or_zero(item.quantity);
    const double total = number_or_zero(item.total_amount);

    // Each label with its category; a label listed twice counts twice in F, R0 and R1.
    std::vector<std::pair<const std::string*, LabelCategory>> resolved;
    for (const std::string& label : item.labels) {
      if (const auto found = find_label(group, label)) {
        resolved.emplace_back(&label, *found);
      }
    }

    LabelAmounts amounts;
    double fixed = 0.0;
    // Per-quantity taxes come first because the percentages apply to what is left after them. With
    // rate 0.5, quantity 3 and total 133.5, the fixed part is 1.5 and 132 remains.
    for (const auto& [label, lc] : resolved) {
      if (lc.category->category_type == kPerQuantity) {
        const double amount = rounded4(lc.rate * quantity);
        amounts.put(*label, amount);
        // The rounded amount is subtracted, so the remainder matches the tax that is reported.
        fixed += amount;
      }
    }
    const double remaining = total - fixed;

    const bool any_on_total = std::any_of(resolved.begin(), resolved.end(),
                                          [](const auto& r) { return r.second.category->category_type == kOnTotal; });
    double r0 = 0.0;
    double r1 = 0.0;
    for (const auto& [label, lc] : resolved) {
      if (lc.category->category_type == kOnNet) {
        r0 += lc.rate;
      } else if (lc.category->category_type == kOnTotal) {
        r1 += lc.rate;
      }
    }
    // Dividing by 1 + R1/100 strips the on-total taxes and leaves net plus on-net taxes. With 132
    // remaining, R0 = 20 and R1 = 10, the base is 120; the on-net tax is 20/120 of it, 20, and the
    // on-total tax is 10% of it, 12, which leaves a net of 100.
    if (any_on_total) {
      const double base = remaining / (1.0 + r1 / 100.0);
      for (const auto& [label, lc] : resolved) {
        double x = 0.0;
        if (lc.category->category_type == kOnNet) {
          x = lc.rate / (100.0 + r0) * base;
        } else if (lc.category->category_type == kOnTotal) {
          x = lc.rate / 100.0 * base;
        } else {
          continue;
        }
        // Zero or negative amounts are not stored in this branch, whereas the branch below stores
        // them, so a zero-rate on-net label gets an entry from an item only when no on-total label
        // stands beside it.
        if (x > 0.0) {
          amounts.put(*label, rounded4(x));
        }
      }
    } else {
      // The price already contains the tax, hence the divisor 100 + R0: at rate 20 a remainder of
      // 120 holds 20 * 120 / 120 = 20 of tax. With several on-net labels, all their rates are in
      // R0.
      for (const auto& [label, lc] : resolved) {
        if (lc.category->category_type == kOnNet) {
          amounts.put(*label, rounded4(lc.rate * remaining / (100.0 + r0)));
        }
      }
    }

    for (const auto& [label, amount] : amounts.entries()) {
      invoice.add(label, amount);
    }
  }

  std::vector<TaxItem> out;
  // Walking first_seen gives the order in which labels appear on the invoice; the order inside the
  // sums differs, since per-quantity labels are put first for an item.
  for (const std::string& label : first_seen) {
    const double* sum = invoice.find(label);
    const auto found = find_label(group, label);
    if (sum == nullptr || !found) {
      continue;
    }
    // The sum is rounded again because adding already rounded doubles can leave a tiny binary
    // error.
    out.push_back(TaxItem{.category_type = found->category->category_type,
                          .label = label,
                          .amount = rounded4(*sum),
                          .rate = found->rate,
                          .category_name = found->category->name});
  }
  // Per-quantity taxes move to the front; the stable form keeps the order of first appearance
  // within both parts.
  std::stable_partition(out.begin(), out.end(), [](const TaxItem& t) { return t.category_type == kPerQuantity; });
  return out;
}

// Converts to the card's unit of ten-thousandths, so 12.5 becomes 125000. The sign is tested after
// rounding, on the integer that would be sent, before the cast to unsigned could turn it into a
// huge value.
Result<std::uint64_t> amount_to_units(double amount) {
  const std::int64_t n = round4_scaled(amount);
  if (n < 0) {
    return tl::unexpected(LpfrError::smartcard(fmt::format("Amount {} cannot be negative", plain_decimal(amount))));
  }
  return static_cast<std::uint64_t>(n);
}

// Sums the plain item totals without rounding; amount_to_units rounds once, on the finished sum.
double invoice_amount(const InvoiceData& request) {
  double sum = 0.0;
  for (const InvoiceItem& item : request.items) {
    if (item.total_amount && item.total_amount->is_number()) {
      sum += item.total_amount->as_number();
    }
  }
  return sum;
}

// Appends the data fields in the exact order the layout fixes, then puts the header and length in
// front. Any failing step returns its error, and no partial command leaves the function.
Result<std::vector<std::uint8_t>> build_sign_invoice_apdu(std::int64_t sdc_time_millis, std::string_view seller_tin,
                                                          const InvoiceData& request, const TaxRateGroup& group,
                                                          const std::vector<TaxItem>& tax_items) {
  std::vector<std::uint8_t> data;
  // The number of tax items is an upper limit for the number of categories, since several labels
  // can fall into one.
  data.reserve(L::request_data_size(tax_items.size()));
  append_be(data, static_cast<std::uint64_t>(sdc_time_millis), L::kReqTimeSize);
  if (auto r = append_padded(data, seller_tin, L::kIdFieldSize); !r) {
    return tl::unexpected(r.error());
  }
  // An absent buyer id still goes through the padding as empty text, because the fields after it
  // sit at fixed offsets.
  if (auto r = append_padded(data, request.buyer_id.value_or(std::string()), L::kIdFieldSize); !r) {
    return tl::unexpected(r.error());
  }
  data.push_back(static_cast<std::uint8_t>(request.invoice_type));
  data.push_back(static_cast<std::uint8_t>(request.transaction_type));
  const auto total = amount_to_units(invoice_amount(request));
  if (!total) {
    return tl::unexpected(total.error());
  }
  if (auto r = append_amount7(data, *total); !r) {
    return tl::unexpected(r.error());
  }

  // Every label an item names must be in the group, also those that carry no tax.
  for (const InvoiceItem& item : request.items) {
    for (const std::string& label : item.labels) {
      // The tax items cannot reveal an undefined label, because compute_tax_items leaves such
      // labels out.
      if (!find_label(group, label)) {
        return tl::unexpected(undefined_label(label));
      }
    }
  }
  const auto totals = category_totals(group, tax_items);
  if (!totals) {
    return tl::unexpected(totals.error());
  }
  // Ends the fixed part of the data. The count tells how many entries of order id and amount
  // follow; category_totals has already limited it.
  data.push_back(static_cast<std::uint8_t>(totals->size()));
  for (const auto& [order_id, tax] : *totals) {
    // The cast loses nothing, as category_totals refuses ids above 255.
    data.push_back(static_cast<std::uint8_t>(order_id));
    const auto units = amount_to_units(tax);
    if (!units) {
      return tl::unexpected(units.error());
    }
    if (auto r = append_amount7(data, *units); !r) {
      return tl::unexpected(r.error());
    }
  }

  std::vector<std::uint8_t> apdu{L::kClass, L::kInstruction, L::kP1, L::kP2};
  apdu.reserve(L::kDataOffset + data.size());
  // The length covers the data field alone, not the header, so the data has to be complete before
  // this is written.
  append_be(apdu, data.size(), L::kLcSize);
  apdu.insert(apdu.end(), data.begin(), data.end());
  return apdu;
}

// The same command as lowercase hex text, the form in which commands are transmitted; an error
// passes through map unchanged.
Result<std::string> build_sign_invoice_apdu_hex(std::int64_t sdc_time_millis, std::string_view seller_tin,
                                                const InvoiceData& request, const TaxRateGroup& group,
                                                const std::vector<TaxItem>& tax_items) {
  return build_sign_invoice_apdu(sdc_time_millis, seller_tin, request, group, tax_items)
      .map([](const std::vector<std::uint8_t>& apdu) { return encode_hex_lower(apdu); });
}

// Checks run from the outside in: room for a status word, valid hex, success status, record
// length, then the taxpayer's uid. The result is filled in after they have passed.
Result<InvoiceResult> parse_sign_response(std::string_view answer_hex, std::optional<std::vector<TaxItem>> tax_items,
                                          const TaxpayerInfo& taxpayer, const TaxRateGroup& group,
                                          std::string_view language) {
  const auto too_short = [](std::size_t n) {
    return LpfrError::smartcard(
        fmt::format("Response too short: {} bytes (minimum {} required)", n, L::kAnsMinimumSize));
  };
  // Without room for a status word there is no body to measure, so the error reports 0 bytes.
  if (answer_hex.size() < L::kStatusWordChars) {
    return tl::unexpected(too_short(0));
  }
  const std::string_view body_hex = answer_hex.substr(0, answer_hex.size() - L::kStatusWordChars);
  const std::string_view status = answer_hex.substr(body_hex.size());
  auto decoded = decode_hex(body_hex);
  if (!decoded) {
    return tl::unexpected(LpfrError(decoded.error()));
  }
  // Tested before the length, so that a card refusing with a bare status word is reported by that
  // status and not as a short answer.
  if (!is_success_status(status)) {
    return tl::unexpected(LpfrError::smartcard(fmt::format("Sign Invoice failed. Status: {}", status)));
  }
  const std::vector<std::uint8_t>& record = *decoded;
  if (record.size() < L::kAnsMinimumSize) {
    return tl::unexpected(too_short(record.size()));
  }
  // The record has exactly two valid sizes, and the size is the sole sign of how long the internal
  // data is; anything between them could not be cut reliably.
  if (record.size() != L::kAnsShortSize && record.size() != L::kAnsLongSize) {
    return tl::unexpected(LpfrError::smartcard(
        fmt::format("Invalid response length: {} bytes (expected {} for {}-byte internal data or {} for {}-byte "
                    "internal data)",
                    record.size(), L::kAnsShortSize, L::kInternalDataShort, L::kAnsLongSize, L::kInternalDataLong)));
  }
  const std::span<const std::uint8_t> bytes(record);
  const std::size_t internal_size = record.size() == L::kAnsShortSize ? L::kInternalDataShort : L::kInternalDataLong;

  const auto millis = static_cast<std::int64_t>(read_be(bytes.subspan(L::kAnsTimeOffset, 8)));
  const std::uint8_t invoice_type = bytes[L::kAnsInvoiceTypeOffset];
  const std::uint8_t transaction_type = bytes[L::kAnsTransactionTypeOffset];
  const std::uint64_t amount = read_be(bytes.subspan(L::kAnsAmountOffset, L::kAmountSize));
  const auto type_counter = static_cast<std::uint32_t>(read_be(bytes.subspan(L::kAnsTransactionTypeCounterOffset, 4)));
  const auto total_counter = static_cast<std::uint32_t>(read_be(bytes.subspan(L::kAnsTotalCounterOffset, 4)));
  // Both spans look into the decoded record, which must stay alive until they are encoded as
  // base64 below.
  const auto internal_data = bytes.subspan(L::kAnsInternalDataOffset, internal_size);
  const auto signature = bytes.subspan(L::kAnsInternalDataOffset + internal_size, L::kSignatureSize);

  const std::optional<std::string> extension = counter_extension(invoice_type, transaction_type, language);
  // Counter within the transaction type, a slash, then the overall counter: 12 and 345 give
  // "12/345", followed by the extension when the codes are known.
  std::string counter = fmt::format("{}/{}", type_counter, total_counter);
  if (extension) {
    counter += *extension;
  }

  // The uid becomes part of the invoice number, so it is validated before any text is built from
  // it.
  if (auto checked = validate_uid(taxpayer.uid); !checked) {
    return tl::unexpected(checked.error());
  }

  InvoiceResult result;
  result.requested_by = taxpayer.uid;
  result.signed_by = taxpayer.uid;
  result.sdc_date_time = sdc_time_text(millis);
  result.invoice_counter = std::move(counter);
  result.invoice_counter_extension = extension;
  // The uid stands twice, as requester and as signer, which are the same here; a total counter of
  // 345 ends the number with "-345".
  result.invoice_number = fmt::format("{}-{}-{}", taxpayer.uid, taxpayer.uid, total_counter);
  result.total_counter = total_counter;
  result.transaction_type_counter = type_counter;
  // The one place the card's count of ten-thousandths becomes currency units.
  result.total_amount = static_cast<double>(amount) / 10000.0;
  result.encrypted_internal_data = encode_base64(internal_data);
  result.signature = encode_base64(signature);
  result.tax_items = std::move(tax_items);
  result.business_name = taxpayer.organization;
  result.location_name = taxpayer.organizational_unit;
  result.address = taxpayer.street;
  result.tin = taxpayer.tin;
  result.district = taxpayer.locality;
  result.tax_group_revision = group.group_id;
  return result;
}

// Uses the current language for the counter's extension; otherwise identical.
Result<InvoiceResult> parse_sign_response(std::string_view answer_hex, std::optional<std::vector<TaxItem>> tax_items,
                                          const TaxpayerInfo& taxpayer, const TaxRateGroup& group) {
  return parse_sign_response(answer_hex, std::move(tax_items), taxpayer, group, current_language());
}

// Asks the card first, then the identity, then the rates, since the rates are looked up by the
// identity's uid. The first source that fails decides the error.
Result<InvoiceResult> get_last_signed_invoice(const TransmitHex& transmit, const TaxpayerSource& taxpayer,
                                              const TaxRatesSource& tax_rates, std::string_view language) {
  const auto answer = transmit(L::kLastSignedInvoiceApdu);
  if (!answer) {
    return tl::unexpected(answer.error());
  }
  const std::optional<TaxpayerInfo> identity = taxpayer();
  if (!identity) {
    return tl::unexpected(LpfrError::smartcard("Taxpayer information not available. Please export certificate first."));
  }
  const auto rates = tax_rates(identity->uid);
  if (!rates) {
    return tl::unexpected(rates.error());
  }
  // Two levels of absence: above, the lookup itself failed; here it succeeded but holds no rates.
  if (!*rates) {
    return tl::unexpected(LpfrError::smartcard("No tax rates available. Please connect first."));
  }
  // The card's record carries no tax items, so nullopt marks them as unknown, which differs from
  // an empty list.
  return parse_sign_response(*answer, std::nullopt, *identity, (*rates)->current_tax_rates, language);
}

// Binds the sources to a live card. The lambdas hold it by reference and are used during this
// call, so the card need not outlive it.
Result<InvoiceResult> get_last_signed_invoice(Smartcard& card, const TaxRatesSource& tax_rates) {
  return get_last_signed_invoice([&card](std::string_view apdu) { return card.transmit_hex(apdu); },
                                 [&card] { return card.taxpayer_info(); }, tax_rates, current_language());
}

}  // namespace lpfr
