// A recursive-descent parser over a byte range. Rows of audit bundles go through here by the
// million, so the common cases take short paths: whitespace and plain string bytes by table,
// strings without escapes copied in one piece, whole numbers accumulated directly.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "vantrel/json/internal.h"
#include "vantrel/json/json.h"

namespace vantrel::json {
namespace {

// Deeper nesting is refused rather than risking the stack.
constexpr int MAX_DEPTH = 1000;

struct ByteClasses {
  bool space[256] = {};
  bool plain[256] = {};  // string bytes copied as they are: printable ASCII but '"' and '\\'
  constexpr ByteClasses() {
    for (unsigned char c : {' ', '\t', '\n', '\r'}) space[c] = true;
    for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  }
};
constexpr ByteClasses CLASSES;

using internal::hex_value;
using internal::is_digit;

// Members and elements of the containers being read are collected in one vector per nesting
// depth (nested containers use deeper ones, so a slot stays put while its value is read). A
// finished container holds exactly its number of them, no spare capacity (which would be a
// third of a tree of small objects): a vector that is full is taken whole and the depth gets a
// fresh one sized like it, so rows of one shape cost one allocation per container and no
// moves; any other is moved into one of the exact size and kept for reuse. Kept per thread.
struct Scratch {
  std::vector<std::vector<Object::Member>> members;
  std::vector<Array> values;
};
thread_local Scratch scratch;

// The most elements a fresh per-depth vector is sized for.
constexpr std::size_t RESERVE_LIMIT = 64;
// A per-depth vector that grew past this many elements is released after use rather than kept
// for the thread's next parse.
constexpr std::size_t RETAIN_LIMIT = 1024;

template <class T>
std::vector<T> take(std::vector<std::vector<T>>& levels, int depth) {
  std::vector<T>& level = levels[depth];
  std::vector<T> taken;
  if (level.size() == level.capacity()) {
    taken = std::move(level);
    level = std::vector<T>();
    level.reserve(std::min(taken.size(), RESERVE_LIMIT));
    return taken;
  }
  taken.reserve(level.size());
  std::move(level.begin(), level.end(), std::back_inserter(taken));
  if (level.capacity() > RETAIN_LIMIT) {
    level = std::vector<T>();
  } else {
    level.clear();
  }
  return taken;
}

class Parser {
 public:
  explicit Parser(std::string_view text)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), scratch_(scratch) {}
  ~Parser() {
    // What a failed parse left behind.
    for (int d = 0; d <= deepest_; ++d) {
      if (d < static_cast<int>(scratch_.members.size())) scratch_.members[d].clear();
      if (d < static_cast<int>(scratch_.values.size())) scratch_.values[d].clear();
    }
  }

  Value run() {
    Value v;
    skip_space();
    parse_value(v, 0);
    skip_space();
    if (p_ != end_) fail("unexpected text after the JSON value");
    return v;
  }

  using ItemFn = std::function<void(Value&&)>;
  static constexpr std::size_t NO_LIST = static_cast<std::size_t>(-1);

  // The walk of for_each_item. Without `fn` it only reads, and returns the position of the
  // member that holds the list (NO_LIST: none); with `fn` it hands on the elements of the list
  // at `list_at`, a position from the reading pass.
  std::size_t items(std::string_view key, const ItemFn* fn, std::size_t list_at) {
    skip_space();
    if (p_ < end_ && *p_ == '[') {
      list_items(fn, 1);
      list_at = 0;
    } else if (p_ < end_ && *p_ == '{') {
      ++p_;
      skip_space();
      if (p_ < end_ && *p_ == '}') {
        ++p_;
      } else {
        for (std::size_t at = 0;; ++at) {
          if (p_ == end_ || *p_ != '"') fail("expected a string as object key");
          const bool wanted = parse_key() == key;
          skip_space();
          if (p_ == end_ || *p_ != ':') fail("expected ':'");
          ++p_;
          skip_space();
          const bool list = wanted && p_ < end_ && *p_ == '[';
          if (fn == nullptr && wanted) list_at = list ? at : NO_LIST;  // the last one counts
          if (list) {
            list_items(fn != nullptr && at == list_at ? fn : nullptr, 2);
          } else {
            Value dropped;
            parse_value(dropped, 1);
          }
          skip_space();
          if (p_ < end_ && *p_ == ',') {
            ++p_;
            skip_space();
            continue;
          }
          if (p_ < end_ && *p_ == '}') {
            ++p_;
            break;
          }
          fail("expected ',' or '}'");
        }
      }
    } else {
      Value dropped;
      parse_value(dropped, 0);
    }
    skip_space();
    if (p_ != end_) fail("unexpected text after the JSON value");
    return list_at;
  }

