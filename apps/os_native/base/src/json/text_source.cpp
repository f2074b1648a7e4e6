/*
 * Reads JSON text in one forward pass, with i_ as the cursor, mark_ as the byte the next error is
 * reported at, and frames_ as the stack of open containers. Peeking skips blanks and classifies
 * the value by its first byte; the string, number and literal readers then start from exactly that
 * byte. Opening a container pushes a frame, and the key or element step that meets the closing
 * bracket pops it. A failure leaves the cursor and frames where they stood, so reading cannot
 * resume after an error.
 */
#include "json/text_source.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

#include "codec/hex.hpp"
#include "codec/utf8.hpp"

namespace lpfr::json {

namespace {

// Exactly the four JSON blanks. std::isspace would also accept vertical tab and form feed, and
// depends on the locale.
bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Finds line and column by rescanning from the start, so the cost is paid only when an error is
// built.
Error TextSource::error_at(std::size_t index, std::string message) const {
  Error e{std::move(message)};
  // Empty text has no byte to point at, and the clamp below would wrap around on size() - 1.
  if (t_.empty()) {
    e.line = 1;
    e.column = 0;
    return e;
  }
  if (index >= t_.size()) {
    index = t_.size() - 1;
  }
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t k = 0; k < index; ++k) {
    if (t_[k] == '\n') {
      ++line;
      line_start = k + 1;
    }
  }
  e.line = line;
  e.column = t_[index] == '\n' ? index - line_start : index - line_start + 1;
  return e;
}

Error TextSource::error(std::string message) const { return error_at(mark_, std::move(message)); }

// The index is one past the end, which error_at() pulls back to the last byte of the text.
Error TextSource::eof_error(const char* what) const { return error_at(t_.size(), what); }

// Relies on next_element() having just set mark_ to the first byte of the surplus element.
Error TextSource::extra_elements() const { return error("trailing characters"); }

void TextSource::skip_ws() {
  while (!at_end() && is_ws(t_[i_])) {
    ++i_;
  }
}

// Consumes blanks but not the value, so repeated calls give the same answer. Only the first byte
// is judged: "txt" is a Bool here, and literal() rejects it later.
Result<Token> TextSource::peek() {
  skip_ws();
  if (at_end()) {
    return tl::unexpected(eof_error("EOF while parsing a value"));
  }
  mark_ = i_;
  switch (t_[i_]) {
    case '{': return Token::Object;
    case '[': return Token::Array;
    case '"': return Token::String;
    case 't':
    case 'f': return Token::Bool;
    case 'n': return Token::Null;
    default:
      if (t_[i_] == '-' || is_digit(t_[i_])) {
        return Token::Number;
      }
      return tl::unexpected(error("expected value"));
  }
}

Result<void> TextSource::open(bool object) {
  // With 126 containers open, 127 >= 128 is false and one more may open; with 127 open the next
  // one fails. The test comes before the push, so frames_ never exceeds 127 entries, which also
  // bounds the recursion in value().
  if (frames_.size() + 1 >= kMaxDepth) {
    return tl::unexpected(error_at(i_, "recursion limit exceeded"));
  }
  mark_ = i_;
  ++i_;  // '{' or '['
  frames_.push_back(Frame{object});
  return {};
}

// The caller must already know from peek() that an object is next, as open() steps over one byte
// without looking at it.
Result<void> TextSource::begin_object() {
  auto t = peek();
  if (!t) {
    return tl::unexpected(t.error());
  }
  return open(true);
}

Result<void> TextSource::begin_array() {
  auto t = peek();
  if (!t) {
    return tl::unexpected(t.error());
  }
  return open(false);
}

// Needs an object as the innermost open frame. Each call takes the separator before a member, its
// key and the colon, leaving the cursor ready for the value, which the caller has to read or skip
// before calling again.
Result<std::optional<std::string>> TextSource::next_key() {
  Frame& f = frames_.back();
  skip_ws();
  if (at_end()) {
    return tl::unexpected(eof_error("EOF while parsing an object"));
  }
  mark_ = i_;
  if (t_[i_] == '}') {
    if (!f.first) {
      // A '}' straight after a value: the object is done.
    }
    ++i_;
    frames_.pop_back();
    return std::optional<std::string>{};
  }
  // A comma is required before every member but the first. In "{,}" the first flag is still set,
  // so the comma is reported as a key that is not a string.
  if (!f.first) {
    if (t_[i_] != ',') {
      return tl::unexpected(error("expected `,` or `}`"));
    }
    ++i_;
    skip_ws();
    if (at_end()) {
      return tl::unexpected(eof_error("EOF while parsing a value"));
    }
    mark_ = i_;
    // Checked separately because a '}' after a comma would otherwise be reported as a bad key.
    if (t_[i_] == '}') {
      return tl::unexpected(error("trailing comma"));
    }
  }
  f.first = false;
  if (t_[i_] != '"') {
    return tl::unexpected(error("key must be a string"));
  }
  auto key = string();
  if (!key) {
    return tl::unexpected(key.error());
  }
  // string() has left mark_ on the closing quote.
  const std::size_t key_end = mark_;
  skip_ws();
  if (at_end()) {
    return tl::unexpected(eof_error("EOF while parsing an object"));
  }
  if (t_[i_] != ':') {
    return tl::unexpected(error_at(i_, "expected `:`"));
  }
  ++i_;
  mark_ = key_end;  // a duplicate key is reported at its closing quote
  return std::optional<std::string>{std::move(*key)};
}

// Consumes the separator but not the element, which the caller must read before the next call.
// True only means the array did not end here: for "[,1]" the first call answers true and the
// peek() that follows fails on the comma.
Result<bool> TextSource::next_element() {
  Frame& f = frames_.back();
  skip_ws();
  if (at_end()) {
    return tl::unexpected(eof_error("EOF while parsing a list"));
  }
  mark_ = i_;
  if (t_[i_] == ']') {
    ++i_;
    frames_.pop_back();
    return false;
  }
  if (!f.first) {
    if (t_[i_] != ',') {
      return tl::unexpected(error("expected `,` or `]`"));
    }
    ++i_;
    skip_ws();
    if (at_end()) {
      return tl::unexpected(eof_error("EOF while parsing a value"));
    }
    mark_ = i_;
    if (t_[i_] == ']') {
      return tl::unexpected(error("trailing comma"));
    }
  }
  f.first = false;
  return true;
}

// Expects the cursor on the opening quote and returns the decoded text. On success mark_ is the
// closing quote and the cursor is just past it.
Result<std::string> TextSource::string() {
  ++i_;  // opening quote
  std::string out;
  while (true) {
    if (at_end()) {
      return tl::unexpected(eof_error("EOF while parsing a string"));
    }
    const char c = t_[i_];
    const auto uc = static_cast<unsigned char>(c);
    if (c == '"') {
      mark_ = i_;
      ++i_;
      return out;
    }
    // JSON requires control characters to be escaped, so a raw newline or tab inside a string is
    // an error.
    if (uc < 0x20) {
      return tl::unexpected(error_at(i_, "control character (\\u0000-\\u001F) found while parsing a string"));
    }
    if (c == '\\') {
      ++i_;
      if (at_end()) {
        return tl::unexpected(eof_error("EOF while parsing a string"));
      }
      // The cursor moves past the escape letter here, which is why the errors below point at i_ -
      // 1.
      const char e = t_[i_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          // Reads exactly four hex digits, in either case as hex_digit_value() accepts them, and
          // stops on the first bad one so that the error points at it.
          auto read4 = [&]() -> Result<std::uint32_t> {
            std::uint32_t v = 0;
            for (int k = 0; k < 4; ++k) {
              if (at_end()) {
                return tl::unexpected(eof_error("EOF while parsing a string"));
              }
              const int d = hex_digit_value(t_[i_]);
              if (d < 0) {
                return tl::unexpected(error_at(i_, "invalid escape"));
              }
              v = v * 16 + static_cast<std::uint32_t>(d);
              ++i_;
            }
            return v;
          };
          auto cp = read4();
          if (!cp) {
            return tl::unexpected(cp.error());
          }
          // A low surrogate is only valid as the second half of a pair, and those are consumed
          // together with their first half below.
          if (*cp >= 0xDC00 && *cp <= 0xDFFF) {
            return tl::unexpected(error_at(i_ - 1, "lone trailing surrogate in hex escape"));
          }
          if (*cp >= 0xD800 && *cp <= 0xDBFF) {
            if (t_.substr(i_, 2) != "\\u") {
              // Text that stops where a second escape could still have followed counts as cut off;
              // any other continuation is a lone surrogate.
              if (i_ + 2 > t_.size() && (i_ == t_.size() || t_[i_] == '\\')) {
                return tl::unexpected(eof_error("EOF while parsing a string"));
              }
              return tl::unexpected(error_at(i_ - 1, "lone leading surrogate in hex escape"));
            }
            i_ += 2;
            auto lo = read4();
            if (!lo) {
              return tl::unexpected(lo.error());
            }
            if (*lo < 0xDC00 || *lo > 0xDFFF) {
              return tl::unexpected(error_at(i_ - 1, "lone leading surrogate in hex escape"));
            }
            *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*lo - 0xDC00);
          }
          utf8::append(out, static_cast<char32_t>(*cp));
          break;
        }
        default:
          return tl::unexpected(error_at(i_ - 1, "invalid escape"));
      }
      continue;
    }
    if (uc < 0x80) {
      out.push_back(c);
      ++i_;
      continue;
    }
    // Multi-byte characters are checked and copied whole; a length of 0 marks bytes that do not
    // form a valid character.
    const std::size_t n = utf8::char_length(t_.substr(i_));
    if (n == 0) {
      return tl::unexpected(error_at(i_, "invalid unicode code point"));
    }
    out.append(t_.substr(i_, n));
    i_ += n;
  }
}

