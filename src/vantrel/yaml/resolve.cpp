/*
 * Decides what a plain scalar means, and builds the value of a tagged one, by matching its text
 * against the YAML 1.1 forms. int_form and float_form name the form; make_int and make_float then
 * convert the same text and rely on that answer being right. Integers pass through BigUnsigned to
 * decimal text, so no machine type limits their size. classify_plain and resolve_plain test the
 * same forms and must change together. plain_reads_as_string asks whether unquoted text would stay
 * a string, and also counts forms that other readers take as numbers.
 */
#include "vantrel/yaml/resolve.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "vantrel/json/json.h"

// The YAML 1.1 implicit types, as regular expressions (matched by hand below):
//   null       ~ | null | Null | NULL | (empty)
//   bool       yes|Yes|YES|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF
//   int        [-+]?0b[0-1_]+ | [-+]?0[0-7_]+ | [-+]?(0|[1-9][0-9_]*) | [-+]?0x[0-9a-fA-F_]+
//              | [-+]?[1-9][0-9_]*(:[0-5]?[0-9])+                      (base 60: 1:30 is 90)
//   float      [-+]?[0-9][0-9_]*\.[0-9_]*([eE][-+][0-9]+)? | \.[0-9][0-9_]*([eE][-+][0-9]+)?
//              | [-+]?[0-9][0-9_]*(:[0-5]?[0-9])+\.[0-9_]* | [-+]?\.(inf|Inf|INF)
//              | \.(nan|NaN|NAN)
//   timestamp  [0-9]{4}-[0-9]{2}-[0-9]{2}
//              | [0-9]{4}-[0-9]{1,2}-[0-9]{1,2}([Tt]|[ \t]+)[0-9]{1,2}:[0-9]{2}:[0-9]{2}
//                (\.[0-9]*)?([ \t]*(Z|[-+][0-9]{1,2}(:[0-9]{2})?))?
//   merge      <<
//   value      =

namespace vantrel::yaml::detail {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

template <class Pred>
bool all_chars(std::string_view s, Pred pred) {
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}

bool digit_or_underscore(char c) { return is_digit(c) || c == '_'; }

bool is_null_text(std::string_view t) {
  return t.empty() || t == "~" || t == "null" || t == "Null" || t == "NULL";
}

// The words match in these spellings only, so "tRUE" gives nullopt and stays a string. The result
// has three states: test that it holds a value before using the bool.
std::optional<bool> bool_text(std::string_view t) {
  static constexpr std::array<std::string_view, 9> TRUE_WORDS = {
      "yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"};
  static constexpr std::array<std::string_view, 9> FALSE_WORDS = {
      "no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"};
  for (auto w : TRUE_WORDS) {
    if (t == w) return true;
  }
  for (auto w : FALSE_WORDS) {
    if (t == w) return false;
  }
  return std::nullopt;
}

// Removes one sign at most: "--1" becomes "-1", which the callers' digit checks then reject.
std::string_view without_sign(std::string_view t, bool* negative = nullptr) {
  bool neg = !t.empty() && t[0] == '-';
  if (negative != nullptr) *negative = neg;
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) t.remove_prefix(1);
  return t;
}

// Consumes (:[0-5]?[0-9])+ from the front of `s`; false when not even one group is there.
// Greedy is exact here: a group is followed by ':', '.' or the end, never by a digit.
bool consume_base60_groups(std::string_view& s) {
  bool any = false;
  while (!s.empty() && s[0] == ':') {
    // Two digits are tried before one. In ":75" the 7 is above 5, so just ":7" is taken and "5" is
    // left over for the caller to reject. On false, `s` may already have lost its earlier groups.
    if (s.size() >= 3 && s[1] >= '0' && s[1] <= '5' && is_digit(s[2])) {
      s.remove_prefix(3);
    } else if (s.size() >= 2 && is_digit(s[1])) {
      s.remove_prefix(2);
    } else {
      return false;
    }
    any = true;
  }
  return any;
}

