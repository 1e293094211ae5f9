// The timeline: the scrollable column "#log" of the shown session's items, with the working
// line of a running turn at its end and the decision card of a question that waits. It draws
// the items; what a pressed card or feedback button means is the app's, handed back through
// the callbacks. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cli/app/text.h"
#include "cli/app/view.h"
#include "cli/base/console.h"
#include "cli/output/output.h"
#include "tui/containers.h"
#include "tui/static.h"
#include "tui/stream_text.h"
#include "tui/text.h"

namespace vantrel::cli::app {

// The decision card's buttons.
enum class CardButton { Approve, Reject, Reason };

class Timeline {
 public:
  // Mounts the column in `parent`.
  explicit Timeline(tui::Widget& parent);

  // Empties it, the working line included.
  void clear();
  // Draws item `index` of `view`'s items at the end (a "choice" only while the view waits on
  // it as its last item: then the card's Approve takes the focus after the next frame).
  void render(const std::shared_ptr<View>& view, std::size_t index);
  // A note of the app's own, not of a session.
  void note(const std::string& text);
  // The working line: put at the end with `head` (working_text) above the answer `live` has
  // revealed so far, which it takes piece by piece (typed_since) and keeps, so that a frame
  // costs what was revealed since the last; removed when there is no head. `live` may be null.
  void working(std::optional<tui::StyledText> head, Narrator* live = nullptr);
  // Removes every decision card on screen.
  void remove_cards();
  // Scrolls to the end, now and after the next frame.
  void scroll_end();

  std::function<void(const std::shared_ptr<View>&, CardButton)> on_card;
  std::function<void(const std::shared_ptr<View>&, const std::string& conversation, bool helpful)>
      on_feedback;
  // For the texts the items do not hold masked already: the agent's name, the person's words.
  Mask mask;
  // Whose secrets the answer typed on the working line is masked by, as it comes; none: it is
  // shown as it comes (tests of the drawing alone).
  const Console* console = nullptr;

 private:
  tui::VerticalScroll* log_;
  tui::StreamText* working_ = nullptr;  // while on screen
  // Of the narrator's answer on the working line: its epoch, and where what it shows ends.
  std::uint64_t typed_epoch_ = 0;
  std::size_t typed_end_ = 0;
  std::optional<StreamRedactor> typed_mask_;  // of the answer on the working line
};

}  // namespace vantrel::cli::app
