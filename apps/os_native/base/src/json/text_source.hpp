// The JSON text reader: a pull reader over UTF-8 text that reports every failure with its line and
// column (1-based; the column counts bytes and points at the offending byte, 0 on an empty line).
#pragma once

#include <string_view>
#include <vector>

#include "json/source.hpp"

namespace lpfr::json {

// A value opening this level of nesting fails with "recursion limit exceeded" (the outermost
// container is level 1). Skipped values count too.
inline constexpr std::size_t kMaxDepth = 128;

class TextSource final : public Source {
 public:
  // *text must outlive this reader.
  explicit TextSource(std::string_view text) : t_(text) {}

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

  // After the top-level value: only blanks, tabs, CR and LF may follow ("trailing characters").
  Result<void> finish();

 private:
  struct Frame {
    bool object;
    bool first = true;
  };
  void skip_ws();
  [[nodiscard]] bool at_end() const { return i_ >= t_.size(); }
  [[nodiscard]] Error error_at(std::size_t index, std::string message) const;
  [[nodiscard]] Error eof_error(const char* what) const;
  Result<void> open(bool object);
  Result<std::string> string();
  Result<Value> number();
  Result<Value> literal();

  std::string_view t_;
  std::size_t i_ = 0;     // next byte to read
  std::size_t mark_ = 0;  // the byte an error is reported at
  std::vector<Frame> frames_;
};

// Parses a whole JSON text into a Value. Of a key given twice in one object the last one is kept.
[[nodiscard]] Result<Value> parse(std::string_view text);

}  // namespace lpfr::json