enum class IntForm { None, Binary, Octal, Decimal, Hex, Base60 };

IntForm int_form(std::string_view t) {
  // The order of the tests matters: 0b and 0x must be recognised before the general leading-zero
  // case, which would reject their letter.
  std::string_view r = without_sign(t);
  if (r.empty()) return IntForm::None;
  // Needs something after the prefix; a bare "0b" falls through to the octal test and fails there.
  // Underscores alone are enough, so "0b_" is Binary and make_int gives 0.
  if (r.size() > 2 && r[0] == '0' && r[1] == 'b') {
    return all_chars(r.substr(2), [](char c) { return c == '0' || c == '1' || c == '_'; })
               ? IntForm::Binary
               : IntForm::None;
  }
  if (r.size() > 2 && r[0] == '0' && r[1] == 'x') {
    return all_chars(r.substr(2),
                     [](char c) {
                       return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
                              c == '_';
                     })
               ? IntForm::Hex
               : IntForm::None;
  }
  // A leading zero means octal: "017" is 15, while "089" has digits outside 0 to 7 and is no
  // integer at all. A lone "0" is decimal. "0:30" ends here too, as a base 60 integer must start
  // with 1 to 9.
  if (r[0] == '0') {
    if (r.size() == 1) return IntForm::Decimal;
    return all_chars(r.substr(1), [](char c) { return (c >= '0' && c <= '7') || c == '_'; })
               ? IntForm::Octal
               : IntForm::None;
  }
  if (!is_digit(r[0])) return IntForm::None;
  std::size_t colon = r.find(':');
  if (colon == std::string_view::npos) {
    return all_chars(r, digit_or_underscore) ? IntForm::Decimal : IntForm::None;
  }
  if (!all_chars(r.substr(0, colon), digit_or_underscore)) return IntForm::None;
  std::string_view tail = r.substr(colon);
  // The groups must use up the whole tail. "1:30" does; "1:75" leaves "5" behind and is not an
  // integer.
  return consume_base60_groups(tail) && tail.empty() ? IntForm::Base60 : IntForm::None;
}

// [eE][-+][0-9]+ or nothing.
bool exponent_or_nothing(std::string_view s) {
  if (s.empty()) return true;
  // The sign is required, so "1.5e+3" is a float here and "1.5e3" is not.
  return s.size() >= 3 && (s[0] == 'e' || s[0] == 'E') && (s[1] == '-' || s[1] == '+') &&
         all_chars(s.substr(2), is_digit);
}

enum class FloatForm { None, Decimal, Base60, Inf, NaN };

// Each accepted form contains a '.', which no integer form does, so a text cannot match both
// int_form and float_form.
FloatForm float_form(std::string_view t) {
  // Compared with the sign still on, so "-.nan" is not a NaN, whereas "-.inf" below is an
  // infinity.
  if (t == ".nan" || t == ".NaN" || t == ".NAN") return FloatForm::NaN;
  bool has_sign = !t.empty() && (t[0] == '-' || t[0] == '+');
  std::string_view r = without_sign(t);
  if (r == ".inf" || r == ".Inf" || r == ".INF") return FloatForm::Inf;
  if (r.empty()) return FloatForm::None;
  std::size_t i = 0;
  if (r[0] == '.') {
    // A sign is not accepted directly before the point: "-.5" is refused, "-0.5" is taken.
    if (has_sign || r.size() < 2 || !is_digit(r[1])) return FloatForm::None;
    i = 2;
    while (i < r.size() && digit_or_underscore(r[i])) ++i;
    return exponent_or_nothing(r.substr(i)) ? FloatForm::Decimal : FloatForm::None;
  }
  if (!is_digit(r[0])) return FloatForm::None;
  i = 1;
  while (i < r.size() && digit_or_underscore(r[i])) ++i;
  // Digits without a point are left to int_form.
  if (i == r.size()) return FloatForm::None;
  if (r[i] == '.') {
    ++i;
    while (i < r.size() && digit_or_underscore(r[i])) ++i;
    return exponent_or_nothing(r.substr(i)) ? FloatForm::Decimal : FloatForm::None;
  }
  std::string_view tail = r.substr(i);
  // After the groups a point must follow: "1:30.5" passes, while "1:30" is an integer.
  if (!consume_base60_groups(tail) || tail.empty() || tail[0] != '.') return FloatForm::None;
  return all_chars(tail.substr(1), digit_or_underscore) ? FloatForm::Base60 : FloatForm::None;
}

