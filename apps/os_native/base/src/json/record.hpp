// Declarative records: a record lists its fields once (key, optional second key, codec, whether it may
// be absent, how it is written) and its readers and writers follow from that list:
//   - object form: unknown keys skipped, a known key twice "duplicate field `k`" (before its value is
//     read), null counts as absent where a field may be absent, then the first missing required field
//     in declaration order "missing field `k`";
//   - positional form: a JSON array of the field values in declaration order; when it runs out, fields
//     that may be absent become absent and the first one that may not gives
//     "invalid length <its index>, expected struct X with N elements"; extra values fail as the source
//     says ("trailing characters" in text, "invalid length N, expected fewer elements in array" in a value);
//   - writers: members in declaration order.
//
// A record type T declares, in its own namespace,
//   const lpfr::json::Record<T>& json_record(lpfr::json::Tag<T>);
// returning a function-local static built from the field factories below.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/codec.hpp"
#include "json/text_source.hpp"
#include "json/value_source.hpp"

namespace lpfr::json {

enum class Write {
  Always,          // absent optional values are written as null
  OmitWhenAbsent,  // an absent optional value leaves its key out
  OmitWhenEmpty,   // an empty text or list (or an absent value) leaves its key out
};

struct FieldOpts {
  std::string_view alias{};  // a second key accepted when reading
  Write write = Write::Always;
  // The positional form must hold this field even though the object form may leave it out.
  bool required_in_array = false;
  // For fields that may be absent: a null is handed to the codec instead of meaning "absent".
  bool null_is_value = false;
};

// How a record's positional form treats fields that may be absent from the object form.
enum class ArrayForm {
  TrailingDefaults,  // when the array runs out, such fields become absent
  EveryField,        // the array must hold a value for every field
};

template <class T>
struct Field {
  std::string_view key;
  std::string_view alias;
  bool may_be_absent;
  bool may_be_absent_in_array;
  Result<void> (*read)(Source&, T&);
  void (*set_absent)(T&);
  void (*write)(Sink&, const T&);
  bool (*omit)(const T&);  // true: the key is left out
};

template <class T>
class Record {
 public:
  Record(std::string_view name, std::vector<Field<T>> fields, ArrayForm form = ArrayForm::TrailingDefaults)
      : name_(name),
        fields_(std::move(fields)),
        expected_(fmt::format("struct {}", name)),
        array_form_(fmt::format("struct {} with {} elements", name, fields_.size())) {
    if (form == ArrayForm::EveryField) {
      for (auto& f : fields_) {
        f.may_be_absent_in_array = false;
      }
    }
  }

  [[nodiscard]] const std::vector<Field<T>>& fields() const { return fields_; }
  // "struct X": what a wrong kind of value is told it should have been.
  [[nodiscard]] const std::string& expected() const { return expected_; }
  [[nodiscard]] const std::string& array_form() const { return array_form_; }

  // Index of the field with this key or second key, or -1.
  [[nodiscard]] int find(std::string_view key) const {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (fields_[i].key == key || (!fields_[i].alias.empty() && fields_[i].alias == key)) {
        return static_cast<int>(i);
      }
    }
    return -1;
  }

 private:
  std::string name_;
  std::vector<Field<T>> fields_;
  std::string expected_;
  std::string array_form_;
};

template <class T>
concept HasRecord = requires { json_record(Tag<T>{}); };

