/*
 * Builds, reads and compares the variant behind a JSON value. Each accessor tries the alternatives
 * it can serve with std::get_if and otherwise ends in type_error. integer() brings a number to one
 * stored form, which lets operator== compare representations instead of doing arithmetic. The
 * writing helpers member(), set() and push_back() turn a null into the container they need, then
 * go through the checked accessor, so a value of another type throws and is left as it was.
 */
#include <charconv>
#include <string>
#include <string_view>

#include "vantrel/json/value.h"

namespace vantrel::json {
namespace {

// [[noreturn]] lets accessors that return a value or a reference end in this call without a return
// statement.
[[noreturn]] void type_error(Type expected, Type found) {
  throw TypeError(std::string("expected ") + type_name(expected) + ", found " + type_name(found));
}

}  // namespace

const char* type_name(Type t) {
  switch (t) {
    case Type::Null:
      return "null";
    case Type::Bool:
      return "boolean";
    case Type::Integer:
      return "integer";
    case Type::Double:
      return "number";
    case Type::String:
      return "string";
    case Type::Array:
      return "array";
    case Type::Object:
      return "object";
  }
  return "unknown";
}

Value Value::integer(std::string_view digits) {
  std::string_view rest = digits;
  const bool negative = !rest.empty() && rest.front() == '-';
  if (negative) rest.remove_prefix(1);
  if (rest.empty() || rest.find_first_not_of("0123456789") != std::string_view::npos) {
    throw TypeError("not a whole number: \"" + std::string(digits) + "\"");
  }
  // Dropping leading zeros gives each number one spelling: "-007" goes on as "7" with negative
  // set.
  const auto first = rest.find_first_not_of('0');
  if (first == std::string_view::npos) return Value(std::int64_t{0});  // "-0" reads as 0
  rest.remove_prefix(first);
  // Nineteen digits are at most 9999999999999999999, below 2^64, so from_chars cannot overflow
  // here. Twenty digits without a leading zero always exceed int64.
  if (rest.size() <= 19) {
    std::uint64_t u = 0;
    std::from_chars(rest.data(), rest.data() + rest.size(), u);
    // The negative side reaches one further: for "-9223372036854775808" u is 2^63, which equals
    // the limit, and 0 - u wraps in unsigned arithmetic to the bits of INT64_MIN. Negating a
    // signed value would overflow there.
    const auto limit = static_cast<std::uint64_t>(INT64_MAX) + (negative ? 1 : 0);
    if (u <= limit) return Value(static_cast<std::int64_t>(negative ? 0 - u : u));
  }
  BigInt big;
  big.digits.reserve(rest.size() + 1);
  if (negative) big.digits.push_back('-');
  big.digits.append(rest);
  Value v;
  v.v_ = std::move(big);
  return v;
}

bool Value::as_bool() const {
  if (const bool* b = std::get_if<bool>(&v_)) return *b;
  type_error(Type::Bool, type());
}

std::int64_t Value::as_int() const {
  if (const std::int64_t* n = std::get_if<std::int64_t>(&v_)) return *n;
  // An integer that is not held as int64 is a BigInt; without this line the message would read
  // "expected integer, found integer".
  if (is_integer()) throw TypeError("integer " + integer_text() + " does not fit 64 bits");
  type_error(Type::Integer, type());
}

std::string Value::integer_text() const {
  std::string out;
  append_integer_text(out);
  return out;
}

void Value::append_integer_text(std::string& out) const {
  if (const std::int64_t* n = std::get_if<std::int64_t>(&v_)) {
    char buf[24];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, *n).ptr);
    return;
  }
  if (const BigInt* big = std::get_if<BigInt>(&v_)) {
    out += big->digits;
    return;
  }
  type_error(Type::Integer, type());
}

Value Value::out_of_range(std::string_view text, double rounded) {
  if (text.find_first_of(".eE") == std::string_view::npos)
    throw TypeError("not a fractional number: \"" + std::string(text) + "\"");
  Value v;
  v.v_ = BigFloat{std::make_shared<const BigFloatData>(BigFloatData{std::string(text), rounded})};
  return v;
}

// The pointer leads into data shared by copies, so it stays valid while this value or a copy of it
// still holds that number.
const std::string* Value::out_of_range_text() const noexcept {
  const BigFloat* f = std::get_if<BigFloat>(&v_);
  return f ? &f->data->text : nullptr;
}