// Consumes between `min` and `max` digits from the front of `s`.
bool consume_digits(std::string_view& s, std::size_t min, std::size_t max) {
  std::size_t n = 0;
  while (n < max && n < s.size() && is_digit(s[n])) ++n;
  if (n < min) return false;
  s.remove_prefix(n);
  return true;
}

bool consume_char(std::string_view& s, char c) {
  if (s.empty() || s[0] != c) return false;
  s.remove_prefix(1);
  return true;
}

// Checks the shape and not the ranges, so "2001-99-99" counts as a timestamp.
bool is_timestamp(std::string_view t) {
  std::string_view s = t;
  if (!consume_digits(s, 4, 4) || !consume_char(s, '-')) return false;
  // A date without a time needs two-digit month and day, which makes exactly 10 characters. The
  // form with a time has at least 16, so the length settles which one to test; "2001-1-1" alone is
  // no timestamp.
  if (t.size() == 10) {
    return consume_digits(s, 2, 2) && consume_char(s, '-') && consume_digits(s, 2, 2) && s.empty();
  }
  if (!consume_digits(s, 1, 2) || !consume_char(s, '-') || !consume_digits(s, 1, 2)) {
    return false;
  }
  // Either a single T or t, or a run of blanks, separates date and time.
  if (!consume_char(s, 'T') && !consume_char(s, 't')) {
    if (s.empty() || (s[0] != ' ' && s[0] != '\t')) return false;
    while (!s.empty() && (s[0] == ' ' || s[0] == '\t')) s.remove_prefix(1);
  }
  if (!consume_digits(s, 1, 2) || !consume_char(s, ':') || !consume_digits(s, 2, 2) ||
      !consume_char(s, ':') || !consume_digits(s, 2, 2)) {
    return false;
  }
  // The minimum of 0 lets "21:59:43." pass with no digits after the point.
  if (consume_char(s, '.')) consume_digits(s, 0, s.size());
  while (!s.empty() && (s[0] == ' ' || s[0] == '\t')) s.remove_prefix(1);
  if (s.empty()) return true;
  if (consume_char(s, 'Z')) return s.empty();
  if (!consume_char(s, '-') && !consume_char(s, '+')) return false;
  // The zone offset may be hours alone, as in "-5", or hours and minutes, as in "+05:30"; a colon
  // without two digits after it is refused.
  if (!consume_digits(s, 1, 2)) return false;
  if (consume_char(s, ':') && !consume_digits(s, 2, 2)) return false;
  return s.empty();
}

// An unsigned whole number of any size, in base 10^9 limbs (least significant first).
class BigUnsigned {
 public:
  // Sets the number to number * factor + addend. Multiplying 999999999 by 10 and adding 9 gives x
  // = 9999999999: the limb stays 999999999 and the carry 9 becomes a new limb. The 64-bit product
  // has room, because a limb is below 10^9 and the factor below 2^32.
  void mul_add(std::uint32_t factor, std::uint32_t addend) {
    std::uint64_t carry = addend;
    for (auto& limb : limbs_) {
      std::uint64_t x = static_cast<std::uint64_t>(limb) * factor + carry;
      limb = static_cast<std::uint32_t>(x % BASE);
      carry = x / BASE;
    }
    while (carry != 0) {
      limbs_.push_back(static_cast<std::uint32_t>(carry % BASE));
      carry /= BASE;
    }
  }
  // Holds for an empty limb list too, which is how a new number and one fed only zeros look.
  bool is_zero() const {
    for (auto limb : limbs_) {
      if (limb != 0) return false;
    }
    return true;
  }
  std::string decimal() const {
    if (is_zero()) return "0";
    std::size_t top = limbs_.size();
    while (limbs_[top - 1] == 0) --top;
    std::string out = std::to_string(limbs_[top - 1]);
    for (std::size_t i = top - 1; i-- > 0;) {
      std::string part = std::to_string(limbs_[i]);
      // Each limb below the top one stands for nine digits, so its leading zeros must be written:
      // limbs 5 and 1 give "1000000005", not "15".
      out.append(9 - part.size(), '0');
      out += part;
    }
    return out;
  }

