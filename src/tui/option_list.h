// A list of options drawn by the list itself (cheap for long lists): each option a styled text of
// one or more lines, with an id of the caller's; disabled options are skipped. Up/Down/Home/End/
// PgUp/PgDn move the highlight; Enter or a click chooses.
// Parts: "highlight", "highlight-focus", "disabled".
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tui/containers.h"
#include "tui/text.h"

namespace vantrel::tui {

struct Option {
  StyledText prompt{};  // may hold line ends
  std::string id{};
  bool disabled = false;
};

class OptionList : public Widget {
 public:
  explicit OptionList(std::string type = "OptionList");

  void add_option(Option option);
  void clear_options();
  const std::vector<Option>& options() const { return options_; }
  int highlighted() const { return highlighted_; }
  void set_highlighted(int index);
  // The most lines shown before the list scrolls (0: as many as the layout gives).
  int max_lines = 0;

  std::function<void(OptionList&, const Option&, int index)> on_selected;
  std::function<void(OptionList&, const Option&, int index)> on_highlighted;

  int content_height(int width) override;
  void paint_content(Canvas& canvas) override;
  bool on_key(const KeyEvent& key) override;
  bool on_mouse(const MouseEvent& mouse) override;
  bool scroll_by(int lines) override;

 private:
  int option_at_row(int row) const;
  int row_of(int option) const;
  void keep_visible();
  std::vector<Option> options_;
  std::vector<int> heights_;
  int highlighted_ = -1;
  int top_ = 0;  // the first row shown
  int total_rows_ = 0;
};

}  // namespace vantrel::tui
