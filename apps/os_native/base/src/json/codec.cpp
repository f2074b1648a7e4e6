/*
 * Reads the strict scalar codecs in one pattern: the kind of the next token is checked first, so a
 * wrong kind is reported with the codec's expected text before scalar() is called, and source
 * errors are passed on unchanged.
 */
#include "json/codec.hpp"

namespace lpfr::json {

Result<std::string> Str::read(Source& s) {
  auto t = s.peek();
  if (!t) {
    return tl::unexpected(t.error());
  }
  if (*t != Token::String) {
    return tl::unexpected(invalid_type(s, expected));
  }
  auto v = s.scalar();
  if (!v) {
    return tl::unexpected(v.error());
  }
  return v->as_string();
}

Result<bool> Bool::read(Source& s) {
  auto t = s.peek();
  if (!t) {
    return tl::unexpected(t.error());
  }
  if (*t != Token::Bool) {
    return tl::unexpected(invalid_type(s, expected));
  }
  auto v = s.scalar();
  if (!v) {
    return tl::unexpected(v.error());
  }
  return v->as_bool();
}

Result<double> F64::read(Source& s) {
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
  // Number tokens include integers, hence a conversion.
  return v->to_f64();
}

}  // namespace lpfr::json