 private:
  static constexpr std::uint64_t BASE = 1000000000;
  std::vector<std::uint32_t> limbs_;
};

// Expects a digit or a hex letter. It relies on the character order digits, capitals, small
// letters. An underscore would give 40, so underscores must be removed first.
std::uint32_t digit_value(char c) {
  if (c >= 'a') return static_cast<std::uint32_t>(c - 'a' + 10);
  if (c >= 'A') return static_cast<std::uint32_t>(c - 'A' + 10);
  return static_cast<std::uint32_t>(c - '0');
}

std::string without_underscores(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c != '_') out += c;
  }
  return out;
}

// `form` must be what int_form returned for this text; the prefix lengths cut off below depend on
// it.
json::Value make_int(std::string_view text, IntForm form) {
  bool negative = false;
  std::string digits = without_underscores(without_sign(text, &negative));
  BigUnsigned n;
  auto add_digits = [&n](std::string_view ds, std::uint32_t base) {
    // Each digit multiplies what is there by the base and adds itself: for "0x1F", 1 and then 1 *
    // 16 + 15 = 31.
    for (char c : ds) n.mul_add(base, digit_value(c));
  };
  switch (form) {
    case IntForm::Binary:
      add_digits(std::string_view(digits).substr(2), 2);
      break;
    case IntForm::Hex:
      add_digits(std::string_view(digits).substr(2), 16);
      break;
    case IntForm::Octal:
      add_digits(std::string_view(digits).substr(1), 8);
      break;
    case IntForm::Decimal:
      add_digits(digits, 10);
      break;
    // Works from the most significant group down: "12:30:45" gives 12, then 12 * 60 + 30 = 750,
    // then 750 * 60 + 45 = 45045. The first group may have any number of digits, so it goes
    // through add_digits; later ones are at most 59 and fit in g.
    case IntForm::Base60: {
      std::string_view rest = digits;
      std::size_t colon = rest.find(':');
      add_digits(rest.substr(0, colon), 10);
      while (colon != std::string_view::npos) {
        rest.remove_prefix(colon + 1);
        colon = rest.find(':');
        std::string_view group = rest.substr(0, colon);
        std::uint32_t g = 0;
        for (char c : group) g = g * 10 + digit_value(c);
        n.mul_add(60, g);
      }
      break;
    }
    case IntForm::None:
      throw std::logic_error("make_int: not an integer");
  }
  // The sign is dropped for zero, so "-0" becomes "0".
  std::string out = (negative && !n.is_zero()) ? "-" : "";
  out += n.decimal();
  return json::Value::integer(out);
}

double parse_decimal_double(std::string_view s) {
  double d = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  if (ec == std::errc::result_out_of_range) {
    // Out of range: overflow gives an infinity, underflow zero, as strtod does.
    bool big = false;
    for (char c : s) {
      if (c == 'e' || c == 'E') break;
      if (c >= '1' && c <= '9') big = true;
    }
    std::size_t e = s.find_first_of("eE");
    bool negative_exponent = e != std::string_view::npos && e + 1 < s.size() && s[e + 1] == '-';
    return (big && !negative_exponent) ? std::numeric_limits<double>::infinity() : 0.0;
  }
  // The form check has already accepted the text, so leftover characters mean a mistake in the
  // calling code and not bad input. The caller must have removed signs and underscores, which
  // from_chars does not accept there.
  if (ec != std::errc() || end != s.data() + s.size()) {
    throw std::logic_error("parse_decimal_double: malformed number");
  }
  return d;
}

