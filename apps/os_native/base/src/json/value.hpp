// The JSON value model. Objects keep their members in ascending byte order of the keys, whatever the
// order of insertion; numbers keep the kind they were read with (u64, negative i64, or double).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lpfr::json {

class Value;
using Array = std::vector<Value>;
// std::string compares its bytes as unsigned char, which is the byte order the records rely on.
using Object = std::map<std::string, Value, std::less<>>;

enum class Kind { Null, Bool, U64, I64, F64, String, Array, Object };

struct Null {
  friend bool operator==(Null, Null) { return true; }
};

class Value {
 public:
  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(int x) { set_signed(x); }
  Value(long x) { set_signed(x); }
  Value(long long x) { set_signed(x); }
  Value(unsigned x) : v_(std::uint64_t{x}) {}
  Value(unsigned long x) : v_(std::uint64_t{x}) {}
  Value(unsigned long long x) : v_(std::uint64_t{x}) {}
  Value(double x) : v_(x) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}

  [[nodiscard]] Kind kind() const { return static_cast<Kind>(v_.index()); }
  [[nodiscard]] bool is_null() const { return kind() == Kind::Null; }
  [[nodiscard]] bool is_bool() const { return kind() == Kind::Bool; }
  [[nodiscard]] bool is_number() const { return kind() == Kind::U64 || kind() == Kind::I64 || kind() == Kind::F64; }
  [[nodiscard]] bool is_string() const { return kind() == Kind::String; }
  [[nodiscard]] bool is_array() const { return kind() == Kind::Array; }
  [[nodiscard]] bool is_object() const { return kind() == Kind::Object; }

  // Accessors; calling one for the wrong kind is a programming error (checked by std::get).
  [[nodiscard]] bool as_bool() const { return std::get<bool>(v_); }
  [[nodiscard]] std::uint64_t as_u64() const { return std::get<std::uint64_t>(v_); }
  [[nodiscard]] std::int64_t as_i64() const { return std::get<std::int64_t>(v_); }
  [[nodiscard]] double as_f64() const { return std::get<double>(v_); }
  // Any number as a double (integers converted).
  [[nodiscard]] double to_f64() const;
  [[nodiscard]] const std::string& as_string() const { return std::get<std::string>(v_); }
  [[nodiscard]] std::string& as_string() { return std::get<std::string>(v_); }
  [[nodiscard]] const Array& as_array() const { return std::get<Array>(v_); }
  [[nodiscard]] Array& as_array() { return std::get<Array>(v_); }
  [[nodiscard]] const Object& as_object() const { return std::get<Object>(v_); }
  [[nodiscard]] Object& as_object() { return std::get<Object>(v_); }

  // Object helpers. `find` answers null for a missing key or a non-object.
  [[nodiscard]] const Value* find(std::string_view key) const;
  // Inserting under an existing key replaces the member; makes this an object when it is null.
  void insert(std::string key, Value v);
  // Removes a member and gives back its value.
  std::optional<Value> remove(std::string_view key);

  friend bool operator==(const Value& a, const Value& b) = default;

 private:
  template <class I>
  void set_signed(I x) {
    if (x < 0) {
      v_ = static_cast<std::int64_t>(x);
    } else {
      v_ = static_cast<std::uint64_t>(x);
    }
  }
  // Order matches Kind.
  std::variant<Null, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> v_;
};

}  // namespace lpfr::json
