// The working line while an answer streams in: the timeline takes the typed answer piece by
// piece, and draws, frame after frame, what it drew when it was handed the whole of it each
// time: the head, an empty line, the answer made visible, and the cursor.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chat/chat_fixture.h"
#include "cli/app/looks.h"
#include "cli/app/timeline.h"
#include "cli/app/working.h"
#include "cli/chat/live.h"
#include "cli/output/output.h"
#include "tui/tui.h"

namespace vantrel::cli::app {
namespace {

struct Screen {
  tui::MemoryTerminal term{{40, 12}};
  tui::FakeClock clock;
  tui::App app{term, &clock};
  Screen() { add_app_styles(app.stylesheet()); }
};

json::Value delta(const std::string& text) {
  json::Value ev = json::Value::object();
  ev.set("kind", "delta");
  ev.set("text", text);
  return ev;
}

TEST(WorkingLine, DrawsTheAnswerPieceByPieceAsTheWholeWasDrawn) {
  Screen streamed, whole;
  Timeline timeline(streamed.app.base_screen());
  // The timeline's log as it was, with the working line one Static of all its text.
  auto& log = whole.app.base_screen().add<tui::VerticalScroll>();
  log.set_id("log");
  log.box.padding = {0, 3, 0, 3};
  auto& line = log.add<tui::Static>();
  line.add_class("working");
  line.box.margin.top = 1;

  testing::FakeClock clock;
  Narrator live(clock), twin(clock);
  std::size_t spin = 0;
  auto frame = [&](const std::string& after, bool narrated = true) {
    ++spin;
    Spans head = working_text(narrated ? &live : nullptr, spin, 2.5);
    timeline.working(styled(head), narrated ? &live : nullptr);
    timeline.scroll_end();
    if (const std::string typed = narrated ? twin.typed() : ""; !typed.empty()) {
      head.push_back({"\n\n" + visible(typed), Tone::Plain});
      head.push_back({"\u258d", Tone::Signal});
    }
    line.update(styled(head));
    log.scroll_end();
    streamed.app.step();
    whole.app.step();
    const tui::Canvas& a = streamed.app.frame();
    const tui::Canvas& b = whole.app.frame();
    for (int y = 0; y < a.height(); ++y) {
      ASSERT_EQ(a.row_text(y), b.row_text(y)) << after << ", row " << y;
      for (int x = 0; x < a.width(); ++x)
        ASSERT_EQ(a.at(x, y).style, b.at(x, y).style) << after << " " << x << "," << y;
    }
  };
  auto hear = [&](const json::Value& ev) {
    live.hear(ev);
    twin.hear(ev);
  };
  frame("no narrator yet", false);
  frame("nothing typed");
  hear(json::parse(R"({"kind": "tool", "state": "end", "name": "jira.get", "ms": 300})"));
  const std::vector<std::string> pieces = {
      "The VPN drops because the lease ",
      "renewal fails. \x1b[31mRed\x1b[0m is shown, not painted;\ttabs stay, ",
      "\u202e reversed is named, caf\u00e9 and \u4e2d\u6587 and \U0001F44D stay.\n\n",
      "- one\n- two\n\n",
      "A last paragraph that goes on long enough to wrap over a few of the narrow lines."};
  for (const std::string& p : pieces) {
    hear(delta(p));
    for (int i = 0; i < 4; ++i) frame("after \"" + p + "\"");
  }
  for (tui::TermSize size : {tui::TermSize{29, 12}, tui::TermSize{70, 30}}) {
    streamed.term.resize(size);
    whole.term.resize(size);
    frame("at width " + std::to_string(size.width));
  }
  hear(json::parse(R"({"kind": "retract"})"));
  frame("a retraction");
  hear(delta("Another answer."));
  for (int i = 0; i < 4; ++i) frame("the answer after it");
}

}  // namespace
}  // namespace vantrel::cli::app
