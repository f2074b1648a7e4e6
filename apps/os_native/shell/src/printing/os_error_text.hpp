// "<system message> (os error N)": how the shell's printing code quotes a system error, as file
// writing does.
#pragma once

#include <string>
#include <system_error>

#include <fmt/format.h>

namespace torvik::shell::detail {

[[nodiscard]] inline std::string system_text(int code) {
  return fmt::format("{} (os error {})", std::system_category().message(code), code);
}

}  // namespace torvik::shell::detail
