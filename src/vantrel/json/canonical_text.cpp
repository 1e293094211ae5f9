// The canonical form of a JSON text written straight from the text, without a tree: one pass
// that checks the syntax as parse() does and writes each token's canonical form into a buffer,
// then puts the members of each object in key order by moving their finished bytes.
//
// Exactness comes from staying narrow: whatever this pass does not write exactly as the tree
// path would (keys with escapes or non-ASCII bytes, which sort by their decoded bytes; repeated
// keys; numbers beyond the double range; deep nesting) and every syntax error make it give up,
// and the text goes through parse() and the canonical writer instead, which also gives the
// error its message and position.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/json/internal.h"
#include "vantrel/json/json.h"

namespace vantrel::json {
namespace {

// Deeper containers are left to the tree path, which knows the parser's own limit.
constexpr int FAST_DEPTH = 64;
// Scratch that grew past these sizes is released after use rather than kept for the thread.
constexpr std::size_t RETAIN_BYTES = 1 << 20;
constexpr std::size_t RETAIN_MEMBERS = 4096;

std::uint64_t bswap(std::uint64_t x) { return __builtin_bswap64(x); }

// memcpy for the short pieces moved here (keys, members), inline: a call costs more than the
// copy. Overlapping loads and stores, never beyond [from, from + n).
inline void copy_short(char* to, const char* from, std::size_t n) {
  if (n >= 16) {
    for (std::size_t i = 0; i + 16 < n; i += 16) std::memcpy(to + i, from + i, 16);
    std::memcpy(to + n - 16, from + n - 16, 16);
  } else if (n >= 8) {
    std::uint64_t a, b;
    std::memcpy(&a, from, 8);
    std::memcpy(&b, from + n - 8, 8);
    std::memcpy(to, &a, 8);
    std::memcpy(to + n - 8, &b, 8);
  } else if (n >= 4) {
    std::uint32_t a, b;
    std::memcpy(&a, from, 4);
    std::memcpy(&b, from + n - 4, 4);
    std::memcpy(to, &a, 4);
    std::memcpy(to + n - 4, &b, 4);
  } else {
    for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
  }
}

using internal::hex_value;
using internal::is_digit;

// For each ASCII character, its canonical text inside a string: the character, a short escape,
// or a \u escape.
struct AsciiForms {
  char text[128][6] = {};
  unsigned char size[128] = {};
  constexpr AsciiForms() {
    constexpr char HEX[] = "0123456789abcdef";
    for (int c = 0; c < 128; ++c) {
      if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
        text[c][0] = static_cast<char>(c);
        size[c] = 1;
        continue;
      }
      char short_form = 0;
      switch (c) {
        case '"':
          short_form = '"';
          break;
        case '\\':
          short_form = '\\';
          break;
        case '\b':
          short_form = 'b';
          break;
        case '\f':
          short_form = 'f';
          break;
        case '\n':
          short_form = 'n';
          break;
        case '\r':
          short_form = 'r';
          break;
        case '\t':
          short_form = 't';
          break;
      }
      text[c][0] = '\\';
      if (short_form != 0) {
        text[c][1] = short_form;
        size[c] = 2;
      } else {
        const char u[6] = {'\\', 'u', '0', '0', HEX[c >> 4], HEX[c & 0xF]};
        for (int i = 0; i < 6; ++i) text[c][i] = u[i];
        size[c] = 6;
      }
    }
  }
};
constexpr AsciiForms ASCII_FORMS;

// String bytes that are their own canonical form and plain in the text: printable ASCII but
// '"' and '\\'; U+007F is plain in the text but escaped in the canonical form.
struct CopyBytes {
  bool copy[256] = {};
  constexpr CopyBytes() {
    for (int c = 0x20; c < 0x7F; ++c) copy[c] = c != '"' && c != '\\';
  }
};
constexpr CopyBytes COPY;

// A member of an object being written: its key as it stands in the text (a key with nothing to
// decode, so its bytes are the ones that sort) and where its `"key":value` lies in the buffer.
struct Member {
  std::uint64_t prefix;  // the key's first eight bytes, big-endian, zero-padded
  const char* key;
  std::size_t key_size;
  std::size_t at;
  std::size_t size;
};

// Keys hold no NUL byte (it would have to be escaped), so equal prefixes mean equal keys when
// either is shorter than eight bytes.
bool key_less(const Member& a, const Member& b) {
  if (a.prefix != b.prefix) return a.prefix < b.prefix;
  if (a.key_size <= 8 || b.key_size <= 8) return a.key_size < b.key_size;
  const int c = std::memcmp(a.key + 8, b.key + 8, std::min(a.key_size, b.key_size) - 8);
  return c != 0 ? c < 0 : a.key_size < b.key_size;
}

bool key_equal(const Member& a, const Member& b) {
  return a.prefix == b.prefix && a.key_size == b.key_size &&
         (a.key_size <= 8 || std::memcmp(a.key + 8, b.key + 8, a.key_size - 8) == 0);
}

// A growable byte array that never initialises what it hands out.
struct Bytes {
  std::unique_ptr<char[]> data;
  std::size_t capacity = 0;

