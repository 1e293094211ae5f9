// The command palette: a modal screen with a search input over a list of hits that a provider
// gives, the letters of each hit that match the query highlighted. Enter (or a click) runs the
// chosen hit's action after the palette closes; Escape closes it.
// Parts of the list: "match" (the matched letters), "help" (the help text).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tui/screen.h"

namespace vantrel::tui {

// One entry offered: its name (matched against the query), a help line, what choosing it does,
// and, when scored, its score and the byte offsets in name of the matched letters.
struct Hit {
  std::string name{};
  std::string help{};
  std::function<void()> run{};
  double score = 0;
  std::vector<size_t> matched{};
};

// Scores candidate against query: the query's letters must all occur in order (compared without
// case), or the score is 0. Consecutive letters, letters at the start of a word and a match at
// the start of the candidate score higher; a longer candidate scores a little lower. positions
// receives the byte offsets of the matched letters (the best alignment found).
double fuzzy_score(std::string_view query, std::string_view candidate,
                   std::vector<size_t>* positions = nullptr);

class Provider {
 public:
  virtual ~Provider() = default;
  // Every entry, in order.
  virtual std::vector<Hit> commands() = 0;
  // The hits for the empty query; by default the first `limit` commands.
  virtual std::vector<Hit> discover(size_t limit);
  // The hits for a query: by default every command scoring above zero, best first (ties keep
  // their order), with its matched letters.
  virtual std::vector<Hit> search(std::string_view query);
};

struct PaletteOptions {
  size_t discover_limit = 12;
  std::string placeholder = "Search for commands…";
  int width_percent = 70;  // of the screen
  // The most lines the list shows before it scrolls; 0: as many as the screen has room for.
  int max_rows = 0;
};

class CommandPalette : public ModalScreen {
 public:
  explicit CommandPalette(std::shared_ptr<Provider> provider, PaletteOptions options = {});
  // The hits shown now.
  const std::vector<Hit>& hits() const { return hits_; }
  // Shows the hits for query (what typing it in the input does).
  void set_query(std::string query);
  void on_show() override;
  void layout_children(Rect content) override;

 private:
  void update();
  std::shared_ptr<Provider> provider_;
  PaletteOptions options_;
  std::vector<Hit> hits_;
  class Input* input_;
  class OptionList* list_;
};

}  // namespace vantrel::tui
