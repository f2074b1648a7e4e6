/*
 * Widens numbers and looks up, adds and removes object members by key. A non-object has nothing to
 * find or remove, while inserting turns null into an object and throws std::bad_variant_access for
 * other kinds.
 */
#include "json/value.hpp"

namespace lpfr::json {

double Value::to_f64() const {
  switch (kind()) {
    case Kind::U64: return static_cast<double>(as_u64());
    case Kind::I64: return static_cast<double>(as_i64());
    case Kind::F64: return as_f64();
    default: return 0.0;
  }
}

const Value* Value::find(std::string_view key) const {
  if (!is_object()) {
    return nullptr;
  }
  const auto& o = as_object();
  auto it = o.find(key);
  return it == o.end() ? nullptr : &it->second;
}

void Value::insert(std::string key, Value v) {
  if (is_null()) {
    v_ = Object{};
  }
  as_object().insert_or_assign(std::move(key), std::move(v));
}

std::optional<Value> Value::remove(std::string_view key) {
  if (!is_object()) {
    return std::nullopt;
  }
  auto& o = as_object();
  auto it = o.find(key);
  if (it == o.end()) {
    return std::nullopt;
  }
  // Moved out first, because erase destroys the node that holds it.
  Value out = std::move(it->second);
  o.erase(it);
  return out;
}

}  // namespace lpfr::json