  // Makes room for `need` bytes, keeping the first `used`.
  void reserve(std::size_t used, std::size_t need) {
    if (need <= capacity) return;
    const std::size_t grown = std::max({need, capacity * 2, std::size_t{1024}});
    auto fresh = std::make_unique_for_overwrite<char[]>(grown);
    if (used > 0) std::memcpy(fresh.get(), data.get(), used);
    data = std::move(fresh);
    capacity = grown;
  }
  void trim() {
    if (capacity > RETAIN_BYTES) {
      data.reset();
      capacity = 0;
    }
  }
};

// Kept per thread, so that rewriting line after line allocates nothing.
struct Scratch {
  Bytes text;                   // the canonical text being written
  Bytes sorted;                 // an object's members in key order, before they go back into `text`
  std::vector<Member> members;  // of the objects being written, innermost last
};
thread_local Scratch scratch;

// One pass over `text`. With Write, the canonical form is collected in the scratch buffer;
// without, the text is only checked. Every member function returns false where the tree path
// has to take over.
template <bool Write>
class Rewriter {
 public:
  Rewriter(std::string_view text, Scratch& s)
      : p_(text.data()), end_(text.data() + text.size()), s_(s) {
    if constexpr (Write) {
      s_.text.reserve(0, text.size() + 64);
      w_ = s_.text.data.get();
      lim_ = w_ + s_.text.capacity;
    }
  }
  ~Rewriter() {
    s_.members.clear();
    if (s_.members.capacity() > RETAIN_MEMBERS) s_.members = std::vector<Member>();
    s_.text.trim();
    s_.sorted.trim();
  }

  // Appends the canonical form to `out` (with Write) and returns true, or returns false with
  // `out` unchanged.
  bool run(std::string* out) {
    skip_space();
    if (p_ == end_) return false;
    const bool top_object = *p_ == '{';
    bool in_order = true;
    if (top_object) {
      if (!object(0, &in_order)) return false;
    } else if (!value(0)) {
      return false;
    }
    skip_space();
    if (p_ != end_) return false;
    if constexpr (Write) {
      const char* text = s_.text.data.get();
      const std::size_t size = static_cast<std::size_t>(w_ - text);
      if (in_order) {
        out->append(text, size);
      } else {
        // The outermost object goes to `out` in key order directly.
        const std::size_t old = out->size();
        out->resize(old + size);
        emit_sorted(out->data() + old, 0);
      }
    }
    return true;
  }

 private:
  void skip_space() {
    if (p_<end_&& static_cast<unsigned char>(*p_)> ' ') return;  // most often: no space
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // Room for `n` more bytes at w_.
  void ensure(std::size_t n) {
    if (static_cast<std::size_t>(lim_ - w_) < n) grow(n);
  }
  [[gnu::noinline]] void grow(std::size_t n) {
    const std::size_t used = static_cast<std::size_t>(w_ - s_.text.data.get());
    s_.text.reserve(used, used + n);
    w_ = s_.text.data.get() + used;
    lim_ = s_.text.data.get() + s_.text.capacity;
  }
  std::size_t offset() const { return static_cast<std::size_t>(w_ - s_.text.data.get()); }
  void put(const char* p, std::size_t n) {
    ensure(n);
    copy_short(w_, p, n);
    w_ += n;
  }

  bool word(const char* w, std::size_t n) {
    if (static_cast<std::size_t>(end_ - p_) < n || std::memcmp(p_, w, n) != 0) return false;
    if constexpr (Write) put(w, n);
    p_ += n;
    return true;
  }

  bool value(int depth) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{':
        return object(depth, nullptr);
      case '[':
        return array(depth);
      case '"':
        return string();
      case 't':
        return word("true", 4);
      case 'f':
        return word("false", 5);
      case 'n':
        return word("null", 4);
      case 'N':
        return word("NaN", 3);
      case 'I':
        return word("Infinity", 8);
      case '-':
        if (end_ - p_ > 1 && p_[1] == 'I') return word("-Infinity", 9);
        return number();
      default:
        return is_digit(*p_) && number();
    }
  }

