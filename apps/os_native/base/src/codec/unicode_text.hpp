// The few Unicode rules of the POS API: strict UTF-8, lengths in characters (Unicode scalar values),
// trimming of Unicode white space, and full upper-casing for comparing tax labels.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lpfr::pos_api {

// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no surrogates, nothing above
// U+10FFFF.
[[nodiscard]] bool is_valid_utf8(std::string_view text);

// The number of characters of well-formed UTF-8 text.
[[nodiscard]] std::size_t count_chars(std::string_view text);

// Well-formed UTF-8 text without the characters of the White_Space property at both ends.
[[nodiscard]] std::string_view trim_unicode_whitespace(std::string_view text);

// True when the text is empty or made only of white space.
[[nodiscard]] bool is_blank(std::string_view text);

// The text upper-cased by the full mappings of the root locale ("ß" gives "SS").
[[nodiscard]] std::string unicode_upper(std::string_view text);

}  // namespace lpfr::pos_api
