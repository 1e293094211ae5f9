/*
 * Finds the operation of an OpenAPI document that answers a method and path, and from it the
 * properties of its JSON body. The request path and each template go through the same splitting,
 * so their segments line up one to one. Segment views point into the caller's strings and the
 * returned operation points into the document, so neither may outlive its source.
 */
#include "cli/client/openapi_routes.h"

#include <string>
#include <vector>

#include "cli/base/strings.h"
#include "cli/client/url.h"

namespace vantrel::cli {

namespace {

// Holds at least one segment, so callers may use back(): "/api/x/?q=1" gives "", "api", "x", the
// first one empty because of the leading slash.
std::vector<std::string_view> segments_of(std::string_view path) {
  path = path.substr(0, path.find('?'));
  path = without_trailing_slashes(path);
  std::vector<std::string_view> out;
  for (;;) {
    std::size_t slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

bool is_parameter(std::string_view seg) {
  return seg.size() >= 2 && seg.front() == '{' && seg.back() == '}';
}

bool template_matches(std::string_view tmpl, const std::vector<std::string_view>& path) {
  std::vector<std::string_view> want = segments_of(tmpl);
  const bool rest = is_parameter(want.back()) && want.back().ends_with(":path}");
  // "/files/{p:path}" is three segments with the leading empty one: "/files/a/b" (four) passes,
  // "/files" (two) does not.
  if (rest ? path.size() < want.size() : path.size() != want.size()) return false;
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (rest && i + 1 == want.size()) return true;  // the parameter takes what is left
    if (want[i] != path[i] && !is_parameter(want[i])) return false;
  }
  return true;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

const json::Value* find_operation(const json::Value& doc, std::string_view method,
                                  std::string_view path) {
  const json::Value* paths = doc.find("paths");
  if (paths == nullptr || !paths->is_object()) return nullptr;
  const std::vector<std::string_view> segs = segments_of(path);
  const std::string verb = lower(method);
  for (const auto& [tmpl, item] : paths->as_object()) {
    if (!template_matches(tmpl, segs)) continue;
    // A fitting template without this method does not end the search, since a later one may have
    // it.
    if (const json::Value* op = item.find(verb)) return op;
  }
  return nullptr;
}

std::optional<json::Value> request_body_properties(const json::Value& doc, std::string_view method,
                                                   std::string_view path) {
  const json::Value* op = find_operation(doc, method, path);
  if (op == nullptr) return std::nullopt;
  const json::Value* schema = &(*op)["requestBody"]["content"]["application/json"]["schema"];
  if (const json::Value* ref = schema->find("$ref"); ref != nullptr && ref->is_string()) {
    const std::string& r = ref->as_string();
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole text is the name.
    std::string name = r.substr(r.rfind('/') + 1);
    schema = &doc["components"]["schemas"][name];
  }
  const json::Value* props = schema->find("properties");
  if (props == nullptr || !props->is_object()) return std::nullopt;
  return *props;
}

}  // namespace vantrel::cli
