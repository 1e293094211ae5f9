#include "cli/app/session_list.h"

#include <chrono>
#include <ctime>
#include <unordered_map>

#include "cli/app/ago.h"
#include "cli/app/text.h"
#include "cli/output/output.h"

namespace vantrel::cli::app {

const char* const SPIN[4] = {"\u25d0", "\u25d3", "\u25d1", "\u25d2"};

std::string plain_text(const Spans& spans) {
  std::string out;
  for (const Span& s : spans) out += s.text;
  return out;
}

namespace {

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

  std::unordered_map<std::string, const ViewMark*> by_session;
  for (const ViewMark& v : in.views) by_session.emplace(v.session, &v);

  // The rows: views with a message that the server does not list yet, then the server's.
  std::vector<json::Value> rows;
  std::unordered_map<std::string, bool> listed;
  if (in.chats && in.chats->is_array())
    for (const json::Value& c : in.chats->as_array())
      if (c.is_object()) listed[c.get_string("id")] = true;
  for (const ViewMark& v : in.views) {
    if (!v.has_you || listed.count(v.session)) continue;
    json::Value row = json::Value::object();
    row.set("id", v.session);
    row.set("agent", v.key);
    row.set("title", v.title.empty() ? "New session" : v.title);
    row.set("updated_at", utc_now(in.now));
    rows.push_back(std::move(row));
  }

  const std::string word = lower(trim(in.search));
  std::unordered_map<std::string, std::string> names;  // key -> name, looked up once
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
    return contains(lower(title), word) || contains(lower(key), word) ||
           contains(lower(name_of(key)), word);
  };

  // Groups in the order of their first rows; rows keep their order.
  std::vector<std::string> order;
  std::unordered_map<std::string, std::vector<const json::Value*>> groups;
  auto add = [&](const json::Value& row) {
    if (!keep(row)) return;
    const std::string key = row.get_string("agent");
    auto [it, fresh] = groups.try_emplace(key);
    if (fresh) order.push_back(key);
    if (it->second.size() < GROUP_ROWS) it->second.push_back(&row);
  };
  for (const json::Value& r : rows) add(r);
  if (in.chats && in.chats->is_array())
    for (const json::Value& c : in.chats->as_array())
      if (c.is_object()) add(c);

  for (const std::string& key : order) {
    out.push_back({ListEntry::Kind::Header,
                   {{visible(upper(name_of(key)), Lines::Replace), Tone::Bold}},
                   {}});
    for (const json::Value* row : groups[key]) {
      const std::string id = row->get_string("id");
      auto v = by_session.find(id);
      const ViewMark* view = v == by_session.end() ? nullptr : v->second;
      std::string mark = "  ";
      if (view && view->running)
        mark = std::string(SPIN[in.spin % 4]) + " ";
      else if (view && view->waiting)
        mark = "! ";
      else if (!in.shown.empty() && id == in.shown)
        mark = "\u25cf ";
      std::string title = view && !view->title.empty() ? view->title : row->get_string("title");
      if (title.empty()) title = "untitled";
      ListEntry e{ListEntry::Kind::Session, {}, *row};
      e.spans.push_back({mark, Tone::Signal});
      e.spans.push_back(
          {visible(cut_with_ellipsis(title, TITLE_CHARS), Lines::Replace), Tone::Plain});
      const std::string channel = row->get_string("channel_name");
      if (!channel.empty())
        e.spans.push_back({" [" + visible(channel, Lines::Replace) + "]", Tone::Dim});
      e.spans.push_back({"  " + _ago(row->get_string("updated_at"), in.now), Tone::Dim});
      out.push_back(std::move(e));
    }
  }
  return out;
}

}  // namespace vantrel::cli::app
