/*
 * Builds request options and JSON bodies, and reads answers whose failure is tolerated. The two
 * body builders differ on empties: body_of drops them, while blueprint_install_body sends its four
 * members whatever they hold.
 */
#include "cli/client/requests.h"

#include "vantrel/json/json.h"

namespace vantrel::cli {

namespace {

// Numbers, booleans and objects count as filled, so 0, false and even {} are sent.
bool empty_value(const json::Value& v) {
  if (v.is_null()) return true;
  if (v.is_string()) return v.as_string().empty();
  if (v.is_array()) return v.as_array().empty();
  return false;
}

}  // namespace

RequestOptions no_such(std::string_view what, std::string_view name) {
  return not_found_as("no such " + std::string(what) + " '" + std::string(name) + "'");
}

RequestOptions not_found_as(std::string message) {
  RequestOptions opts;
  opts.not_found = std::move(message);
  return opts;
}

RequestOptions with_params(Params params) {
  RequestOptions opts;
  opts.params = std::move(params);
  return opts;
}

json::Value body_of(
    std::initializer_list<std::pair<std::string, std::optional<json::Value>>> members) {
  json::Value body = json::Value::object();
  for (const auto& [name, value] : members) {
    // The optional is tested first, as an absent one has no value to look into.
    if (value && !empty_value(*value)) body.as_object().set(name, *value);
  }
  return body;
}

json::Value blueprint_install_body(const std::string& agent_id, const std::string& provider,
                                   const std::string& model, const std::vector<std::string>& tags) {
  json::Value list = json::Value::array();
  for (const std::string& tag : tags) list.push_back(tag);
  json::Value body = json::Value::object();
  body.member("agent_id") = agent_id;
  body.member("provider") = provider;
  body.member("model") = model;
  body.member("tags") = std::move(list);
  return body;
}

json::Value unchecked_json(const HttpResponse& response) {
  // A blank body, such as a lone line break, is settled here without raising an exception.
  if (response.body.find_first_not_of(" \t\r\n") == std::string::npos) return json::Value::object();
  try {
    return json::parse(response.body);
  } catch (const json::ParseError&) {
    // Only a parse error is swallowed; another exception, such as a failed allocation, passes on.
    return json::Value::object();
  }
}

}  // namespace vantrel::cli