// Checks the JSON grammar by hand first, since from_chars alone would also accept forms such as
// "1." or "inf". The conversion then picks the narrowest fit: unsigned, signed for negatives,
// otherwise double.
Result<Value> TextSource::number() {
  const std::size_t start = i_;
  bool negative = false;
  if (t_[i_] == '-') {
    negative = true;
    ++i_;
  }
  if (at_end()) {
    return tl::unexpected(eof_error("EOF while parsing a value"));
  }
  if (!is_digit(t_[i_])) {
    return tl::unexpected(error_at(i_, "invalid number"));
  }
  // A leading zero must stand alone: "0" and "0.5" pass, while "01" fails at the 1.
  if (t_[i_] == '0') {
    ++i_;
    if (!at_end() && is_digit(t_[i_])) {
      return tl::unexpected(error_at(i_, "invalid number"));
    }
  } else {
    while (!at_end() && is_digit(t_[i_])) {
      ++i_;
    }
  }
  bool integral = true;
  if (!at_end() && t_[i_] == '.') {
    integral = false;
    ++i_;
    if (at_end()) {
      return tl::unexpected(eof_error("EOF while parsing a value"));
    }
    if (!is_digit(t_[i_])) {
      return tl::unexpected(error_at(i_, "invalid number"));
    }
    while (!at_end() && is_digit(t_[i_])) {
      ++i_;
    }
  }
  if (!at_end() && (t_[i_] == 'e' || t_[i_] == 'E')) {
    integral = false;
    ++i_;
    if (!at_end() && (t_[i_] == '+' || t_[i_] == '-')) {
      ++i_;
    }
    if (at_end()) {
      return tl::unexpected(eof_error("EOF while parsing a value"));
    }
    if (!is_digit(t_[i_])) {
      return tl::unexpected(error_at(i_, "invalid number"));
    }
    while (!at_end() && is_digit(t_[i_])) {
      ++i_;
    }
  }
  // Later errors about this value, such as a wrong type, point at its last byte.
  mark_ = i_ - 1;
  const std::string_view text = t_.substr(start, i_ - start);
  // An integer too large for 64 bits is not an error but falls through to the double below:
  // 18446744073709551616 is one above the unsigned maximum and is read as a double.
  if (integral) {
    if (!negative) {
      std::uint64_t u = 0;
      const auto r = std::from_chars(text.data(), text.data() + text.size(), u);
      if (r.ec == std::errc{}) {
        return Value{u};
      }
    } else {
      std::int64_t s = 0;
      const auto r = std::from_chars(text.data(), text.data() + text.size(), s);
      // "-0" is not an integer: it reads as the double -0.0.
      if (r.ec == std::errc{} && s != 0) {
        return Value{s};
      }
    }
  }
  double d = 0.0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), d);
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars reports both overflow and underflow; an underflow reads as zero. The decimal
    // exponent of the first significant digit tells which one it was.
    std::string_view mant = text.substr(negative ? 1 : 0);
    // Together with the position of the first significant digit this gives the magnitude.
    // "123e400" has lead 2, and 2 + 400 >= 0 means overflow; "0.001e-400" has lead -3, and -403
    // means underflow to zero.
    long long exp10 = 0;
    if (const std::size_t e = mant.find_first_of("eE"); e != std::string_view::npos) {
      std::string_view ex = mant.substr(e + 1);
      const bool eneg = !ex.empty() && ex[0] == '-';
      if (!ex.empty() && (ex[0] == '-' || ex[0] == '+')) {
        ex.remove_prefix(1);
      }
      for (const char c : ex) {
        // The cap keeps an exponent with very many digits from overflowing long long.
        exp10 = std::min<long long>(exp10 * 10 + (c - '0'), 1'000'000'000LL);
      }
      exp10 = eneg ? -exp10 : exp10;
      mant = mant.substr(0, e);
    }
    const std::size_t dot = mant.find('.');
    const std::string_view int_part = mant.substr(0, dot);
    const std::size_t first = int_part.find_first_not_of('0');
    long long lead;
    if (first != std::string_view::npos) {
      lead = static_cast<long long>(int_part.size() - first) - 1;
    } else {
      const std::string_view frac = dot == std::string_view::npos ? std::string_view{} : mant.substr(dot + 1);
      const std::size_t nz = frac.find_first_not_of('0');
      lead = nz == std::string_view::npos ? -1'000'000'000LL : -static_cast<long long>(nz) - 1;
    }
    if (lead + exp10 >= 0) {
      return tl::unexpected(error_at(start, "number out of range"));
    }
    d = negative ? -0.0 : 0.0;
  } else if (r.ec != std::errc{}) {
    return tl::unexpected(error_at(start, "invalid number"));
  }
  return Value{d};
}

