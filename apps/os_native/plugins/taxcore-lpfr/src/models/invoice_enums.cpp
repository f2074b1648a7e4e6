#include "models/invoice_enums.hpp"

#include <fmt/format.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>

#include <array>
#include <optional>
#include <string>

#include "json/record.hpp"

namespace lpfr {

namespace {

template <InvoiceEnum E>
struct Members;

// Names in the order of the members' numbers; the last number is the bound of the digit form.
template <>
struct Members<PaymentType> {
  static constexpr std::array<std::string_view, 7> names = {"other",        "cash",    "card",       "check",
                                                            "wiretransfer", "voucher", "mobilemoney"};
};
template <>
struct Members<InvoiceType> {
  static constexpr std::array<std::string_view, 5> names = {"normal", "proforma", "copy", "training", "advance"};
};
template <>
struct Members<TransactionType> {
  static constexpr std::array<std::string_view, 2> names = {"sale", "refund"};
};

template <InvoiceEnum E>
constexpr unsigned bound() {
  return static_cast<unsigned>(Members<E>::names.size() - 1);
}

// Full Unicode lower-case mapping under the root locale, so the result never depends on the
// machine's language (a Turkish default would map "I" to dotless i). Nothing on failure.
std::optional<std::string> to_lower(std::string_view text) {
  std::string out;
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr,
                            status);
  if (U_FAILURE(status)) {
    return std::nullopt;
  }
  return out;
}

// One optional "+" and one or more ASCII digits whose value is at most 255 (the width of the
// number on the card); anything else is no number and goes to the name comparison.
std::optional<unsigned> digit_form(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
  }
  if (text.empty()) {
    return std::nullopt;
  }
  unsigned v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    v = v * 10 + static_cast<unsigned>(c - '0');
    if (v > 255) {
      return std::nullopt;
    }
  }
  return v;
}

template <InvoiceEnum E>
std::optional<E> match(std::string_view text) {
  if (const auto n = digit_form(text)) {
    if (*n <= bound<E>()) {
      return static_cast<E>(*n);
    }
    // A number above the bound is refused without looking at the names.
    return std::nullopt;
  }
  const auto lower = to_lower(text);
  if (!lower) {
    return std::nullopt;
  }
  const auto& names = Members<E>::names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (*lower == names[i]) {
      return static_cast<E>(i);
    }
  }
  return std::nullopt;
}

}  // namespace

template <InvoiceEnum E>
json::Result<E> parse(std::string_view text) {
  if (const auto m = match<E>(text)) {
    return *m;
  }
  return tl::unexpected(json::Error{
      fmt::format("invalid value: {}, expected {}", json::describe(json::Value{text}), expected_text<E>())});
}

template <InvoiceEnum E>
json::Result<E> from_json_value(const json::Value& v) {
  return json::read_value<EnumCodec<E>>(v);
}

template <InvoiceEnum E>
json::Result<E> EnumCodec<E>::read(json::Source& s) {
  constexpr std::string_view expected = expected_text<E>();
  auto t = s.peek();
  if (!t) {
    return tl::unexpected(t.error());
  }
  if (*t != json::Token::String && *t != json::Token::Number) {
    return tl::unexpected(json::invalid_type(s, expected));
  }
  auto v = s.scalar();
  if (!v) {
    return tl::unexpected(v.error());
  }
  switch (v->kind()) {
    case json::Kind::String:
      if (const auto m = match<E>(v->as_string())) {
        return *m;
      }
      return tl::unexpected(json::invalid_value(s, *v, expected));
    case json::Kind::U64:
      if (v->as_u64() <= bound<E>()) {
        return static_cast<E>(v->as_u64());
      }
      return tl::unexpected(json::invalid_value(s, *v, expected));
    case json::Kind::I64:
      return tl::unexpected(json::invalid_value(s, *v, expected));
    default:
      // A fraction, an exponent, "-0" or an integer beyond 64 bits: read as floating point.
      return tl::unexpected(json::invalid_type(s, *v, expected));
  }
}

template json::Result<PaymentType> parse<PaymentType>(std::string_view);
template json::Result<InvoiceType> parse<InvoiceType>(std::string_view);
template json::Result<TransactionType> parse<TransactionType>(std::string_view);
template json::Result<PaymentType> from_json_value<PaymentType>(const json::Value&);
template json::Result<InvoiceType> from_json_value<InvoiceType>(const json::Value&);
template json::Result<TransactionType> from_json_value<TransactionType>(const json::Value&);
template struct EnumCodec<PaymentType>;
template struct EnumCodec<InvoiceType>;
template struct EnumCodec<TransactionType>;

}  // namespace lpfr
