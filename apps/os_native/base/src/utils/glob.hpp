// The one glob matcher of the desktop program's scopes and access lists: "*" any run of bytes, "?"
// any one byte, everything else itself; no classes, no escapes, no path rules.
#pragma once

#include <string_view>

namespace lpfr {

// The whole of `text` against the whole of `pattern`; linear in practice, no recursion on page input.
[[nodiscard]] bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace lpfr
