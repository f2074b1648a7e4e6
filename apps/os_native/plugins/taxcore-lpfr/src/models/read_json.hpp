// A whole JSON text read as one record of ours, its failure as the processor's error value.
#pragma once

#include <string_view>
#include <utility>

#include "error.hpp"
#include "json/record.hpp"

namespace lpfr {

template <class T>
Result<T> read_json(std::string_view text) {
  auto r = json::from_text<T>(text);
  if (!r) {
    return tl::unexpected(LpfrError(std::move(r.error())));
  }
  return std::move(*r);
}

}  // namespace lpfr
