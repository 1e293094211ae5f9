// Reading and writing JSON text.
//
// Reading is strict RFC 8259 plus the tokens NaN, Infinity and -Infinity. Input must be valid
// UTF-8; a \u escape of a lone surrogate is kept (as WTF-8) and a surrogate pair combines.
// A key that occurs twice in one object keeps its first position and its last value.
//
// Writers, all exact (doubles as the shortest text that reads back to the same double,
// positional for decimal exponents -4 <= e < 16 with at least one digit after the point, else
// mantissa "e" sign and two or more exponent digits: 1.0, 0.0001, 1e+16, 1e-05, -0.0; whole
// numbers in plain decimal; NaN, Infinity, -Infinity as those tokens; a number read beyond
// the double range as the text it was read from, except in the canonical form, which writes
// the infinity or zero it rounds to, as it always has):
// - pretty:    indent 2, keys sorted by code point, ": " after keys, "," ending lines, every
//              non-ASCII character as a lowercase \u escape (surrogate pairs beyond U+FFFF),
//              control characters escaped, U+007F raw, empty {} and []; NaN and the
//              infinities as null, so that the text is always valid JSON;
// - compact:   one line, keys sorted, ", " and ": " separators, non-ASCII escaped;
// - canonical: no whitespace, keys sorted by code point, ASCII only (U+007F and every
//              non-ASCII character escaped), \b \f \n \r \t short escapes; the form every
//              audit hash and signature is computed over;
// - plain:     no whitespace, insertion order, non-ASCII written as UTF-8 (lone surrogates
//              escaped); for request bodies.
// A string holding bytes that are not UTF-8 (only code can build one; the parser refuses them)
// is written with U+FFFD for each invalid sequence, so that no write fails.
#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <string_view>

#include "vantrel/json/value.h"

namespace vantrel::json {

// A syntax error, with the 1-based line and column where it was found.
class ParseError : public std::runtime_error {
 public:
  ParseError(const std::string& what, std::size_t line, std::size_t column)
      : std::runtime_error(what), line_(line), column_(column) {}
  std::size_t line() const { return line_; }
  std::size_t column() const { return column_; }

 private:
  std::size_t line_;
  std::size_t column_;
};

// Parses one JSON text (surrounding whitespace allowed). Throws ParseError.
[[nodiscard]] Value parse(std::string_view text);

// The list in `text`, element by element, for answers too long to hold as one tree: `fn` gets
// each element, parsed, to keep or drop, and only one is held at a time. The list is `text`
// itself when that is an array, else the member `key` of the object it is when that member is
// an array (of a repeated key, the last, as parse() keeps it); there are no elements otherwise.
// The whole text is read once before the first element is handed on, so nothing comes from a
// text that is not JSON. Throws ParseError; an exception from `fn` passes on.
void for_each_item(std::string_view text, std::string_view key,
                   const std::function<void(Value&& item)>& fn);

// Whether `bytes` is valid UTF-8.
bool valid_utf8(std::string_view bytes);
// `bytes` as UTF-8 with each invalid sequence replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

std::string write_pretty(const Value& v);
// Writes the pretty form to `out` as it goes, through a small buffer, so that a large text is
// never held whole; the same bytes as write_pretty(v). Failures show in the stream's state.
void write_pretty(std::ostream& out, const Value& v);

// Appends the pretty form of `v` to `out` as it stands `level` containers deep: each line after
// its first indented by two more spaces per level, as write_pretty() of an enclosing value would
// lay it out there.
void append_pretty(std::string& out, const Value& v, int level);

// Writes the pretty form of the object {key: [items]} to `out` one item at a time, the same
// bytes as write_pretty() of the whole object, so that a long list is never held whole.
class PrettyListWriter {
 public:
  PrettyListWriter(std::ostream& out, std::string key) : out_(out), key_(std::move(key)) {}
  PrettyListWriter(const PrettyListWriter&) = delete;
  PrettyListWriter& operator=(const PrettyListWriter&) = delete;

  void add(const Value& item);
  // Writes the end of the object (no line break after it). Called once, after the last add().
  void finish();

 private:
  void start();
  std::ostream& out_;
  std::string key_;
  bool started_ = false;
};

std::string write_compact(const Value& v);
std::string write_canonical(const Value& v);
// Appends the canonical form to `out`; allocation-free beyond growing `out`, except for one
// temporary array of member pointers per object of more than 32 members.
void append_canonical(std::string& out, const Value& v);
// Appends the canonical form of the JSON text `text` to `out` without building a tree: the same
// bytes as append_canonical(out, parse(text)), two to three times as fast on rows and events
// (a text it cannot write exactly takes the tree path); its scratch is per thread. Throws the
// ParseError parse(text) throws, with `out` left as it was.
void append_canonical_text(std::string& out, std::string_view text);
// Checks that `text` is one JSON text without building a tree: returns where parse(text) would
// succeed and throws the ParseError it would throw.
void validate(std::string_view text);
std::string write_plain(const Value& v);

// The shortest text that reads back to `d` in the rules above ("1.0", "1e+16", "NaN").
std::string format_double(double d);

}  // namespace vantrel::json
