// `orva chat` and `orva sessions`: the chat engine on the command line.
//
// With a message, `orva chat AGENT MESSAGE` runs one turn for a script and exits 0 when the
// agent's work got done, 5 when it was declined, rejected or left waiting. Without one it
// opens a line-by-line loop with a few slash commands; with nothing at all at a terminal, the
// full-screen app. `orva sessions` lists the person's own chats, newest first. The line mode
// does not stream turns.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/base/command.h"
#include "cli/chat/chat.h"
#include "cli/client/session.h"
#include "vantrel/json/value.h"

namespace vantrel::cli {

// The loop's command list, printed exactly so ("Commands:" and one line per command).
extern const std::string HELP;

struct ChatArgs {
  std::string agent;                 // AGENT; empty: pick from a list
  std::vector<std::string> message;  // MESSAGE words; "-" reads stdin
  bool list = false;                 // --list
  bool agents = false;               // --agents
  std::string resume;                // --resume ID
  bool yes = false;                  // -y/--yes
  bool no = false;                   // -n/--no
  bool json = false;                 // --json
  bool plain = false;                // --plain
};

struct SessionsArgs {
  std::string agent;  // AGENT; empty: every agent
  bool json = false;  // --json
};

struct ChatFlags {
  YesNo approve = YesNo::Unset;
  std::optional<std::string> format;  // -o, else "json" with --json, else none (ORVA_OUTPUT
                                      // does not apply to these commands)
  bool machine = false;               // the format is "json" or "yaml"
};
ChatFlags _flags(const Args& args, bool yes, bool no, bool json);

// Says the last `keep` user and assistant messages, after "  … {n} earlier messages" when
// some are left out.
void _show_history(Chat& chat, const json::Value& messages, std::size_t keep = 6);

// The line-by-line loop over `chat` (replaced by /switch). Exits 0 at /quit or the end of
// input; a failed turn is said and the loop goes on.
int repl(Session& s, std::unique_ptr<Chat> chat);

int cmd_sessions(Args& args, const SessionsArgs& o, Session& s);
int cmd_chat(Args& args, const ChatArgs& o, Session& s);
// The full-screen app when _app_wanted, else cmd_chat.
int cmd_chat_or_app(Args& args, const ChatArgs& o, Session& s);
// True exactly when nothing but connection options was given and stdin and stdout are
// terminals.
bool _app_wanted(const Args& args, const ChatArgs& o);

}  // namespace vantrel::cli
