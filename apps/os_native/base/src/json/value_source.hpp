// The pull reader over a parsed json::Value (interface-command arguments): no positions, object
// members visited in ascending byte order of their keys.
#pragma once

#include <vector>

#include "json/source.hpp"

namespace lpfr::json {

class ValueSource final : public Source {
 public:
  // *root must outlive this reader.
  explicit ValueSource(const Value& root) : current_(&root) {}

  Result<Token> peek() override;
  Result<Value> scalar() override;
  Result<Value> value() override;
  Result<void> skip() override;
  Result<void> begin_object() override;
  Result<std::optional<std::string>> next_key() override;
  Result<void> begin_array() override;
  Result<bool> next_element() override;
  [[nodiscard]] Error error(std::string message) const override;
  [[nodiscard]] Error extra_elements() const override;

 private:
  struct Frame {
    const Value* container;
    Object::const_iterator member;  // objects
    std::size_t index = 0;          // arrays
  };
  const Value* current_;
  std::vector<Frame> frames_;
};

}  // namespace lpfr::json
