// The four writers share one template; a style fixes layout, key order and string escaping at
// compile time so the canonical writer, which runs once per audit row, has no branches to spare.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/json/internal.h"
#include "vantrel/json/json.h"

namespace vantrel::json {
namespace {

// A style picks one of these at compile time. All three escape control characters below U+0020,
// the quote and the backslash; they differ only in U+007F and non-ASCII text.
enum class Escape {
  Ascii,      // non-ASCII as \u escapes, U+007F raw
  Canonical,  // as Ascii, and U+007F escaped too
  Raw,        // UTF-8 written as it is; only lone surrogates escaped
};

// The item separator has no trailing space because newline() follows it. With exact_text also on,
// 1.0e400 is written as its text, while an infinity that has no such text becomes null.
struct PrettyStyle {
  static constexpr bool indent = true;
  static constexpr bool sorted = true;
  static constexpr std::string_view item_sep = ",";
  static constexpr std::string_view key_sep = ": ";
  static constexpr Escape escape = Escape::Ascii;
  static constexpr bool exact_text = true;
  static constexpr bool non_finite_as_null = true;
};
struct CompactStyle {
  static constexpr bool indent = false;
  static constexpr bool sorted = true;
  static constexpr std::string_view item_sep = ", ";
  static constexpr std::string_view key_sep = ": ";
  static constexpr Escape escape = Escape::Ascii;
  static constexpr bool exact_text = true;
  static constexpr bool non_finite_as_null = false;
};
// With exact_text off, a number beyond the double range is written from its rounded double, so two
// texts that round to the same double give the same bytes.
struct CanonicalStyle {
  static constexpr bool indent = false;
  static constexpr bool sorted = true;
  static constexpr std::string_view item_sep = ",";
  static constexpr std::string_view key_sep = ":";
  static constexpr Escape escape = Escape::Canonical;
  static constexpr bool exact_text = false;
  static constexpr bool non_finite_as_null = false;
};
// The one style that keeps insertion order, so two values that compare equal can give different
// text here.
struct PlainStyle {
  static constexpr bool indent = false;
  static constexpr bool sorted = false;
  static constexpr std::string_view item_sep = ",";
  static constexpr std::string_view key_sep = ":";
  static constexpr Escape escape = Escape::Raw;
  static constexpr bool exact_text = true;
  static constexpr bool non_finite_as_null = false;
};

// Bytes a string copies as they are, per escaping rule.
struct CopyTable {
  // Entries left false send the byte to the slow path of append_string: controls, the quote, the
  // backslash and all bytes from 0x80 up. Raw needs the last group stopped too, since lone
  // surrogates are found by decoding.
  bool copy[256] = {};
  constexpr explicit CopyTable(Escape e) {
    for (int c = 0x20; c < 0x7F; ++c) copy[c] = c != '"' && c != '\\';
    copy[0x7F] = e != Escape::Canonical;
  }
};
constexpr CopyTable ASCII_COPY(Escape::Ascii);
constexpr CopyTable CANONICAL_COPY(Escape::Canonical);

constexpr const CopyTable& copy_table(Escape e) {
  return e == Escape::Canonical ? CANONICAL_COPY : ASCII_COPY;
}

// Sorting a small object's members needs no allocation; larger ones take a temporary array.
constexpr std::size_t STACK_MEMBERS = 32;

// Byte order of UTF-8 (and WTF-8) is code point order. Keys mostly differ early, so the
// first bytes are compared before handing the rest to memcmp.
bool key_less(const Object::Member* a, const Object::Member* b) {
  const std::string& x = a->first;
  const std::string& y = b->first;
  const std::size_t n = std::min(x.size(), y.size());
  for (std::size_t i = 0; i < n && i < 8; ++i) {
    // The casts matter where char is signed: without them a byte such as 0xC3 would compare as
    // negative and sort before ASCII letters.
    if (x[i] != y[i]) return static_cast<unsigned char>(x[i]) < static_cast<unsigned char>(y[i]);
  }
  if (n > 8) {
    // The loop above has already found the first 8 bytes equal, so the comparison resumes at
    // offset 8.
    if (const int c = std::memcmp(x.data() + 8, y.data() + 8, n - 8)) return c < 0;
  }
  // When one key is a prefix of the other the shorter sorts first, "ab" before "abc". Equal keys
  // give false, as std::sort requires of its comparison.
  return x.size() < y.size();
}

// Collects output in a small buffer and hands it to the string or the stream in pieces:
// appending to a std::string byte by byte costs a capacity check and a length update each time,
// and a stream never holds more than the buffer of a large text.
class Sink {
 public:
  explicit Sink(std::string& out) : string_(&out) {}
  explicit Sink(std::ostream& out) : stream_(&out) {}
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  // The target has the whole text only after the sink is destroyed. Code that writes to the same
  // string or stream directly must let the sink die first, or the pieces land out of order.
  ~Sink() { flush(); }

