// Readable failure messages for results in GoogleTest.
#pragma once

#include <ostream>
#include <string>
#include <tl/expected.hpp>

namespace tl {

inline void PrintTo(const expected<std::string, std::string>& result, std::ostream* os) {
  if (result) {
    *os << "value " << ::testing::PrintToString(*result);
  } else {
    *os << "error " << ::testing::PrintToString(result.error());
  }
}

}  // namespace tl