 private:
  [[noreturn]] void fail(const char* what) { fail_at(what, p_); }

  [[noreturn, gnu::cold, gnu::noinline]] void fail_at(const char* what, const char* at) {
    std::size_t line = 1;
    std::size_t column = 1;
    for (const char* q = begin_; q < at; ++q) {
      if (*q == '\n') {
        ++line;
        column = 1;
      } else if ((static_cast<unsigned char>(*q) & 0xC0) != 0x80) {
        ++column;  // columns count characters, not bytes
      }
    }
    std::string message = what;
    if (at == end_) message += " (end of input)";
    message += " at line " + std::to_string(line) + ", column " + std::to_string(column);
    throw ParseError(message, line, column);
  }

  void skip_space() {
    if (p_<end_&& static_cast<unsigned char>(*p_)> ' ') return;
    while (p_ < end_ && CLASSES.space[static_cast<unsigned char>(*p_)]) ++p_;
  }

  void expect_word(const char* word, std::size_t len) {
    if (static_cast<std::size_t>(end_ - p_) < len || std::memcmp(p_, word, len) != 0) {
      fail("expected a value");
    }
    p_ += len;
  }

  // Advances p_ over plain string bytes.
  void skip_plain() {
    if constexpr (internal::HAVE_SPECIAL_BYTES16) {
      const char* p = p_;
      for (; end_ - p >= 16; p += 16) {
        if (const unsigned mask = internal::special_bytes16(p, false)) {
          p_ = p + std::countr_zero(mask);
          return;
        }
      }
      p_ = p;
    }
    if constexpr (std::endian::native == std::endian::little) {
      while (end_ - p_ >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p_, 8);
        if (const std::uint64_t mask = internal::special_bytes(w, false)) {
          p_ += std::countr_zero(mask) / 8;
          return;
        }
        p_ += 8;
      }
    }
    while (p_ < end_ && CLASSES.plain[static_cast<unsigned char>(*p_)]) ++p_;
  }

  void parse_value(Value& out, int depth) {
    if (p_ == end_) fail("expected a value");
    switch (*p_) {
      case '{':
        return parse_object(out, depth);
      case '[':
        return parse_array(out, depth);
      case '"': {
        std::string s;
        parse_string(s);
        out = Value(std::move(s));
        return;
      }
      case 't':
        expect_word("true", 4);
        out = Value(true);
        return;
      case 'f':
        expect_word("false", 5);
        out = Value(false);
        return;
      case 'n':
        expect_word("null", 4);
        return;
      case 'N':
        expect_word("NaN", 3);
        out = Value(std::numeric_limits<double>::quiet_NaN());
        return;
      case 'I':
        expect_word("Infinity", 8);
        out = Value(std::numeric_limits<double>::infinity());
        return;
      case '-':
        if (end_ - p_ > 1 && p_[1] == 'I') {
          expect_word("-Infinity", 9);
          out = Value(-std::numeric_limits<double>::infinity());
          return;
        }
        out = parse_number();
        return;
      default:
        if (is_digit(*p_)) {
          out = parse_number();
          return;
        }
        fail("expected a value");
    }
  }