  void push_back(char c) {
    if (used_ == sizeof buf_) flush();
    buf_[used_++] = c;
  }
  void append(const char* p, std::size_t n) {
    // used_ never exceeds the buffer size, so the subtraction cannot wrap. With 500 bytes held and
    // 100 to add, only 12 fit: the 500 are flushed and the 100 start the empty buffer. After such
    // a flush a piece over 256 bytes skips the buffer; flushing before put() keeps the order.
    if (n > sizeof buf_ - used_) {
      flush();
      if (n > sizeof buf_ / 2) {
        put(p, n);
        return;
      }
    }
    std::memcpy(buf_ + used_, p, n);
    used_ += n;
  }
  void append(std::string_view s) { append(s.data(), s.size()); }
  void append(std::size_t n, char c) {
    if (n > sizeof buf_ - used_) {
      flush();
      // Leaves at most one buffer's worth for the memset below: 1200 characters on an empty buffer
      // go out as 512 and 512, and 176 stay buffered.
      while (n > sizeof buf_) {
        std::memset(buf_, c, sizeof buf_);
        used_ = sizeof buf_;
        flush();
        n -= sizeof buf_;
      }
    }
    std::memset(buf_ + used_, c, n);
    used_ += n;
  }

 private:
  void flush() {
    put(buf_, used_);
    used_ = 0;
  }
  void put(const char* p, std::size_t n) {
    // Each constructor sets exactly one of the two pointers, so a null string_ means the stream is
    // the target.
    if (string_ != nullptr) {
      string_->append(p, n);
    } else {
      stream_->write(p, static_cast<std::streamsize>(n));
    }
  }

