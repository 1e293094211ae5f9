// The JSON value: null, bool, whole number, double, string, array, object.
//
// Exact, because hashes and signatures computed elsewhere must reproduce here byte for byte:
// - a whole number (a JSON number written without fraction or exponent) of any size is kept
//   exactly: an int64 when it fits, otherwise its decimal text;
// - a double is an IEEE double (NaN and the infinities included); a number written with a
//   fraction or exponent beyond the double range (1.0e400, 1e-400) keeps its text as well, so
//   that it is written back as it came, while it reads as the infinity or zero it rounds to;
// - a string holds UTF-8, or WTF-8 when it carries an unpaired surrogate read from a \u escape;
// - an object keeps its members in insertion order; setting an existing key keeps its position
//   and takes the new value. Lookup stays fast for large objects.
//
// Values are plain copyable data, no sharing between copies. Concurrent reads of one value are
// safe; a write needs exclusive access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace vantrel::json {

enum class Type { Null, Bool, Integer, Double, String, Array, Object };

// Name of a type for messages: "null", "boolean", "integer", "number", "string", "array",
// "object".
const char* type_name(Type t);

// Thrown by an accessor used on a value of another type.
class TypeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Value;
using Array = std::vector<Value>;

// Members in insertion order. Keys are unique; a key must not be changed through an iterator.
// Const member functions write nothing, so one object may be read from several threads.
class Object {
 public:
  using Member = std::pair<std::string, Value>;
  using iterator = std::vector<Member>::iterator;
  using const_iterator = std::vector<Member>::const_iterator;

  Object();
  // Takes `members` in their order; of a repeated key the first position and the last value
  // are kept.
  explicit Object(std::vector<Member> members);
  Object(const Object& other);
  Object(Object&& other) noexcept;
  Object& operator=(const Object& other);
  Object& operator=(Object&& other) noexcept;
  ~Object();

  // Defined after Value, which they need complete.
  iterator begin();
  iterator end();
  const_iterator begin() const;
  const_iterator end() const;
  std::size_t size() const;
  bool empty() const;
  void reserve(std::size_t n);

  // The member's value, or nullptr when absent.
  Value* find(std::string_view key);
  const Value* find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // The member's value; a null member is appended first when absent.
  Value& operator[](std::string_view key);
  // Sets `key`: an existing member keeps its position and takes `value`, else it is appended.
  Value& set(std::string key, Value value);
  // Removes the member; false when it was absent. Keeps the order of the others.
  bool erase(std::string_view key);

 private:
  struct Index;
  void reindex();
  Value& append(std::string key, Value value);
  std::vector<Member> members_;
  std::unique_ptr<Index> index_;  // present while the object has more than a few members
};