  bool array(int depth) {
    if (depth >= FAST_DEPTH) return false;
    ++p_;
    if constexpr (Write) put("[", 1);
    skip_space();
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      if constexpr (Write) put("]", 1);
      return true;
    }
    for (;;) {
      if (!value(depth + 1)) return false;
      skip_space();
      if (p_ == end_) return false;
      if (*p_ == ',') {
        ++p_;
        if constexpr (Write) put(",", 1);
        skip_space();
        continue;
      }
      if (*p_ != ']') return false;
      ++p_;
      if constexpr (Write) put("]", 1);
      return true;
    }
  }

  // The members are written in their order, then put in key order unless they are in it
  // already. The outermost object (`top_in_order` given) is left for run() to order, its
  // members still on the stack; *top_in_order says whether that is needed.
  bool object(int depth, bool* top_in_order) {
    if (depth >= FAST_DEPTH) return false;
    std::size_t start = 0;
    std::size_t base = 0;
    if constexpr (Write) {
      start = offset();
      base = s_.members.size();
    }
    ++p_;
    if constexpr (Write) put("{", 1);
    skip_space();
    if (p_ < end_ && *p_ == '}') {
      ++p_;
      if constexpr (Write) put("}", 1);
      return true;
    }
    bool in_order = true;
    for (;;) {
      if (p_ == end_ || *p_ != '"') return false;
      Member m{};
      if constexpr (Write) {
        if (!key(m)) return false;
      } else {
        if (!string()) return false;
      }
      skip_space();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      skip_space();
      if constexpr (Write) {
        m.at = offset();
        ensure(m.key_size + 3);
        *w_++ = '"';
        copy_short(w_, m.key, m.key_size);
        w_ += m.key_size;
        *w_++ = '"';
        *w_++ = ':';
      }
      if (!value(depth + 1)) return false;
      if constexpr (Write) {
        m.size = offset() - m.at;
        if (s_.members.size() > base && !key_less(s_.members.back(), m)) in_order = false;
        s_.members.push_back(m);
      }
      skip_space();
      if (p_ == end_) return false;
      if (*p_ == ',') {
        ++p_;
        if constexpr (Write) put(",", 1);
        skip_space();
        continue;
      }
      if (*p_ != '}') return false;
      ++p_;
      if constexpr (Write) put("}", 1);
      break;
    }
    if constexpr (Write) {
      if (!in_order) {
        const auto first = s_.members.begin() + static_cast<std::ptrdiff_t>(base);
        std::sort(first, s_.members.end(), key_less);
        // A repeated key keeps its last value; the tree path settles which that is.
        if (std::adjacent_find(first, s_.members.end(), key_equal) != s_.members.end()) {
          return false;
        }
      }
      if (top_in_order != nullptr) {
        *top_in_order = in_order;
        return true;
      }
      if (!in_order) {
        const std::size_t size = offset() - start;
        s_.sorted.reserve(0, size);
        emit_sorted(s_.sorted.data.get(), base);
        std::memcpy(s_.text.data.get() + start, s_.sorted.data.get(), size);
      }
      s_.members.resize(base);
    }
    return true;
  }

  // Writes the object whose members are s_.members[base..], in their order, at `to`.
  void emit_sorted(char* to, std::size_t base) {
    const char* text = s_.text.data.get();
    char* w = to;
    *w++ = '{';
    for (std::size_t i = base; i < s_.members.size(); ++i) {
      if (i > base) *w++ = ',';
      copy_short(w, text + s_.members[i].at, s_.members[i].size);
      w += s_.members[i].size;
    }
    *w = '}';
  }

  // A key that is written as it stands: printable ASCII, no escape.
  bool key(Member& m) {
    const char* start = ++p_;
    skip_copyable();
    if (p_ == end_ || *p_ != '"') return false;
    m.key = start;
    m.key_size = static_cast<std::size_t>(p_ - start);
    ++p_;
    std::uint64_t prefix = 0;
    if (end_ - start >= 8) {
      std::memcpy(&prefix, start, 8);
      if constexpr (std::endian::native == std::endian::little) prefix = bswap(prefix);
      if (m.key_size == 0) {
        prefix = 0;
      } else if (m.key_size < 8) {
        prefix &= ~std::uint64_t{0} << (8 * (8 - m.key_size));
      }
    } else {
      for (std::size_t i = 0; i < 8; ++i) {
        prefix <<= 8;
        if (i < m.key_size) prefix |= static_cast<unsigned char>(start[i]);
      }
    }
    m.prefix = prefix;
    return true;
  }