  std::string* string_ = nullptr;
  std::ostream* stream_ = nullptr;
  // Left uninitialised; only the first used_ bytes hold output.
  char buf_[512];
  std::size_t used_ = 0;
};

void append_u_escape(Sink& out, char32_t unit) {
  char buf[6];
  internal::write_u_escape(unit, buf);
  out.append(buf, 6);
}

void append_escaped_code_point(Sink& out, char32_t cp) {
  // Code points above U+FFFF need a UTF-16 surrogate pair. U+1F600 less 0x10000 is 0xF600; its
  // upper bits 0x3D give D83D and its low ten bits 0x200 give DE00. A lone surrogate is below the
  // limit and goes out as a single escape.
  if (cp >= 0x10000) {
    cp -= 0x10000;
    append_u_escape(out, 0xD800 + (cp >> 10));
    append_u_escape(out, 0xDC00 + (cp & 0x3FF));
  } else {
    append_u_escape(out, cp);
  }
}

template <Escape E>
void append_string(Sink& out, std::string_view s) {
  constexpr const CopyTable& table = copy_table(E);
  auto p = reinterpret_cast<const unsigned char*>(s.data());
  const auto end = p + s.size();
  out.push_back('"');
  while (p < end) {
    // Marks the start of the bytes to be copied unchanged. The wide scans only move p forward, and
    // the whole run is appended at once. They must stop at every byte the table refuses, since
    // whatever they pass over is copied without another look.
    const auto run = p;
    if constexpr (internal::HAVE_SPECIAL_BYTES16) {
      // Leaves p at the special byte, where the loops below stop at once.
      for (; end - p >= 16; p += 16) {
        if (const unsigned mask = internal::special_bytes16(reinterpret_cast<const char*>(p),
                                                            E == Escape::Canonical)) {
          p += std::countr_zero(mask);
          break;
        }
      }
    }
    // The byte index is taken from the lowest set bit, which belongs to the first byte in memory
    // only on little-endian machines: a lowest bit at 23 means byte 2. Elsewhere the table loop
    // below does this work alone.
    if constexpr (std::endian::native == std::endian::little) {
      while (end - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        if (const std::uint64_t mask = internal::special_bytes(w, E == Escape::Canonical)) {
          p += std::countr_zero(mask) / 8;
          break;
        }
        p += 8;
      }
    }
    while (p < end && table.copy[*p]) ++p;
    out.append(reinterpret_cast<const char*>(run), p - run);
    if (p == end) break;
    const unsigned char c = *p;
    if (c < 0x80) {
      switch (c) {
        case '"':
          out.append("\\\"");
          break;
        case '\\':
          out.append("\\\\");
          break;
        case '\b':
          out.append("\\b");
          break;
        case '\f':
          out.append("\\f");
          break;
        case '\n':
          out.append("\\n");
          break;
        case '\r':
          out.append("\\r");
          break;
        case '\t':
          out.append("\\t");
          break;
        default:
          // Reached by the control characters without a short form and, in the canonical style, by
          // U+007F.
          append_u_escape(out, c);
      }
      ++p;
      continue;
    }
    char32_t cp;
    int n = internal::decode_utf8(p, end, true, cp);
    if (n < 0) {
      // Bytes that are not UTF-8 cannot come from the parser; a caller's stray bytes are
      // written as U+FFFD rather than failing the write.
      cp = 0xFFFD;
      // The negated result is the number of bytes to step over, so the loop goes on after the bad
      // sequence.
      n = -n;
    }
    const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
    if constexpr (E == Escape::Raw) {
      if (surrogate) {
        append_u_escape(out, cp);
      } else if (cp == 0xFFFD) {
        // Covers both a genuine U+FFFD and a replaced bad sequence. Copying from p, as the branch
        // below does, would let the bad bytes through.
        out.append("\xEF\xBF\xBD");
      } else {
        out.append(reinterpret_cast<const char*>(p), n);
      }
    } else {
      append_escaped_code_point(out, cp);
    }
    p += n;
  }
  out.push_back('"');
}

// Walks the tree recursively: value() calls array() or object(), which call value() for their
// children, so stack use grows with nesting. All levels share one sink.
template <class Style>
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}
  explicit Writer(std::ostream& out) : out_(out) {}

  // `level` is the depth of the line the value starts on. The caller has already placed that
  // start, so only the lines after it are indented here.
  void value(const Value& v, int level) {
    switch (v.type()) {
      case Type::Null:
        out_.append("null");
        return;
      case Type::Bool:
        out_.append(v.as_bool() ? "true" : "false");
        return;
      case Type::Integer:
        if (v.fits_int64()) {
          // The longest int64, -9223372036854775808, takes 20 characters.
          char buf[24];
          out_.append(buf, std::to_chars(buf, buf + sizeof buf, v.as_int()).ptr - buf);
        } else {
          out_.append(v.integer_text());
        }
        return;
      case Type::Double: {
        if constexpr (Style::exact_text) {
          if (const std::string* text = v.out_of_range_text()) {
            out_.append(*text);
            return;
          }
        }
        const double d = v.as_double();
        // Must come after the exact text check, because a number beyond the double range may also
        // read as an infinity and would otherwise turn into null.
        if constexpr (Style::non_finite_as_null) {
          if (!std::isfinite(d)) {
            out_.append("null");
            return;
          }
        }
        char buf[internal::DOUBLE_BUFFER];
        out_.append(buf, internal::format_double_to(d, buf));
        return;
      }
      case Type::String:
        append_string<Style::escape>(out_, v.as_string());
        return;
      case Type::Array:
        return array(v.as_array(), level);
      case Type::Object:
        return object(v.as_object(), level);
    }
  }

