// The request options and bodies the commands and engines build over and over: a 404 worded
// as "no such ...", query parameters, bodies without empty members, probes that never fail.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/client/session.h"
#include "vantrel/json/value.h"

namespace vantrel::cli {

// RequestOptions whose 404 means "no such {what} '{name}'".
RequestOptions no_such(std::string_view what, std::string_view name);

// RequestOptions whose 404 means `message`, for the not-found messages of another shape.
RequestOptions not_found_as(std::string message);

// RequestOptions carrying the query parameters `params`.
RequestOptions with_params(Params params);

// A request body from members in the given order, leaving out absent values, null, "" and
// empty lists (false and 0 stay).
json::Value body_of(
    std::initializer_list<std::pair<std::string, std::optional<json::Value>>> members);

// The body that installs a blueprint as the agent `agent_id` (POST
// /api/gateway/blueprints/{blueprint}/install), members in this order.
json::Value blueprint_install_body(const std::string& agent_id, const std::string& provider,
                                   const std::string& model, const std::vector<std::string>& tags);

// The body of an unchecked answer (Session::request_raw) as JSON: an empty object when the
// body is empty or is not JSON, since a probe's failure is never an error by itself.
json::Value unchecked_json(const HttpResponse& response);

}  // namespace vantrel::cli