double Value::as_double() const {
  if (const double* d = std::get_if<double>(&v_)) return *d;
  if (const BigFloat* f = std::get_if<BigFloat>(&v_)) return f->data->rounded;
  // Beyond 2^53 this rounds: 9007199254740993 reads as 9007199254740992.
  if (const std::int64_t* n = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*n);
  if (const BigInt* big = std::get_if<BigInt>(&v_)) {
    double d = 0;
    const char* first = big->digits.data();
    std::from_chars(first, first + big->digits.size(), d);
    return d;
  }
  type_error(Type::Double, type());
}

const std::string& Value::as_string() const {
  if (const std::string* s = std::get_if<std::string>(&v_)) return *s;
  type_error(Type::String, type());
}
std::string& Value::as_string() {
  if (std::string* s = std::get_if<std::string>(&v_)) return *s;
  type_error(Type::String, type());
}
const Array& Value::as_array() const {
  if (const Array* a = std::get_if<Array>(&v_)) return *a;
  type_error(Type::Array, type());
}
Array& Value::as_array() {
  if (Array* a = std::get_if<Array>(&v_)) return *a;
  type_error(Type::Array, type());
}
const Object& Value::as_object() const {
  if (const Object* o = std::get_if<Object>(&v_)) return *o;
  type_error(Type::Object, type());
}
Object& Value::as_object() {
  if (Object* o = std::get_if<Object>(&v_)) return *o;
  type_error(Type::Object, type());
}

const Value* Value::find(std::string_view key) const {
  const Object* o = std::get_if<Object>(&v_);
  return o ? o->find(key) : nullptr;
}
Value* Value::find(std::string_view key) {
  Object* o = std::get_if<Object>(&v_);
  return o ? o->find(key) : nullptr;
}

const Value& Value::operator[](std::string_view key) const {
  // One constant null outlives every caller, so the reference stays valid and chained lookups such
  // as v["a"]["b"] give null when "a" is absent.
  static const Value null_value;
  const Value* v = find(key);
  return v ? *v : null_value;
}

// Members live in a vector, so appending another one later may invalidate the returned reference.
Value& Value::member(std::string_view key) {
  if (is_null()) v_ = Object{};
  return as_object()[key];
}

Value& Value::set(std::string key, Value value) {
  if (is_null()) v_ = Object{};
  return as_object().set(std::move(key), std::move(value));
}

std::string Value::get_string(std::string_view key, std::string_view fallback) const {
  const Value* v = find(key);
  if (v && v->is_string()) return v->as_string();
  return std::string(fallback);
}

void Value::push_back(Value v) {
  if (is_null()) v_ = Array{};
  as_array().push_back(std::move(v));
}

const Value& Value::at(std::size_t i) const { return as_array().at(i); }

std::size_t Value::size() const noexcept {
  if (const Array* a = std::get_if<Array>(&v_)) return a->size();
  if (const Object* o = std::get_if<Object>(&v_)) return o->size();
  return 0;
}

bool operator==(const Value& a, const Value& b) {
  // The index is compared, not type(), which maps two alternatives each to Integer and Double. The
  // case numbers below follow the order of the alternatives in v_ and must change with it.
  if (a.v_.index() != b.v_.index()) return false;
  switch (a.v_.index()) {
    case 0:
      return true;
    case 1:
      return std::get<bool>(a.v_) == std::get<bool>(b.v_);
    case 2:
      return std::get<std::int64_t>(a.v_) == std::get<std::int64_t>(b.v_);
    case 3:
      return std::get<Value::BigInt>(a.v_).digits == std::get<Value::BigInt>(b.v_).digits;
    case 4:
      return std::get<double>(a.v_) == std::get<double>(b.v_);
    case 5:
      return std::get<std::string>(a.v_) == std::get<std::string>(b.v_);
    case 6:
      return std::get<Array>(a.v_) == std::get<Array>(b.v_);
    // Text decides, not magnitude: 1.0e400 and 1e400 differ although both read as infinity.
    case 8:
      return std::get<Value::BigFloat>(a.v_).data->text ==
             std::get<Value::BigFloat>(b.v_).data->text;
    default: {
      const Object& x = std::get<Object>(a.v_);
      const Object& y = std::get<Object>(b.v_);
      // With equal sizes and unique keys, finding each member of x in y is enough; y cannot hold
      // an extra one.
      if (x.size() != y.size()) return false;
      for (const auto& [key, value] : x) {
        const Value* other = y.find(key);
        if (!other || !(*other == value)) return false;
      }
      return true;
    }
  }
}

}  // namespace vantrel::json
