// JSON text output: string literals, numbers, and whole values in the compact and the indented form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lpfr::json {

class Value;

// Appends `s` as a JSON string literal: \" \\ \b \f \n \r \t, other bytes below 0x20 as \u00xx,
// everything else (the solidus and UTF-8 included) unchanged.
void append_quoted(std::string& out, std::string_view s);
[[nodiscard]] std::string quote(std::string_view s);

// Shortest text that reads back to the same double; plain notation for 0 and 1e-5 <= |x| < 1e16,
// integral values with ".0"; non-finite values as "null".
void append_double(std::string& out, double x);
[[nodiscard]] std::string format_double(double x);

enum class Style { Compact, Indented };

[[nodiscard]] std::string write(const Value& v, Style style = Style::Compact);

}  // namespace lpfr::json
