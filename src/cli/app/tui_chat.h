// TuiChat: the chat engine of one session of the full-screen app.
//
// It runs on the session's turn worker. What the engine would print becomes timeline items,
// handed to the UI thread one by one through the host (which returns once the item is drawn,
// so the items arrive in the order the engine made them); a question becomes a decision card
// or a composer prompt, and the worker blocks on its view's one-shot signal until the person
// answers (or the app quits, which answers with nothing). A card that decides an approval
// carries the approval's id. Turns are streamed, feeding the view's narrator.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "cli/app/item.h"
#include "cli/app/view.h"
#include "cli/chat/chat.h"
#include "vantrel/json/value.h"

namespace vantrel::cli::app {

// What a turn's worker asks of the app. Each call is made on the worker and runs its work on
// the UI thread, returning when that is done (or at once when the app is quitting).
class TurnHost {
 public:
  virtual ~TurnHost() = default;
  // push(view, item) on the UI thread; with `asked`, then asked(view) (a wait begins).
  virtual void hand_item(View& view, Item item, bool asked = false) = 0;
  // The tick on the UI thread, so the working line moves with the stream.
  virtual void hand_tick() = 0;
};

class TuiChat : public Chat {
 public:
  TuiChat(TurnHost& host, View& view, Session& s, const std::string& agent, const std::string& name,
          const std::string& session);

  void say(const std::string& text = "") override;
  void reply(const std::string& text, const std::string& meta = "") override;
  std::optional<std::string> ask(const std::string& prompt) override;
  bool interactive() override { return true; }
  YesNo decide_prompt(const std::string& question) override;
  json::Value send(const std::string& message) override;
  // The turn with the ids of attached files ("files" in the body when there are any).
  json::Value send_files(const std::string& message, const json::Value& file_ids);

  // Blocks the worker on a yes-or-no card; true for "Approve". `approval`: the id of the
  // approval the card decides, "" for another question.
  bool wait_choice(const std::string& question, const std::string& approval = "");
  // Blocks the worker on a typed answer; nothing when none came (the app quit).
  std::optional<std::string> wait_text(const std::string& prompt);

  TurnHost& host;
  View& view;

 private:
  json::Value wait(const std::string& kind, Item item);
  // A decision was given on screen, which the timeline shows: the engine's own line saying it
  // again is dropped.
  bool echo_ = false;
};

}  // namespace vantrel::cli::app