// The three words start with different letters, so at most one is compared. A mismatch is reported
// at the first wrong byte. What follows the word is not examined: in "truex" the x is left for the
// next read.
Result<Value> TextSource::literal() {
  static constexpr std::string_view kWords[] = {"true", "false", "null"};
  for (const auto w : kWords) {
    if (w[0] != t_[i_]) {
      continue;
    }
    for (std::size_t k = 0; k < w.size(); ++k) {
      if (i_ + k >= t_.size()) {
        return tl::unexpected(eof_error("EOF while parsing a value"));
      }
      if (t_[i_ + k] != w[k]) {
        return tl::unexpected(error_at(i_ + k, "expected ident"));
      }
    }
    i_ += w.size();
    mark_ = i_ - 1;
    if (w == "null") {
      return Value{};
    }
    return Value{w == "true"};
  }
  return tl::unexpected(error_at(i_, "expected value"));
}

// peek() comes first because the readers below index the cursor directly and need it on the
// value's first byte. A container is refused without being entered.
Result<Value> TextSource::scalar() {
  auto t = peek();
  if (!t) {
    return tl::unexpected(t.error());
  }
  switch (*t) {
    case Token::String: {
      auto s = string();
      if (!s) {
        return tl::unexpected(s.error());
      }
      return Value{std::move(*s)};
    }
    case Token::Number: return number();
    case Token::Null:
    case Token::Bool: return literal();
    case Token::Array:
    case Token::Object: break;
  }
  return tl::unexpected(error("expected a scalar value"));
}

