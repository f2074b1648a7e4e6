// The three enumerations of an invoice request. Each is written as its number (one digit) and read
// from a number or from a member name compared after Unicode lower-casing, so "CASH", "Cash" and
// "cash" are all `PaymentType::Cash`.
#pragma once

#include <concepts>
#include <cstdint>
#include <string_view>

#include "json/codec.hpp"

namespace lpfr {

enum class PaymentType : std::uint8_t {
  Other = 0,
  Cash = 1,
  Card = 2,
  Check = 3,
  WireTransfer = 4,
  Voucher = 5,
  MobileMoney = 6,
};

enum class InvoiceType : std::uint8_t {
  Normal = 0,
  Proforma = 1,
  Copy = 2,
  Training = 3,
  Advance = 4,
};

enum class TransactionType : std::uint8_t {
  Sale = 0,
  Refund = 1,
};

template <class E>
concept InvoiceEnum = std::same_as<E, PaymentType> || std::same_as<E, InvoiceType> || std::same_as<E, TransactionType>;

// What every refusal of E says it expected, e.g. "an integer or string representing payment type".
template <InvoiceEnum E>
[[nodiscard]] constexpr std::string_view expected_text() {
  if constexpr (std::same_as<E, PaymentType>) {
    return "an integer or string representing payment type";
  } else if constexpr (std::same_as<E, InvoiceType>) {
    return "an integer or string representing invoice type";
  } else {
    return "an integer or string representing transaction type";
  }
}

// The text form: digits with at most one leading "+" (leading zeros allowed) name the member of that
// number; anything else must be a member name once lower-cased. A refusal is
// `invalid value: string "TEXT", expected ...` with the text as given.
template <InvoiceEnum E>
[[nodiscard]] json::Result<E> parse(std::string_view text);

// Reads E from a parsed JSON value (interface arguments): an integer up to the largest member or a
// string for `parse`. Refusals carry no position.
template <InvoiceEnum E>
[[nodiscard]] json::Result<E> from_json_value(const json::Value& v);

// The codec of the three enumerations, used by the records' readers and writers.
template <InvoiceEnum E>
struct EnumCodec {
  using value_type = E;
  static json::Result<E> read(json::Source& s);
  static void write(json::Sink& k, E v) { k.u64(static_cast<std::uint8_t>(v)); }
};

extern template struct EnumCodec<PaymentType>;
extern template struct EnumCodec<InvoiceType>;
extern template struct EnumCodec<TransactionType>;

}  // namespace lpfr

namespace lpfr::json {

template <>
struct CodecFor<PaymentType> {
  using type = EnumCodec<PaymentType>;
};
template <>
struct CodecFor<InvoiceType> {
  using type = EnumCodec<InvoiceType>;
};
template <>
struct CodecFor<TransactionType> {
  using type = EnumCodec<TransactionType>;
};

}  // namespace lpfr::json
