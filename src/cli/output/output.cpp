#include "cli/output/output.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <utility>

#include "cli/base/cli_error.h"
#include "cli/base/limits.h"
#include "cli/output/jq_filter.h"
#include "cli/output/json_colour.h"
#include "vantrel/crypto/digest.h"
#include "vantrel/crypto/random.h"
#include "vantrel/json/json.h"
#include "vantrel/yaml/yaml.h"

namespace vantrel::cli {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 6> CODES = {{
    {"green", "32"},
    {"red", "31"},
    {"yellow", "33"},
    {"dim", "2"},
    {"bold", "1"},
    {"cyan", "36"},
}};

constexpr std::array<std::string_view, 12> GREEN_WORDS = {"ok",  "pass",    "passed",    "healthy",
                                                          "up",  "enabled", "active",    "running",
                                                          "yes", "allowed", "completed", "closed"};
constexpr std::array<std::string_view, 10> YELLOW_WORDS = {
    "degraded",  "warn",    "warning",   "paused",  "stopped",
    "open-half", "pending", "half_open", "monitor", "skipped"};
constexpr std::array<std::string_view, 11> RED_WORDS = {
    "error",   "fail",     "failed", "down",        "denied",   "open",
    "blocked", "disabled", "no",     "unreachable", "regressed"};

constexpr std::string_view ELLIPSIS = "\u2026";
constexpr std::string_view RESET = "\x1b[0m";

template <std::size_t N>
bool among(const std::array<std::string_view, N>& words, std::string_view w) {
  return std::find(words.begin(), words.end(), w) != words.end();
}

// The length of the escape sequence ESC "[" [0-9;]* "m" starting at `i`, or 0.
std::size_t escape_at(std::string_view s, std::size_t i) {
  if (i + 1 >= s.size() || s[i] != '\x1b' || s[i + 1] != '[') return 0;
  std::size_t j = i + 2;
  while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == ';')) ++j;
  return j < s.size() && s[j] == 'm' ? j + 1 - i : 0;
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The length of the UTF-8 sequence (lone surrogates included) starting at `i`, 0 when the
// bytes there are not one.
std::size_t utf8_length(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
  if (b > 0xF4) len = 0;
  if (len == 0 || i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k)
    if (!is_continuation(s[i + k])) return 0;
  return len;
}