// Walks nested containers with frames_ in place of recursion. Skipped content goes through the
// same readers as kept content, so malformed text fails here too.
Result<void> TextSource::skip() {
  const std::size_t base = frames_.size();
  auto t = peek();
  if (!t) {
    return tl::unexpected(t.error());
  }
  while (true) {
    // Open or read one value.
    if (*t == Token::Object || *t == Token::Array) {
      if (auto r = open(*t == Token::Object); !r) {
        return r;
      }
    } else if (auto v = scalar(); !v) {
      return tl::unexpected(v.error());
    }
    // Move to the next value still inside the skipped one, closing what has ended.
    while (true) {
      // Back at the starting depth, the skipped value is complete. This has to be tested before
      // frames_.back() is used, or the walk would go on into the container around it.
      if (frames_.size() == base) {
        return {};
      }
      if (frames_.back().object) {
        auto k = next_key();
        if (!k) {
          return tl::unexpected(k.error());
        }
        // No key means the object has just closed and its frame is gone, so the depth is tested
        // again.
        if (!*k) {
          continue;
        }
      } else {
        auto more = next_element();
        if (!more) {
          return tl::unexpected(more.error());
        }
        if (!*more) {
          continue;
        }
      }
      break;
    }
    t = peek();
    if (!t) {
      return tl::unexpected(t.error());
    }
  }
}

