// Where records and values are written to: JSON text (compact or indented) or a json::Value.
// Callers keep the calls well nested; a key is followed by exactly one value.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "json/writer.hpp"

namespace lpfr::json {

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void null() = 0;
  virtual void boolean(bool b) = 0;
  virtual void u64(std::uint64_t x) = 0;
  virtual void i64(std::int64_t x) = 0;
  virtual void f64(double x) = 0;
  virtual void string(std::string_view s) = 0;
  virtual void begin_array() = 0;
  virtual void end_array() = 0;
  virtual void begin_object() = 0;
  virtual void key(std::string_view k) = 0;
  virtual void end_object() = 0;

  // Writes a whole value (objects in key order).
  void value(const Value& v);
};

class TextSink final : public Sink {
 public:
  explicit TextSink(Style style) : style_(style) {}
  void null() override;
  void boolean(bool b) override;
  void u64(std::uint64_t x) override;
  void i64(std::int64_t x) override;
  void f64(double x) override;
  void string(std::string_view s) override;
  void begin_array() override;
  void end_array() override;
  void begin_object() override;
  void key(std::string_view k) override;
  void end_object() override;

  [[nodiscard]] const std::string& text() const { return out_; }
  [[nodiscard]] std::string take() { return std::move(out_); }

 private:
  void before_value();
  void open(char c);
  void close(char c);
  void newline_indent(std::size_t depth);

  struct Level {
    bool empty = true;
  };
  Style style_;
  std::string out_;
  std::vector<Level> levels_;
  bool after_key_ = false;
};

class ValueSink final : public Sink {
 public:
  void null() override { put(Value{}); }
  void boolean(bool b) override { put(Value{b}); }
  void u64(std::uint64_t x) override { put(Value{x}); }
  void i64(std::int64_t x) override { put(Value{x}); }
  // Not-finite numbers become null, as in the text form.
  void f64(double x) override { put(std::isfinite(x) ? Value{x} : Value{}); }
  void string(std::string_view s) override { put(Value{s}); }
  void begin_array() override;
  void end_array() override;
  void begin_object() override;
  void key(std::string_view k) override;
  void end_object() override;

  [[nodiscard]] Value take() { return std::move(root_); }

 private:
  void put(Value v);
  Value root_;
  std::vector<Value> stack_;
  std::vector<std::string> keys_;
};

}  // namespace lpfr::json
