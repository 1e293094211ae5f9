/*
 * Takes apart the lines typed into the composer and runs its input row. Enter hands the line to
 * on_submit, while Up and Down go through walk, which either shows a line of the recall or passes
 * the step to on_away. The parsing and lookup functions keep no state; the recall's history and
 * position live in the Composer.
 */
#include "cli/app/composer.h"

#include "cli/app/text.h"
#include "tui/containers.h"

namespace vantrel::cli::app {

// "/Rename  My notes" gives the word "rename" and the rest "My notes". Without a blank, `cut` is
// npos, so substr takes the whole body and the rest stays empty.
Command parse_command(std::string_view line) {
  std::string_view body = line.substr(line.empty() || line[0] != '/' ? 0 : 1);
  const std::size_t cut = body.find_first_of(" \t");
  Command c;
  c.word = lower(body.substr(0, cut));
  if (cut != std::string_view::npos) c.rest = trim(body.substr(cut));
  return c;
}

Spinoff parse_spinoff(std::string_view line) {
  std::string_view body = line.substr(line.empty() || line[0] != '@' ? 0 : 1);
  const std::size_t cut = body.find_first_of(" \t");
  Spinoff s;
  s.word = std::string(body.substr(0, cut));
  if (cut != std::string_view::npos) s.message = trim(body.substr(cut));
  return s;
}

// Each pass covers the whole list before the next, weaker match is tried: with the keys "ops-eu"
// and "ops", the word "ops" finds the second agent. The result points into `agents` and holds only
// as long as that vector is unchanged.
const json::Value* agent_by(const std::vector<json::Value>& agents, std::string_view word) {
  std::string w = trim(word);
  if (!w.empty() && w[0] == '@') w.erase(0, 1);
  w = lower(w);
  // An empty word is a prefix of any key, so without this the last pass would return the first
  // agent.
  if (w.empty()) return nullptr;
  for (const json::Value& a : agents)
    if (lower(a.get_string("key")) == w) return &a;
  for (const json::Value& a : agents)
    if (lower(a.get_string("name")) == w) return &a;
  for (const json::Value& a : agents)
    if (lower(a.get_string("key")).starts_with(w)) return &a;
  return nullptr;
}

void Recall::add(std::string line) {
  history.push_back(std::move(line));
  // Moves the position past the newest line, so that the next up() returns the line just added.
  hpos = history.size();
}

// With the lines a and b and the position at 2, up() gives b, then a, and stays on a. down() goes
// the other way and ends on "".
std::string Recall::up() {
  if (hpos > 0) --hpos;
  return hpos < history.size() ? history[hpos] : "";
}

std::string Recall::down() {
  if (hpos < history.size()) ++hpos;
  return hpos < history.size() ? history[hpos] : "";
}

std::optional<Vote> parse_vote(std::string_view rest) {
  const std::string r = trim(rest);
  const std::size_t cut = r.find_first_of(" \t");
  const std::string vote = r.substr(0, cut);
  if (vote != "up" && vote != "down") return std::nullopt;
  Vote v;
  v.helpful = vote == "up";
  if (cut != std::string::npos) v.comment = trim(std::string_view(r).substr(cut));
  return v;
}

std::string attach_path(std::string_view arg, const std::string& home) {
  std::string p = trim(arg);
  auto quote = [](char c) { return c == '\'' || c == '"'; };
  while (!p.empty() && quote(p.front())) p.erase(0, 1);
  while (!p.empty() && quote(p.back())) p.pop_back();
  // With the home "/home/u", "~/a.txt" becomes "/home/u/a.txt". "~other/a.txt" is left as it is,
  // because only a bare "~" or "~/" stands for `home`.
  if (!p.empty() && p[0] == '~' && (p.size() == 1 || p[1] == '/')) p = home + p.substr(1);
  return p;
}

// The callbacks capture `this`, so the Composer has to stay at its address for as long as the
// input can call them.
Composer::Composer(tui::Widget& parent) {
  auto& row = parent.add<tui::Horizontal>();
  row.set_id("composer");
  row.box.border = tui::Border::only_top();
  agent_ = &row.add<tui::Label>();
  agent_->set_id("agent");
  agent_->box.margin.right = 1;
  msg_ = &row.add<tui::Input>("Ask your agent\u2026");
  msg_->set_id("msg");
  msg_->box.width = tui::Size::fr(1);
  msg_->on_submit = [this](tui::Input& in) {
    std::string text = in.value();
    in.set_value("");
    if (on_submit) on_submit(text);
  };
  msg_->bind("up", [this] { walk(-1); });
  msg_->bind("down", [this] { walk(1); });
}

void Composer::walk(int step) {
  // Down past the newest line with text in the input still goes to the recall, which answers ""
  // and so clears the input; the next Down is then handed on.
  const bool past_newest = recall_.hpos >= recall_.history.size();
  if (recall_.history.empty() || (step > 0 && past_newest && msg_->value().empty())) {
    if (on_away) on_away(step);
    return;
  }
  msg_->set_value(step < 0 ? recall_.up() : recall_.down());
  msg_->cursor_to_end();
}

void Composer::set_agent(tui::StyledText label) { agent_->update(std::move(label)); }

void Composer::set_hint(std::string placeholder, bool enabled) {
  msg_->set_disabled(!enabled);
  msg_->set_placeholder(std::move(placeholder));
}

void Composer::focus() {
  if (!msg_->disabled()) msg_->focus();
}

}  // namespace vantrel::cli::app
