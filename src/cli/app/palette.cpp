#include "cli/app/palette.h"

#include "cli/app/ago.h"
#include "cli/app/text.h"
#include "cli/output/output.h"

namespace vantrel::cli::app {

std::vector<PaletteEntry> palette_entries(
    const std::vector<json::Value>& agents, const json::Value& chats,
    const std::function<std::string(const std::string&)>& name_of,
    std::chrono::system_clock::time_point now) {
  std::vector<PaletteEntry> out = {
      {"New session", "with the agent you are talking to", Action::New, {}},
      {"Switch agent", "talk to another agent", Action::Agents, {}},
      {"Needs you", "approvals waiting on you", Action::Inbox, {}},
      {"Copy the last answer", "to the clipboard", Action::Copy, {}},
      {"Export this session", "as a Markdown file in Downloads", Action::Export, {}},
      {"Open in the web workspace", "in your browser", Action::Open, {}},
      {"Light or dark", "switch the theme", Action::Theme, {}},
      {"Help", "keys and commands", Action::Help, {}},
      {"Quit", "leave orva", Action::Quit, {}},
  };
  for (const json::Value& a : agents) {
    std::string name = a.get_string("name");
    if (name.empty()) name = a.get_string("key");
    out.push_back({visible("Talk to " + name, Lines::Replace),
                   visible(first_chars(a.get_string("about"), 80), Lines::Replace), Action::Talk,
                   a});
  }
  if (chats.is_array()) {
    std::size_t n = 0;
    for (const json::Value& c : chats.as_array()) {
      if (!c.is_object()) continue;
      if (n++ == PALETTE_SESSIONS) break;
      std::string title = c.get_string("title");
      if (title.empty()) title = "untitled";
      const std::string key = c.get_string("agent");
      out.push_back({visible("Open " + title, Lines::Replace),
                     visible((name_of ? name_of(key) : key) + " \u00b7 " +
                                 _ago(c.get_string("updated_at"), now),
                             Lines::Replace),
                     Action::OpenChat, c});
    }
  }
  return out;
}

}  // namespace vantrel::cli::app
