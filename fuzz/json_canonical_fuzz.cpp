// Fuzzes the tree-free canonical writer against the tree path: for every input,
// append_canonical_text must write the bytes of append_canonical(parse()) or throw the same
// ParseError (message, line, column), and validate must accept and refuse as parse does.
// A disagreement aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vantrel/json/json.h"

namespace json = vantrel::json;

namespace {

// The canonical text of `text` written by `fn`, or the error it threw as "!message line:column".
template <class Fn>
std::string outcome(Fn&& fn) {
  std::string out = "|";
  try {
    fn(out);
  } catch (const json::ParseError& e) {
    return "!" + std::string(e.what()) + " " + std::to_string(e.line()) + ":" +
           std::to_string(e.column());
  }
  return out;
}

void agree(const std::string& a, const std::string& b, const char* what) {
  if (a == b) return;
  std::fprintf(stderr, "%s disagree:\n  %s\n  %s\n", what, a.c_str(), b.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string tree =
      outcome([&](std::string& out) { json::append_canonical(out, json::parse(text)); });
  agree(outcome([&](std::string& out) { json::append_canonical_text(out, text); }), tree,
        "append_canonical_text and the tree path");
  const bool parsed = tree[0] != '!';
  const std::string checked = outcome([&](std::string&) { json::validate(text); });
  agree(checked[0] == '!' ? checked : "accepted", parsed ? "accepted" : tree, "validate and parse");
  return 0;
}
