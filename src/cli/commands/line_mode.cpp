#include "cli/commands/line_mode.h"

#include <ostream>

#include "cli/base/cli_error.h"
#include "cli/base/helpers.h"
#include "cli/chat/agents.h"
#include "cli/chat/text.h"
#include "cli/client/requests.h"
#include "cli/client/session.h"
#include "cli/output/output.h"
#include "cli/output/values.h"

namespace vantrel::cli {

namespace {

using json::Value;

std::string help_text() {
  static const std::pair<const char*, const char*> COMMANDS[] = {
      {"/new", "start a new chat with this agent"},
      {"/agents", "list the agents you may chat with"},
      {"/switch AGENT", "talk to another agent (a new chat)"},
      {"/help", "this list"},
      {"/quit", "leave (Ctrl-D too)"},
  };
  std::string out = "Commands:";
  for (const auto& [command, description] : COMMANDS) {
    std::string column = command;
    column.resize(17, ' ');
    out += "\n  " + column + description;
  }
  return out;
}

std::string cell_text(const Value& v) { return visible(text_of(v), Lines::Replace); }

}  // namespace

const std::string HELP = help_text();

ChatFlags _flags(const Args& args, bool yes, bool no, bool json) {
  ChatFlags f;
  f.approve = yes ? YesNo::Yes : no ? YesNo::No : YesNo::Unset;
  if (args.global.output) {
    f.format = *args.global.output;
  } else if (json) {
    f.format = "json";
  }
  f.machine = f.format && (*f.format == "json" || *f.format == "yaml");
  return f;
}

void _show_history(Chat& chat, const Value& messages, std::size_t keep) {
  if (!messages.is_array()) return;
  const Console& con = chat.s.console();
  std::vector<const Value*> kept;
  for (const Value& m : messages.as_array()) {
    const std::string role = text_of(m["role"]);
    if (role == "user" || role == "assistant") kept.push_back(&m);
  }
  if (kept.size() > keep) kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(keep));
  if (kept.size() < messages.size())
    chat.say(paint(
        chat.s.console(),
        "  \u2026 " + std::to_string(messages.size() - kept.size()) + " earlier messages", "dim"));
  for (const Value* m : kept) {
    const std::string content = from_outside(con, text_of((*m)["content"]), Lines::Keep);
    if (text_of((*m)["role"]) == "user") {
      chat.say();
      chat.say(paint(chat.s.console(), "you \u203A " + content, "bold"));
    } else {
      chat.reply(content);
    }
  }
}

int repl(Session& s, std::unique_ptr<Chat> chat) {
  Console& con = s.console();
  if (!chat->record.contains("history"))
    chat->say("Chatting with " + from_outside(con, chat->name, Lines::Replace) +
              ". /help lists commands, /quit leaves.");
  for (;;) {
    std::optional<std::string> got = chat->ask("\n" + paint(con, "you \u203A ", "bold"));
    if (!got) {
      chat->say();
      return EXIT_OK;
    }
    const std::string line(trimmed(*got));
    if (line.empty()) continue;
    if (line.front() == '/') {
      const std::size_t blank = line.find(' ');
      const std::string typed = line.substr(1, blank == std::string::npos ? blank : blank - 1);
      const std::string word = lower(typed);
      const std::string rest(trimmed(
          blank == std::string::npos ? std::string_view() : std::string_view(line).substr(blank)));
      if (word == "quit" || word == "exit" || word == "q") return EXIT_OK;
      if (word == "help") {
        chat->say(HELP);
      } else if (word == "new") {
        chat->session = new_session_id();
        chat->record.set("session", chat->session);
        chat->say(paint(con,
                        "  A new chat with " + from_outside(con, chat->name, Lines::Replace) + ".",
                        "dim"));
      } else if (word == "agents") {
        chat->say(_agents_table(con, chat_agents(s)));
      } else if (word == "switch") {
        if (rest.empty()) {
          chat->say("  Which one? /switch AGENT (/agents lists them)");
          continue;
        }
        std::optional<Value> found = _find(chat_agents(s), rest);
        if (!found) {
          chat->say(paint(con,
                          "  No agent '" + from_outside(con, rest, Lines::Replace) +
                              "' you may chat with. /agents lists them.",
                          "yellow"));
          continue;
        }
        ChatOptions opts;
        opts.name = text_of((*found)["name"]);
        opts.approve = chat->approve;
        opts.clock = &chat->clock;
        chat = std::make_unique<Chat>(s, text_of((*found)["key"]), std::move(opts));
        chat->say(
            paint(con, "  Now chatting with " + from_outside(con, chat->name, Lines::Replace) + ".",
                  "dim"));
      } else {
        chat->say("  Unknown command /" + from_outside(con, typed, Lines::Replace) + ".");
        chat->say(HELP);
      }
      continue;
    }
    // From a pipe the person's lines are not on the screen: echo them so it reads as a
    // transcript.
    if (!con.stdin_is_tty) chat->say(paint(con, "you \u203A " + from_outside(con, line), "bold"));
    try {
      (void)chat->send(line);
    } catch (const CliError& e) {
      chat->say(
          paint(con, "  " + visible(masked(con, e.what(), e.outside()), Lines::Replace), "red"));
    }
  }
}