  // Advances p_ over string bytes that are their own canonical form.
  void skip_copyable() {
    const char* p = p_;
    if constexpr (internal::HAVE_SPECIAL_BYTES16) {
      for (; end_ - p >= 16; p += 16) {
        if (const unsigned mask = internal::special_bytes16(p, true)) {
          p_ = p + std::countr_zero(mask);
          return;
        }
      }
    }
    if constexpr (std::endian::native == std::endian::little) {
      for (; end_ - p >= 8; p += 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        if (const std::uint64_t mask = internal::special_bytes(w, true)) {
          p_ = p + std::countr_zero(mask) / 8;
          return;
        }
      }
    }
    while (p < end_ && COPY.copy[static_cast<unsigned char>(*p)]) ++p;
    p_ = p;
  }

  // Copies string bytes that are their own canonical form from p_ to w_. REQUIRES: room at w_
  // for what is left of the text.
  void copy_copyable() {
    const char* p = p_;
    char* w = w_;
    if constexpr (internal::HAVE_SPECIAL_BYTES16) {
      for (; end_ - p >= 16; p += 16, w += 16) {
        std::memcpy(w, p, 16);
        if (const unsigned mask = internal::special_bytes16(p, true)) {
          const int n = std::countr_zero(mask);
          p_ = p + n;
          w_ = w + n;
          return;
        }
      }
    }
    if constexpr (std::endian::native == std::endian::little) {
      for (; end_ - p >= 8; p += 8, w += 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        std::memcpy(w, &word, 8);
        if (const std::uint64_t mask = internal::special_bytes(word, true)) {
          const int n = std::countr_zero(mask) / 8;
          p_ = p + n;
          w_ = w + n;
          return;
        }
      }
    }
    while (p < end_ && COPY.copy[static_cast<unsigned char>(*p)]) *w++ = *p++;
    p_ = p;
    w_ = w;
  }

  // Room for what is left of the text and the longest form of one character (an escaped
  // pair, twelve bytes) and a closing quote. Nothing but a character written longer than it
  // is read uses up the margin, so that is where it is made again.
  void ensure_rest() { ensure(static_cast<std::size_t>(end_ - p_) + 13); }

