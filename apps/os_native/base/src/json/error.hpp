// The failure of the JSON layer: the reader's or writer's message, and for readers of JSON text the
// position where it was found. The display text is the message followed by " at line L column C".
#pragma once

#include <cstddef>
#include <string>

namespace lpfr::json {

struct Error {
  std::string message;  // e.g. "missing field `cashier`", without the position
  std::size_t line = 0;    // 1-based; 0 when the error carries no position (value readers, writers)
  std::size_t column = 0;  // 1-based column of the offending byte

  [[nodiscard]] std::string display() const;
  friend bool operator==(const Error&, const Error&) = default;
};

}  // namespace lpfr::json