template <class T>
Result<T> read_record(Source& s, const Record<T>& r) {
  auto t = s.peek();
  if (!t) {
    return tl::unexpected(t.error());
  }
  const auto& fields = r.fields();
  T out{};
  if (*t == Token::Object) {
    if (auto b = s.begin_object(); !b) {
      return tl::unexpected(b.error());
    }
    std::vector<bool> seen(fields.size(), false);
    while (true) {
      auto k = s.next_key();
      if (!k) {
        return tl::unexpected(k.error());
      }
      if (!*k) {
        break;
      }
      const int i = r.find(**k);
      if (i < 0) {
        if (auto sk = s.skip(); !sk) {
          return tl::unexpected(sk.error());
        }
        continue;
      }
      const auto& f = fields[static_cast<std::size_t>(i)];
      if (seen[static_cast<std::size_t>(i)]) {
        return tl::unexpected(s.error(fmt::format("duplicate field `{}`", f.key)));
      }
      seen[static_cast<std::size_t>(i)] = true;
      if (auto rd = f.read(s, out); !rd) {
        return tl::unexpected(rd.error());
      }
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (seen[i]) {
        continue;
      }
      if (!fields[i].may_be_absent) {
        return tl::unexpected(s.error(fmt::format("missing field `{}`", fields[i].key)));
      }
      fields[i].set_absent(out);
    }
    return out;
  }
  if (*t == Token::Array) {
    if (auto b = s.begin_array(); !b) {
      return tl::unexpected(b.error());
    }
    std::size_t i = 0;
    for (; i < fields.size(); ++i) {
      auto more = s.next_element();
      if (!more) {
        return tl::unexpected(more.error());
      }
      if (!*more) {
        break;
      }
      if (auto rd = fields[i].read(s, out); !rd) {
        return tl::unexpected(rd.error());
      }
    }
    if (i < fields.size()) {
      for (std::size_t j = i; j < fields.size(); ++j) {
        if (!fields[j].may_be_absent_in_array) {
          return tl::unexpected(s.error(fmt::format("invalid length {}, expected {}", j, r.array_form())));
        }
        fields[j].set_absent(out);
      }
      return out;
    }
    auto more = s.next_element();
    if (!more) {
      return tl::unexpected(more.error());
    }
    if (*more) {
      return tl::unexpected(s.extra_elements());
    }
    return out;
  }
  return tl::unexpected(invalid_type(s, r.expected()));
}

template <class T>
void write_record(Sink& k, const Record<T>& r, const T& v) {
  k.begin_object();
  for (const auto& f : r.fields()) {
    if (f.omit(v)) {
      continue;
    }
    k.key(f.key);
    f.write(k, v);
  }
  k.end_object();
}

// The codec of a record type.
template <class T>
struct RecordCodec {
  using value_type = T;
  static Result<T> read(Source& s) { return read_record(s, json_record(Tag<T>{})); }
  static void write(Sink& k, const T& v) { write_record(k, json_record(Tag<T>{}), v); }
};

template <HasRecord T>
struct CodecFor<T> {
  using type = RecordCodec<T>;
};

// ---- Field factories.

namespace detail {
template <class P>
struct MemberPtr;
template <class O, class V>
struct MemberPtr<V O::*> {
  using owner = O;
  using value = V;
};
template <auto M>
using owner_t = typename MemberPtr<decltype(M)>::owner;
template <auto M>
using member_t = typename MemberPtr<decltype(M)>::value;

template <class V>
bool is_empty(const V& v) {
  if constexpr (requires { v.empty(); }) {
    return v.empty();
  } else if constexpr (requires { v.has_value(); }) {
    return !v.has_value();
  } else {
    return false;
  }
}

template <auto M, Write W>
bool omit(const owner_t<M>& t) {
  if constexpr (W == Write::Always) {
    return false;
  } else if constexpr (W == Write::OmitWhenAbsent) {
    if constexpr (requires { (t.*M).has_value(); }) {
      return !(t.*M).has_value();
    } else {
      return false;
    }
  } else {
    if constexpr (requires { (t.*M).has_value(); }) {
      return !(t.*M).has_value() || is_empty(*(t.*M));
    } else {
      return is_empty(t.*M);
    }
  }
}

template <auto M>
using omit_fn = bool (*)(const owner_t<M>&);

template <auto M>
omit_fn<M> omit_for(Write w) {
  switch (w) {
    case Write::Always: return &omit<M, Write::Always>;
    case Write::OmitWhenAbsent: return &omit<M, Write::OmitWhenAbsent>;
    case Write::OmitWhenEmpty: return &omit<M, Write::OmitWhenEmpty>;
  }
  return &omit<M, Write::Always>;
}

// Reads and consumes a null; true when the next value was null.
inline Result<bool> take_null(Source& s) {
  auto t = s.peek();
  if (!t) {
    return tl::unexpected(t.error());
  }
  if (*t != Token::Null) {
    return false;
  }
  if (auto v = s.scalar(); !v) {
    return tl::unexpected(v.error());
  }
  return true;
}
}  // namespace detail

