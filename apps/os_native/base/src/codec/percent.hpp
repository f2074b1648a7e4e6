// Percent-decoding of URL paths and query values as our servers read them.
#pragma once

#include <string>
#include <string_view>

namespace lpfr {

// Every "%XX" (two hex digits of either case) becomes its byte; a '%' not followed by two digits stays
// as written, and '+' stays '+' (it means a space only in form bodies, which nothing here reads).
[[nodiscard]] std::string percent_decode(std::string_view text);

}  // namespace lpfr
