/*
 * Flattens the actions, the agents and the listed chats, in that order, into one vector of
 * entries. Each entry carries the data its choice needs, an action id or a whole row, so the
 * caller needs no lookup afterwards.
 */
#include "cli/app/palette.h"

#include "cli/app/ago.h"
#include "cli/app/text.h"
#include "cli/output/output.h"

namespace vantrel::cli::app {

std::vector<PaletteEntry> palette_entries(
    std::span<const AppAction> actions, const std::vector<json::Value>& agents,
    const json::Value& chats, const std::function<std::string(const std::string&)>& name_of,
    std::chrono::system_clock::time_point now, const Mask& mask) {
  std::vector<PaletteEntry> out;
  for (const AppAction& a : actions)
    if (!a.title.empty())
      out.push_back(
          {std::string(a.title), std::string(a.about), PaletteEntry::Kind::Action, a.id, {}});
  for (const json::Value& a : agents) {
    std::string name = a.get_string("name");
    if (name.empty()) name = a.get_string("key");
    // Masked first and cut to 80 characters after: a secret cut in two would no longer match the
    // mask.
    out.push_back({visible("Talk to " + masked_by(mask, name), Lines::Replace),
                   visible(first_chars(masked_by(mask, a.get_string("about")), 80), Lines::Replace),
                   PaletteEntry::Kind::Talk,
                   {},
                   a});
  }
  if (chats.is_array()) {
    std::size_t n = 0;
    for (const json::Value& c : chats.as_array()) {
      if (!c.is_object()) continue;
      // The post-increment lets n = 0 to 59 through and stops at the 61st object row; elements
      // that are no objects are skipped above and do not use up the limit.
      if (n++ == PALETTE_SESSIONS) break;
      std::string title = masked_by(mask, c.get_string("title"));
      if (title.empty()) title = "untitled";
      const std::string key = c.get_string("agent");
      out.push_back({visible("Open " + title, Lines::Replace),
                     visible(masked_by(mask, name_of ? name_of(key) : key) + " \u00b7 " +
                                 _ago(c.get_string("updated_at"), now),
                             Lines::Replace),
                     PaletteEntry::Kind::OpenChat,
                     {},
                     c});
    }
  }
  return out;
}

}  // namespace vantrel::cli::app
