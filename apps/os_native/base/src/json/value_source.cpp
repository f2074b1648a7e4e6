/*
 * Walks a parsed value tree in place: current_ points at the value to read next, and frames_ holds
 * a cursor for each open container. A begin call pushes a frame, next_key or next_element points
 * current_ at the next child, and the call that finds no more children pops the frame and points
 * current_ back at the container. Reading a scalar copies it and moves nothing.
 */
#include "json/value_source.hpp"

#include <fmt/format.h>

namespace lpfr::json {

Result<Token> ValueSource::peek() {
  switch (current_->kind()) {
    case Kind::Null: return Token::Null;
    case Kind::Bool: return Token::Bool;
    case Kind::U64:
    case Kind::I64:
    case Kind::F64: return Token::Number;
    case Kind::String: return Token::String;
    case Kind::Array: return Token::Array;
    case Kind::Object: return Token::Object;
  }
  return Token::Null;
}

Result<Value> ValueSource::scalar() {
  if (current_->is_array() || current_->is_object()) {
    return tl::unexpected(error("expected a scalar value"));
  }
  return *current_;
}

Result<Value> ValueSource::value() { return *current_; }

// The enclosing frame's cursor already stands past this value, so there is nothing to consume.
Result<void> ValueSource::skip() { return {}; }

Result<void> ValueSource::begin_object() {
  if (!current_->is_object()) {
    return tl::unexpected(error("expected an object"));
  }
  frames_.push_back(Frame{current_, current_->as_object().begin()});
  return {};
}

Result<std::optional<std::string>> ValueSource::next_key() {
  // Needs an open object frame, since back() on an empty vector is undefined.
  Frame& f = frames_.back();
  if (f.member == f.container->as_object().end()) {
    current_ = f.container;
    frames_.pop_back();
    return std::optional<std::string>{};
  }
  current_ = &f.member->second;
  std::string key = f.member->first;
  ++f.member;
  return std::optional<std::string>{std::move(key)};
}

Result<void> ValueSource::begin_array() {
  if (!current_->is_array()) {
    return tl::unexpected(error("expected an array"));
  }
  frames_.push_back(Frame{current_, {}, 0});
  return {};
}

Result<bool> ValueSource::next_element() {
  Frame& f = frames_.back();
  const auto& arr = f.container->as_array();
  if (f.index >= arr.size()) {
    current_ = f.container;
    frames_.pop_back();
    return false;
  }
  current_ = &arr[f.index++];
  return true;
}

Error ValueSource::error(std::string message) const { return Error{std::move(message)}; }

Error ValueSource::extra_elements() const {
  // Reports the full size of the innermost open array, not how many elements were read.
  const std::size_t n = frames_.empty() ? 0 : frames_.back().container->as_array().size();
  return Error{fmt::format("invalid length {}, expected fewer elements in array", n)};
}

}  // namespace lpfr::json
