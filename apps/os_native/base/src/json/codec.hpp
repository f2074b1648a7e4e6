// Codecs: how one kind of value is read from a Source and written to a Sink. A codec C has
//   using value_type = ...;
//   static Result<value_type> read(Source&);
//   static void write(Sink&, const value_type&);
// CodecFor<T> names the codec a type uses by default; records and enumerations add their own
// specialisations (see record.hpp).
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "json/sink.hpp"
#include "json/source.hpp"

namespace lpfr::json {

template <class T>
struct Tag {};

// A strict text: only a JSON string is accepted.
struct Str {
  using value_type = std::string;
  static constexpr std::string_view expected = "a string";
  static Result<std::string> read(Source& s);
  static void write(Sink& k, const std::string& v) { k.string(v); }
};

struct Bool {
  using value_type = bool;
  static constexpr std::string_view expected = "a boolean";
  static Result<bool> read(Source& s);
  static void write(Sink& k, bool v) { k.boolean(v); }
};

// Any number; integers are converted.
struct F64 {
  using value_type = double;
  static constexpr std::string_view expected = "a 64-bit floating-point number";
  static Result<double> read(Source& s);
  static void write(Sink& k, double v) { k.f64(v); }
};

namespace detail {
template <class I>
constexpr std::string_view int_expected() {
  if constexpr (std::is_same_v<I, std::uint8_t>) {
    return "an unsigned 8-bit integer";
  } else if constexpr (std::is_same_v<I, std::uint16_t>) {
    return "an unsigned 16-bit integer";
  } else if constexpr (std::is_same_v<I, std::uint32_t>) {
    return "an unsigned 32-bit integer";
  } else if constexpr (std::is_same_v<I, std::uint64_t>) {
    return "an unsigned 64-bit integer";
  } else if constexpr (std::is_same_v<I, std::int8_t>) {
    return "a signed 8-bit integer";
  } else if constexpr (std::is_same_v<I, std::int16_t>) {
    return "a signed 16-bit integer";
  } else if constexpr (std::is_same_v<I, std::int32_t>) {
    return "a signed 32-bit integer";
  } else {
    static_assert(std::is_same_v<I, std::int64_t>);
    return "a signed 64-bit integer";
  }
}
}  // namespace detail

// A JSON integer within the range of I. A number written with a fraction or an exponent is of the
// wrong kind; an integer outside the range is a wrong value.
template <class I>
struct Int {
  using value_type = I;
  static constexpr std::string_view expected = detail::int_expected<I>();

  static Result<I> read(Source& s) {
    auto t = s.peek();
    if (!t) {
      return tl::unexpected(t.error());
    }
    if (*t != Token::Number) {
      return tl::unexpected(invalid_type(s, expected));
    }
    auto v = s.scalar();
    if (!v) {
      return tl::unexpected(v.error());
    }
    if (v->kind() == Kind::U64) {
      if (v->as_u64() <= static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
        return static_cast<I>(v->as_u64());
      }
      return tl::unexpected(invalid_value(s, *v, expected));
    }
    if (v->kind() == Kind::I64) {
      if constexpr (std::is_signed_v<I>) {
        if (v->as_i64() >= static_cast<std::int64_t>(std::numeric_limits<I>::min())) {
          return static_cast<I>(v->as_i64());
        }
      }
      return tl::unexpected(invalid_value(s, *v, expected));
    }
    return tl::unexpected(invalid_type(s, *v, expected));
  }

  static void write(Sink& k, I v) {
    if constexpr (std::is_signed_v<I>) {
      if (v < 0) {
        k.i64(v);
        return;
      }
    }
    k.u64(static_cast<std::uint64_t>(v));
  }
};

using U8 = Int<std::uint8_t>;
using U16 = Int<std::uint16_t>;
using U32 = Int<std::uint32_t>;
using U64 = Int<std::uint64_t>;
using I32 = Int<std::int32_t>;
using I64 = Int<std::int64_t>;

// Any JSON value, kept as it is.
struct Any {
  using value_type = Value;
  static Result<Value> read(Source& s) { return s.value(); }
  static void write(Sink& k, const Value& v) { k.value(v); }
};

// null reads as no value and no value writes as null.
template <class C>
struct Nullable {
  using value_type = std::optional<typename C::value_type>;
  static Result<value_type> read(Source& s) {
    auto t = s.peek();
    if (!t) {
      return tl::unexpected(t.error());
    }
    if (*t == Token::Null) {
      if (auto v = s.scalar(); !v) {
        return tl::unexpected(v.error());
      }
      return value_type{};
    }
    auto v = C::read(s);
    if (!v) {
      return tl::unexpected(v.error());
    }
    return value_type{std::move(*v)};
  }
  static void write(Sink& k, const value_type& v) {
    if (v) {
      C::write(k, *v);
    } else {
      k.null();
    }
  }
};

// A JSON array whose elements are read with C.
template <class C>
struct ListOf {
  using value_type = std::vector<typename C::value_type>;
  static constexpr std::string_view expected = "a sequence";
  static Result<value_type> read(Source& s) {
    auto t = s.peek();
    if (!t) {
      return tl::unexpected(t.error());
    }
    if (*t != Token::Array) {
      return tl::unexpected(invalid_type(s, expected));
    }
    if (auto r = s.begin_array(); !r) {
      return tl::unexpected(r.error());
    }
    value_type out;
    while (true) {
      auto more = s.next_element();
      if (!more) {
        return tl::unexpected(more.error());
      }
      if (!*more) {
        return out;
      }
      auto e = C::read(s);
      if (!e) {
        return tl::unexpected(e.error());
      }
      out.push_back(std::move(*e));
    }
  }
  static void write(Sink& k, const value_type& v) {
    k.begin_array();
    for (const auto& e : v) {
      C::write(k, e);
    }
    k.end_array();
  }
};

// The default codec of a type. Records get theirs from record.hpp; enumerations and other
// types of the records specialise this template beside their declaration.
template <class T, class = void>
struct CodecFor;

template <>
struct CodecFor<std::string> {
  using type = Str;
};
template <>
struct CodecFor<bool> {
  using type = Bool;
};
template <>
struct CodecFor<double> {
  using type = F64;
};
template <>
struct CodecFor<Value> {
  using type = Any;
};
template <class I>
struct CodecFor<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
  using type = Int<I>;
};
template <class T>
struct CodecFor<std::vector<T>> {
  using type = ListOf<typename CodecFor<T>::type>;
};
template <class T>
struct CodecFor<std::optional<T>> {
  using type = Nullable<typename CodecFor<T>::type>;
};

template <class T>
using codec_t = typename CodecFor<T>::type;

}  // namespace lpfr::json
