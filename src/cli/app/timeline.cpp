/*
 * Draws a view's items as widgets at the end of a scrolling log, and keeps one live block there
 * for the turn in progress. render() only appends, so drawing a view afresh means clear() and then
 * one render() per item in order. working() creates, updates or removes the live block, and
 * remembers how far it has read the Narrator's text so that each call adds only what is new.
 * Presses on the feedback and card buttons leave through on_feedback and on_card.
 */
#include "cli/app/timeline.h"

#include "cli/app/looks.h"
#include "cli/app/steps.h"
#include "cli/app/text.h"
#include "cli/chat/live.h"
#include "cli/output/output.h"
#include "tui/app.h"
#include "tui/button.h"
#include "tui/collapsible.h"
#include "tui/markdown.h"
#include "tui/static.h"
#include "tui/stream_text.h"

namespace vantrel::cli::app {

namespace {

// Puts an empty line above the widget and hands it back as a plain Widget, so that calls can be
// chained.
tui::Widget& above(tui::Widget& w) {
  w.box.margin.top = 1;
  return w;
}

}  // namespace

Timeline::Timeline(tui::Widget& parent) {
  log_ = &parent.add<tui::VerticalScroll>();
  log_->set_id("log");
  log_->box.padding = {0, 3, 0, 3};
}

void Timeline::clear() {
  // The live block is a child of the log and goes with it, so the pointer is dropped and the next
  // working() makes a new block.
  working_ = nullptr;
  log_->clear();
}

void Timeline::note(const std::string& text) {
  above(log_->add<tui::Static>(text)).add_class("note");
}

// Appends the item at `index`, which must exist: at() throws otherwise. The whole view is passed
// because some kinds look at the items around them or at the view's state.
void Timeline::render(const std::shared_ptr<View>& view, std::size_t index) {
  const View& v = *view;
  const Item& item = v.items.at(index);
  switch (item.kind) {
    case ItemKind::You: {
      auto& w = log_->add<tui::Static>(masked_by(mask, item.text));
      w.add_class("you");
      w.box.padding = tui::Edges::vh(1, 2);
      above(w);
      break;
    }
    case ItemKind::Note:
      note(item.text);
      break;
    case ItemKind::Line: {
      auto& w = log_->add<tui::Static>(tui::StyledText::from_ansi(rtrim(item.text)));
      w.add_class("line");
      // Consecutive lines (a card the engine says line by line) stay together.
      if (index == 0 || v.items[index - 1].kind != ItemKind::Line) above(w);
      break;
    }
    case ItemKind::Steps: {
      auto& group = above(log_->add<tui::Vertical>());
      group.add_class("steps");
      if (item.steps.is_array())
        for (const json::Value& step : item.steps.as_array()) {
          auto& row = group.add<tui::Collapsible>(
              visible(step_mark(step) + " " + step_row_line(step), Lines::Replace), true);
          auto& body = row.body().add<tui::Static>(visible(step_body(step)));
          body.add_class("step-body");
          body.box.padding.left = 4;
        }
      break;
    }
    case ItemKind::Answer: {
      auto& block = above(log_->add<tui::Vertical>());
      block.add_class("answer");
      block.add<tui::Label>(
          tui::StyledText("\u2726 " + visible(masked_by(mask, v.name()), Lines::Replace),
                          tone_style(Tone::SignalBold)));
      block.add<tui::Markdown>(visible(strip_codes(item.text)));
      if (!item.meta.empty())
        block.add<tui::Static>(visible(strip_codes(item.meta))).add_class("meta");
      // Feedback needs a conversation to refer to, and is offered only in views without a channel.
      if (!item.conversation.empty() && v.channel.empty()) {
        auto& fb = block.add<tui::Horizontal>();
        fb.add_class("fb");
        fb.box.margin.bottom = 1;
        for (bool helpful : {true, false}) {
          auto& b = fb.add<tui::Button>(helpful ? "\U0001F44D Helpful" : "\U0001F44E Not helpful");
          b.box.margin.right = 2;
          b.on_press = [this, view, conversation = item.conversation, helpful](tui::Button& b) {
            // The row goes first: the handler may draw again.
            if (tui::Widget* row = b.parent()) row->remove();
            if (on_feedback) on_feedback(view, conversation, helpful);
          };
        }
      }
      break;
    }
    case ItemKind::Choice: {
      // A card is drawn only while the view waits on a choice and this is its last item. Choices
      // further up, or already settled, leave nothing in the log.
      if (v.waiting() != "choice" || index + 1 != v.items.size()) break;
      auto& card = above(log_->add<tui::Vertical>());
      card.set_id("card");
      card.box.border = tui::Border::all(tui::BorderKind::rounded);
      card.box.padding = tui::Edges::vh(0, 1);
      card.add<tui::Label>(
          tui::StyledText(visible(item.text, Lines::Replace), tone_style(Tone::Bold)));
      auto& buttons = card.add<tui::Horizontal>();
      struct Choice {
        const char* label;
        tui::Variant variant;
        const char* id;
        CardButton what;
      };
      for (const Choice& sp :
           {Choice{"Approve", tui::Variant::success, "approve", CardButton::Approve},
            Choice{"Reject", tui::Variant::error, "reject", CardButton::Reject},
            Choice{"Reject with a reason", tui::Variant::standard, "reason", CardButton::Reason}}) {
        auto& b = buttons.add<tui::Button>(sp.label, sp.variant);
        b.set_id(sp.id);
        b.box.margin.right = 2;
        // Holds the shared pointer, so the view lives as long as the button's handler, even if the
        // app has let go of it.
        b.on_press = [this, view, what = sp.what](tui::Button&) {
          if (on_card) on_card(view, what);
        };
      }
      if (tui::App* app = log_->app())
        app->after_refresh([this] {
          // Looked up by id at that moment instead of keeping a pointer to the button, since the
          // card may be gone by the time the refresh is over.
          if (auto* b = log_->find("approve")) b->focus();
        });
      break;
    }
    case ItemKind::Decided: {
      auto& w = above(log_->add<tui::Static>(item.text));
      // The wording decides the colour class: a text that does not begin with "Approved" counts as
      // rejected.
      w.add_class(item.text.starts_with("Approved") ? "approved" : "rejected");
      break;
    }
  }
}

// Without a head the live block is removed. With one it is made or moved to the end, then given
// the text typed since the last call; without a Narrator its stream is emptied.
void Timeline::working(std::optional<tui::StyledText> head, Narrator* live) {
  if (!head) {
    if (working_) working_->remove();
    working_ = nullptr;
    return;
  }
  if (!working_) {
    working_ = &log_->add<tui::StreamText>();
    working_->add_class("working");
    working_->box.margin.top = 1;
    // A new block has an empty stream, so reading starts over from zero, with no mask state from
    // the block before.
    typed_epoch_ = 0;
    typed_end_ = 0;
    typed_mask_.reset();
  } else if (log_->children().back().get() != working_) {
    // Items rendered since the last call stand below the block, so it is moved back to the last
    // place.
    log_->move_child(*working_, log_->children().size() - 1);
  }
  if (live) {
    Narrator::Typed t = live->typed_since(typed_epoch_, typed_end_);
    // The piece continues the stream only if it has the same epoch and starts where the last one
    // ended. With 40 as the stored end, a piece from 0 clears the stream and begins it again, and
    // the mask must forget what it held back.
    if (t.epoch != typed_epoch_ || t.from != typed_end_) {
      working_->clear_stream();
      typed_mask_.reset();
    }
    if (!typed_mask_ && console != nullptr) typed_mask_.emplace(*console);
    // The pieces end between code points, so each is made visible as the whole would be. A
    // secret split between pieces is held back until it is whole, then masked.
    working_->append(visible(typed_mask_ ? typed_mask_->feed(t.piece) : t.piece));
    // Stored after the append, as the place the next call asks from.
    typed_epoch_ = t.epoch;
    typed_end_ = t.end();
  } else {
    working_->clear_stream();
    typed_mask_.reset();
    typed_epoch_ = 0;
    typed_end_ = 0;
  }
  // The answer, once there is one, below an empty line and followed by the cursor.
  const bool typing = !working_->stream_empty();
  // Added to the head before it is moved into the block, as `head` must not be used after that.
  if (typing) head->add("\n");
  working_->set_head(std::move(*head));
  working_->set_tail(typing ? tui::StyledText("\u258d", tone_style(Tone::Signal))
                            : tui::StyledText{});
}

// Searches again after each removal until no card is left, which relies on remove() taking the
// widget out of the tree at once.
void Timeline::remove_cards() {
  while (tui::Widget* card = log_->find("card")) card->remove();
}

void Timeline::scroll_end() {
  log_->scroll_end();
  // Scrolls again after the refresh, because widgets just added can make the log longer once they
  // are laid out. Outside an app only the first scroll happens.
  if (tui::App* app = log_->app()) app->after_refresh([this] { log_->scroll_end(); });
}

}  // namespace vantrel::cli::app
