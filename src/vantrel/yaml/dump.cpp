#include <climits>
#include <cmath>
#include <string>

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
    s.insert(e == std::string::npos ? s.size() : e, ".0");
  }
  return s;
}

class Dumper {
 public:
  explicit Dumper(std::string& out) : emitter_(out) {}

  void document(const json::Value& v) {
    yaml_event_t e;
    check(yaml_stream_start_event_initialize(&e, YAML_UTF8_ENCODING));
    emitter_.emit(e);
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
        scalar(float_text(v.as_double()), YAML_PLAIN_SCALAR_STYLE);
        break;
      case json::Type::String:
        string(v.as_string());
        break;
      case json::Type::Array: {
        yaml_event_t e;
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
    yaml_scalar_style_t style = YAML_SINGLE_QUOTED_SCALAR_STYLE;
    if (s.find('\n') != std::string::npos) {
      style = YAML_LITERAL_SCALAR_STYLE;
    } else if (detail::plain_reads_as_string(s)) {
      style = YAML_PLAIN_SCALAR_STYLE;
    }
    scalar(s, style);
  }

  void scalar(std::string_view text, yaml_scalar_style_t style) {
    if (text.size() > INT_MAX) throw YamlError("yaml: a string is too long to write", 0);
    yaml_event_t e;
    if (yaml_scalar_event_initialize(&e, nullptr, nullptr,
                                     reinterpret_cast<const yaml_char_t*>(text.data()),
                                     static_cast<int>(text.size()), 1, 1, style) == 0) {
      throw YamlError("yaml: cannot write a string that is not valid UTF-8", 0);
    }
    emitter_.emit(e);
  }

  detail::Emitter emitter_;
};

}  // namespace

std::string dump(const json::Value& v) {
  std::string out;
  {
    Dumper dumper(out);
    dumper.document(v);
  }
  return out;
}

}  // namespace vantrel::yaml
