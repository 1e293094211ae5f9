/*
 * Wraps libyaml's C calls so that a failure becomes an exception: std::bad_alloc when memory runs
 * out, otherwise a YamlError with libyaml's problem text. A Parser gets the whole text at
 * construction and is then asked for one event at a time. An Emitter is configured once, and
 * append_output carries its bytes to the caller's string.
 */
#include "vantrel/yaml/handles.h"

#include <algorithm>
#include <new>

#include "vantrel/yaml/yaml.h"

namespace vantrel::yaml::detail {
namespace {

// Write handler for libyaml, to which 1 means success.
int append_output(void* data, unsigned char* buffer, size_t size) {
  static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(buffer), size);
  return 1;
}

std::string problem_text(const char* problem, const char* fallback) {
  return problem != nullptr ? problem : fallback;
}

}  // namespace

Parser::Parser(std::string_view text) : text_(text) {
  // Throwing here skips the destructor, so yaml_parser_delete is not run on a parser that failed
  // to initialise.
  if (yaml_parser_initialize(&parser_) == 0) throw std::bad_alloc();
  yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()),
                               text.size());
}

void Parser::next(Event& event) {
  event.reset();
  if (yaml_parser_parse(&parser_, &event.event_) != 0) {
    // Set only after a successful parse, so reset() does not delete an event libyaml never
    // produced.
    event.live_ = true;
    return;
  }
  if (parser_.error == YAML_MEMORY_ERROR) throw std::bad_alloc();
  // libyaml counts lines and columns from 0, messages from 1.
  std::size_t line = parser_.problem_mark.line + 1;
  std::size_t column = parser_.problem_mark.column + 1;
  if (parser_.error == YAML_READER_ERROR) {
    // Reader errors (bad encoding, control characters) carry a byte offset, not a mark.
    std::size_t offset = std::min(parser_.problem_offset, text_.size());
    line = 1 + static_cast<std::size_t>(std::count(text_.begin(), text_.begin() + offset, '\n'));
    std::size_t line_start = text_.rfind('\n', offset == 0 ? 0 : offset - 1);
    line_start = line_start == std::string_view::npos || offset == 0 ? 0 : line_start + 1;
    column = 1 + offset - line_start;  // bytes: the text there is not readable as characters
  }
  throw YamlError("yaml: line " + std::to_string(line) + ", column " + std::to_string(column) +
                      ": " + problem_text(parser_.problem, "unreadable input"),
                  line);
}

Emitter::Emitter(std::string& out) {
  if (yaml_emitter_initialize(&emitter_) == 0) throw std::bad_alloc();
  yaml_emitter_set_output(&emitter_, append_output, &out);
  yaml_emitter_set_unicode(&emitter_, 1);
  yaml_emitter_set_indent(&emitter_, 2);
  yaml_emitter_set_break(&emitter_, YAML_LN_BREAK);
}

void Emitter::emit(yaml_event_t& event) {
  if (yaml_emitter_emit(&emitter_, &event) != 0) return;
  if (emitter_.error == YAML_MEMORY_ERROR) throw std::bad_alloc();
  throw YamlError("yaml: " + problem_text(emitter_.problem, "cannot write the document"), 0);
}

}  // namespace vantrel::yaml::detail
