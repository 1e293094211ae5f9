// `orva chat` and `orva sessions`: the command tree's side of the line-mode chat (the bodies
// are in cli/commands/line_mode.cpp).
#include <memory>

#include <CLI/CLI.hpp>

#include "cli/base/registry.h"
#include "cli/client/session.h"
#include "cli/commands/line_mode.h"

namespace vantrel::cli {

// Declares both commands and where their arguments are stored. The lambdas open a session through
// _run and hand over to cmd_chat_or_app or cmd_sessions.
void register_chat(Tree& tree) {
  // The lambda holds a copy of this pointer, which keeps the parsed values alive until the command
  // runs.
  auto chat = std::make_shared<ChatArgs>();
  CLI::App* c = tree.command(
      tree.root(), "chat", "chat with your agents from the terminal",
      [chat](Args& a) { return _run(a, [&](Session& s) { return cmd_chat_or_app(a, *chat, s); }); },
      OptionSet::Connection,
      "Talk to the agents you may use on the signed-in instance (orva auth login, or "
      "ORVA_TOKEN). Each answer shows the steps the agent took. A change held for approval is "
      "shown as a card: approve or reject it when it is yours to decide, or wait for the "
      "approver. With a message, one turn for a script: exit 0 done, 5 refused, rejected or "
      "left waiting.");
  // Positionals fill in the order they are added, so a single bare word is the agent and a message
  // needs the agent before it.
  c->add_option("AGENT", chat->agent, "the agent (default: pick from a list)");
  c->add_option("MESSAGE", chat->message, "one message for a script, or - to read it from stdin");
  c->add_flag("--list", chat->list, "list your chats (as orva sessions)");
  c->add_flag("--agents", chat->agents, "list the agents you may chat with");
  c->add_option("--resume", chat->resume, "pick up one of your chats")->type_name("ID");
  CLI::Option* yes =
      c->add_flag("-y,--yes", chat->yes, "approve a held change or SAP call without asking");
  CLI::Option* no =
      c->add_flag("-n,--no", chat->no, "reject a held change or SAP call without asking");
  // Giving both flags is a parse error, so the command never has to choose between approving and
  // rejecting.
  yes->excludes(no);
  c->add_flag("--json", chat->json,
              "print every server answer of the turn as JSON (same as -o json)");
  c->add_flag("--plain", chat->plain, "line by line, not the full-screen app");

  // Separate from the chat arguments, since both commands have an AGENT and a --json of their own.
  auto sessions = std::make_shared<SessionsArgs>();
  c = tree.command(
      tree.root(), "sessions", "list your chats with your agents",
      [sessions](Args& a) {
        return _run(a, [&](Session& s) { return cmd_sessions(a, *sessions, s); });
      },
      OptionSet::Connection,
      "Your own chats, newest first, across the agents you may chat with or with one. orva "
      "chat AGENT --resume ID picks one up.");
  // Optional: left out, the field stays as SessionsArgs sets it and the list covers the agents the
  // user may chat with.
  c->add_option("AGENT", sessions->agent, "only chats with this agent");
  c->add_flag("--json", sessions->json, "same as -o json");
}

}  // namespace vantrel::cli
