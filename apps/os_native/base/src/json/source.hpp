// A pull reader of one JSON value: over JSON text (with positions) or over an already parsed Value
// (without positions, object members in key-byte order). Record readers and codecs are written once
// against this interface, so both forms follow the same rules.
//
// Protocol: peek() the next value's kind; then scalar(), value(), skip(), or open a container with
// begin_object()/begin_array() and walk it with next_key()/next_element() until they answer the end.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "json/error.hpp"
#include "json/value.hpp"

namespace lpfr::json {

template <class T>
using Result = tl::expected<T, Error>;

enum class Token { Null, Bool, Number, String, Array, Object };

class Source {
 public:
  virtual ~Source() = default;
  virtual Result<Token> peek() = 0;
  // Reads the next value, which must be null, a boolean, a number or a string.
  virtual Result<Value> scalar() = 0;
  // Reads the next value whole.
  virtual Result<Value> value() = 0;
  virtual Result<void> skip() = 0;
  virtual Result<void> begin_object() = 0;
  // The next member's key (its value is next), or nullopt once the object has ended.
  virtual Result<std::optional<std::string>> next_key() = 0;
  virtual Result<void> begin_array() = 0;
  // True when another element follows; false once the array has ended.
  virtual Result<bool> next_element() = 0;
  // An error at the current position (text) or without one (value).
  [[nodiscard]] virtual Error error(std::string message) const = 0;
  // The error for an array holding more elements than the record has fields; called right after
  // next_element() answered true past the last field.
  [[nodiscard]] virtual Error extra_elements() const = 0;
};

// Description of a found value as the type and value errors print it: `string "a"`, "integer `5`",
// "floating point `1.0`", "boolean `true`", "null", "sequence", "map".
[[nodiscard]] std::string describe(const Value& v);

// "invalid type: <what is next>, expected <expected>"; reads the offending value if it is a scalar.
[[nodiscard]] Error invalid_type(Source& s, std::string_view expected);
// "invalid type: <describe(v)>, expected <expected>" for a value already read.
[[nodiscard]] Error invalid_type(const Source& s, const Value& v, std::string_view expected);
// "invalid value: <describe(v)>, expected <expected>".
[[nodiscard]] Error invalid_value(const Source& s, const Value& v, std::string_view expected);

}  // namespace lpfr::json
