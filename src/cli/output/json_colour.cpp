/*
 * Colours JSON by putting escape sequences around its tokens as the characters go by, without
 * parsing it into values. Painter is a state machine that keeps its place between calls, so a
 * token may be split over several writes. paint_json() runs one over a whole string;
 * JsonOut::Painting feeds each write through its own and passes the result to the target stream.
 * Either way finish() must come last, since a number at the very end has no following character to
 * close it.
 */
#include "cli/output/json_colour.h"

#include <streambuf>
#include <vector>

#include "cli/output/output.h"

namespace vantrel::cli {

namespace {

constexpr std::string_view KEY = "\x1b[1;34m";
constexpr std::string_view STRING = "\x1b[32m";
constexpr std::string_view NUMBER = "\x1b[36m";
constexpr std::string_view LITERAL = "\x1b[33m";
constexpr std::string_view RESET = "\x1b[0m";

bool in_token(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
         c == '+' || c == '.';
}

// Colours JSON text fed in pieces of any size: a string is a key when it stands where an
// object's member begins (after "{" or a "," inside an object).
class Painter {
 public:
  void feed(std::string_view text, std::string& out) {
    for (char c : text) step(c, out);
  }
  // Closes a number or literal still open (the text ended right after it).
  void finish(std::string& out) {
    if (state_ == State::Token) out += RESET;
    state_ = State::Between;
  }

 private:
  enum class State { Between, String, Escape, Token };

  // For {"a":-1}, "{" sets key_next_, so "a" gets KEY; ":" clears it, "-" opens NUMBER, and "}"
  // first closes the number with RESET.
  void step(char c, std::string& out) {
    switch (state_) {
      case State::String:
        out += c;
        if (c == '\\') {
          state_ = State::Escape;
        } else if (c == '"') {
          out += RESET;
          state_ = State::Between;
        }
        return;
      case State::Escape:
        out += c;
        // The character after a backslash is passed over unexamined, so \" does not end the
        // string.
        state_ = State::String;
        return;
      case State::Token:
        if (in_token(c)) {
          out += c;
          return;
        }
        out += RESET;
        state_ = State::Between;
        // The character that ended the token is not part of it and still needs handling below.
        break;
      case State::Between:
        break;
    }
    switch (c) {
      case '"':
        out += key_next_ ? KEY : STRING;
        out += c;
        state_ = State::String;
        return;
      case '{':
        in_object_.push_back(true);
        key_next_ = true;
        break;
      case '[':
        in_object_.push_back(false);
        key_next_ = false;
        break;
      case '}':
      case ']':
        if (!in_object_.empty()) in_object_.pop_back();
        key_next_ = false;
        break;
      case ',':
        // The innermost container decides: in {"a":[1,"b"],"c":2} "b" is a value, while "c" is a
        // key because "]" has popped the array.
        key_next_ = !in_object_.empty() && in_object_.back();
        break;
      case ':':
        key_next_ = false;
        break;
      default:
        if (in_token(c)) {
          out += (c == '-' || (c >= '0' && c <= '9')) ? NUMBER : LITERAL;
          out += c;
          state_ = State::Token;
          return;
        }
    }
    out += c;
  }

  State state_ = State::Between;
  bool key_next_ = false;
  std::vector<bool> in_object_;  // the open containers, innermost last
};

}  // namespace

std::string paint_json(std::string_view text) {
  Painter p;
  std::string out;
  p.feed(text, out);
  p.finish(out);
  return out;
}

// A stream buffer that paints what is written and hands it on to the target stream.
struct JsonOut::Painting : std::streambuf {
  // No put area is set, so single characters go straight to overflow() and nothing waits in this
  // buffer.
  explicit Painting(std::ostream& target) : target(target), stream(this) {}

  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return pass(std::string_view(&ch, 1)) ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    // Counts the caller's characters, not the longer painted text.
    return pass(std::string_view(s, static_cast<std::size_t>(n))) ? n : 0;
  }
  int sync() override { return target.flush() ? 0 : -1; }

  bool pass(std::string_view text) {
    painted.clear();
    painter.feed(text, painted);
    return static_cast<bool>(
        target.write(painted.data(), static_cast<std::streamsize>(painted.size())));
  }

  std::ostream& target;
  Painter painter;
  std::string painted;
  std::ostream stream;
};

JsonOut::JsonOut(Console& con) : con_(con) {
  if (color_enabled(con, Stream::Out)) painting_ = std::make_unique<Painting>(con.out());
}

JsonOut::~JsonOut() {
  if (!painting_) return;
  std::string rest;
  painting_->painter.finish(rest);
  // Goes to the target directly, as the painter must not see its own escape sequence.
  painting_->target << rest;
}

std::ostream& JsonOut::stream() { return painting_ ? painting_->stream : con_.out(); }

}  // namespace vantrel::cli
