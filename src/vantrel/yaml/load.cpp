/*
 * Turns YAML text into JSON values from libyaml's events, using an explicit stack instead of
 * recursion. Each open sequence or mapping has a Frame; each finished scalar, alias copy or closed
 * collection goes through deliver(), which adds it to the innermost frame or, when none is open,
 * makes it the document. Anchored values are kept as copies for later aliases, and the nodes those
 * aliases add are counted against a limit. Anchors and counts last for one document, while the
 * parser runs on through the stream. The public functions differ in how many documents they accept
 * and whether JSON is tried first.
 */
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vantrel/json/json.h"
#include "vantrel/yaml/handles.h"
#include "vantrel/yaml/resolve.h"
#include "vantrel/yaml/yaml.h"

namespace vantrel::yaml {
namespace {

constexpr std::string_view STANDARD_PREFIX = "tag:yaml.org,2002:";

// A null tag or anchor becomes an empty view, so callers test empty(). The view borrows the
// event's memory and must be copied to outlast the next read.
std::string_view text_of(const yaml_char_t* s) {
  return s == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(s));
}

// "!!int" for the standard tags, the tag as written otherwise.
std::string shown_tag(std::string_view tag) {
  if (tag.starts_with(STANDARD_PREFIX))
    return "!!" + std::string(tag.substr(STANDARD_PREFIX.size()));
  return std::string(tag);
}

[[noreturn]] void fail(std::size_t line, const std::string& what) {
  throw YamlError("yaml: line " + std::to_string(line) + ": " + what, line);
}

[[noreturn]] void refuse_tag(std::size_t line, std::string_view tag) {
  fail(line, "tag '" + shown_tag(tag) + "' is not allowed; only the standard YAML tags are");
}

// The name after the standard prefix, or nullopt for a tag outside it.
std::optional<std::string_view> standard_name(std::string_view tag) {
  if (!tag.starts_with(STANDARD_PREFIX)) return std::nullopt;
  return tag.substr(STANDARD_PREFIX.size());
}

// Callers also ask about the opposite kind, to tell a known tag on the wrong node from an unknown
// tag.
bool collection_tag(std::string_view name, bool mapping) {
  if (mapping) return name == "map" || name == "set";
  return name == "seq" || name == "omap" || name == "pairs";
}

struct Anchored {
  json::Value value;
  std::size_t nodes;  // the nodes an alias to it adds
};

// A sequence or mapping whose end has not been read yet.
struct Frame {
  bool mapping = false;
  std::string anchor;
  // Where the collection starts. on_end() passes this position to deliver(), so errors point to
  // the start and not to the closing event.
  std::size_t line = 0;
  std::size_t column = 0;
  // Taken before the collection itself is counted, so the difference at its end includes the
  // collection.
  std::size_t nodes_before = 0;
  json::Array items;
  json::Object members;
  // Mappings merged in with "<<", in the order they are applied; later ones and then the
  // mapping's own members override earlier ones.
  std::vector<json::Object> merged;
  std::optional<std::string> key;  // the key awaiting its value
  bool key_is_merge = false;
};

// Call next_document() until it gives nullopt. another_document() consumes the next document's
// start event, and with it the reset of the per-document state, so it is meant as the last call.
class Loader {
 public:
  Loader(std::string_view text, const LoadLimits& limits) : parser_(text), limits_(limits) {}

  // The next document of the stream, or nullopt at its end.
  std::optional<json::Value> next_document();
  // After a document: the line of another one, or nullopt when the stream ends.
  std::optional<std::size_t> another_document();

 private:
  void on_scalar(const detail::Event& e);
  void on_alias(const detail::Event& e);
  void on_start(const detail::Event& e, bool mapping);
  void on_end();
  // Counts the nodes an alias copies, against the limit.
  void count_copies(std::size_t n, std::size_t line);
  // Hands a finished node to the collection around it; `column` is where it starts.
  void deliver(json::Value v, std::size_t line, std::size_t column, bool merge_key);
  void merge_into(Frame& f, json::Value v, std::size_t line);

