#include "cli/output/jq_filter.h"

extern "C" {
#include <jq.h>
}

namespace vantrel::cli {

namespace {

// The text of a message value jq hands to its error callback or stores in an invalid.
std::string message_text(jv msg) {
  std::string text;
  if (jv_get_kind(msg) == JV_KIND_STRING) {
    text = jv_string_value(msg);
    jv_free(msg);
  } else {
    jv dumped = jv_dump_string(msg, 0);
    text = jv_string_value(dumped);
    jv_free(dumped);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

void collect_error(void* data, jv msg) {
  auto* errors = static_cast<std::vector<std::string>*>(data);
  errors->push_back(message_text(jq_format_error(msg)));
}

}  // namespace

struct JqFilter::Impl {
  jq_state* jq = nullptr;
  std::vector<std::string> errors;
  ~Impl() {
    if (jq != nullptr) jq_teardown(&jq);
  }
};

JqFilter::JqFilter(const std::string& program) : impl_(std::make_unique<Impl>()) {
  impl_->jq = jq_init();
  if (impl_->jq == nullptr) throw JqError("jq: cannot start");
  jq_set_error_cb(impl_->jq, collect_error, &impl_->errors);
  if (!jq_compile(impl_->jq, program.c_str())) {
    std::string message;
    for (const std::string& e : impl_->errors) {
      if (!message.empty()) message += "; ";
      message += e;
    }
    throw JqError(message.empty() ? "jq: the program does not compile" : message);
  }
}

JqFilter::~JqFilter() = default;

std::vector<std::string> JqFilter::run(std::string_view input) {
  jv value = jv_parse_sized(input.data(), static_cast<int>(input.size()));
  if (!jv_is_valid(value)) {
    jv msg = jv_invalid_get_msg(value);
    throw JqError("jq: error: the payload is not JSON to jq: " + message_text(msg));
  }
  std::vector<std::string> lines;
  jq_start(impl_->jq, value, 0);
  for (;;) {
    jv result = jq_next(impl_->jq);
    if (!jv_is_valid(result)) {
      if (!jv_invalid_has_msg(jv_copy(result))) {
        jv_free(result);
        break;
      }
      jv msg = jv_invalid_get_msg(result);
      std::string text = message_text(msg);
      throw JqError("jq: error: " + text);
    }
    if (jv_get_kind(result) == JV_KIND_STRING) {
      lines.emplace_back(jv_string_value(result),
                         static_cast<std::size_t>(jv_string_length_bytes(jv_copy(result))));
      jv_free(result);
    } else {
      jv dumped = jv_dump_string(result, 0);
      lines.emplace_back(jv_string_value(dumped));
      jv_free(dumped);
    }
  }
  return lines;
}

}  // namespace vantrel::cli
