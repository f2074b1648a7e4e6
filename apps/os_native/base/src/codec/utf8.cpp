/*
 * Turns ICU's U8_NEXT into a step that gives a code point or none and the bytes to move on by. The
 * other readers loop over it: validation stops at the first ill-formed step, while the lossy
 * copies write U+FFFD and go on.
 */
#include "codec/utf8.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace lpfr::utf8 {

// `at` must be below the text's size, because U8_NEXT reads a byte before it compares the index
// with the length.
Step decode(std::string_view text, std::size_t at) {
  // No character is longer than 4 bytes; the window keeps ICU's 32-bit lengths in range.
  const std::string_view window = text.substr(at, 4);
  const auto* s = reinterpret_cast<const std::uint8_t*>(window.data());
  const auto length = static_cast<std::int32_t>(window.size());
  std::int32_t i = 0;
  UChar32 c = 0;
  // Leaves `c` negative for ill-formed bytes and `i` past them.
  U8_NEXT(s, i, length, c);
  Step step;
  step.length = static_cast<std::size_t>(i);
  if (c >= 0) {
    step.code_point = static_cast<char32_t>(c);
  }
  return step;
}

std::size_t char_length(std::string_view text) {
  if (text.empty()) {
    return 0;
  }
  const Step step = decode(text, 0);
  return step.code_point ? step.length : 0;
}

bool is_valid(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Step step = decode(text, i);
    if (!step.code_point) {
      return false;
    }
    i += step.length;
  }
  return true;
}

namespace {

std::string replaced(std::string_view text, bool per_byte) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Step step = decode(text, i);
    if (step.code_point) {
      out.append(text.substr(i, step.length));
      i += step.length;
    } else {
      out.append(kReplacement);
      // E2 82 41 has an ill-formed run of 2 bytes: the per-run rule gives one U+FFFD and "A", the
      // per-byte rule two and "A".
      i += per_byte ? 1 : step.length;
    }
  }
  return out;
}

}  // namespace

std::string lossy(std::string_view text) { return replaced(text, false); }
std::string lossy_per_byte(std::string_view text) { return replaced(text, true); }

void append(std::string& out, char32_t cp) {
  std::uint8_t bytes[U8_MAX_LENGTH];
  std::int32_t n = 0;
  // The macro checks nothing; a scalar value takes at most 4 bytes, which the buffer holds.
  U8_APPEND_UNSAFE(bytes, n, static_cast<UChar32>(cp));
  out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(n));
}

}  // namespace lpfr::utf8