 private:
  void newline(int level) {
    if constexpr (Style::indent) {
      out_.push_back('\n');
      out_.append(static_cast<std::size_t>(level) * 2, ' ');
    }
  }

  void array(const Array& items, int level) {
    out_.push_back('[');
    // An empty array is closed before any newline() call, so it stays "[]" even in the indented
    // style.
    if (items.empty()) {
      out_.push_back(']');
      return;
    }
    bool first = true;
    for (const Value& item : items) {
      if (!first) out_.append(Style::item_sep);
      first = false;
      newline(level + 1);
      value(item, level + 1);
    }
    newline(level);
    out_.push_back(']');
  }

  void member(const Object::Member& m, bool first, int level) {
    if (!first) out_.append(Style::item_sep);
    newline(level + 1);
    append_string<Style::escape>(out_, m.first);
    out_.append(Style::key_sep);
    value(m.second, level + 1);
  }

  void object(const Object& members, int level) {
    out_.push_back('{');
    if (members.empty()) {
      out_.push_back('}');
      return;
    }
    if constexpr (Style::sorted) {
      // Pointers are sorted instead of members, which leaves the const object untouched and copies
      // no strings. Exactly 32 members still fit the stack array; 33 use the vector. Keys are
      // unique, so std::sort not being stable cannot change the result.
      const Object::Member* stack[STACK_MEMBERS];
      std::vector<const Object::Member*> heap;
      const Object::Member** order = stack;
      if (members.size() > STACK_MEMBERS) {
        heap.resize(members.size());
        order = heap.data();
      }
      std::size_t n = 0;
      for (const auto& m : members) order[n++] = &m;
      std::sort(order, order + n, key_less);
      for (std::size_t i = 0; i < n; ++i) member(*order[i], i == 0, level);
    } else {
      bool first = true;
      for (const auto& m : members) {
        member(m, first, level);
        first = false;
      }
    }
    newline(level);
    out_.push_back('}');
  }

  Sink out_;
};

template <class Style>
std::string write(const Value& v) {
  std::string out;
  // The temporary Writer dies at the end of this statement and flushes its sink, so `out` is
  // complete before it is returned. A named Writer would still hold buffered text at the return.
  Writer<Style>(out).value(v, 0);
  return out;
}

}  // namespace

std::string write_pretty(const Value& v) { return write<PrettyStyle>(v); }
void write_pretty(std::ostream& out, const Value& v) { Writer<PrettyStyle>(out).value(v, 0); }
// `level` is the depth at which the caller embeds the value. At level 1 an object's members are
// indented by 4 spaces and its closing brace by 2, while the opening brace goes where `out` ends.
void append_pretty(std::string& out, const Value& v, int level) {
  Writer<PrettyStyle>(out).value(v, level);
}

void PrettyListWriter::start() {
  // The sink flushes when this function returns, before add() or finish() writes to out_ directly.
  Sink sink(out_);
  sink.append("{\n  ");
  append_string<PrettyStyle::escape>(sink, key_);
  sink.append(": [");
  started_ = true;
}

void PrettyListWriter::add(const Value& item) {
  // Laid out as the writer lays out the elements of a list that is a member of the top object.
  if (!started_) {
    start();
  } else {
    // The comma goes before each later item, so no item needs to know whether another follows.
    out_.put(',');
  }
  out_ << "\n    ";
  // Level 2 matches the 4 spaces just written. The temporary writer flushes here, before the next
  // direct write to the stream.
  Writer<PrettyStyle>(out_).value(item, 2);
}

void PrettyListWriter::finish() {
  if (started_) {
    out_ << "\n  ]\n}";
    return;
  }
  // No item was added, so the opening is written now and closed at once, giving "[]" as the writer
  // does for an empty list.
  start();
  out_ << "]\n}";
}
std::string write_compact(const Value& v) { return write<CompactStyle>(v); }
std::string write_plain(const Value& v) { return write<PlainStyle>(v); }

std::string write_canonical(const Value& v) { return write<CanonicalStyle>(v); }
void append_canonical(std::string& out, const Value& v) { Writer<CanonicalStyle>(out).value(v, 0); }

}  // namespace vantrel::json
