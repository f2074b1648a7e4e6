// Reading a JSON column: the column's text parsed as exactly one JSON value of the codec's form, with
// only white space after it. NULL, a value that is not text, and text that does not read all fail the
// column, with the JSON reader's text as the reason.
#pragma once

#include <string_view>

#include "database/sqlite.hpp"
#include "json/record.hpp"

namespace lpfr::sql {

template <class Codec>
SqlResult<typename Codec::value_type> read_json_column(const Row& row, std::string_view column) {
  auto text = row.non_null_text(column);
  if (!text) {
    return tl::unexpected(std::move(text.error()));
  }
  auto value = json::read_text<Codec>(*text);
  if (!value) {
    return tl::unexpected(decode_error(column, value.error().display()));
  }
  return std::move(*value);
}

}  // namespace lpfr::sql
