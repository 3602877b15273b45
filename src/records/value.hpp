#pragma once
// A parsed JSON value: opaque settings, command arguments and event payloads.
// Objects keep their keys sorted by bytes, so a key occurs once.
#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace qx {

struct Value;
using ValueArray = std::vector<Value>;
using ValueObject = std::map<std::string, Value, std::less<>>;

struct Value {
  // Numbers hold exactly one of: unsigned integer, negative integer, 64-bit float.
  using Storage = std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string,
                               ValueArray, ValueObject>;
  Storage v{nullptr};

  Value() : v(nullptr) {}
  Value(std::nullptr_t) {}
  Value(bool b) : v(b) {}
  Value(std::uint64_t u) : v(u) {}
  // Non-negative integers are held unsigned, as the reader holds them.
  Value(std::int64_t i) { if (i < 0) v = i; else v = static_cast<std::uint64_t>(i); }
  Value(double d) : v(d) {}
  Value(std::string s) : v(std::move(s)) {}
  Value(const char* s) : v(std::string(s)) {}
  Value(ValueArray a) : v(std::move(a)) {}
  Value(ValueObject o) : v(std::move(o)) {}

  [[nodiscard]] bool is_null() const { return std::holds_alternative<std::nullptr_t>(v); }
  [[nodiscard]] bool is_bool() const { return std::holds_alternative<bool>(v); }
  [[nodiscard]] bool is_number() const {
    return std::holds_alternative<std::uint64_t>(v) || std::holds_alternative<std::int64_t>(v) ||
           std::holds_alternative<double>(v);
  }
  [[nodiscard]] bool is_string() const { return std::holds_alternative<std::string>(v); }
  [[nodiscard]] bool is_array() const { return std::holds_alternative<ValueArray>(v); }
  [[nodiscard]] bool is_object() const { return std::holds_alternative<ValueObject>(v); }
  [[nodiscard]] const std::string* as_string() const { return std::get_if<std::string>(&v); }
  [[nodiscard]] const ValueArray* as_array() const { return std::get_if<ValueArray>(&v); }
  [[nodiscard]] const ValueObject* as_object() const { return std::get_if<ValueObject>(&v); }
  [[nodiscard]] ValueObject* as_object() { return std::get_if<ValueObject>(&v); }
  // Member lookup on an object; nullptr when absent or not an object.
  [[nodiscard]] const Value* find(std::string_view key) const {
    auto* o = as_object();
    if (!o) return nullptr;
    auto it = o->find(key);
    return it == o->end() ? nullptr : &it->second;
  }

  friend bool operator==(const Value&, const Value&) = default;
};

}  // namespace qx
