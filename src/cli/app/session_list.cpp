/*
 * Builds the session list's rows from the server's chats and this run's views, and shows them in a
 * column under a search field. session_rows() works out the entries, and Sidebar::rebuild() keeps
 * them in rows_ and makes one option of each, with its index in rows_ as the option's id. A choice
 * in the list travels back through that index to the entry and out through on_new or on_open. The
 * options and rows_ therefore have to be replaced together.
 */
#include "cli/app/session_list.h"

#include <chrono>
#include <ctime>
#include <unordered_map>

#include "cli/app/ago.h"
#include "cli/app/looks.h"
#include "cli/app/text.h"
#include "cli/output/output.h"
#include "tui/containers.h"

namespace vantrel::cli::app {

const char* const SPIN[4] = {"\u25d0", "\u25d3", "\u25d1", "\u25d2"};

std::string plain_text(const Spans& spans) {
  std::string out;
  for (const Span& s : spans) out += s.text;
  return out;
}

namespace {

// The time in UTC to the whole second, for the updated_at of rows made here. The text takes 20
// characters and its end mark, within the 32 of the buffer.
std::string utc_now(std::chrono::system_clock::time_point now) {
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

bool contains(const std::string& haystack_lower, const std::string& word) {
  return haystack_lower.find(word) != std::string::npos;
}

}  // namespace

std::vector<ListEntry> session_rows(const ListInput& in) {
  std::vector<ListEntry> out;
  out.push_back({ListEntry::Kind::New, {{"+  New session", Tone::SignalBold}}, {}});

  // Points into in.views, which stays unchanged during the call. emplace() keeps the first view
  // when two have the same session.
  std::unordered_map<std::string, const ViewMark*> by_session;
  for (const ViewMark& v : in.views) by_session.emplace(v.session, &v);

  // The rows: views with a message that the server does not list yet, then the server's.
  std::vector<json::Value> rows;
  // The ids the server already lists, so that a view's session does not get a second row beside
  // the server's.
  std::unordered_map<std::string, bool> listed;
  if (in.chats && in.chats->is_array())
    for (const json::Value& c : in.chats->as_array())
      if (c.is_object()) listed[c.get_string("id")] = true;
  for (const ViewMark& v : in.views) {
    if (!v.has_you || listed.count(v.session)) continue;
    // Carries the same field names as a server row, so grouping, searching and drawing treat both
    // alike. With the current time as updated_at its age starts from nothing.
    json::Value row = json::Value::object();
    row.set("id", v.session);
    row.set("agent", v.key);
    row.set("title", v.title.empty() ? "New session" : v.title);
    row.set("updated_at", utc_now(in.now));
    rows.push_back(std::move(row));
  }

  // Blanks around the search text do not count; a search of blanks alone keeps every row.
  const std::string word = lower(trim(in.search));
  std::unordered_map<std::string, std::string> names;  // key -> name, looked up once
  // Falls back to the key when no name_of was given. The returned reference outlasts later
  // insertions, as an unordered_map does not move its elements.
  auto name_of = [&](const std::string& key) -> const std::string& {
    auto it = names.find(key);
    if (it == names.end()) it = names.emplace(key, in.name_of ? in.name_of(key) : key).first;
    return it->second;
  };
  auto keep = [&](const json::Value& row) {
    if (word.empty()) return true;
    const std::string key = row.get_string("agent");
    std::string title = row.get_string("title");
    if (title.empty()) title = "untitled";
    // What the list shows is searched, so that typing a secret does not tell which rows hold
    // it.
    return contains(lower(masked_by(in.mask, title)), word) ||
           contains(lower(masked_by(in.mask, key)), word) ||
           contains(lower(masked_by(in.mask, name_of(key))), word);
  };

  // Groups in the order of their first rows; rows keep their order.
  std::vector<std::string> order;
  // Holds pointers into `rows` and in.chats, so `rows` must be complete before the first add(): a
  // later push_back could move its elements.
  std::unordered_map<std::string, std::vector<const json::Value*>> groups;
  auto add = [&](const json::Value& row) {
    if (!keep(row)) return;
    const std::string key = row.get_string("agent");
    auto [it, fresh] = groups.try_emplace(key);
    if (fresh) order.push_back(key);
    // The limit counts only rows that passed the search. Of 25 matches for one agent the first 20
    // are listed, and a search can bring up a row that the limit hides otherwise.
    if (it->second.size() < GROUP_ROWS) it->second.push_back(&row);
  };
  // The views' own rows go in first, so they stand at the top of their group and their agents'
  // groups come before the others.
  for (const json::Value& r : rows) add(r);
  if (in.chats && in.chats->is_array())
    for (const json::Value& c : in.chats->as_array())
      if (c.is_object()) add(c);

  for (const std::string& key : order) {
    // Masked before upper(), which would change the letters that the mask has to recognise.
    out.push_back({ListEntry::Kind::Header,
                   {{visible(upper(masked_by(in.mask, name_of(key))), Lines::Replace), Tone::Bold}},
                   {}});
    for (const json::Value* row : groups[key]) {
      const std::string id = row->get_string("id");
      auto v = by_session.find(id);
      const ViewMark* view = v == by_session.end() ? nullptr : v->second;
      // Waiting before running: a waiting turn is still running, and "!" is the one sign that
      // a session needs the person.
      std::string mark = "  ";
      // Each mark is one sign and a blank, or two blanks, so the titles start at the same place.
      // With spin at 6 a running session shows frame 6 % 4 = 2.
      if (view && view->waiting)
        mark = "! ";
      else if (view && view->running)
        mark = std::string(SPIN[in.spin % 4]) + " ";
      else if (!in.shown.empty() && id == in.shown)
        mark = "\u25cf ";
      // Masked before it is cut, so that no part of a secret is left.
      std::string title =
          masked_by(in.mask, view && !view->title.empty() ? view->title : row->get_string("title"));
      if (title.empty()) title = "untitled";
      // The entry takes its own copy of the row, because `rows` ends with this call while the
      // entries live on in the Sidebar.
      ListEntry e{ListEntry::Kind::Session, {}, *row};
      e.spans.push_back({mark, Tone::Signal});
      e.spans.push_back(
          {visible(cut_with_ellipsis(title, TITLE_CHARS), Lines::Replace), Tone::Plain});
      const std::string channel = row->get_string("channel_name");
      if (!channel.empty())
        e.spans.push_back(
            {" [" + visible(masked_by(in.mask, channel), Lines::Replace) + "]", Tone::Dim});
      e.spans.push_back({"  " + _ago(row->get_string("updated_at"), in.now), Tone::Dim});
      out.push_back(std::move(e));
    }
  }
  return out;
}

// The handlers capture `this`, so the Sidebar must stay at its address while the widgets can call
// them. They test the on_ callbacks when they run, so the owner can set those after construction.
Sidebar::Sidebar(tui::Widget& parent) {
  side_ = &parent.add<tui::Vertical>();
  side_->set_id("side");
  // 30 percent within fixed bounds: of 100 columns it takes 30, of 60 it takes 24 instead of 18,
  // and of 200 it takes 38 instead of 60.
  side_->box.width = tui::Size::percent(30).at_least(24).at_most(38);
  side_->box.border = tui::Border::only_right();
  search_ = &side_->add<tui::Input>("Search sessions  (Ctrl+F)");
  search_->set_id("search");
  search_->on_change = [this](tui::Input&) {
    if (on_search) on_search();
  };
  search_->bind("escape", [this] {
    search_->set_value("");
    if (on_search) on_search();
    if (on_leave) on_leave();
  });
  search_->bind("down", [this] { focus_list(1); });
  list_ = &side_->add<tui::OptionList>();
  list_->set_id("sessions");
  list_->box.height = tui::Size::fr(1);
  // The option's id is the decimal index that rebuild() wrote, which is why std::stoul can read
  // it.
  list_->on_selected = [this](tui::OptionList&, const tui::Option& o, int) {
    const std::size_t i = std::stoul(o.id);
    if (i >= rows_.size()) return;
    if (rows_[i].kind == ListEntry::Kind::New && on_new) on_new();
    if (rows_[i].kind == ListEntry::Kind::Session && on_open) on_open(rows_[i].row);
  };
  list_->bind("escape", [this] {
    if (on_leave) on_leave();
  });
}

// The highlight is read before the options are cleared. It is kept by position, not by session, so
// it can rest on another session once rows have been added or reordered.
void Sidebar::rebuild(const ListInput& in) {
  const int remembered = list_->highlighted();
  rows_ = session_rows(in);
  list_->clear_options();
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    tui::StyledText prompt = styled(rows_[i].spans);
    const bool header = rows_[i].kind == ListEntry::Kind::Header;
    // Group headers have a blank line above them.
    if (header) prompt = tui::StyledText("\n").add(prompt);
    // The last field disables headers, and focus_list() passes over disabled options.
    list_->add_option({std::move(prompt), std::to_string(i), header});
  }
  const int count = static_cast<int>(rows_.size());
  // With 8 rows left, a highlight at 10 goes to 7. A negative value means there was none, and none
  // is set.
  if (remembered >= 0) list_->set_highlighted(remembered < count ? remembered : count - 1);
}

void Sidebar::follow_width(int width) {
  if (!toggled_) side_->set_display(width >= 90);
}

// Flips what is on screen now, whether the width or an earlier call decided it, and ends
// follow_width()'s say for good.
void Sidebar::toggle() {
  toggled_ = true;
  side_->set_display(!side_->displayed());
}

// Leaves toggled_ alone, so until the first toggle() the next follow_width() decides again.
void Sidebar::show() { side_->set_display(true); }

void Sidebar::focus_search() {
  show();
  search_->focus();
}

void Sidebar::focus_list(int step) {
  show();
  list_->focus();
  const int n = static_cast<int>(list_->options().size());
  // Walks on from the highlight until a row is not disabled. From row 0 with a header at row 1, a
  // step of 1 lands on row 2; with no such row left the highlight stays.
  for (int i = list_->highlighted() + step; step != 0 && i >= 0 && i<n; i += step> 0 ? 1 : -1)
    if (!list_->options()[static_cast<std::size_t>(i)].disabled) {
      list_->set_highlighted(i);
      break;
    }
}

}  // namespace vantrel::cli::app
