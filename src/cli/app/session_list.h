// The sidebar: the session list as plain rows (the "+  New session" row, then the sessions
// grouped by agent under a header each, with their marks, titles, channels and ages), and the
// Sidebar part that shows them under the search field.
//
// session_rows() is pure: everything it reads is handed in, so a test or a benchmark builds it
// without a screen. The Sidebar belongs to the UI thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "cli/app/spans.h"
#include "cli/app/text.h"
#include "tui/option_list.h"
#include "tui/text_input.h"
#include "vantrel/json/value.h"

namespace vantrel::cli::app {

// At most this many rows of one agent are listed.
constexpr std::size_t GROUP_ROWS = 20;
// A title is cut to this many characters.
constexpr std::size_t TITLE_CHARS = 24;

// What the list needs of one view of this run, in the order of `views`.
struct ViewMark {
  std::string session;
  std::string key;       // the agent's key
  std::string title;     // empty until known
  bool has_you = false;  // its items hold a message of the person
  bool running = false;
  bool waiting = false;  // it waits on the person
};

struct ListInput {
  const json::Value* chats = nullptr;                      // the server's chat rows (an array)
  std::vector<ViewMark> views;                             // in the order of `views`
  std::string search;                                      // the search input's text, as typed
  std::size_t spin = 0;                                    // the tick counter
  std::string shown;                                       // the shown session's id, "" when none
  std::function<std::string(const std::string&)> name_of;  // agent key -> name
  Mask mask;                                               // server text, its secrets masked
  std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
};

struct ListEntry {
  enum class Kind { New, Header, Session };
  Kind kind = Kind::Session;
  Spans spans;
  json::Value row;  // the chat row a Session entry opens
};

// The spinner frames, in order.
extern const char* const SPIN[4];

// The rows of the list, top to bottom.
std::vector<ListEntry> session_rows(const ListInput& in);

// The left column "#side": the input "#search" over the option list "#sessions". Up and Down
// move the list's highlight and Enter chooses its row; Escape in the list, or in the search
// field (which it also empties), hands the focus back; Down in the search field goes to the list.
class Sidebar {
 public:
  // Mounts the column in `parent`.
  explicit Sidebar(tui::Widget& parent);

  // Rebuilds the rows from `in`, keeping the highlight at its position (on the last row when
  // the list has become shorter).
  void rebuild(const ListInput& in);
  const std::string& search() const { return search_->value(); }

  // Until toggled, shown from 90 columns on and hidden below.
  void follow_width(int width);
  void toggle();
  void show();
  bool shown() const { return side_->displayed(); }
  void focus_search();
  // Shows it, focuses the list and moves the highlight to the next (1) or previous (-1)
  // choosable row, or leaves it (0).
  void focus_list(int step = 0);
  // The search field, for the keys the app takes from it.
  tui::Input& search_field() { return *search_; }

  std::function<void()> on_search;                      // the search text changed
  std::function<void()> on_new;                         // "+  New session" chosen
  std::function<void(const json::Value& row)> on_open;  // a session chosen
  std::function<void()> on_leave;                       // Escape: the focus goes back

 private:
  tui::Widget* side_;
  tui::Input* search_;
  tui::OptionList* list_;
  std::vector<ListEntry> rows_;
  bool toggled_ = false;  // the person has toggled it: the width no longer decides
};

}  // namespace vantrel::cli::app
