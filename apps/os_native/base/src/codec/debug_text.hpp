// Debug forms for log lines and test output: texts in double quotes with their control characters
// escaped, so that a value's boundaries and invisible bytes can be seen.
#pragma once

#include <string>
#include <string_view>

namespace lpfr {

// `s` in double quotes; \" \\ \n \r \t \0 and other control bytes as \u{xx}; bytes from 0x80 on unchanged.
[[nodiscard]] std::string debug_quote(std::string_view s);

// One character (its UTF-8 bytes) in single quotes, escaped like debug_quote with \' for the quote;
// a single byte that begins no UTF-8 character is written \xHH.
[[nodiscard]] std::string debug_char(std::string_view utf8_char);

}  // namespace lpfr