  // The elements of the array at p_, each parsed at `depth` and handed to `fn` (or dropped).
  void list_items(const ItemFn* fn, int depth) {
    ++p_;
    skip_space();
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      return;
    }
    for (;;) {
      Value item;
      parse_value(item, depth);
      if (fn != nullptr) (*fn)(std::move(item));
      skip_space();
      if (p_ < end_ && *p_ == ',') {
        ++p_;
        skip_space();
        continue;
      }
      if (p_ < end_ && *p_ == ']') {
        ++p_;
        return;
      }
      fail("expected ',' or ']'");
    }
  }

  // Makes the per-depth vectors exist down to `depth`.
  template <class T>
  void reach(std::vector<T>& levels, int depth) {
    if (depth >= MAX_DEPTH) fail("nesting too deep");
    if (static_cast<int>(levels.size()) <= depth) levels.resize(depth + 1);
    deepest_ = std::max(deepest_, depth);
  }

  // REQUIRES: out is null.
  void parse_array(Value& out, int depth) {
    reach(scratch_.values, depth);
    ++p_;
    skip_space();
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      out = Value::array();
      return;
    }
    for (;;) {
      // Fetched again each time: reaching a deeper level may move the outer vector.
      Value& slot = scratch_.values[depth].emplace_back();
      parse_value(slot, depth + 1);
      skip_space();
      if (p_ < end_ && *p_ == ',') {
        ++p_;
        skip_space();
        continue;
      }
      if (p_ < end_ && *p_ == ']') {
        ++p_;
        break;
      }
      fail("expected ',' or ']'");
    }
    out = Value(take(scratch_.values, depth));
  }

  // REQUIRES: out is null.
  void parse_object(Value& out, int depth) {
    reach(scratch_.members, depth);
    ++p_;
    skip_space();
    if (p_ < end_ && *p_ == '}') {
      ++p_;
      out = Value::object();
      return;
    }
    for (;;) {
      if (p_ == end_ || *p_ != '"') fail("expected a string as object key");
      Value& slot = scratch_.members[depth]
                        .emplace_back(std::piecewise_construct, std::forward_as_tuple(parse_key()),
                                      std::forward_as_tuple())
                        .second;
      skip_space();
      if (p_ == end_ || *p_ != ':') fail("expected ':'");
      ++p_;
      skip_space();
      parse_value(slot, depth + 1);
      skip_space();
      if (p_ < end_ && *p_ == ',') {
        ++p_;
        skip_space();
        continue;
      }
      if (p_ < end_ && *p_ == '}') {
        ++p_;
        break;
      }
      fail("expected ',' or '}'");
    }
    // Object's constructor settles repeated keys: first position, last value.
    out = Value(Object(take(scratch_.members, depth)));
  }

  // A key without escapes is viewed in place; otherwise it is decoded into key_.
  std::string_view parse_key() {
    const char* start = ++p_;
    skip_plain();
    if (p_ < end_ && *p_ == '"') {
      ++p_;
      return std::string_view(start, p_ - 1 - start);
    }
    key_.assign(start, p_);
    finish_string(key_, start - 1);
    return key_;
  }

  void parse_string(std::string& out) {
    const char* start = ++p_;
    skip_plain();
    out.assign(start, p_);
    if (p_ < end_ && *p_ == '"') {
      ++p_;
      return;
    }
    finish_string(out, start - 1);
  }

  // Continues a string after its plain prefix, up to and past the closing quote.
  void finish_string(std::string& out, const char* quote) {
    for (;;) {
      if (p_ == end_) fail_at("unterminated string", quote);
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return;
      }
      if (c == '\\') {
        parse_escape(out);
      } else if (c < 0x20) {
        fail("unescaped control character in string");
      } else if (c < 0x80) {
        const char* run = p_;
        skip_plain();
        out.append(run, p_);
      } else {
        char32_t cp;
        const int n =
            internal::decode_utf8(reinterpret_cast<const unsigned char*>(p_),
                                  reinterpret_cast<const unsigned char*>(end_), false, cp);
        if (n < 0) fail("invalid UTF-8 in string");
        out.append(p_, n);
        p_ += n;
      }
    }
  }

  void parse_escape(std::string& out) {
    if (end_ - p_ < 2) fail_at("unterminated string", end_);
    const char e = p_[1];
    switch (e) {
      case '"':
        out.push_back('"');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case '/':
        out.push_back('/');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        char32_t cp = read_hex4(p_ + 2);
        p_ += 6;
        // A high surrogate followed by an escaped low one is a pair; any other surrogate is
        // kept alone (WTF-8) so that the text writes back as it came.
        if (cp >= 0xD800 && cp <= 0xDBFF && end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
          const char32_t low = read_hex4(p_ + 2);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            p_ += 6;
          }
        }
        char buf[4];
        out.append(buf, internal::encode_utf8(cp, buf));
        return;
      }
      default:
        fail("invalid escape in string");
    }
    p_ += 2;
  }

  char32_t read_hex4(const char* at) {
    if (end_ - at < 4) fail_at("expected four hexadecimal digits after \\u", at);
    char32_t cp = 0;
    for (int i = 0; i < 4; ++i) {
      const int h = hex_value(at[i]);
      if (h < 0) fail_at("expected four hexadecimal digits after \\u", at);
      cp = (cp << 4) | static_cast<char32_t>(h);
    }
    return cp;
  }

  Value parse_number() {
    const char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_ || !is_digit(*p_)) fail("expected a digit");
    const char* digits = p_;
    if (*p_ == '0') {
      ++p_;
      if (p_ < end_ && is_digit(*p_)) fail("leading zero in number");
    } else {
      while (p_ < end_ && is_digit(*p_)) ++p_;
    }
    const char* digits_end = p_;
    bool fraction = false;
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (p_ == end_ || !is_digit(*p_)) fail("expected a digit after '.'");
      while (p_ < end_ && is_digit(*p_)) ++p_;
      fraction = true;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !is_digit(*p_)) fail("expected a digit in the exponent");
      while (p_ < end_ && is_digit(*p_)) ++p_;
      fraction = true;
    }
    if (!fraction) {
      if (digits_end - digits <= 18) {
        std::int64_t n = 0;
        for (const char* q = digits; q < digits_end; ++q) n = n * 10 + (*q - '0');
        return Value(negative ? -n : n);
      }
      return Value::integer(std::string_view(start, digits_end - start));
    }
    double d = 0;
    const auto res = std::from_chars(start, p_, d);
    if (res.ec == std::errc::result_out_of_range)
      return Value::out_of_range(std::string_view(start, p_ - start),
                                 out_of_range(start, digits, p_));
    return Value(d);
  }

  // The value of a number beyond the double range: an infinity when it is large, else zero.
  static double out_of_range(const char* start, const char* digits, const char* end) {
    const char* q = digits;
    long magnitude = 0;  // decimal exponent of the first non-zero digit, plus one
    while (q < end && *q == '0') ++q;
    if (q < end && is_digit(*q)) {
      for (; q < end && is_digit(*q); ++q) ++magnitude;
    } else if (q < end && *q == '.') {
      for (++q; q < end && *q == '0'; ++q) --magnitude;
    }
    while (q < end && *q != 'e' && *q != 'E') ++q;
    if (q < end) {
      ++q;
      const bool exp_negative = *q == '-';
      if (*q == '+' || *q == '-') ++q;
      long exp = 0;
      for (; q < end && exp < 100000; ++q) exp = exp * 10 + (*q - '0');
      magnitude += exp_negative ? -exp : exp;
    }
    const double result = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return *start == '-' ? -result : result;
  }

  const char* const begin_;
  const char* p_;
  const char* const end_;
  std::string key_;
  Scratch& scratch_;
  int deepest_ = -1;
};

}  // namespace

Value parse(std::string_view text) { return Parser(text).run(); }

void for_each_item(std::string_view text, std::string_view key,
                   const std::function<void(Value&&)>& fn) {
  std::size_t list_at = Parser::NO_LIST;
  {
    Parser check(text);
    list_at = check.items(key, nullptr, Parser::NO_LIST);
  }
  if (list_at != Parser::NO_LIST) Parser(text).items(key, &fn, list_at);
}

}  // namespace vantrel::json