  detail::Parser parser_;
  LoadLimits limits_;
  detail::Event event_;
  std::vector<Frame> stack_;
  std::unordered_map<std::string, Anchored> anchors_;
  std::size_t nodes_ = 0;        // the document's nodes so far
  std::size_t alias_nodes_ = 0;  // of those, copied by aliases
  std::optional<json::Value> document_;
};

std::optional<json::Value> Loader::next_document() {
  for (;;) {
    parser_.next(event_);
    switch (event_.type()) {
      case YAML_STREAM_END_EVENT:
        return std::nullopt;
      case YAML_DOCUMENT_START_EVENT:
        // Anchors and the expansion budget belong to one document.
        anchors_.clear();
        nodes_ = 0;
        alias_nodes_ = 0;
        document_.reset();
        break;
      case YAML_DOCUMENT_END_EVENT:
        // Null stands in when no root node was delivered. The moved-from optional is cleared at
        // the next document start.
        return std::move(document_).value_or(json::Value());
      case YAML_ALIAS_EVENT:
        on_alias(event_);
        break;
      case YAML_SCALAR_EVENT:
        on_scalar(event_);
        break;
      case YAML_SEQUENCE_START_EVENT:
        on_start(event_, false);
        break;
      case YAML_MAPPING_START_EVENT:
        on_start(event_, true);
        break;
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        on_end();
        break;
      case YAML_STREAM_START_EVENT:
      case YAML_NO_EVENT:
        break;
    }
  }
}

std::optional<std::size_t> Loader::another_document() {
  parser_.next(event_);
  if (event_.type() == YAML_DOCUMENT_START_EVENT) return event_.line();
  return std::nullopt;
}

void Loader::count_copies(std::size_t n, std::size_t line) {
  // Runs before the value is copied, so going over the limit stops the load first. Counts are of
  // expanded size: a list of 9 scalars is 10 nodes, a list of 9 aliases to it is 91, and an alias
  // to that second list adds 91 more.
  nodes_ += n;
  alias_nodes_ += n;
  if (alias_nodes_ > limits_.max_alias_nodes) {
    fail(line, "aliases expand to more than " + std::to_string(limits_.max_alias_nodes) + " nodes");
  }
}

void Loader::on_scalar(const detail::Event& e) {
  const auto& s = e->data.scalar;
  std::string_view text(reinterpret_cast<const char*>(s.value), s.length);
  std::string_view tag = text_of(s.tag);
  std::size_t line = e.line();
  bool merge_key = false;
  json::Value v;
  if (tag.empty()) {
    if (s.style == YAML_PLAIN_SCALAR_STYLE) {
      v = detail::resolve_plain(text);
      // Only a plain << merges; a quoted "<<" is an ordinary key.
      merge_key = text == "<<";
    } else {
      v = text;
    }
  } else if (tag == "!") {
    v = text;  // the non-specific tag of a quoted or tagged scalar: a string
  } else if (auto name = standard_name(tag)) {
    // Checked for both kinds, so that a tag such as !!map on a scalar is reported as misplaced and
    // not as forbidden.
    if (collection_tag(*name, true) || collection_tag(*name, false)) {
      fail(line, "tag '" + shown_tag(tag) + "' cannot be used on a scalar");
    }
    std::optional<json::Value> typed;
    try {
      // Two failures are kept apart: an exception refuses the tag itself, while an empty result
      // means the text does not read as that type.
      typed = detail::construct_tagged(*name, text);
    } catch (const std::invalid_argument&) {
      refuse_tag(line, tag);
    }
    if (!typed) fail(line, "cannot read '" + std::string(text) + "' as " + shown_tag(tag));
    v = std::move(*typed);
    merge_key = *name == "merge";
  } else {
    refuse_tag(line, tag);
  }
  ++nodes_;
  // Stored before `v` is moved away below. Reusing an anchor name replaces the earlier value for
  // the aliases that follow.
  if (s.anchor != nullptr) anchors_[std::string(text_of(s.anchor))] = Anchored{v, 1};
  deliver(std::move(v), line, e.column(), merge_key);
}

void Loader::on_alias(const detail::Event& e) {
  std::string name(text_of(e->data.alias.anchor));
  std::size_t line = e.line();
  // An open collection is not in anchors_ yet. Without this check an alias inside it would be
  // reported as undefined, or would pick up an older node with the same anchor name.
  for (const Frame& f : stack_) {
    if (f.anchor == name) fail(line, "alias '" + name + "' refers to a node that contains it");
  }
  auto it = anchors_.find(name);
  if (it == anchors_.end()) fail(line, "found undefined alias '" + name + "'");
  count_copies(it->second.nodes, line);
  // Passes a copy, so the anchor can be used again. An alias never acts as a merge key, even when
  // it stands for a << scalar.
  deliver(it->second.value, line, e.column(), false);
}

void Loader::on_start(const detail::Event& e, bool mapping) {
  std::size_t line = e.line();
  std::string_view tag =
      mapping ? text_of(e->data.mapping_start.tag) : text_of(e->data.sequence_start.tag);
  std::string_view anchor =
      mapping ? text_of(e->data.mapping_start.anchor) : text_of(e->data.sequence_start.anchor);
  if (!tag.empty() && tag != "!") {
    auto name = standard_name(tag);
    if (!name) refuse_tag(line, tag);
    // The tag is only checked, not kept: !!set gives an object and !!omap an array, as without a
    // tag. A standard tag of another kind is reported as misplaced, an unknown one is refused.
    if (!collection_tag(*name, mapping)) {
      if (!collection_tag(*name, !mapping) && !detail::is_scalar_tag(*name)) refuse_tag(line, tag);
      fail(line, "tag '" + shown_tag(tag) + "' cannot be used on a " +
                     (mapping ? "mapping" : "sequence"));
    }
  }
  // Values are freed recursively, so nesting is bounded.
  if (stack_.size() >= limits_.max_depth) {
    fail(line, "nesting deeper than " + std::to_string(limits_.max_depth) + " levels");
  }
  Frame f;
  f.mapping = mapping;
  f.anchor = anchor;
  f.line = line;
  f.column = e.column();
  f.nodes_before = nodes_;
  ++nodes_;
  stack_.push_back(std::move(f));
}

void Loader::on_end() {
  // The frame leaves the stack before deliver() runs, so that the finished value goes to its
  // parent.
  Frame f = std::move(stack_.back());
  stack_.pop_back();
  json::Value v;
  if (!f.mapping) {
    v = json::Value(std::move(f.items));
  } else if (f.merged.empty()) {
    v = json::Value(std::move(f.members));
  } else {
    json::Object out;
    // Because set() keeps the position of an existing key, merged keys come first and own members
    // override them in place: merging {a: 1, b: 2} into {b: 3, c: 4} gives a: 1, b: 3, c: 4.
    for (json::Object& source : f.merged) {
      for (auto& [key, value] : source) out.set(key, std::move(value));
    }
    for (auto& [key, value] : f.members) out.set(key, std::move(value));
    v = json::Value(std::move(out));
  }
  // The anchor becomes known only now that the value is complete. For &a [1, 2] the count is 3,
  // the list and its two scalars.
  if (!f.anchor.empty()) anchors_[f.anchor] = Anchored{v, nodes_ - f.nodes_before};
  deliver(std::move(v), f.line, f.column, false);
}

void Loader::deliver(json::Value v, std::size_t line, std::size_t column, bool merge_key) {
  if (stack_.empty()) {
    document_ = std::move(v);
    return;
  }
  Frame& f = stack_.back();
  if (!f.mapping) {
    f.items.push_back(std::move(v));
    return;
  }
  // Keys and values arrive in turn; an empty f.key means this node is a key.
  if (!f.key) {
    if (v.is_array() || v.is_object()) {
      fail(line, std::string("a mapping key must be a scalar, not a ") +
                     (v.is_array() ? "sequence" : "mapping"));
    }
    f.key_is_merge = merge_key;
    f.key = detail::key_text(v);
    // Only the mapping's own members are compared. A key that also occurs in a merged mapping is
    // an override, not a repeat, and << itself may appear more than once.
    if (!merge_key && f.members.contains(*f.key)) throw RepeatedKey(*f.key, line, column);
    return;
  }
  if (f.key_is_merge) {
    merge_into(f, std::move(v), line);
  } else {
    f.members.set(std::move(*f.key), std::move(v));
  }
  // Moving the string out leaves the optional engaged, so without the reset the next key would be
  // taken for a value.
  f.key.reset();
  f.key_is_merge = false;
}

void Loader::merge_into(Frame& f, json::Value v, std::size_t line) {
  if (v.is_object()) {
    f.merged.push_back(std::move(v.as_object()));
    return;
  }
  // An empty list passes the check and merges nothing.
  bool all_mappings = v.is_array();
  if (all_mappings) {
    for (const json::Value& item : v.as_array()) all_mappings = all_mappings && item.is_object();
  }
  if (!all_mappings) fail(line, "a merge key (<<) takes a mapping or a list of mappings");
  // In a list the first mapping wins, so it is applied last.
  json::Array& items = v.as_array();
  // For [{x: 1}, {x: 2}] this stores x: 2 and then x: 1, and on_end() applies them in that order,
  // leaving x: 1.
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    f.merged.push_back(std::move(it->as_object()));
  }
}

}  // namespace

// A stream without documents gives an empty vector, where load() gives null.
std::vector<json::Value> load_all(std::string_view text, const LoadLimits& limits) {
  Loader loader(text, limits);
  std::vector<json::Value> out;
  while (auto doc = loader.next_document()) out.push_back(std::move(*doc));
  return out;
}

json::Value load(std::string_view text, const LoadLimits& limits) {
  Loader loader(text, limits);
  auto doc = loader.next_document();
  if (!doc) return json::Value();
  // Looks one event past the document, so a syntax error found there also fails the load.
  if (auto line = loader.another_document()) {
    fail(*line, "expected a single document in the stream, but found another document");
  }
  return std::move(*doc);
}

json::Value load_json_or_yaml(std::string_view text) {
  try {
    return json::parse(text);
  } catch (const json::ParseError&) {
    // Only a JSON parse error leads here. When the text is not valid YAML either, the caller sees
    // the YAML error and the JSON one is dropped.
    return load(text);
  }
}

}  // namespace vantrel::yaml