// Builds the tree by calling itself for each member and element.
Result<Value> TextSource::value() {
  auto t = peek();
  if (!t) {
    return tl::unexpected(t.error());
  }
  if (*t == Token::Object) {
    if (auto r = open(true); !r) {
      return tl::unexpected(r.error());
    }
    Object obj;
    while (true) {
      auto k = next_key();
      if (!k) {
        return tl::unexpected(k.error());
      }
      if (!*k) {
        return Value{std::move(obj)};
      }
      auto v = value();
      if (!v) {
        return v;
      }
      // Assigning over an existing entry makes the last duplicate win: {"a":1,"a":2} yields 2.
      obj.insert_or_assign(std::move(**k), std::move(*v));
    }
  }
  if (*t == Token::Array) {
    if (auto r = open(false); !r) {
      return tl::unexpected(r.error());
    }
    Array arr;
    while (true) {
      auto more = next_element();
      if (!more) {
        return tl::unexpected(more.error());
      }
      if (!*more) {
        return Value{std::move(arr)};
      }
      auto v = value();
      if (!v) {
        return v;
      }
      arr.push_back(std::move(*v));
    }
  }
  return scalar();
}

Result<void> TextSource::finish() {
  skip_ws();
  if (!at_end()) {
    return tl::unexpected(error_at(i_, "trailing characters"));
  }
  return {};
}

// finish() runs only after a complete value, so an error inside the value is reported ahead of
// anything trailing it. Blank text fails as an unexpected end, not as null.
Result<Value> parse(std::string_view text) {
  TextSource src(text);
  auto v = src.value();
  if (!v) {
    return v;
  }
  if (auto r = src.finish(); !r) {
    return tl::unexpected(r.error());
  }
  return v;
}

}  // namespace lpfr::json
