// The command palette's entries (Ctrl+P): the actions of the action table that the palette
// offers, then one entry per agent and one per listed session (at most 60), each a name, a help
// text and what choosing it does.
#pragma once

#include <chrono>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/app/actions.h"
#include "cli/app/text.h"
#include "vantrel/json/value.h"

namespace vantrel::cli::app {

struct PaletteEntry {
  enum class Kind { Action, Talk, OpenChat };
  std::string name;
  std::string help;
  Kind kind = Kind::Action;
  std::string_view action;  // the action's id (Action)
  json::Value data;         // the agent (Talk) or the chat row (OpenChat)
};

// At most this many sessions are offered.
constexpr std::size_t PALETTE_SESSIONS = 60;

// The agents' and sessions' texts go through `mask`.
std::vector<PaletteEntry> palette_entries(
    std::span<const AppAction> actions, const std::vector<json::Value>& agents,
    const json::Value& chats, const std::function<std::string(const std::string&)>& name_of,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now(),
    const Mask& mask = {});

}  // namespace vantrel::cli::app