json::Value make_float(std::string_view text, FloatForm form) {
  bool negative = false;
  std::string body = without_underscores(without_sign(text, &negative));
  double value = 0;
  switch (form) {
    case FloatForm::NaN:
      return std::numeric_limits<double>::quiet_NaN();
    case FloatForm::Inf:
      value = std::numeric_limits<double>::infinity();
      break;
    case FloatForm::Decimal:
      value = parse_decimal_double(body);
      break;
    // "1:30.5" splits into "1" and "30.5" and adds up to 30.5 * 1 + 1 * 60 = 90.5.
    case FloatForm::Base60: {
      // Summed from the least significant group up, each group times its power of 60.
      std::vector<std::string_view> groups;
      std::string_view rest = body;
      for (std::size_t colon = rest.find(':'); colon != std::string_view::npos;
           colon = rest.find(':')) {
        groups.push_back(rest.substr(0, colon));
        rest.remove_prefix(colon + 1);
      }
      groups.push_back(rest);
      double base = 1;
      for (auto it = groups.rbegin(); it != groups.rend(); ++it) {
        value += parse_decimal_double(*it) * base;
        base *= 60;
      }
      break;
    }
    case FloatForm::None:
      throw std::logic_error("make_float: not a float");
  }
  // The sign applies to the finished sum, so "-1:30.5" is -90.5. Unlike in make_int, "-0.0" keeps
  // its sign.
  return negative ? -value : value;
}

// YAML 1.2 core schema numbers: 0o17, 0x1F, [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool core_schema_number(std::string_view t) {
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'o' || t[1] == 'x')) {
    bool octal = t[1] == 'o';
    return all_chars(t.substr(2), [octal](char c) {
      return octal ? (c >= '0' && c <= '7')
                   : (is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
    });
  }
  std::string_view r = without_sign(t);
  std::size_t i = 0;
  std::size_t mantissa_digits = 0;
  while (i < r.size() && is_digit(r[i])) ++i, ++mantissa_digits;
  if (i < r.size() && r[i] == '.') {
    ++i;
    std::size_t fraction = 0;
    while (i < r.size() && is_digit(r[i])) ++i, ++fraction;
    // A point needs a digit on at least one side: "1." and ".5" pass, "." does not.
    if (mantissa_digits == 0 && fraction == 0) return false;
  } else if (mantissa_digits == 0) {
    return false;
  }
  if (i == r.size()) return true;
  if (r[i] != 'e' && r[i] != 'E') return false;
  ++i;
  if (i < r.size() && (r[i] == '-' || r[i] == '+')) ++i;
  return i < r.size() && all_chars(r.substr(i), is_digit);
}

// The YAML 1.1 type repository's own float grammar, looser than the loaders':
// [-+]?([0-9][0-9_]*)?\.[0-9.]*([eE][-+][0-9]+)?  (it takes ".", "1.2.3").
bool loose_float(std::string_view t) {
  std::string_view r = without_sign(t);
  std::size_t i = 0;
  if (i < r.size() && is_digit(r[i])) {
    while (i < r.size() && digit_or_underscore(r[i])) ++i;
  }
  if (i == r.size() || r[i] != '.') return false;
  ++i;
  while (i < r.size() && (is_digit(r[i]) || r[i] == '.')) ++i;
  return exponent_or_nothing(r.substr(i));
}

}  // namespace

