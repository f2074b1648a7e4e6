// How the application framework reads the named arguments of an interface command from the call's
// JSON object, with its two framing texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <tl/expected.hpp>

#include "json/record.hpp"

namespace lpfr::json {

// "invalid args `ARG` for command `CMD`: MSG"
[[nodiscard]] inline std::string invalid_arg(std::string_view command, std::string_view arg, std::string_view message) {
  return fmt::format("invalid args `{}` for command `{}`: {}", arg, command, message);
}

// "command CMD missing required key ARG"
[[nodiscard]] inline std::string missing_arg(std::string_view command, std::string_view arg) {
  return fmt::format("command {} missing required key {}", command, arg);
}

// A required argument, read with codec C. The error is the framework's text.
template <class C>
tl::expected<typename C::value_type, std::string> read_arg(const Value& args, std::string_view command,
                                                           std::string_view name) {
  const Value* v = args.find(name);
  if (v == nullptr) {
    return tl::unexpected(missing_arg(command, name));
  }
  auto r = read_value<C>(*v);
  if (!r) {
    return tl::unexpected(invalid_arg(command, name, r.error().display()));
  }
  return std::move(*r);
}

// An argument that may be left out: absent or null gives no value.
template <class C>
tl::expected<std::optional<typename C::value_type>, std::string> read_optional_arg(const Value& args,
                                                                                   std::string_view command,
                                                                                   std::string_view name) {
  const Value* v = args.find(name);
  if (v == nullptr || v->is_null()) {
    return std::optional<typename C::value_type>{};
  }
  auto r = read_value<C>(*v);
  if (!r) {
    return tl::unexpected(invalid_arg(command, name, r.error().display()));
  }
  return std::optional<typename C::value_type>{std::move(*r)};
}

}  // namespace lpfr::json