// The code point of the UTF-8 sequence of `len` bytes at `i` (as utf8_length found it).
char32_t code_point(std::string_view s, std::size_t i, std::size_t len) {
  static constexpr unsigned char LEAD_BITS[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t cp = static_cast<unsigned char>(s[i]) & LEAD_BITS[len];
  for (std::size_t k = 1; k < len; ++k)
    cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return cp;
}

// Characters that reorder or hide what a person reads without showing themselves: the
// bidirectional marks, embeddings, overrides and isolates, and the invisible zero-width space,
// word joiner and byte-order mark. (The zero-width joiner and non-joiner are left alone: emoji
// sequences and several scripts need them.)
bool hides_text(char32_t cp) {
  return cp == 0x061C || cp == 0x200B || cp == 0x200E || cp == 0x200F ||
         (cp >= 0x202A && cp <= 0x202E) || cp == 0x2060 || (cp >= 0x2066 && cp <= 0x2069) ||
         cp == 0xFEFF;
}

// The first `keep` visible code points of `s`, escape sequences kept; a cell cut inside its
// paint is closed with a reset so the colour does not run into the next column.
std::string cut_visible(std::string_view s, std::size_t keep) {
  std::string out;
  std::size_t seen = 0;
  bool painted = false;
  for (std::size_t i = 0; i < s.size();) {
    if (std::size_t esc = escape_at(s, i)) {
      out.append(s.substr(i, esc));
      painted = true;
      i += esc;
      continue;
    }
    std::size_t len = 1;
    while (i + len < s.size() && is_continuation(s[i + len])) ++len;
    if (seen == keep) break;
    out.append(s.substr(i, len));
    ++seen;
    i += len;
  }
  if (painted) out += RESET;
  return out;
}

std::string number_text(const json::Value& v) {
  if (const std::string* text = v.out_of_range_text()) return *text;
  return v.is_integer() ? v.integer_text() : json::format_double(v.as_double());
}

bool was_painted(const Console& con, const std::string& text) {
  if (text.find('\x1b') == std::string::npos) return false;
  OutputMarks& marks = con.marks();
  std::lock_guard<std::mutex> g(marks.mu);
  return marks.painted.count(text) != 0;
}

// The member name of this Console's own cells, made on first use.
std::string own_key_of(const Console& con) {
  OutputMarks& marks = con.marks();
  std::lock_guard<std::mutex> g(marks.mu);
  if (marks.own_key.empty()) {
    char bytes[16];
    crypto::random_bytes(bytes, sizeof bytes);
    marks.own_key = "orva-own-" + crypto::hex(std::string_view(bytes, sizeof bytes));
  }
  return marks.own_key;
}

// A secret this long is masked wherever it occurs; a shorter one only where it stands alone
// (no letter or digit touching it), so that a one-letter value does not blank out every word.
constexpr std::size_t MASK_ANYWHERE = 6;

bool alnum_at(const std::string& text, std::size_t i) {
  return i < text.size() && std::isalnum(static_cast<unsigned char>(text[i]));
}

// Replaces every occurrence of `secret` in `text` by "***".
void mask_all(std::string& text, std::string_view secret) {
  if (secret.empty()) return;
  for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
    const bool alone = !(at > 0 && alnum_at(text, at - 1)) && !alnum_at(text, at + secret.size());
    if (secret.size() < MASK_ANYWHERE && !alone) {
      ++at;
      continue;
    }
    text.replace(at, secret.size(), "***");
    at += 3;
  }
}