// The int, float and timestamp forms do not overlap, so the order of those tests does not affect
// the answer.
PlainKind classify_plain(std::string_view text) {
  if (is_null_text(text)) return PlainKind::Null;
  // Reading text[0] is valid because empty text was already returned as null.
  char c = text[0];
  // Every non-string kind starts with one of these characters; most text leaves here.
  bool numeric_start = is_digit(c) || c == '-' || c == '+' || c == '.';
  if (!numeric_start) {
    if (bool_text(text)) return PlainKind::Bool;
    if (text == "<<") return PlainKind::Merge;
    if (text == "=") return PlainKind::Value;
    return PlainKind::String;
  }
  if (int_form(text) != IntForm::None) return PlainKind::Int;
  if (float_form(text) != FloatForm::None) return PlainKind::Float;
  if (is_timestamp(text)) return PlainKind::Timestamp;
  return PlainKind::String;
}

// Timestamps, "<<" and "=" have no type of their own in the result and come back as strings; the
// loader recognises a merge key itself.
json::Value resolve_plain(std::string_view text) {
  if (is_null_text(text)) return nullptr;
  char c = text[0];
  if (!is_digit(c) && c != '-' && c != '+' && c != '.') {
    if (auto b = bool_text(text)) return *b;
    return text;
  }
  if (auto form = int_form(text); form != IntForm::None) return make_int(text, form);
  if (auto form = float_form(text); form != FloatForm::None) return make_float(text, form);
  return text;
}

bool is_scalar_tag(std::string_view name) {
  // Must list the same names that construct_tagged accepts, or the loader's tag messages for
  // scalars and for collections would disagree.
  static constexpr std::array<std::string_view, 9> NAMES = {
      "str", "int", "float", "bool", "null", "timestamp", "binary", "merge", "value"};
  for (auto n : NAMES) {
    if (name == n) return true;
  }
  return false;
}

// Returns nullopt when the text does not fit a known tag, and throws invalid_argument for a name
// that is not a scalar tag. The loader turns these into different messages.
std::optional<json::Value> construct_tagged(std::string_view name, std::string_view text) {
  // Binary content is not decoded and timestamps are not parsed; both stay as written.
  if (name == "str" || name == "binary" || name == "timestamp" || name == "value" ||
      name == "merge") {
    return json::Value(text);
  }
  // The text is ignored, so "!!null abc" is null as well.
  if (name == "null") return json::Value(nullptr);
  if (name == "bool") {
    if (auto b = bool_text(text)) return json::Value(*b);
    return std::nullopt;
  }
  if (name == "int") {
    if (auto form = int_form(text); form != IntForm::None) return make_int(text, form);
    return std::nullopt;
  }
  if (name == "float") {
    if (auto form = float_form(text); form != FloatForm::None) return make_float(text, form);
    // Integer text is valid under a float tag: "!!float 3" gives the double 3, and "!!float 1:30"
    // gives 90.
    if (auto form = int_form(text); form != IntForm::None) {
      return json::Value(make_int(text, form).as_double());
    }
    return std::nullopt;
  }
  throw std::invalid_argument("not a scalar tag");
}

bool plain_reads_as_string(std::string_view text) {
  if (classify_plain(text) != PlainKind::String) return false;
  // The loader here reads these letters as strings, but YAML 1.1 also lists them as booleans, so
  // another reader may not.
  if (text == "y" || text == "Y" || text == "n" || text == "N") return false;
  // "1e5" fails the first test and "1.2.3" the second, although resolve_plain returns both as
  // strings.
  return !core_schema_number(text) && !loose_float(text);
}

// Gives a scalar key the text it has as a JSON member name. Different spellings can meet: yes and
// true both become "true", and a null key equals the string "null". Collections must be refused
// before this call, as deliver does.
std::string key_text(const json::Value& key) {
  switch (key.type()) {
    case json::Type::String:
      return key.as_string();
    case json::Type::Null:
      return "null";
    case json::Type::Bool:
      return key.as_bool() ? "true" : "false";
    case json::Type::Integer:
      return key.integer_text();
    case json::Type::Double:
      return json::format_double(key.as_double());
    case json::Type::Array:
    case json::Type::Object:
      break;
  }
  throw std::logic_error("key_text: a collection has no key text");
}

}  // namespace vantrel::yaml::detail
