/*
 * Writes a JSON value as one YAML document through libyaml. StandIns first scans the whole tree,
 * keys included, and picks replacements for characters beyond U+FFFF. Dumper then walks the tree
 * and sends libyaml one event after another, passing every string through those replacements. Once
 * the emitter is gone, restore() puts the original characters back into the finished text.
 */
#include <climits>
#include <cmath>
#include <set>
#include <string>
#include <unordered_map>

#include "vantrel/json/json.h"
#include "vantrel/yaml/handles.h"
#include "vantrel/yaml/resolve.h"
#include "vantrel/yaml/yaml.h"

namespace vantrel::yaml {
namespace {

// A double as a YAML 1.1 float that reads back as the same double. That grammar wants a point
// in the mantissa and a signed exponent: 1e+16 is written 1.0e+16.
std::string float_text(double d) {
  if (std::isnan(d)) return ".nan";
  if (std::isinf(d)) return d > 0 ? ".inf" : "-.inf";
  std::string s = json::format_double(d);
  if (s.find('.') == std::string::npos) {
    std::size_t e = s.find('e');
    // In 1e+16 the 'e' is at index 1, so the result is 1.0e+16; text without an exponent gets the
    // suffix at its end, 5 becoming 5.0.
    s.insert(e == std::string::npos ? s.size() : e, ".0");
  }
  return s;
}

// libyaml takes characters beyond U+FFFF for unprintable: it escapes them (\U0001F600) and
// double-quotes the string. They are printable YAML, and non-ASCII text is written as it is,
// so each one goes to the emitter as a stand-in from the private use area that the value does
// not use, and is put back in the output.
class StandIns {
 public:
  explicit StandIns(const json::Value& v) {
    std::set<std::string> wide;
    std::set<char32_t> used;
    scan(v, wide, used);
    char32_t next = PRIVATE_FIRST;
    for (const std::string& c : wide) {
      while (next <= PRIVATE_LAST && used.contains(next)) ++next;
      if (next > PRIVATE_LAST) break;  // the rest stay escaped
      std::string stand_in = encode3(next++);
      to_stand_in_.emplace(c, stand_in);
      from_stand_in_.emplace(std::move(stand_in), c);
    }
  }

  // `s` with its wide characters replaced. REQUIRES: valid UTF-8.
  std::string replace(const std::string& s) const {
    if (to_stand_in_.empty()) return s;
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
      auto c = static_cast<unsigned char>(s[i]);
      if (c >= 0xF0) {
        auto it = to_stand_in_.find(s.substr(i, 4));
        out += it != to_stand_in_.end() ? it->second : s.substr(i, 4);
        i += 4;
      } else {
        out += s[i++];
      }
    }
    return out;
  }

  // Puts the wide characters back into emitted text.
  void restore(std::string& text) const {
    if (from_stand_in_.empty()) return;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
      auto c = static_cast<unsigned char>(text[i]);
      if ((c == 0xEE || c == 0xEF) && i + 3 <= text.size()) {
        auto it = from_stand_in_.find(text.substr(i, 3));
        if (it != from_stand_in_.end()) {
          out += it->second;
          i += 3;
          continue;
        }
      }
      out += text[i++];
    }
    text = std::move(out);
  }

 private:
  static constexpr char32_t PRIVATE_FIRST = 0xE000;
  static constexpr char32_t PRIVATE_LAST = 0xF8FF;

  static std::string encode3(char32_t cp) {
    return {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
            static_cast<char>(0x80 | (cp & 0x3F))};
  }

  static void scan_string(const std::string& s, std::set<std::string>& wide,
                          std::set<char32_t>& used) {
    for (std::size_t i = 0; i < s.size(); ++i) {
      auto c = static_cast<unsigned char>(s[i]);
      // This scan runs before Dumper::string has checked the encoding, so the length tests keep it
      // from reading past a truncated sequence. Stepping byte by byte is enough, as continuation
      // bytes, 0x80 to 0xBF, match neither branch.
      if (c >= 0xF0 && i + 4 <= s.size()) {
        wide.insert(s.substr(i, 4));
      } else if ((c == 0xEE || c == 0xEF) && i + 3 <= s.size()) {
        used.insert(static_cast<char32_t>(((c & 0x0F) << 12) |
                                          ((static_cast<unsigned char>(s[i + 1]) & 0x3F) << 6) |
                                          (static_cast<unsigned char>(s[i + 2]) & 0x3F)));
      }
    }
  }

  static void scan(const json::Value& v, std::set<std::string>& wide, std::set<char32_t>& used) {
    if (v.is_string()) {
      scan_string(v.as_string(), wide, used);
    } else if (v.is_array()) {
      for (const json::Value& item : v.as_array()) scan(item, wide, used);
    } else if (v.is_object()) {
      for (const auto& [key, member] : v.as_object()) {
        scan_string(key, wide, used);
        scan(member, wide, used);
      }
    }
  }