int cmd_sessions(Args& args, const SessionsArgs& o, Session& s) {
  const Value rows = my_chats(s, o.agent);
  std::string fmt = "table";
  if (args.global.output) {
    fmt = *args.global.output;
  } else if (o.json) {
    fmt = "json";
  }
  Value payload = Value::object();
  payload.set("chats", rows);
  if (structured(fmt)) {
    emit(args.con, fmt, payload);
    return EXIT_OK;
  }
  std::vector<Row> table;
  for (const Value& r : rows.as_array())
    table.push_back({Value(cell_text(r["agent"])), Value(cell_text(r["id"])),
                     Value(cell_text(r["title"])), r["messages"],
                     Value(cell_text(r["updated_at"]))});
  emit(args.con, "table", payload,
       std::vector<std::string>{"agent", "id", "title", "messages", "updated"}, table);
  if (!table.empty())
    note(args.con,
         paint(args.con, "Pick one up again: orva chat AGENT --resume ID", "dim", Stream::Err));
  return EXIT_OK;
}

int cmd_chat(Args& args, const ChatArgs& o, Session& s) {
  Console& con = args.con;
  const ChatFlags flags = _flags(args, o.yes, o.no, o.json);
  if (o.list) return cmd_sessions(args, SessionsArgs{o.agent, o.json}, s);
  if (o.agents) {
    const Value agents = chat_agents(s);
    Value payload = Value::object();
    payload.set("agents", agents);
    if (flags.machine) {
      emit(con, "json", payload);  // JSON for -o yaml too
      return EXIT_OK;
    }
    std::vector<Row> rows;
    for (const Value& a : agents.as_array()) {
      const bool paused = a["paused"].is_bool() && a["paused"].as_bool();
      rows.push_back({Value(cell_text(a["key"])),
                      Value(cell_text(a["name"]) + (paused ? " (paused)" : "")),
                      Value(cell_text(a["about"]))});
    }
    emit(con, "table", payload, std::vector<std::string>{"agent", "name", "about"}, rows);
    return EXIT_OK;
  }

  std::string message(trimmed(words_joined(o.message)));
  if (message == "-") message = std::string(trimmed(_text_arg(con, "-")));
  if (!message.empty() && o.agent.empty())
    throw CliError("name the agent before the message: orva chat AGENT \"message\"", EXIT_INVALID);
  if (!o.resume.empty() && o.agent.empty())
    throw CliError("name the agent the chat is with: orva chat AGENT --resume ID", EXIT_INVALID);

  const Value agent = pick_agent(s, o.agent);
  const std::string key = text_of(agent["key"]);
  ChatOptions opts;
  opts.name = text_of(agent["name"]);
  opts.session = o.resume;
  opts.approve = flags.approve;
  opts.as_json = flags.machine;
  auto chat = std::make_unique<Chat>(s, key, std::move(opts));

  if (!o.resume.empty()) {
    const Value whole = s.get("/api/agents/" + q(key) + "/chats/" + q(o.resume),
                              not_found_as("no chat '" + o.resume + "' of yours with " + key));
    const Value messages = whole["messages"].is_array() ? whole["messages"] : Value::array();
    chat->record.set("history", messages);
    if (message.empty()) {
      std::string title = from_outside(con, text_of(whole["title"]), Lines::Replace);
      if (title.empty()) title = "untitled";
      chat->say(
          paint(con, "Chat " + from_outside(con, o.resume, Lines::Replace) + ": " + title, "dim"));
      _show_history(*chat, messages);
    }
  }

  if (!message.empty()) {
    (void)chat->send(message);
    if (flags.machine) emit(con, *flags.format, chat->record);
    return chat->pending ? EXIT_PENDING : EXIT_OK;
  }
  if (flags.machine)
    throw CliError("--json needs a message: orva chat AGENT \"message\" --json", EXIT_INVALID);
  return repl(s, std::move(chat));
}

bool _app_wanted(const Args& args, const ChatArgs& o) {
  const bool given = !o.agent.empty() || !o.message.empty() || o.list || o.agents ||
                     !o.resume.empty() || o.plain || o.json || args.global.output.has_value();
  return !given && args.con.stdin_is_tty && args.con.stdout_is_tty;
}

int cmd_chat_or_app(Args& args, const ChatArgs& o, Session& s) {
  if (_app_wanted(args, o)) {
    // A build without the full-screen app answers nullopt and the line mode runs instead.
    if (args.open_app != nullptr) {
      if (std::optional<int> status = args.open_app(args)) return *status;
    }
  }
  return cmd_chat(args, o, s);
}

}  // namespace vantrel::cli
