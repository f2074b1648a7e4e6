/*
 * Turns values into the short descriptions used in messages, and builds the type and value errors
 * that record readers return. The describing half depends on the value alone. The error half goes
 * through the Source, which attaches a position if it has one. When the offending value is still
 * unread, it is first peeked at and, if scalar, consumed, so a syntax error inside it is returned
 * in place of the type error.
 */
#include "json/source.hpp"

#include <fmt/format.h>

#include "json/writer.hpp"

namespace lpfr::json {

namespace {

// Quotes and backslashes escaped, control characters made visible; the rest as it is.
std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace

std::string describe(const Value& v) {
  switch (v.kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::U64: return fmt::format("integer `{}`", v.as_u64());
    case Kind::I64: return fmt::format("integer `{}`", v.as_i64());
    case Kind::F64: return fmt::format("floating point `{}`", format_double(v.as_f64()));
    case Kind::String: return "string " + debug_quoted(v.as_string());
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return "null";
}

Error invalid_type(Source& s, std::string_view expected) {
  auto t = s.peek();
  if (!t) {
    return t.error();
  }
  // Containers are named from the token alone, because scalar() does not accept them; their
  // contents stay unread.
  if (*t == Token::Array) {
    return s.error(fmt::format("invalid type: sequence, expected {}", expected));
  }
  if (*t == Token::Object) {
    return s.error(fmt::format("invalid type: map, expected {}", expected));
  }
  auto v = s.scalar();
  if (!v) {
    return v.error();
  }
  return invalid_type(s, *v, expected);
}

Error invalid_type(const Source& s, const Value& v, std::string_view expected) {
  return s.error(fmt::format("invalid type: {}, expected {}", describe(v), expected));
}

Error invalid_value(const Source& s, const Value& v, std::string_view expected) {
  return s.error(fmt::format("invalid value: {}, expected {}", describe(v), expected));
}

}  // namespace lpfr::json
