// The merged connector list: every integration, MCP server and inbound channel of an instance
// as one list, used by `connectors` and by `status`.
#pragma once

#include "cli/client/session.h"
#include "vantrel/json/value.h"

namespace vantrel::cli {

// One entry per connector, {name, id, type, family ("integration", "mcp" or "channel"),
// enabled, detail}: the integrations, then the MCP servers sorted by name, then the inbound
// Teams channel when configured. The three listings are unchecked: one that does not answer
// 200 adds nothing. A transport failure or a missing credential raises CliError.
json::Value _connectors(Session& session);

}  // namespace vantrel::cli
