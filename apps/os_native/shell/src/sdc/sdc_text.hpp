// Text helpers of the SDC proxy.
#pragma once

#include <string_view>

namespace torvik::shell::sdc::text {

// `s` without Unicode white space (the White_Space property) at either end; `s` is UTF-8.
[[nodiscard]] std::string_view trim(std::string_view s);

}  // namespace torvik::shell::sdc::text
