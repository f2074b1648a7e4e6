#include "codec/unicode_text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <optional>

namespace lpfr::pos_api {
namespace {

struct Decoded {
  char32_t c;
  std::size_t length;
};

// The character that starts at `i`, or nothing when the bytes there are not well-formed.
std::optional<Decoded> decode_at(std::string_view t, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(t[i]);
  if (b0 < 0x80) {
    return Decoded{b0, 1};
  }
  std::size_t n = 0;
  char32_t c = 0;
  char32_t min = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
    c = b0 & 0x1F;
    min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    c = b0 & 0x0F;
    min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    c = b0 & 0x07;
    min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (i + n > t.size()) {
    return std::nullopt;
  }
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(t[i + k]);
    if ((b & 0xC0) != 0x80) {
      return std::nullopt;
    }
    c = (c << 6) | (b & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    return std::nullopt;
  }
  return Decoded{c, n};
}

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

}  // namespace

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto d = decode_at(text, i);
    if (!d) {
      return false;
    }
    i += d->length;
  }
  return true;
}

std::size_t count_chars(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      ++n;
    }
  }
  return n;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto d = decode_at(text, begin);
    if (!d || !is_white_space(d->c)) {
      break;
    }
    begin += d->length;
  }
  std::size_t end = begin;  // one past the last character that is not white space
  std::size_t i = begin;
  while (i < text.size()) {
    const auto d = decode_at(text, i);
    if (!d) {
      end = text.size();
      break;
    }
    i += d->length;
    if (!is_white_space(d->c)) {
      end = i;
    }
  }
  return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) { return trim_unicode_whitespace(text).empty(); }

std::string unicode_upper(std::string_view text) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  s.toUpper(icu::Locale::getRoot());
  std::string out;
  s.toUTF8String(out);
  return out;
}

}  // namespace lpfr::pos_api
