/*
 * Builds the display text, adding the position only when line is nonzero.
 */
#include "json/error.hpp"

#include <fmt/format.h>

namespace lpfr::json {

std::string Error::display() const {
  if (line == 0) {
    return message;
  }
  return fmt::format("{} at line {} column {}", message, line, column);
}

}  // namespace lpfr::json
