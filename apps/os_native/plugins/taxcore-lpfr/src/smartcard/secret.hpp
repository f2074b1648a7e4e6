// A short secret (the card PIN) whose bytes are overwritten when it is destroyed or replaced. It has
// no formatter and no stream operator, so it cannot reach a log line by accident.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lpfr {

class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string_view text) : text_(text) {}
  SecretText(const SecretText& other) : text_(other.text_) {}
  SecretText(SecretText&& other) noexcept : text_(other.text_) { other.wipe(); }
  SecretText& operator=(const SecretText& other) {
    if (this != &other) {
      wipe();
      text_ = other.text_;
    }
    return *this;
  }
  SecretText& operator=(SecretText&& other) noexcept {
    if (this != &other) {
      wipe();
      text_ = other.text_;
      other.wipe();
    }
    return *this;
  }
  ~SecretText() { wipe(); }

  [[nodiscard]] std::string_view reveal() const { return text_; }

  friend bool operator==(const SecretText& a, const SecretText& b) { return a.text_ == b.text_; }

 private:
  void wipe() noexcept {
    volatile char* p = text_.data();
    for (std::size_t i = 0; i < text_.size(); ++i) {
      p[i] = 0;
    }
    text_.clear();
  }

  std::string text_;
};

}  // namespace lpfr
