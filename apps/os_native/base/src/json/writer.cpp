/*
 * Turns values into JSON text or rebuilds them as trees from begin, key, value and end calls.
 * Sink::value walks a value recursively and makes those calls; TextSink appends text for each,
 * with before_value placing commas and line breaks, while ValueSink stacks open containers and
 * hangs each finished one in its parent. Begin and end calls must balance, because the closing
 * methods take the top of their stack unchecked.
 */
#include "json/writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "json/sink.hpp"
#include "json/value.hpp"

namespace lpfr::json {

void append_quoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char ch : s) {
    // Where char is signed, UTF-8 bytes would be negative and pass the test for control characters
    // below.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  append_quoted(out, s);
  return out;
}

void append_double(std::string& out, double x) {
  if (!std::isfinite(x)) {
    out += "null";
    return;
  }
  // Zero falls outside the plain range below and would come out as "0e0". It compares equal to
  // negative zero, so only the sign bit tells them apart.
  if (x == 0.0) {
    out += std::signbit(x) ? "-0.0" : "0.0";
    return;
  }
  // Shortest round-trip digits, taken from the scientific form "d[.ddd]e[+-]XX".
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  const std::size_t epos = sci.find('e');
  std::string_view mant = sci.substr(0, epos);
  // atoi needs a terminated string, hence the copy; it reads "+03" as 3 and "-07" as -7.
  const int exp10 = std::atoi(std::string(sci.substr(epos + 1)).c_str());
  const bool negative = mant.front() == '-';
  if (negative) {
    mant.remove_prefix(1);
  }
  std::string digits;
  for (const char c : mant) {
    if (c != '.') {
      digits.push_back(c);
    }
  }
  if (negative) {
    out.push_back('-');
  }
  const double mag = std::fabs(x);
  if (mag >= 1e-5 && mag < 1e16) {
    // Plain notation: the decimal point goes after digit (exp10 + 1).
    const int point = exp10 + 1;
    // 0.00015 has digits "15" and exponent -4, so point is -3 and three zeros go between "0." and
    // the digits.
    if (point <= 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-point), '0');
      out += digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
      // 1200 has digits "12" and point 4, so two zeros fill it up to "1200" before ".0" is added.
      out += digits;
      out.append(static_cast<std::size_t>(point) - digits.size(), '0');
      out += ".0";
    } else {
      // 1234.5 has digits "12345" and point 4, which splits them into "1234" and "5".
      out.append(digits, 0, static_cast<std::size_t>(point));
      out.push_back('.');
      out.append(digits, static_cast<std::size_t>(point));
    }
    return;
  }
  // Exponent notation: "1e20", "1.5e-7".
  out.push_back(digits[0]);
  if (digits.size() > 1) {
    out.push_back('.');
    out.append(digits, 1);
  }
  out.push_back('e');
  out += std::to_string(exp10);
}

std::string format_double(double x) {
  std::string out;
  append_double(out, x);
  return out;
}

std::string write(const Value& v, Style style) {
  TextSink sink(style);
  sink.value(v);
  return sink.take();
}

// ---- Sink

void Sink::value(const Value& v) {
  switch (v.kind()) {
    case Kind::Null: null(); break;
    case Kind::Bool: boolean(v.as_bool()); break;
    case Kind::U64: u64(v.as_u64()); break;
    case Kind::I64: i64(v.as_i64()); break;
    case Kind::F64: f64(v.as_f64()); break;
    case Kind::String: string(v.as_string()); break;
    case Kind::Array:
      begin_array();
      for (const auto& e : v.as_array()) {
        value(e);
      }
      end_array();
      break;
    case Kind::Object:
      begin_object();
      for (const auto& [k, e] : v.as_object()) {
        key(k);
        value(e);
      }
      end_object();
      break;
  }
}

// ---- TextSink

void TextSink::newline_indent(std::size_t depth) {
  out_.push_back('\n');
  out_.append(depth * 2, ' ');
}

// Runs before each key and value. A value right after its key needs no separator, so the flag is
// cleared and nothing is written; otherwise a comma goes before all but the first entry of the
// open container. At the top level there is nothing to separate.
void TextSink::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) {
    return;
  }
  Level& l = levels_.back();
  if (!l.empty) {
    out_.push_back(',');
  }
  l.empty = false;
  if (style_ == Style::Indented) {
    newline_indent(levels_.size());
  }
}

void TextSink::open(char c) {
  before_value();
  out_.push_back(c);
  levels_.push_back(Level{});
}

void TextSink::close(char c) {
  const bool was_empty = levels_.back().empty;
  // Popped before indenting, so the closing bracket lines up with the line that opened the
  // container. An empty container stays on one line, as "[]" or "{}".
  levels_.pop_back();
  if (style_ == Style::Indented && !was_empty) {
    newline_indent(levels_.size());
  }
  out_.push_back(c);
}

void TextSink::null() { before_value(); out_ += "null"; }
void TextSink::boolean(bool b) { before_value(); out_ += b ? "true" : "false"; }
void TextSink::u64(std::uint64_t x) { before_value(); out_ += std::to_string(x); }
void TextSink::i64(std::int64_t x) { before_value(); out_ += std::to_string(x); }
void TextSink::f64(double x) { before_value(); append_double(out_, x); }
void TextSink::string(std::string_view s) { before_value(); append_quoted(out_, s); }
void TextSink::begin_array() { open('['); }
void TextSink::end_array() { close(']'); }
void TextSink::begin_object() { open('{'); }
void TextSink::end_object() { close('}'); }

void TextSink::key(std::string_view k) {
  before_value();
  append_quoted(out_, k);
  out_ += style_ == Style::Indented ? ": " : ":";
  after_key_ = true;
}

// ---- ValueSink

void ValueSink::put(Value v) {
  // With no container open, the value is the whole result and replaces an earlier root.
  if (stack_.empty()) {
    root_ = std::move(v);
    return;
  }
  Value& top = stack_.back();
  if (top.is_array()) {
    top.as_array().push_back(std::move(v));
  } else {
    // keys_ is a stack because a key waits while its value is built: in {"a":{"b":1}}, "b" is used
    // and popped before the inner object is stored under "a". A repeated key keeps the last value.
    top.as_object().insert_or_assign(std::move(keys_.back()), std::move(v));
    keys_.pop_back();
  }
}

void ValueSink::begin_array() { stack_.emplace_back(Array{}); }
void ValueSink::begin_object() { stack_.emplace_back(Object{}); }
void ValueSink::key(std::string_view k) { keys_.emplace_back(k); }

void ValueSink::end_array() {
  Value v = std::move(stack_.back());
  // The finished container must leave the stack first, or put would add it to itself instead of
  // its parent.
  stack_.pop_back();
  put(std::move(v));
}

// The same steps serve objects, since put looks only at the parent's kind.
void ValueSink::end_object() { end_array(); }

}  // namespace lpfr::json