// The Console's secrets, longest first, so that a secret holding another is masked whole.
std::vector<std::string> secrets_of(const Console& con) {
  std::vector<std::string> secrets;
  {
    OutputMarks& marks = con.marks();
    std::lock_guard<std::mutex> g(marks.mu);
    secrets = marks.secrets;
  }
  std::sort(secrets.begin(), secrets.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return secrets;
}

std::string pad(std::string text, std::size_t width) {
  std::size_t len = visible_len(text);
  if (len < width) text.append(width - len, ' ');
  return text;
}

std::string join_line(const std::vector<std::string>& cells) {
  std::string line;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) line += "  ";
    line += cells[i];
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

bool color_enabled(const Console& con, Stream stream) {
  if (con.get("NO_COLOR")) return false;
  if (con.is_set_nonempty("ORVA_FORCE_COLOR")) return true;
  return stream == Stream::Out ? con.stdout_is_tty : con.stderr_is_tty;
}

std::string paint(const Console& con, std::string_view text, std::string_view colour,
                  Stream stream) {
  auto it =
      std::find_if(CODES.begin(), CODES.end(), [&](const auto& c) { return c.first == colour; });
  std::string shown = visible(text, Lines::Keep);
  if (it == CODES.end() || !color_enabled(con, stream)) return shown;
  std::string out = "\x1b[";
  out.append(it->second).append("m").append(shown).append(RESET);
  OutputMarks& marks = con.marks();
  std::lock_guard<std::mutex> g(marks.mu);
  marks.painted.insert(out);
  return out;
}

std::string state(const Console& con, std::string_view word, Stream stream) {
  std::string key = lower(word);
  if (among(GREEN_WORDS, key)) return paint(con, word, "green", stream);
  if (among(YELLOW_WORDS, key)) return paint(con, word, "yellow", stream);
  if (among(RED_WORDS, key)) return paint(con, word, "red", stream);
  return visible(word, Lines::Replace);
}

std::string cell(const json::Value& v) {
  switch (v.type()) {
    case json::Type::Null:
      return "-";
    case json::Type::Bool:
      return v.as_bool() ? "yes" : "no";
    case json::Type::Integer:
    case json::Type::Double:
      return number_text(v);
    case json::Type::String: {
      if (v.as_string().empty()) return "-";
      std::string s = v.as_string();
      std::replace(s.begin(), s.end(), '\n', ' ');
      return visible(s, Lines::Replace);
    }
    case json::Type::Array: {
      std::string joined;
      bool first = true;
      for (const json::Value& e : v.as_array()) {
        if (!first) joined += ',';
        joined += cell(e);
        first = false;
      }
      return joined.empty() ? "-" : joined;
    }
    case json::Type::Object:
      return json::write_compact(v);
  }
  return "-";
}

std::string visible(std::string_view text, Lines lines) {
  static constexpr char HEX[] = "0123456789abcdef";
  auto hex = [](std::string& out, unsigned char b) {
    out += "\\x";
    out += HEX[b >> 4];
    out += HEX[b & 0xF];
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7F) {
      if (lines == Lines::Keep && (b == '\t' || b == '\n')) {
        out += static_cast<char>(b);
      } else {
        out += '^';
        out += static_cast<char>(b == 0x7F ? '?' : b + 0x40);
      }
      ++i;
      continue;
    }
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    std::size_t len = utf8_length(text, i);
    if (len == 0) {  // not UTF-8: a stray byte a terminal might take as C1
      hex(out, b);
      ++i;
      continue;
    }
    if (len == 2 && b == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      hex(out, static_cast<unsigned char>(text[i + 1]));  // U+0080..U+009F
    } else if (const char32_t cp = code_point(text, i, len); hides_text(cp)) {
      char name[16];
      std::snprintf(name, sizeof name, "<U+%04X>", static_cast<unsigned>(cp));
      out += name;
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

std::string mask_url(std::string_view url) {
  std::string out(url);
  for (std::size_t from = 0;;) {
    std::size_t scheme_end = out.find("://", from);
    if (scheme_end == std::string::npos) break;
    std::size_t start = scheme_end + 3;
    std::size_t end = out.find_first_of("/?#", start);
    for (std::size_t i = start; i < (end == std::string::npos ? out.size() : end); ++i) {
      if (std::isspace(static_cast<unsigned char>(out[i])) || out[i] == '\'' || out[i] == '"' ||
          out[i] == ')') {
        end = i;
        break;
      }
    }
    if (end == std::string::npos) end = out.size();
    std::size_t at = out.rfind('@', end == 0 ? 0 : end - 1);
    if (at != std::string::npos && at >= start) {
      std::size_t colon = out.find(':', start);
      if (colon != std::string::npos && colon < at &&
          out.compare(colon + 1, at - colon - 1, "***") != 0) {
        out.replace(colon + 1, at - colon - 1, "***");
        end = colon + 1 + 3 + (end - at);
      }
    }
    from = end;
  }
  return out;
}

std::string redacted(std::string text, const std::string& secret) {
  mask_all(text, secret);
  std::string quoted = json::write_compact(json::Value(secret));
  mask_all(text, std::string_view(quoted).substr(1, quoted.size() - 2));
  return text;
}

namespace {

// `text` with every one of `secrets` (longest first) and every URL password masked.
std::string redact_all(const std::vector<std::string>& secrets, std::string text) {
  for (const std::string& secret : secrets) text = redacted(std::move(text), secret);
  return mask_url(text);
}

}  // namespace

std::string redact(const Console& con, std::string_view text) {
  return redact_all(secrets_of(con), std::string(text));
}

namespace {

// Every form of the Console's secrets that redact() masks: as they stand and as written inside
// JSON text.
std::vector<std::string> secret_forms(const Console& con) {
  std::vector<std::string> forms;
  for (const std::string& secret : secrets_of(con)) {
    forms.push_back(secret);
    const std::string quoted = json::write_compact(json::Value(secret));
    if (quoted.size() - 2 != secret.size()) forms.push_back(quoted.substr(1, quoted.size() - 2));
  }
  return forms;
}

}  // namespace

namespace {

// How much of an unfinished URL is held back before it is judged as it stands.
constexpr std::size_t URL_HOLD = 4096;

// mask_all() on text that arrives in pieces: what it lets out of `held` (with `piece` added) is
// decided as mask_all() decides it on the whole. An occurrence waits for the character after it
// (a short secret next to a letter stays); a tail that could begin one waits for the rest.
std::string mask_stage(std::string& held, char& last, std::string_view form, std::string_view piece,
                       bool final) {
  held.append(piece);
  std::string out;
  std::size_t p = 0;
  const std::size_t n = form.size();
  for (;;) {
    const std::size_t at = held.find(form, p);
    if (at == std::string::npos) {
      const std::size_t keep =
          final ? held.size() : std::max(p, held.size() - std::min(held.size(), n - 1));
      out.append(held, p, keep - p);
      p = keep;
      break;
    }
    if (!final && at + n >= held.size()) {  // the character after it decides
      out.append(held, p, at - p);
      p = at;
      break;
    }
    const char before = at > p ? held[at - 1] : (out.empty() ? last : out.back());
    const bool alone = !std::isalnum(static_cast<unsigned char>(before)) && !alnum_at(held, at + n);
    if (n < MASK_ANYWHERE && !alone) {
      out.append(held, p, at + 1 - p);
      p = at + 1;
      continue;
    }
    out.append(held, p, at - p);
    out += "***";
    p = at + n;
  }
  held.erase(0, p);
  if (!out.empty()) last = out.back();
  return out;
}

// mask_url() on text that arrives in pieces: a URL is let out once its host part has ended.
std::string url_stage(std::string& held, std::string_view piece, bool final) {
  held.append(piece);
  std::string out;
  std::size_t p = 0;
  for (;;) {
    const std::size_t s = held.find("://", p);
    if (s == std::string::npos) {
      // The last two characters could begin a "://".
      const std::size_t keep =
          final ? held.size() : std::max(p, held.size() - std::min<std::size_t>(held.size(), 2));
      out.append(held, p, keep - p);
      p = keep;
      break;
    }
    std::size_t e = s + 3;
    while (e < held.size() && std::string_view("/?#'\")").find(held[e]) == std::string_view::npos &&
           !std::isspace(static_cast<unsigned char>(held[e])))
      ++e;
    if (e == held.size() && !final && held.size() - s <= URL_HOLD) {
      out.append(held, p, s - p);
      p = s;
      break;
    }
    out.append(held, p, s - p);
    out += mask_url(std::string_view(held).substr(s, e - s));
    p = e;
  }
  held.erase(0, p);
  return out;
}

}  // namespace

std::string StreamRedactor::run(std::string_view piece, bool final) {
  std::string text(piece);
  std::size_t count = 0;
  {
    OutputMarks& marks = con_->marks();
    std::lock_guard<std::mutex> g(marks.mu);
    count = marks.secrets.size();
  }
  if (count != seen_) {
    seen_ = count;
    // Other secrets now: what is not let out yet goes through stages for them, from the start.
    std::string pending = url_held_;
    for (auto it = stages_.rbegin(); it != stages_.rend(); ++it) pending += it->held;
    text = pending + text;
    url_held_.clear();
    stages_.clear();
    for (std::string& f : secret_forms(*con_)) stages_.push_back({std::move(f), "", '\0'});
  }
  // Longest first, as redact() masks them, then the URLs.
  for (Stage& st : stages_) text = mask_stage(st.held, st.last, st.form, text, final);
  ready_ += url_stage(url_held_, text, final);
  std::size_t cut = ready_.size();
  if (!final) {
    // Not inside a code point: back to the start of the last one, unless it is whole.
    std::size_t start = cut;
    while (start > 0 && (static_cast<unsigned char>(ready_[start - 1]) & 0xC0) == 0x80) --start;
    if (start > 0) {
      const auto lead = static_cast<unsigned char>(ready_[start - 1]);
      const std::size_t len = lead < 0x80    ? 1
                              : lead >= 0xF0 ? 4
                              : lead >= 0xE0 ? 3
                              : lead >= 0xC0 ? 2
                                             : 1;
      if (cut - (start - 1) < len) cut = start - 1;
    }
  }
  std::string out = ready_.substr(0, cut);
  ready_.erase(0, cut);
  return out;
}

std::string StreamRedactor::feed(std::string_view piece) { return run(piece, false); }

std::string StreamRedactor::finish() { return run("", true); }

std::string from_outside(const Console& con, std::string_view text, Lines lines) {
  return visible(redact(con, text), lines);
}

namespace {

json::Value redact_tree(const std::vector<std::string>& secrets, const json::Value& v) {
  if (v.is_string()) return json::Value(redact_all(secrets, v.as_string()));
  if (v.is_array()) {
    json::Value out = json::Value::array();
    for (const json::Value& e : v.as_array()) out.push_back(redact_tree(secrets, e));
    return out;
  }
  if (v.is_object()) {
    json::Value out = json::Value::object();
    for (const auto& [k, e] : v.as_object())
      out.set(redact_all(secrets, k), redact_tree(secrets, e));
    return out;
  }
  return v;
}

}  // namespace

json::Value redact_value(const Console& con, const json::Value& value) {
  return redact_tree(secrets_of(con), value);
}

json::Value own_cell(const Console& con, std::string text) {
  json::Value marked = json::Value::object();
  marked.set(own_key_of(con), std::move(text));
  return marked;
}

const std::string* own_text(const Console& con, const json::Value& cell) {
  if (!cell.is_object() || cell.size() != 1) return nullptr;
  const auto& [key, text] = *cell.as_object().begin();
  if (!text.is_string() || key != own_key_of(con)) return nullptr;
  return &text.as_string();
}

namespace {

// Whether `secret` could be one of this program's own words: short, or letters only.
bool could_be_a_word(const std::string& secret) {
  return secret.size() < MASK_ANYWHERE || std::all_of(secret.begin(), secret.end(), [](char c) {
           return std::isalpha(static_cast<unsigned char>(c)) != 0;
         });
}

// `text` with the secrets masked: every one in what came from outside (`outside`, the parts of
// the text that did); in the rest, this program's own wording, only one that cannot be a word
// of it (a safety net for outside text that no part names).
std::string redact_message(const std::vector<std::string>& secrets, std::string_view text,
                           const std::vector<std::string>& outside) {
  // Where the outside parts stand, as [begin, end) ranges in order.
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  for (const std::string& part : outside) {
    if (part.empty()) continue;
    for (std::size_t at = text.find(part); at != std::string_view::npos;
         at = text.find(part, at + 1))
      spans.emplace_back(at, at + part.size());
  }
  std::sort(spans.begin(), spans.end());
  auto mask = [&](std::string piece, bool from_outside) {
    for (const std::string& secret : secrets)
      if (from_outside || !could_be_a_word(secret)) piece = redacted(std::move(piece), secret);
    return piece;
  };
  std::string out;
  std::size_t done = 0;
  for (const auto& [begin, end] : spans) {
    if (end <= done) continue;
    const std::size_t from = std::max(begin, done);
    out += mask(std::string(text.substr(done, from - done)), false);
    out += mask(std::string(text.substr(from, end - from)), true);
    done = end;
  }
  out += mask(std::string(text.substr(done)), false);
  return mask_url(out);
}

// Walks `text` in order: `plain(piece)` for each stretch outside orva's own painted runs, and
// `run(whole)` for each run (ESC "[" code "m", the painted text, the reset) that this Console
// painted.
template <class Plain, class Run>
void each_run(const Console& con, std::string_view rest, Plain plain, Run run) {
  while (!rest.empty()) {
    std::size_t esc = rest.find('\x1b');
    std::size_t reset = esc == std::string_view::npos ? esc : rest.find(RESET, esc);
    if (reset != std::string_view::npos) {
      std::string whole(rest.substr(esc, reset + RESET.size() - esc));
      if (was_painted(con, whole)) {
        if (esc > 0) plain(rest.substr(0, esc));
        run(whole);
        rest.remove_prefix(esc + whole.size());
        continue;
      }
    }
    std::size_t upto = esc == std::string_view::npos ? rest.size() : esc + 1;
    plain(rest.substr(0, upto));
    rest.remove_prefix(upto);
  }
}

}  // namespace

std::string masked(const Console& con, std::string_view text,
                   const std::vector<std::string>& outside) {
  const std::vector<std::string> secrets = secrets_of(con);
  std::string out;
  each_run(
      con, text, [&](std::string_view piece) { out += redact_message(secrets, piece, outside); },
      [&](const std::string& whole) {
        // The painted text is masked in place and painted again, so the run stays orva's.
        const std::size_t open = escape_at(whole, 0);
        const std::string_view inner =
            std::string_view(whole).substr(open, whole.size() - open - RESET.size());
        const std::string clean = redact_message(secrets, inner, outside);
        if (clean == inner) {
          out += whole;
          return;
        }
        std::string again = whole.substr(0, open) + clean + std::string(RESET);
        {
          OutputMarks& marks = con.marks();
          std::lock_guard<std::mutex> g(marks.mu);
          marks.painted.insert(again);
        }
        out += again;
      });
  return out;
}

std::string for_person(const Console& con, std::string_view text,
                       const std::vector<std::string>& outside) {
  std::string out;
  // Runs of orva's own painting pass whole; everything between them is made visible.
  each_run(
      con, masked(con, text, outside),
      [&](std::string_view piece) { out += visible(piece, Lines::Keep); },
      [&](const std::string& whole) { out += whole; });
  return out;
}

std::size_t visible_len(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    if (std::size_t esc = escape_at(s, i)) {
      i += esc;
      continue;
    }
    if (!is_continuation(s[i])) ++n;
    ++i;
  }
  return n;
}

namespace {

// The table of render_table, written to `out` line by line. The cell texts are made twice,
// once for the column widths and once for the lines, rather than held: a long table is never
// held whole.
void write_table(std::ostream& out, const Console& con, const std::vector<std::string>& header,
                 const std::vector<Row>& rows, std::size_t max_width) {
  if (rows.empty()) {
    out << "(nothing to show)";
    return;
  }
  const std::vector<std::string> secrets = secrets_of(con);
  auto text_of_cell = [&](const Row& row, std::size_t c) {
    // orva's own painted cells pass as they are, its own words as cells; every value from
    // elsewhere is made visible, with every secret masked before the cell is measured or cut.
    std::string text;
    if (c >= row.size()) {
      text = "-";
    } else if (row[c].is_string() && was_painted(con, row[c].as_string())) {
      text = row[c].as_string();
    } else if (const std::string* own = own_text(con, row[c])) {
      text = cell(json::Value(*own));
    } else if (row[c].is_null() || row[c].is_bool()) {
      text = cell(row[c]);
    } else {
      text = redact_all(secrets, cell(row[c]));
    }
    if (max_width > 0 && visible_len(text) > max_width) {
      text = cut_visible(text, max_width - 1);
      text += ELLIPSIS;
    }
    return text;
  };
  std::vector<std::size_t> widths;
  for (const std::string& name : header) widths.push_back(visible_len(name));
  for (const Row& row : rows) {
    for (std::size_t c = 0; c < header.size(); ++c)
      widths[c] = std::max(widths[c], visible_len(text_of_cell(row, c)));
  }
  std::vector<std::string> line;
  for (std::size_t c = 0; c < header.size(); ++c) {
    std::string name = paint(con, upper(header[c]), "bold");
    line.push_back(name + std::string(widths[c] - visible_len(header[c]), ' '));
  }
  out << join_line(line);
  for (const Row& row : rows) {
    line.clear();
    for (std::size_t c = 0; c < header.size(); ++c)
      line.push_back(pad(text_of_cell(row, c), widths[c]));
    out << '\n' << join_line(line);
  }
}

}  // namespace

std::string render_table(const Console& con, const std::vector<std::string>& header,
                         const std::vector<Row>& rows, std::size_t max_width) {
  std::ostringstream out;
  write_table(out, con, header, rows, max_width);
  return out.str();
}

std::string emit_table(const Console& con, const std::vector<std::string>& header,
                       const std::vector<Row>& rows) {
  return render_table(con, header, rows, 90);
}

std::string to_yaml(const json::Value& data) {
  std::string text = yaml::dump(data);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

std::string to_json(const json::Value& data) { return json::write_pretty(data); }

void emit(Console& con, std::string_view fmt, const json::Value& payload,
          const std::optional<std::vector<std::string>>& header, const std::vector<Row>& rows) {
  std::ostream& out = con.out();
  if (fmt == "json" && con.jq) {
    emit_filtered(con, payload);
  } else if (fmt == "json") {
    {
      JsonOut json_out(con);
      json::write_pretty(json_out.stream(), payload);
    }
    out << "\n";
  } else if (fmt == "yaml") {
    out << to_yaml(payload) << "\n";
  } else if (header) {
    write_table(out, con, *header, rows, 60);  // render_table's width
    out << "\n";
  } else if (payload.is_object()) {
    std::vector<Row> members;
    for (const auto& [key, value] : payload.as_object())
      members.push_back({json::Value(key), value});
    out << render_table(con, {"field", "value"}, members) << "\n";
  } else if (payload.is_array()) {
    if (payload.empty()) out << "(nothing to show)\n";
    for (const json::Value& e : payload.as_array()) out << redact(con, cell(e)) << "\n";
  } else {
    out << redact(con, cell(payload)) << "\n";
  }
}

namespace {

// Variables that hold a credential, which a --jq program never sees.
constexpr std::array<std::string_view, 4> SECRET_VARIABLES = {
    "ORVA_TOKEN", "VANTREL_TOKEN", "VANTREL_CLI_PASSWORD", "ORVA_GATEWAY_TOKEN"};

// What jq's own tree of a JSON text may take, per byte of the text: measured at up to 12 for
// answers of many small objects or arrays, under 5 for long strings.
constexpr std::size_t JQ_TREE_PER_BYTE = 16;

}  // namespace

std::vector<std::string> jq_environment(const Console& con) {
  const std::vector<std::string> secrets = secrets_of(con);
  std::vector<std::string> out;
  for (const auto& [name, value] : con.environment()) {
    if (among(SECRET_VARIABLES, name)) continue;
    if (std::find(secrets.begin(), secrets.end(), value) != secrets.end()) continue;
    out.push_back(name + "=" + value);
  }
  return out;
}

void emit_filtered(Console& con, const json::Value& payload) {
  const std::string text = json::write_plain(payload);
  JqLimits limits;
  // The filter may build as much as an answer may hold, beyond its reading of this one.
  limits.max_memory = max_response_bytes(con) + JQ_TREE_PER_BYTE * text.size();
  limits.environment = jq_environment(con);
  std::ostream& out = con.out();
  try {
    con.jq->run(
        text, limits,
        [&](std::string_view line) {
          // A raw string result may be server text: a terminal sees it made visible, a pipe as
          // it is.
          if (con.stdout_is_tty) {
            out << visible(line) << '\n';
          } else {
            out.write(line.data(), static_cast<std::streamsize>(line.size())) << '\n';
          }
        },
        [&] { out.flush(); });
  } catch (const JqError& e) {
    // jq's message may quote the payload.
    throw CliError(std::string("--jq: ") + e.what(), EXIT_ERROR, {e.what()});
  }
}

void note(Console& con, std::string_view msg, const std::vector<std::string>& outside) {
  if (con.clear_status) con.clear_status();
  con.out() << std::flush;
  con.err() << for_person(con, msg, outside) << "\n" << std::flush;
}

std::string state_word(const json::Value& status) {
  if (status.is_string()) {
    if (status.as_string() == "ok") return "ok";
    if (status.as_string() == "degraded") return "warn";
  }
  return "fail";
}

}  // namespace vantrel::cli