  bool string() {
    ++p_;
    if constexpr (Write) {
      ensure_rest();
      *w_++ = '"';
    }
    for (;;) {
      if constexpr (Write) {
        copy_copyable();
      } else {
        skip_copyable();
      }
      if (p_ == end_) return false;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        if constexpr (Write) *w_++ = '"';
        return true;
      }
      if (c == '\\') {
        if (!escape()) return false;
      } else if (c < 0x20) {
        return false;
      } else if (c < 0x80) {  // U+007F
        ascii(c);
        ++p_;
        if constexpr (Write) ensure_rest();
      } else {
        char32_t cp;
        const int n =
            internal::decode_utf8(reinterpret_cast<const unsigned char*>(p_),
                                  reinterpret_cast<const unsigned char*>(end_), false, cp);
        if (n < 0) return false;
        p_ += n;
        if constexpr (Write) {
          if (cp >= 0x10000) {
            cp -= 0x10000;
            internal::write_u_escape(0xD800 + (cp >> 10), w_);
            internal::write_u_escape(0xDC00 + (cp & 0x3FF), w_ + 6);
            w_ += 12;
          } else {
            internal::write_u_escape(cp, w_);
            w_ += 6;
          }
          ensure_rest();
        }
      }
    }
  }

  // REQUIRES: room for six bytes at w_.
  void ascii(unsigned char c) {
    if constexpr (Write) {
      std::memcpy(w_, ASCII_FORMS.text[c], 6);
      w_ += ASCII_FORMS.size[c];
    }
  }

  // An escape at p_. Each \u escape is written on its own: a surrogate pair that the parser
  // combines writes back as the same two escapes, and a lone surrogate as itself.
  bool escape() {
    if (end_ - p_ < 2) return false;
    switch (p_[1]) {
      case '"':
      case '\\':
      case '/':
        ascii(static_cast<unsigned char>(p_[1]));
        break;
      case 'b':
        ascii('\b');
        break;
      case 'f':
        ascii('\f');
        break;
      case 'n':
        ascii('\n');
        break;
      case 'r':
        ascii('\r');
        break;
      case 't':
        ascii('\t');
        break;
      case 'u': {
        if (end_ - p_ < 6) return false;
        char32_t unit = 0;
        for (int i = 2; i < 6; ++i) {
          const int h = hex_value(p_[i]);
          if (h < 0) return false;
          unit = (unit << 4) | static_cast<char32_t>(h);
        }
        if constexpr (Write) {
          if (unit < 0x80) {
            ascii(static_cast<unsigned char>(unit));
          } else {
            internal::write_u_escape(unit, w_);
            w_ += 6;
          }
        }
        p_ += 6;
        return true;
      }
      default:
        return false;
    }
    p_ += 2;
    return true;
  }

  bool number() {
    const char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_ || !is_digit(*p_)) return false;
    const char* digits = p_;
    if (*p_ == '0') {
      ++p_;
      if (p_ < end_ && is_digit(*p_)) return false;
    } else {
      while (p_ < end_ && is_digit(*p_)) ++p_;
    }
    const char* digits_end = p_;
    const char* fraction = nullptr;
    const char* fraction_end = nullptr;
    if (p_ < end_ && *p_ == '.') {
      fraction = ++p_;
      if (p_ == end_ || !is_digit(*p_)) return false;
      while (p_ < end_ && is_digit(*p_)) ++p_;
      fraction_end = p_;
    }
    const char* exponent = nullptr;
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      exponent = ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !is_digit(*p_)) return false;
      while (p_ < end_ && is_digit(*p_)) ++p_;
    }
    if constexpr (Write) {
      if (fraction == nullptr && exponent == nullptr) {
        // A whole number of any size writes back as it is written, but for "-0".
        if (negative && digits_end - digits == 1 && *digits == '0') {
          put("0", 1);
        } else {
          put(start, static_cast<std::size_t>(p_ - start));
        }
        return true;
      }
      ensure(internal::DOUBLE_BUFFER);
      if (decimal(negative, digits, digits_end, fraction, fraction_end, exponent)) return true;
      double d = 0;
      if (std::from_chars(start, p_, d).ec == std::errc::result_out_of_range) return false;
      w_ += internal::format_double_to(d, w_);
    }
    return true;
  }

  // Writes a number of at most 15 significant digits well inside the range of normal doubles
  // without converting it: such a decimal is the only one of its length or shorter that reads
  // as its double, so those digits are the shortest ones the double writes back as. False for
  // any other number. REQUIRES: DOUBLE_BUFFER bytes of room at w_.
  bool decimal(bool negative, const char* digits, const char* digits_end, const char* fraction,
               const char* fraction_end, const char* exponent) {
    constexpr int MAX_DIGITS = 15;
    char sig[MAX_DIGITS];
    int stored = 0;
    int kept = 0;                 // up to the last digit that is not zero
    std::ptrdiff_t first = -1;    // position of the first digit that is not zero
    std::ptrdiff_t position = 0;  // of the digit being looked at, across the point
    auto take = [&](const char* from, const char* to) {
      for (const char* q = from; q < to; ++q, ++position) {
        if (stored == 0 && *q == '0') continue;
        if (stored == 0) first = position;
        if (stored < MAX_DIGITS) {
          sig[stored++] = *q;
          if (*q != '0') kept = stored;
        } else if (*q != '0') {
          return false;
        }
      }
      return true;
    };
    if (!take(digits, digits_end)) return false;
    if (fraction != nullptr && !take(fraction, fraction_end)) return false;
    if (stored == 0) return false;  // zero: its sign and range are the tree path's to settle
    long exp = 0;
    if (exponent != nullptr) {
      const char* q = exponent;
      const bool exp_negative = *q == '-';
      if (*q == '+' || *q == '-') ++q;
      if (p_ - q > 4) return false;
      for (; q < p_; ++q) exp = exp * 10 + (*q - '0');
      if (exp_negative) exp = -exp;
    }
    const std::ptrdiff_t sci = (digits_end - digits) - 1 - first + exp;
    if (sci < -300 || sci > 300) return false;
    w_ += internal::format_decimal_to(negative, sig, kept, static_cast<int>(sci), w_);
    return true;
  }

  const char* p_;
  const char* const end_;
  Scratch& s_;
  char* w_ = nullptr;
  char* lim_ = nullptr;
};

}  // namespace

void append_canonical_text(std::string& out, std::string_view text) {
  bool done;
  {
    Rewriter<true> rewriter(text, scratch);
    done = rewriter.run(&out);
  }
  if (!done) append_canonical(out, parse(text));
}

void validate(std::string_view text) {
  bool done;
  {
    Rewriter<false> checker(text, scratch);
    done = checker.run(nullptr);
  }
  if (!done) (void)parse(text);
}

}  // namespace vantrel::json
