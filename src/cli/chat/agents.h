// The agents a person may chat with, and the person's own chats with them. Used by the
// line-mode commands and by the full-screen app.
//
// Thread-safety: these functions hold no state; they may run on several threads at once over
// one Session.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/base/console.h"
#include "cli/client/session.h"
#include "vantrel/json/value.h"

namespace vantrel::cli {

// The "agents" of GET /api/agents/chat, elements that are not objects dropped: objects with
// "key", "name", "about", "paused". Throws CliError as the Session maps failures.
json::Value chat_agents(Session& s);

// The agent whose "key" equals `word`, else the one whose "name" does (trimmed, any case; key
// first, first match wins), else nothing.
std::optional<json::Value> _find(const json::Value& agents, std::string_view word);

// The numbered table "#", "agent", "name", "about" ("(paused)" after a paused agent's name),
// as render_table gives it (no final line break).
std::string _agents_table(const Console& con, const json::Value& agents);

// The agent to chat with: the one `word` names (else {"key": word, "name": word}, for the
// server to judge); without a word the only agent, or the person's pick from a numbered list.
// Throws CliError (4) when there are no agents, (2) when a pick is needed and stdin is not a
// terminal.
json::Value pick_agent(Session& s, const std::string& word);

// The person's chats, newest first ("updated_at" as text, descending), each with "agent" (the
// key it was listed under) before its own fields. With `agent`, only that agent's (a failure
// raised; a 404 is "no agent '{key}'" (4)); without, every chat agent's, skipping those whose
// chats cannot be read.
json::Value my_chats(Session& s, const std::string& agent = "");

}  // namespace vantrel::cli