namespace detail {
// Assigns what codec C reads; for std::optional members the value is wrapped.
template <auto M, class C>
Result<void> read_present(Source& s, owner_t<M>& t) {
  auto v = C::read(s);
  if (!v) {
    return tl::unexpected(v.error());
  }
  t.*M = std::move(*v);
  return {};
}

// Sets the member to what it is when absent: empty for std::optional, else its default initializer.
template <auto M>
void set_absent(owner_t<M>& t) {
  if constexpr (requires { (t.*M).reset(); }) {
    (t.*M).reset();
  } else {
    t.*M = owner_t<M>{}.*M;
  }
}

// A null means absent; anything else goes to codec C.
template <auto M, class C>
Result<void> read_nullable(Source& s, owner_t<M>& t) {
  auto null = take_null(s);
  if (!null) {
    return tl::unexpected(null.error());
  }
  if (*null) {
    set_absent<M>(t);
    return {};
  }
  return read_present<M, C>(s, t);
}
}  // namespace detail

// A field that must be given; null is a value of the wrong kind.
template <auto M, class C = codec_t<detail::member_t<M>>>
Field<detail::owner_t<M>> required(std::string_view key, FieldOpts o = {}) {
  using O = detail::owner_t<M>;
  return Field<O>{
      key,
      o.alias,
      false,
      false,
      &detail::read_present<M, C>,
      [](O&) {},
      [](Sink& k, const O& t) { C::write(k, t.*M); },
      detail::omit_for<M>(o.write),
  };
}

// A field held as std::optional: absent or null gives no value; no value is written as null unless
// the write rule leaves the key out.
template <auto M, class C = codec_t<typename detail::member_t<M>::value_type>>
Field<detail::owner_t<M>> optional(std::string_view key, FieldOpts o = {}) {
  using O = detail::owner_t<M>;
  return Field<O>{
      key,
      o.alias,
      true,
      !o.required_in_array,
      o.null_is_value ? &detail::read_present<M, C> : &detail::read_nullable<M, C>,
      &detail::set_absent<M>,
      [](Sink& k, const O& t) {
        if (t.*M) {
          C::write(k, *(t.*M));
        } else {
          k.null();
        }
      },
      detail::omit_for<M>(o.write),
  };
}

// A field that takes the member's default (from a default-constructed record) when absent or null.
template <auto M, class C = codec_t<detail::member_t<M>>>
Field<detail::owner_t<M>> defaulted(std::string_view key, FieldOpts o = {}) {
  using O = detail::owner_t<M>;
  return Field<O>{
      key,
      o.alias,
      true,
      !o.required_in_array,
      o.null_is_value ? &detail::read_present<M, C> : &detail::read_nullable<M, C>,
      &detail::set_absent<M>,
      [](Sink& k, const O& t) { C::write(k, t.*M); },
      detail::omit_for<M>(o.write),
  };
}

// ---- Entry points.

// Reads with codec C from JSON text; only white space may follow the value.
template <class C>
Result<typename C::value_type> read_text(std::string_view text) {
  TextSource s(text);
  auto v = C::read(s);
  if (!v) {
    return v;
  }
  if (auto f = s.finish(); !f) {
    return tl::unexpected(f.error());
  }
  return v;
}

// Reads with codec C from a parsed value (no positions).
template <class C>
Result<typename C::value_type> read_value(const Value& v) {
  ValueSource s(v);
  return C::read(s);
}

template <class T>
Result<T> from_text(std::string_view text) {
  return read_text<codec_t<T>>(text);
}

template <class T>
Result<T> from_value(const Value& v) {
  return read_value<codec_t<T>>(v);
}

template <class T>
std::string to_text(const T& v, Style style = Style::Compact) {
  TextSink k(style);
  codec_t<T>::write(k, v);
  return k.take();
}

template <class T>
Value to_value(const T& v) {
  ValueSink k;
  codec_t<T>::write(k, v);
  return k.take();
}

}  // namespace lpfr::json
