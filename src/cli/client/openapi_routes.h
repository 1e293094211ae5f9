// Which operation of an OpenAPI document serves a request, and what its JSON body takes.
//
// Templates are matched segment by segment in the document's order: "{name}" matches any one
// segment, and a last segment "{name:path}" takes the rest of the path, slashes included. A
// trailing "/" and a query string on the path are ignored.
#pragma once

#include <optional>
#include <string_view>

#include "vantrel/json/value.h"

namespace vantrel::cli {

// The operation object serving `method path` (method in any case), or nullptr.
const json::Value* find_operation(const json::Value& doc, std::string_view method,
                                  std::string_view path);
// The JSON request body's `properties` of that operation (following one "$ref" into
// components/schemas), or nullopt when the document does not describe them.
std::optional<json::Value> request_body_properties(const json::Value& doc, std::string_view method,
                                                   std::string_view path);

}  // namespace vantrel::cli
