// Owning wrappers for libyaml's parser, emitter and parser events (internal to
// src/vantrel/yaml). Each frees its handle in its destructor; none is copyable or movable
// (libyaml keeps pointers into them).
#pragma once

#include <yaml.h>

#include <string>
#include <string_view>

namespace vantrel::yaml::detail {

// One event produced by a Parser; freed when the next one is read or the Event dies.
class Event {
 public:
  Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  ~Event() { reset(); }

  yaml_event_t& get() { return event_; }
  const yaml_event_t* operator->() const { return &event_; }
  yaml_event_type_t type() const { return event_.type; }
  // The 1-based line where the event starts.
  std::size_t line() const { return event_.start_mark.line + 1; }
  // The 1-based column where the event starts.
  std::size_t column() const { return event_.start_mark.column + 1; }

 private:
  friend class Parser;
  void reset() {
    if (live_) yaml_event_delete(&event_);
    live_ = false;
  }
  yaml_event_t event_{};
  bool live_ = false;
};

// A parser reading `text`, which must outlive it.
class Parser {
 public:
  explicit Parser(std::string_view text);
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
  ~Parser() { yaml_parser_delete(&parser_); }

  // Reads the next event into `event`. Throws YamlError with libyaml's problem and line.
  void next(Event& event);

 private:
  yaml_parser_t parser_{};
  std::string_view text_;
};

// An emitter appending its output to `out`, which must outlive it.
class Emitter {
 public:
  explicit Emitter(std::string& out);
  Emitter(const Emitter&) = delete;
  Emitter& operator=(const Emitter&) = delete;
  ~Emitter() { yaml_emitter_delete(&emitter_); }

  // Emits an initialised event; libyaml takes it over whether or not this succeeds.
  // Throws YamlError with libyaml's problem text.
  void emit(yaml_event_t& event);

 private:
  yaml_emitter_t emitter_{};
};

}  // namespace vantrel::yaml::detail
