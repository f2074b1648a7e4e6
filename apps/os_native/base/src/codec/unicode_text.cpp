/*
 * Works on text one decoded character at a time through the shared UTF-8 decoder, with ICU
 * supplying the white-space property and the case mappings. Trimming stops at bytes that do not
 * decode and keeps them, while counting looks at lead bytes alone and relies on well-formed input.
 * The blank test is the trim with nothing left over.
 */
#include "codec/unicode_text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <optional>

#include "codec/utf8.hpp"

namespace lpfr::pos_api {
namespace {

struct Decoded {
  char32_t c;
  std::size_t length;
};

// The character that starts at `i`, or nothing when the bytes there are not well-formed.
std::optional<Decoded> decode_at(std::string_view t, std::size_t i) {
  const utf8::Step step = utf8::decode(t, i);
  if (!step.code_point) {
    return std::nullopt;
  }
  return Decoded{*step.code_point, step.length};
}

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

}  // namespace

bool is_valid_utf8(std::string_view text) { return utf8::is_valid(text); }

std::size_t count_chars(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text) {
    // Continuation bytes are 10xxxxxx, so counting the others counts characters: of C3 A9 ("é")
    // only C3 passes, giving 1.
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
  // Scans forward because the decoder only steps forward: for " a b ", `begin` is 1 and `end`
  // moves to 2, then 4.
  while (i < text.size()) {
    const auto d = decode_at(text, i);
    if (!d) {
      // Nothing past ill-formed bytes can be judged, so the whole rest stays, white space at its
      // end included.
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