class Value {
 public:
  Value() noexcept : v_(std::monostate{}) {}
  Value(std::nullptr_t) noexcept : v_(std::monostate{}) {}
  Value(bool b) noexcept : v_(b) {}
  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
  Value(T n) : v_(std::monostate{}) {
    if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t)) {
      if (n > static_cast<std::uint64_t>(INT64_MAX)) {
        v_ = BigInt{std::to_string(n)};
        return;
      }
    }
    v_ = static_cast<std::int64_t>(n);
  }
  Value(double d) noexcept : v_(d) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) noexcept : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(Array a) noexcept : v_(std::move(a)) {}
  Value(Object o) noexcept : v_(std::move(o)) {}

  // A whole number from its decimal text ("-?[0-9]+", leading zeros allowed and dropped);
  // kept as int64 when it fits. Throws TypeError on malformed text.
  static Value integer(std::string_view digits);
  static Value array() { return Value(Array{}); }
  static Value object() { return Value(Object{}); }

  Type type() const noexcept;
  bool is_null() const noexcept { return std::holds_alternative<std::monostate>(v_); }
  bool is_bool() const noexcept { return std::holds_alternative<bool>(v_); }
  bool is_integer() const noexcept {
    return std::holds_alternative<std::int64_t>(v_) || std::holds_alternative<BigInt>(v_);
  }
  bool is_double() const noexcept {
    return std::holds_alternative<double>(v_) || std::holds_alternative<BigFloat>(v_);
  }
  bool is_number() const noexcept { return is_integer() || is_double(); }
  bool is_string() const noexcept { return std::holds_alternative<std::string>(v_); }
  bool is_array() const noexcept { return std::holds_alternative<Array>(v_); }
  bool is_object() const noexcept { return std::holds_alternative<Object>(v_); }

  // Accessors throw TypeError when the value is of another type.
  bool as_bool() const;
  // Whether this is a whole number that fits an int64.
  bool fits_int64() const noexcept { return std::holds_alternative<std::int64_t>(v_); }
  // REQUIRES: fits_int64(), else TypeError.
  std::int64_t as_int() const;
  // The decimal text of a whole number of any size.
  std::string integer_text() const;
  // Appends integer_text() to `out` without a temporary string.
  void append_integer_text(std::string& out) const;
  // A double, or a whole number converted to the nearest double.
  double as_double() const;
  // A number beyond the double range, from its text ("1.0e400"; REQUIRES: a fraction or an
  // exponent, else TypeError): reads as `rounded` (an infinity or zero), writes as `text`.
  static Value out_of_range(std::string_view text, double rounded);
  // The text of such a number, or nullptr for every other value.
  const std::string* out_of_range_text() const noexcept;
  const std::string& as_string() const;
  std::string& as_string();
  const Array& as_array() const;
  Array& as_array();
  const Object& as_object() const;
  Object& as_object();

  // Object conveniences. find: the member, or nullptr when absent or not an object.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // The member, or a shared null value when absent or not an object.
  const Value& operator[](std::string_view key) const;
  const Value& operator[](const char* key) const { return (*this)[std::string_view(key)]; }
  // Reading through [] never inserts, even on a non-const value, so a server's answer read
  // for a table row is still printed whole. To build, use member() or set().
  //
  // The member for writing: a null value becomes an empty object first, and an absent member
  // is appended as null. Throws TypeError when the value is neither null nor an object.
  Value& member(std::string_view key);
  // Sets `key` as Object::set does (a null value becomes an empty object first).
  Value& set(std::string key, Value value);
  // The member's text when it is a string, else `fallback`.
  std::string get_string(std::string_view key, std::string_view fallback = "") const;

  // Array conveniences. A null value becomes an empty array first.
  void push_back(Value v);
  // REQUIRES: is_array() and i < size(), else TypeError / std::out_of_range.
  const Value& at(std::size_t i) const;
  // Elements of an array or members of an object; 0 for anything else.
  std::size_t size() const noexcept;
  bool empty() const noexcept { return size() == 0; }

  // Deep equality. Types must match (1 and 1.0 differ); objects compare members regardless of
  // order; NaN equals nothing.
  friend bool operator==(const Value& a, const Value& b);
  friend bool operator!=(const Value& a, const Value& b) { return !(a == b); }

 private:
  struct BigInt {
    std::string digits;  // "-?[1-9][0-9]*", beyond the int64 range
  };
  struct BigFloatData {
    std::string text;  // as read: "-?digits[.digits][e[+-]digits]"
    double rounded;    // +-infinity or +-0.0
  };
  // Held apart (and never changed, so copies may share it): inline, the rare number beyond the
  // double range would make every value of every tree 8 bytes larger.
  struct BigFloat {
    std::shared_ptr<const BigFloatData> data;
  };
  std::variant<std::monostate, bool, std::int64_t, BigInt, double, std::string, Array, Object,
               BigFloat>
      v_;
};

inline Type Value::type() const noexcept {
  // In the order of the alternatives of v_.
  static constexpr Type TYPES[] = {Type::Null,    Type::Bool,   Type::Integer,
                                   Type::Integer, Type::Double, Type::String,
                                   Type::Array,   Type::Object, Type::Double};
  return TYPES[v_.index()];
}

inline Object::iterator Object::begin() { return members_.begin(); }
inline Object::iterator Object::end() { return members_.end(); }
inline Object::const_iterator Object::begin() const { return members_.begin(); }
inline Object::const_iterator Object::end() const { return members_.end(); }
inline std::size_t Object::size() const { return members_.size(); }
inline bool Object::empty() const { return members_.empty(); }
inline void Object::reserve(std::size_t n) { members_.reserve(n); }

}  // namespace vantrel::json