  std::unordered_map<std::string, std::string> to_stand_in_;
  std::unordered_map<std::string, std::string> from_stand_in_;
};

class Dumper {
 public:
  Dumper(std::string& out, const StandIns& stand_ins) : emitter_(out), stand_ins_(stand_ins) {}

  void document(const json::Value& v) {
    yaml_event_t e;
    check(yaml_stream_start_event_initialize(&e, YAML_UTF8_ENCODING));
    emitter_.emit(e);
    // The final 1 makes the document start implicit, so no "---" is asked for; the end event below
    // does the same for "...".
    check(yaml_document_start_event_initialize(&e, nullptr, nullptr, nullptr, 1));
    emitter_.emit(e);
    value(v);
    check(yaml_document_end_event_initialize(&e, 1));
    emitter_.emit(e);
    check(yaml_stream_end_event_initialize(&e));
    emitter_.emit(e);
  }

 private:
  static void check(int ok) {
    if (ok == 0) throw std::bad_alloc();
  }

  void value(const json::Value& v) {
    switch (v.type()) {
      case json::Type::Null:
        scalar("null", YAML_PLAIN_SCALAR_STYLE);
        break;
      case json::Type::Bool:
        scalar(v.as_bool() ? "true" : "false", YAML_PLAIN_SCALAR_STYLE);
        break;
      case json::Type::Integer:
        scalar(v.integer_text(), YAML_PLAIN_SCALAR_STYLE);
        break;
      case json::Type::Double:
        // An out-of-range number goes by its rounded double here, so one that rounds to positive
        // infinity is written .inf.
        scalar(float_text(v.as_double()), YAML_PLAIN_SCALAR_STYLE);
        break;
      case json::Type::String:
        string(v.as_string());
        break;
      case json::Type::Array: {
        yaml_event_t e;
        // A block sequence needs at least one entry, so an empty one takes the flow form []; empty
        // mappings likewise become {}.
        check(yaml_sequence_start_event_initialize(
            &e, nullptr, nullptr, 1,
            v.empty() ? YAML_FLOW_SEQUENCE_STYLE : YAML_BLOCK_SEQUENCE_STYLE));
        emitter_.emit(e);
        for (const json::Value& item : v.as_array()) value(item);
        check(yaml_sequence_end_event_initialize(&e));
        emitter_.emit(e);
        break;
      }
      case json::Type::Object: {
        yaml_event_t e;
        check(yaml_mapping_start_event_initialize(
            &e, nullptr, nullptr, 1,
            v.empty() ? YAML_FLOW_MAPPING_STYLE : YAML_BLOCK_MAPPING_STYLE));
        emitter_.emit(e);
        for (const auto& [key, member] : v.as_object()) {
          string(key);
          value(member);
        }
        check(yaml_mapping_end_event_initialize(&e));
        emitter_.emit(e);
        break;
      }
    }
  }

  // The style asked for; libyaml may still pick a quoted one when the text cannot be written
  // in it (indicators, edge blanks, special characters, a multi-line key).
  void string(const std::string& s) {
    // Must come before replace(), which takes four bytes for each lead byte from 0xF0 up without
    // checking.
    if (!json::valid_utf8(s))
      throw YamlError("yaml: cannot write a string that is not valid UTF-8", 0);
    yaml_scalar_style_t style = YAML_SINGLE_QUOTED_SCALAR_STYLE;
    // Line breaks are tested first: "a\nb" becomes a literal block whatever the plain test would
    // say. Single quotes remain for one-line text that would not read back as a string when plain.
    if (s.find('\n') != std::string::npos) {
      style = YAML_LITERAL_SCALAR_STYLE;
    } else if (detail::plain_reads_as_string(s)) {
      style = YAML_PLAIN_SCALAR_STYLE;
    }
    scalar(stand_ins_.replace(s), style);
  }

  void scalar(std::string_view text, yaml_scalar_style_t style) {
    // libyaml takes the length as an int, so a larger size would be cut by the cast below.
    if (text.size() > INT_MAX) throw YamlError("yaml: a string is too long to write", 0);
    yaml_event_t e;
    // The two 1s let the tag be left out for plain and for quoted style alike, so the style alone
    // tells a reader whether this is a string.
    check(yaml_scalar_event_initialize(&e, nullptr, nullptr,
                                       reinterpret_cast<const yaml_char_t*>(text.data()),
                                       static_cast<int>(text.size()), 1, 1, style));
    emitter_.emit(e);
  }

  detail::Emitter emitter_;
  const StandIns& stand_ins_;
};

}  // namespace

std::string dump(const json::Value& v) {
  StandIns stand_ins(v);
  std::string out;
  {
    // The inner scope destroys the emitter, which writes into `out`, before restore() replaces
    // that string's contents.
    Dumper dumper(out, stand_ins);
    dumper.document(v);
  }
  stand_ins.restore(out);
  return out;
}

}  // namespace vantrel::yaml
