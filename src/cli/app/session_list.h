// The sidebar's session list as plain rows: the "+  New session" row, then the sessions grouped
// by agent under a header each, with their marks, titles, channels and ages.
//
// Pure: everything it reads is handed in, so a test or a benchmark builds it without a screen.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "cli/app/spans.h"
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

}  // namespace vantrel::cli::app
