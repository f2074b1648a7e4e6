// The one UTF-8 decoder: well-formed as the Unicode standard's table 3-7 has it (no overlong forms, no
// surrogates, nothing above U+10FFFF), decoded by ICU. The lossy readers differ only in how much of
// an ill-formed run one U+FFFD stands for; each caller keeps the rule it always had.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lpfr::utf8 {

inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// One step through `text` at byte `at` (at < text.size()).
struct Step {
  std::optional<char32_t> code_point;  // none: the bytes at `at` are ill-formed
  // The character's bytes; for ill-formed bytes the maximal subpart (the longest start of a
  // well-formed sequence there, at least 1), the run one U+FFFD replaces.
  std::size_t length = 1;
};
[[nodiscard]] Step decode(std::string_view text, std::size_t at);

// The length of the well-formed character at the start of `text`, or 0 when there is none (or the
// text is empty).
[[nodiscard]] std::size_t char_length(std::string_view text);

[[nodiscard]] bool is_valid(std::string_view text);

// Each maximal ill-formed subpart replaced by one U+FFFD (the Encoding Standard's decoder).
[[nodiscard]] std::string lossy(std::string_view text);
// Each ill-formed byte replaced by one U+FFFD.
[[nodiscard]] std::string lossy_per_byte(std::string_view text);

// Appends the encoding of one scalar value; the caller has checked that `cp` is one (not a
// surrogate, at most U+10FFFF).
void append(std::string& out, char32_t cp);

}  // namespace lpfr::utf8
