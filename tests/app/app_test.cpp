// The whole app in-process: an in-memory terminal, scripted keys, the fake instance, and the
// rendered screen read back. HOME points into a temporary directory.
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/app/orva_app.h"
#include "cli/app/screens.h"
#include "cli/app/text.h"
#include "cli/app/view.h"
#include "cli/chat/live.h"
#include "cli/client/session.h"
#include "support/fake_instance.h"
#include "support/temp_dir.h"
#include "tui/button.h"
#include "tui/clock.h"
#include "tui/option_list.h"
#include "tui/term.h"
#include "tui/text.h"
#include "tui/text_input.h"
#include "vantrel/json/json.h"

namespace vantrel::cli::app {
namespace {

using json::parse;
using testing::FakeInstance;
using testing::json_reply;
using testing::sse_reply;
using testing::TempDir;

// Two agents whose order matters: the first, copilot, is the one a new session starts with. The
// second is paused, and tests still send it messages, so paused does not mean out of reach.
const char* AGENTS = R"({"agents": [
  {"key": "copilot", "name": "Copilot", "about": "IT help"},
  {"key": "helpdesk", "name": "Help Desk", "about": "HR questions", "paused": true}]})";

// One session per agent, dated one hour and 25 hours before WALL. Only s2 has a channel_name,
// which is what makes it show as "[Teams]" and open read-only. Tests reach them by position:
// chats().at(0) is s1 and at(1) is s2.
const char* CHATS = R"({"chats": [
  {"id": "s1", "agent": "copilot", "title": "VPN drops hourly", "updated_at": "2026-01-10T11:00:00Z"},
  {"id": "s2", "agent": "helpdesk", "title": "Leave request", "updated_at": "2026-01-09T11:00:00Z",
   "channel_name": "Teams"}]})";

// The wall clock the app reads: 2026-01-10T12:00:00Z.
const std::chrono::system_clock::time_point WALL{std::chrono::seconds(1768046400)};

// WALL in local time, as the export writes it.
std::string local_wall(const char* format) {
  // The expected text goes through the machine's own time zone, as the export does, so the test
  // holds in whatever zone it runs.
  std::time_t t = std::chrono::system_clock::to_time_t(WALL);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

// Server-sent events end a field at the line break, so JSON spread over several source lines has
// to be joined before it can follow "data: ". Parsing and writing it again does that without
// touching the strings inside.
std::string one_line(const std::string& json_text) { return json::write_plain(parse(json_text)); }

// The stream of a turn that answers at once.
testing::Reply answer_stream(const std::string& reply, const std::string& extra = "") {
  // Two tool events and then the closing "done" event, each ended by an empty line. `reply` and
  // `extra` are pasted into the JSON as they are: `reply` must already be escaped, and `extra`
  // lands right after the steps array, so it has to begin with a comma. The step's result "[1,2]"
  // is what the screen counts as "2 records".
  return sse_reply({"event: tool", R"(data: {"state": "start", "name": "crm.query"})", "",
                    "event: tool", R"(data: {"state": "end", "name": "crm.query", "ms": 1200})", "",
                    "event: done",
                    "data: " + one_line(R"({"turn": {"reply": ")" + reply +
                                        R"(", "model": "m1", "conversation": "c1",
                      "steps": [{"name": "crm__query", "arguments": {"object": "User"}, "result": "[1,2]"}])" +
                                        extra + "}}"),
                    ""});
}

// A turn that waits on the person's approval of "ap1".
testing::Reply approval_stream() {
  // The turn ends with no reply but with a "waiting" part: "ref" names the approval, read from
  // /api/approvals/ap1, and "run_id" the run that is resumed through /api/runs/r1/resume once the
  // person has decided.
  return sse_reply({"event: done", "data: " + one_line(R"({"turn": {"steps": [], "waiting":
                      {"run_id": "r1", "kind": "approval", "ref": "ap1"}}})"),
                    ""});
}

// Shared set-up for the app's tests. SetUp registers default replies, a test replaces those it
// cares about, and open() then builds the session and the app, so replies for the start-up
// requests must be in place before open(). After that a test feeds keys, steps the loop and reads
// the screen or the requests the fake instance received.
class AppTest : public ::testing::Test {
 protected:
  FakeInstance fake;
  TempDir home;
  std::istringstream in;
  std::ostringstream out, err;
  std::unique_ptr<Console> con;
  std::unique_ptr<Session> s;
  tui::MemoryTerminal term{{120, 40}};
  // Timers and elapsed times follow this clock, which moves when a test advances it; replies from
  // the fake instance still take real time. That is why tests both advance the clock and wait with
  // until().
  tui::FakeClock clock;
  std::unique_ptr<OrvaApp> app;

  // A later fake.on for the same method and path takes the place of the earlier one, so these are
  // defaults that a test can override, before open() or in the middle of a run.
  void SetUp() override {
    fake.on("GET", "/api/agents/chat", parse(AGENTS));
    fake.on("GET", "/api/me/chats", parse(CHATS));
    fake.on("GET", "/api/me/needs", parse(R"({"items": []})"));
    // Home and settings directories lie in the temporary directory, so a run leaves the real home
    // alone. BROWSER names the `true` command, which exits at once, so that opening a page brings
    // up no browser.
    con = std::make_unique<Console>(
        in, out, err,
        std::map<std::string, std::string>{{"HOME", home.path().string()},
                                           {"ORVA_HOME", (home.path() / ".orva").string()},
                                           {"NO_COLOR", "1"},
                                           {"BROWSER", "true"}});
  }
  // The app goes first, while the terminal, clock, session and fake instance it was built on still
  // exist; its destructor joins workers that may be using them.
  void TearDown() override { app.reset(); }

  void open(int width = 120, int height = 40) {
    // Sets the size and then drops the pending resize notice, so the first step starts at this
    // size instead of handling a change of size.
    term.resize({width, height});
    (void)term.take_resize();
    // The address and token are handed over directly, so no sign-in has to be stored beforehand.
    s = std::make_unique<Session>(*con, std::nullopt, fake.url(), std::string("tok"));
    AppHost host;
    host.clock = &clock;
    host.wall = [] { return WALL; };
    app = std::make_unique<OrvaApp>(term, *s, "ada", false, host);
    // One step without waiting for workers: it draws the first frame, which tests can look at
    // before the replies are in.
    app->step();
  }
  // Steps the loop (waiting for workers' wake-ups) until `done` holds; false after ~10 s.
  bool until(const std::function<bool()>& done) {
    // Up to 1000 waits of 10 ms make the ten seconds. The condition is checked before each wait,
    // so one that already holds costs no waiting.
    for (int i = 0; i < 1000 && !done(); ++i) app->step_wait(std::chrono::milliseconds(10));
    // One more step draws a frame from the state that satisfied the condition; the condition is
    // then asked again, so the result speaks of what is on the screen now.
    app->step();
    return done();
  }
  // Waits for a text to appear. It cannot prove that a text stays away: for that, tests first wait
  // for something that must have happened and then search screen() once.
  bool shows(const std::string& text) {
    return until([&] { return screen().find(text) != std::string::npos; });
  }
  std::string screen() { return app->frame().text(); }
  // The shown session running a turn, with a narrator that the test feeds as the worker would.
  std::shared_ptr<Narrator> live_turn() {
    // No request is sent and no worker runs here: the turn exists only as the running flag and the
    // narrator. Nothing will end it, so the tests using this set running back to false themselves.
    auto live = std::make_shared<Narrator>();
    app->shown()->running = true;
    app->shown()->set_live(live);
    return live;
  }
  // Builds one piece of streamed answer in the form the narrator hears: {"kind": "delta", "text":
  // ...}.
  static json::Value delta(const std::string& text) {
    json::Value ev = json::Value::object();
    ev.set("kind", "delta");
    ev.set("text", text);
    return ev;
  }
  void keys(const std::string& bytes) {
    term.feed(bytes);
    app->step();
  }
  // Enter is a carriage return. The line goes to whatever has the focus, so the composer must hold
  // it; with a card button focused the text would not reach the message field.
  void type(const std::string& line) { keys(line + "\r"); }
  // Looks in the base screen, not in a dialog lying over it. The result is dereferenced unchecked,
  // so this is for use after open().
  tui::Input& msg() { return *app->base_screen().find_as<tui::Input>("msg"); }
  // Start-up has two parts that finish independently: a session being shown and the session list
  // arriving. Both must be there, so a test that serves an empty chat list could not pass this and
  // has to wait on something else.
  bool ready() {
    return until([&] { return app->shown() != nullptr && !app->chats().empty(); });
  }
  std::vector<std::string> toasts() {
    std::vector<std::string> t;
    for (const tui::Toast* toast : app->toasts()) t.push_back(toast->message());
    return t;
  }
  // Matches part of a message, and waits, since many toasts come after a worker's reply.
  bool toast(const std::string& text) {
    return until([&] {
      for (const std::string& t : toasts())
        if (t.find(text) != std::string::npos) return true;
      return false;
    });
  }
};

TEST_F(AppTest, StartUpLoadsAgentsAndSessionsAndStartsTheFirstAgent) {
  // The reply is held back 200 ms so that the frame drawn by open() is still the loading one; with
  // an instant answer the check right after open() would depend on timing.
  fake.on("GET", "/api/agents/chat", [] {
    testing::Reply r = json_reply(parse(AGENTS));
    r.delay_ms = 200;
    return r;
  }());
  open();
  EXPECT_NE(screen().find("Loading your agents and sessions\u2026"), std::string::npos);
  ASSERT_TRUE(ready());
  ASSERT_TRUE(shows("2 agents \u00b7 2 sessions \u00b7 F1 help \u00b7 Ctrl+P commands"));
  const std::string sc = screen();
  EXPECT_NE(sc.find("\u2726 halvrin  \u00b7  " + fake.url() + "  \u00b7  ada"), std::string::npos);
  EXPECT_NE(sc.find("+  New session"), std::string::npos);
  EXPECT_NE(sc.find("COPILOT"), std::string::npos);
  EXPECT_NE(sc.find("VPN drops hourly"), std::string::npos);
  EXPECT_NE(sc.find("Leave request [Teams]"), std::string::npos);
  EXPECT_NE(sc.find("A new session with Copilot."), std::string::npos);
  EXPECT_NE(sc.find("Copilot \u203a"), std::string::npos);
  EXPECT_NE(sc.find("^N New"), std::string::npos);
  // With an empty needs list the header leaves the count out altogether instead of showing a zero.
  EXPECT_EQ(sc.find("Needs you:"), std::string::npos);
}

TEST_F(AppTest, NoAgentsGivesTheNoteOnce) {
  fake.on("GET", "/api/agents/chat", parse(R"({"agents": []})"));
  open();
  // ready() is not used because there is no agent to start a session with; the arrival of the two
  // listed sessions marks the end of loading.
  ASSERT_TRUE(until([&] { return app->chats().size() == 2; }));
  const std::string sc = screen();
  const std::string note = "You have no agents to talk to here yet.";
  ASSERT_NE(sc.find(note), std::string::npos);
  // Searches again from one character past the first hit, so a second copy of the note would be
  // found.
  EXPECT_EQ(sc.find(note, sc.find(note) + 1), std::string::npos);
}

TEST_F(AppTest, AgentsThatCannotBeReadShowInTheStatusLine) {
  fake.on("GET", "/api/agents/chat", json_reply(parse(R"({"detail": "boom"})"), 500));
  open();
  ASSERT_TRUE(shows("Could not load your agents: "));
}

// What is already waiting at start-up is counted but not announced; only approvals that turn up in
// a later poll raise a toast.
TEST_F(AppTest, NeedsAreCountedAtStartAndANewOneIsAnnouncedOnce) {
  fake.on("GET", "/api/me/needs",
          parse(R"({"items": [{"id": "approval:a1", "kind": "approval", "agent_name": "Copilot",
                               "approval": {"id": "a1", "summary": "Old one"}}]})"));
  open();
  ASSERT_TRUE(shows("\u25cf Needs you: 1  (Ctrl+I)"));
  EXPECT_TRUE(toasts().empty());
  // a1 was known before, a2 and a3 are new. The count goes to 3, yet one poll gives one toast,
  // which names a2, the first of the new ones.
  fake.on("GET", "/api/me/needs", parse(R"({"items": [
      {"id": "approval:a1", "kind": "approval", "approval": {"id": "a1"}},
      {"id": "approval:a2", "kind": "approval", "agent_name": "Copilot", "approval": {"id": "a2", "summary": "Close INC1"}},
      {"id": "approval:a3", "kind": "approval", "agent": "triage", "summary": "Other"}]})"));
  clock.advance(std::chrono::seconds(20));  // the poll timer
  ASSERT_TRUE(shows("Needs you: 3"));
  ASSERT_TRUE(toast("Copilot needs your approval: Close INC1  (Ctrl+I)"));
  EXPECT_EQ(toasts().size(), 1u);
  EXPECT_NE(term.output().find('\a'), std::string::npos);  // the bell
  // The same list is polled again by hand. Its approvals have been announced by now, so the number
  // of toasts must stay at one.
  app->poll_needs();
  until([&] { return app->running_workers("needs") == 0; });
  EXPECT_EQ(toasts().size(), 1u);
}

TEST_F(AppTest, SearchFiltersTheListAndKeepsTheNewRow) {
  open();
  ASSERT_TRUE(ready());
  keys("\x06");  // Ctrl+F
  // There is no Enter: the list narrows as the letters arrive. Lower-case "vpn" finds "VPN drops
  // hourly", so case does not count.
  keys("vpn");
  const std::string sc = screen();
  EXPECT_NE(sc.find("VPN drops hourly"), std::string::npos);
  EXPECT_EQ(sc.find("Leave request"), std::string::npos);
  EXPECT_NE(sc.find("+  New session"), std::string::npos);
}

TEST_F(AppTest, OpeningAListedSessionShowsItsLastFortyMessages) {
  std::string messages;
  // Makes m0 to m44, even numbers from the user and odd ones from the assistant.
  for (int i = 0; i < 45; ++i)
    messages += std::string(i ? "," : "") + R"({"role": ")" + (i % 2 ? "assistant" : "user") +
                R"(", "content": "m)" + std::to_string(i) + "\"}";
  fake.on("GET", "/api/agents/copilot/chats/s1",
          parse(R"({"title": "VPN drops hourly", "messages": [)" + messages + "]}"));
  open();
  ASSERT_TRUE(ready());
  app->open_chat(app->chats().at(0));
  ASSERT_TRUE(until([&] { return app->shown() && app->shown()->session == "s1"; }));
  const auto& items = app->shown()->items;
  // Forty messages plus one note in front make 41 items. Of 45 messages the first five, m0 to m4,
  // are left out, so item 1 is m5, an odd number and therefore an answer.
  ASSERT_EQ(items.size(), 41u);
  EXPECT_EQ(items[0].text, "5 earlier messages are in the web workspace.");
  EXPECT_EQ(items[1].text, "m5");
  EXPECT_EQ(items[1].kind, ItemKind::Answer);
  EXPECT_EQ(items.back().text, "m44");
}

TEST_F(AppTest, AChannelSessionOpensReadOnly) {
  fake.on("GET", "/api/agents/helpdesk/chats/s2",
          parse(R"({"messages": [{"role": "user", "content": "hi"},
                                 {"role": "assistant", "content": "hello"}]})"));
  open();
  ASSERT_TRUE(ready());
  // Position 1 is s2, the session that carries a channel name.
  app->open_chat(app->chats().at(1));
  ASSERT_TRUE(shows("From Teams. Read-only here: Ctrl+N starts a new session."));
  EXPECT_TRUE(msg().disabled());
  EXPECT_EQ(msg().placeholder(),
            "This session happened in Teams: continue it there. Ctrl+N starts one here.");
  // A read-only session has no chat object behind it, and its answer gets no feedback buttons
  // either.
  EXPECT_EQ(app->shown()->chat, nullptr);
  EXPECT_EQ(screen().find("Helpful"), std::string::npos);
}

TEST_F(AppTest, ATurnShowsItsStepsAnswerFeedbackAndStatus) {
  fake.on("POST", "/api/agents/copilot/playground/stream", answer_stream("Reset **done**."));
  open();
  ASSERT_TRUE(ready());
  type("reset my VPN");
  // The flag is already set when type() returns, before the reply has come; this is what lets a
  // second message be refused at once.
  EXPECT_TRUE(app->shown()->running);
  ASSERT_TRUE(shows("Reset done."));
  // The answer may be on the screen before the turn is closed, so the end of the turn is awaited
  // separately before the finished screen is read.
  ASSERT_TRUE(until([&] { return !app->shown()->running; }));
  const std::string sc = screen();
  EXPECT_NE(sc.find("reset my VPN"), std::string::npos);
  EXPECT_NE(sc.find("\u2713 look up User  \u2192 2 records"), std::string::npos);
  EXPECT_NE(sc.find("\u2726 Copilot"), std::string::npos);
  EXPECT_NE(sc.find("\U0001F44D Helpful"), std::string::npos);
  // The check stops before the elapsed time, which is the last part of the status line.
  EXPECT_TRUE(shows("Copilot \u00b7 m1 \u00b7 "));
  // The session is listed before the server lists it.
  EXPECT_NE(screen().find("reset my VPN  now"), std::string::npos);
  auto sent = fake.requests_to("POST", "/api/agents/copilot/playground/stream");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].json()["message"], json::Value("reset my VPN"));
}

TEST_F(AppTest, TheWorkingLineShowsWhileTheTurnRuns) {
  testing::Reply slow = answer_stream("ok");
  // The stream has nine lines, so a delay of 100 ms a line keeps the turn going for nearly a
  // second of real time, long enough to look at the working line and type a second message.
  slow.line_delay_ms = 100;
  fake.on("POST", "/api/agents/copilot/playground/stream", slow);
  open();
  ASSERT_TRUE(ready());
  type("hello");
  // The time shown stays at 0.0s however long the wait takes, because the fake clock is not
  // advanced.
  ASSERT_TRUE(shows(" \u00b7 0.0s"));
  // A second message while the turn runs is refused and not sent.
  type("again");
  EXPECT_TRUE(toast("This session is still working. Start another with Ctrl+N or @agent."));
  ASSERT_TRUE(until([&] { return !app->shown()->running; }));
  EXPECT_EQ(fake.requests_to("POST", "/api/agents/copilot/playground/stream").size(), 1u);
}

// Each delta of a streamed answer is wrapped once, when it comes, and not again with all the
// answer before it at every frame: over the turn the working line wraps little more than the
// answer's bytes. The deltas are fed as a turn's worker feeds them, a tick and a frame each.
TEST_F(AppTest, AStreamedAnswerIsWrappedOnceAsItComes) {
  open();
  ASSERT_TRUE(ready());
  auto live = live_turn();
  std::string answer;
  // The counter is not reset between tests, so the cost of this turn is the difference between two
  // readings.
  const std::size_t before = tui::wrapped_bytes();
  for (int i = 0; i < 200; ++i) {
    std::string piece = "Piece " + std::to_string(i) + " of an answer that streams in word by word";
    for (int k = 0; k < 4; ++k) piece += ", as the model writes it, a few hundred bytes a time";
    // Every fifth piece closes a paragraph, which gives 40 paragraphs of five pieces. The others
    // run on, so the test covers both text added to an open paragraph and the start of a new one.
    piece += i % 5 == 4 ? ", and a paragraph ends.\n\n" : ", on and on, ";
    answer += piece;
    live->hear(delta(piece));
    app->tick();
    app->step();
  }
  for (int i = 0; i < 60; ++i) {  // the reveal catches up
    app->tick();
    app->step();
  }
  const std::size_t wrapped = tui::wrapped_bytes() - before;
  EXPECT_NE(screen().find("Piece 199 of an answer"), std::string::npos) << screen();
  // The answer is about 55 KB. Wrapping all of it again for each of the 200 pieces would come to
  // roughly 100 times its size, so a limit of twice the size tells the two ways apart and still
  // leaves room for rewrapping the unfinished end.
  EXPECT_LT(wrapped, 2 * answer.size())
      << wrapped << " bytes wrapped for an answer of " << answer.size();
  app->shown()->running = false;
}

// The working line shows the answer as it streams; a secret split between two deltas never
// shows, not even its first half while the second is still to come.
TEST_F(AppTest, ASecretSplitBetweenDeltasNeverShowsOnTheWorkingLine) {
  // The console must know the secret before the text arrives, since that is what the working line
  // is masked by.
  con->add_secret("tok-s3cret-long");
  open();
  ASSERT_TRUE(ready());
  auto live = live_turn();
  // The cut falls inside the secret: the first piece ends in "tok-s3c" and the second begins with
  // "ret-long".
  for (const char* piece : {"the key is tok-s3c", "ret-long, and more words after it"}) {
    live->hear(delta(piece));
    // Thirty ticks per piece give the gradual reveal time to show what it is going to show. The
    // start of the secret must then be absent because it is held back, not because the reveal has
    // yet to reach it, and each frame on the way is checked.
    for (int i = 0; i < 30; ++i) {
      app->tick();
      app->step();
      ASSERT_EQ(screen().find("tok-s3c"), std::string::npos) << screen();
    }
  }
  EXPECT_NE(screen().find("the key is ***"), std::string::npos) << screen();
  app->shown()->running = false;
}

// Every test here starts with a turn stopped at its approval card. The replies cover the whole way
// from there: reading the approval, either decision, and resuming the run, which ends in "All
// set."
class CardTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    fake.on("POST", "/api/agents/copilot/playground/stream", approval_stream());
    fake.on(
        "GET", "/api/me/needs",
        parse(
            R"({"items": [{"id": "approval:ap1", "kind": "approval", "approval": {"id": "ap1"}}]})"));
    fake.on("GET", "/api/approvals/ap1",
            parse(R"({"id": "ap1", "summary": "Close INC1", "digest": "dg"})"));
    fake.on("POST", "/api/approvals/ap1/approve", parse("{}"));
    fake.on("POST", "/api/approvals/ap1/reject", parse("{}"));
    fake.on("POST", "/api/runs/r1/resume",
            parse(R"({"status": "completed", "answer": "All set."})"));
    open();
    EXPECT_TRUE(ready());
    type("close it");
    // The card comes after the approval has been fetched by a worker, so it has to be awaited and
    // not just looked up.
    EXPECT_TRUE(until([&] { return app->base_screen().find("card") != nullptr; }));
  }
  // Presses a button by its id without moving the focus or sending keys. A failed ASSERT leaves
  // this helper but not the test that called it, so the test goes on to its own checks.
  void press(const std::string& id) {
    auto* b = dynamic_cast<tui::Button*>(app->base_screen().find(id));
    ASSERT_NE(b, nullptr);
    b->press();
    app->step();
  }
};

TEST_F(CardTest, ApprovingSendsTheDecisionAndTheRunGoesOn) {
  EXPECT_TRUE(shows("Approve this change?"));
  EXPECT_EQ(app->focused(), app->base_screen().find("approve"));
  // The card took the focus when it appeared. Without moving it back, the typed line would go to
  // the Approve button.
  msg().focus();
  type("another");
  EXPECT_TRUE(toast("Approve or reject the change first, or start another session."));
  ASSERT_TRUE(shows("Needs you: 1"));
  press("approve");
  // Off the header at once, before any poll; the inbox shows the same list.
  EXPECT_EQ(screen().find("Needs you: 1"), std::string::npos);
  ASSERT_TRUE(shows("All set."));
  EXPECT_EQ(app->base_screen().find("card"), nullptr);
  EXPECT_NE(screen().find("Approved."), std::string::npos);
  auto d = fake.requests_to("POST", "/api/approvals/ap1/approve");
  ASSERT_EQ(d.size(), 1u);
  // The digest read with the approval goes back with the decision, so the server can tell which
  // content was approved.
  EXPECT_EQ(d[0].json()["digest"], json::Value("dg"));
  keys("\t");  // Ctrl+I; the needs list still has ap1 (the server has not caught up)
  ASSERT_TRUE(until([&] { return app->running_workers("needs") == 0; }));
  // The server still lists ap1, yet the inbox is empty: a decision already made here outweighs an
  // older list from the server.
  EXPECT_TRUE(shows("Nothing waits on you."));
  EXPECT_EQ(screen().find("Needs you: 1"), std::string::npos);
}

// A decision the server did not take is not kept as made: the approval is back on the header
// and in the inbox, to be decided again.
TEST_F(CardTest, ADecisionThatFailedGoesBackOnTheList) {
  testing::Reply down = json_reply(parse(R"({"detail": "approvals are down"})"));
  down.status = 500;
  fake.on("POST", "/api/approvals/ap1/approve", down);
  ASSERT_TRUE(shows("Needs you: 1"));
  press("approve");
  // The end of the turn shows that the failed request has been dealt with; looking earlier would
  // see the state in which the approval is off the list.
  ASSERT_TRUE(until([&] { return !app->shown()->running; }));
  app->step();
  EXPECT_TRUE(shows("That did not go through"));
  EXPECT_TRUE(shows("Needs you: 1"));
  ASSERT_EQ(app->approvals().size(), 1u);
}

// Right then Enter on the card rejects; Left goes back. Tab is Ctrl+I on this terminal, so the
// arrows are the keys that move between the buttons.
TEST_F(CardTest, RightThenEnterRejects) {
  ASSERT_EQ(app->focused(), app->base_screen().find("approve"));
  EXPECT_TRUE(shows("[Approve]"));
  keys("\x1b[C");
  EXPECT_EQ(app->focused(), app->base_screen().find("reject"));
  EXPECT_TRUE(shows("[Reject]"));
  // Right moves on from Reject to the button after it, and Left comes back. Both arrive in one
  // feed, so the second key must act on the focus left by the first.
  keys("\x1b[C\x1b[D");
  EXPECT_EQ(app->focused(), app->base_screen().find("reject"));
  keys("\r");
  ASSERT_TRUE(shows("All set."));
  EXPECT_EQ(fake.requests_to("POST", "/api/approvals/ap1/reject").size(), 1u);
  EXPECT_TRUE(fake.requests_to("POST", "/api/approvals/ap1/approve").empty());
}

TEST_F(CardTest, RejectingSendsNothing) {
  press("reject");
  ASSERT_TRUE(shows("All set."));
  EXPECT_NE(screen().find("Rejected. Nothing was sent."), std::string::npos);
  // "Nothing was sent" is about the change the agent proposed; the rejection itself does go to the
  // server, once.
  EXPECT_EQ(fake.requests_to("POST", "/api/approvals/ap1/reject").size(), 1u);
}

TEST_F(CardTest, RejectingWithAReasonTakesItFromTheComposer) {
  // This button decides nothing yet: it puts the card away and turns the composer into the field
  // for the reason. The rejection goes out when that line is entered.
  press("reason");
  EXPECT_EQ(app->base_screen().find("card"), nullptr);
  EXPECT_EQ(app->shown()->waiting(), "reason");
  EXPECT_EQ(msg().placeholder(), "Why reject it? Enter sends the reason with the rejection.");
  type("too soon");
  ASSERT_TRUE(shows("Rejected: too soon. Nothing was sent."));
  // The line in the session appears before the worker's request has necessarily reached the
  // server, so the request is awaited on its own.
  ASSERT_TRUE(
      until([&] { return !fake.requests_to("POST", "/api/approvals/ap1/reject").empty(); }));
  EXPECT_EQ(fake.requests_to("POST", "/api/approvals/ap1/reject")[0].json()["reason"],
            json::Value("too soon"));
  // The reason is not recalled.
  keys("\x1b[A");
  // The newest recalled line is the message sent before the reason. It is also the oldest, so a
  // second Up stays on it.
  EXPECT_EQ(msg().value(), "close it");
  keys("\x1b[A");
  EXPECT_EQ(msg().value(), "close it");
}

TEST_F(AppTest, ATextQuestionTakesTheComposerLine) {
  // A question of kind "input" with one field is answered as free text, so the session waits on
  // "text" rather than on a choice.
  fake.on("POST", "/api/agents/copilot/playground/stream",
          sse_reply({"event: done",
                     "data: " + one_line(R"({"turn": {"waiting": {"run_id": "r2", "kind": "input",
                       "prompt": "Which laptop?", "fields": ["model"]}}})"),
                     ""}));
  fake.on("POST", "/api/runs/r2/resume", parse(R"({"status": "completed", "answer": "Ordered."})"));
  open();
  ASSERT_TRUE(ready());
  type("order one");
  ASSERT_TRUE(until([&] { return app->shown()->waiting() == "text"; }));
  EXPECT_EQ(msg().placeholder(), "Type your answer, then Enter.");
  type("X1");
  ASSERT_TRUE(shows("Ordered."));
  auto r = fake.requests_to("POST", "/api/runs/r2/resume");
  ASSERT_EQ(r.size(), 1u);
  // The typed line is wrapped under the name of the asked field: "X1" for the field "model"
  // becomes {"model":"X1"}.
  EXPECT_EQ(json::write_plain(r[0].json()), R"({"answer":{"model":"X1"}})");
}

TEST_F(AppTest, AtAgentSpinsOffAndRecallWalksBack) {
  fake.on("POST", "/api/agents/helpdesk/playground/stream", answer_stream("Hi."));
  open();
  ASSERT_TRUE(ready());
  // The start of an agent's key is enough: "@help" finds helpdesk. The rest of the line becomes
  // the first message of a new session with that agent, without the "@help" in front.
  type("@help reset my password");
  ASSERT_TRUE(until([&] { return app->shown()->key() == "helpdesk"; }));
  ASSERT_TRUE(shows("Hi."));
  type("@nobody hi");
  EXPECT_TRUE(toast("No agent @nobody you may talk to. Ctrl+K lists them."));
  type("/frob");
  EXPECT_TRUE(toast("There is no /frob. F1 lists the commands."));
  keys("\x1b[A");
  // Refused lines are kept for recall as well, so a mistyped one can be corrected. Up goes from
  // "/frob" to "@nobody hi"; two Downs go back through "/frob" to the empty line.
  EXPECT_EQ(msg().value(), "/frob");
  keys("\x1b[A");
  EXPECT_EQ(msg().value(), "@nobody hi");
  keys("\x1b[B");
  keys("\x1b[B");
  EXPECT_EQ(msg().value(), "");
  EXPECT_EQ(fake.requests_to("POST", "/api/agents/helpdesk/playground/stream")[0].json()["message"],
            json::Value("reset my password"));
}

TEST_F(AppTest, RenameAttachAndExport) {
  fake.on("PATCH", "/api/agents/copilot/sessions/SESSION", parse("{}"));
  fake.on("POST", "/api/agents/copilot/playground/files", parse(R"({"id": "f9"})"));
  fake.on("POST", "/api/agents/copilot/playground/stream", answer_stream("Done."));
  open();
  ASSERT_TRUE(ready());
  // The session's id is made by the app, so the reply for its rename can be registered only once
  // the session exists.
  const std::string session = app->shown()->session;
  fake.on("PATCH", "/api/agents/copilot/sessions/" + session, parse("{}"));
  type("/rename " + std::string(70, 'n'));
  // Seventy letters are cut to 63, at once in the session and likewise in the request, so the
  // title shown and the one stored agree.
  EXPECT_EQ(app->shown()->title, std::string(63, 'n'));
  ASSERT_TRUE(until([&] {
    return !fake.requests_to("PATCH", "/api/agents/copilot/sessions/" + session).empty();
  }));
  EXPECT_EQ(fake.requests_to("PATCH", "/api/agents/copilot/sessions/" + session)[0]
                .json()["display_name"],
            json::Value(std::string(63, 'n')));

  type("/attach");
  EXPECT_TRUE(toast("Attach a file: /attach PATH"));
  home.write("report.pdf", "%PDF");
  // The quotes are taken off and ~ becomes HOME, which is the temporary directory the file was
  // just written to.
  type("/attach '~/report.pdf'");
  ASSERT_TRUE(toast("Attached report.pdf. It goes with your next message."));
  auto up = fake.requests_to("POST", "/api/agents/copilot/playground/files");
  ASSERT_EQ(up.size(), 1u);
  EXPECT_NE(up[0].body.find("%PDF"), std::string::npos);
  EXPECT_NE(up[0].body.find("filename=\"report.pdf\""), std::string::npos);

  type("VPN: reset (now)!");
  ASSERT_TRUE(until([&] { return !app->shown()->running; }));
  // The message carries the id the upload returned, "f9", and not the file's name or content.
  EXPECT_EQ(
      json::write_plain(
          fake.requests_to("POST", "/api/agents/copilot/playground/stream")[0].json()["files"]),
      "[\"f9\"]");
  EXPECT_NE(screen().find("\U0001F4CE report.pdf"), std::string::npos);

  std::filesystem::create_directories(home.path() / "Downloads");
  // The rename above left 63 letters as the title, so it is set again to one with punctuation, to
  // check how the file name is formed.
  app->shown()->title = "VPN: reset (now)!";
  type("/export");
  // The title is put in lower case and each run of other characters becomes a single dash, with
  // none at the end: "VPN: reset (now)!" gives "vpn-reset-now". The time comes from the app's
  // fixed wall clock, so the full name can be foretold.
  const std::filesystem::path file =
      home.path() / "Downloads" / ("orva-vpn-reset-now-" + local_wall("%Y%m%d-%H%M%S") + ".md");
  ASSERT_TRUE(toast(file.string()));
  // The whole file is compared, so a change in its layout shows here: title and agent, address and
  // time, then the message with its attachment, the step and the answer.
  EXPECT_EQ(testing::read_file(file),
            "# VPN: reset (now)! with Copilot\n\n" + fake.url() + " \u00b7 " +
                local_wall("%Y-%m-%d %H:%M") +
                "\n\n**You:** VPN: reset (now)!\n\U0001F4CE report.pdf\n\n"
                "- look up User  \u2192 2 records\n\n**Copilot:** Done.\n");
}

TEST_F(AppTest, ThePaletteOffersTheActionsThenTheAgents) {
  open();
  ASSERT_TRUE(ready());
  OrvaCommands provider(*app);
  std::vector<tui::Hit> hits = provider.discover(12);
  std::vector<std::string> names;
  for (const tui::Hit& h : hits) names.push_back(h.name);
  // Nine actions, then the two agents, then the first listed session make up the twelve. The order
  // counts as well as the names.
  EXPECT_EQ(names, (std::vector<std::string>{
                       "New session", "Switch agent", "Needs you", "Copy the last answer",
                       "Export this session", "Open in the web workspace", "Light or dark", "Help",
                       "Quit", "Talk to Copilot", "Talk to Help Desk", "Open VPN drops hourly"}));
  keys("\x10");  // Ctrl+P
  EXPECT_TRUE(shows("Switch agent"));
  // All twelve fit on a 40-row screen.
  for (const std::string& name : names) EXPECT_NE(screen().find(name), std::string::npos) << name;
}

// The footer is the shown keys in the key table's order, whichever field has the focus.
TEST_F(AppTest, TheFooterFollowsTheKeyTable) {
  open();
  ASSERT_TRUE(ready());
  ASSERT_EQ(app->focused(), &msg());
  // Row 39 is the last of the 40 rows. The five entries with their blanks take exactly 50 columns,
  // and what follows them is left unchecked.
  EXPECT_EQ(app->frame().row_text(39).substr(0, 50),
            " ^N New  ^K Agent  ^I Needs you  F1 Help  ^Q Quit ");
  keys("\x06");  // Ctrl+F: the search field
  EXPECT_EQ(app->frame().row_text(39).substr(0, 50),
            " ^N New  ^K Agent  ^I Needs you  F1 Help  ^Q Quit ");
}

// Down from the composer goes into the session list; Enter opens the session highlighted.
TEST_F(AppTest, DownAndEnterOpenAListedSession) {
  fake.on(
      "GET", "/api/agents/copilot/chats/s1",
      parse(R"({"title": "VPN drops hourly", "messages": [{"role": "user", "content": "vpn?"}]})"));
  open();
  ASSERT_TRUE(ready());
  keys("\x1b[B");
  EXPECT_EQ(app->focused(), app->base_screen().find("sessions"));
  // The highlight starts on a session, not on the "New session" row, so Enter opens s1.
  keys("\r");
  ASSERT_TRUE(until([&] { return app->shown()->session == "s1"; }));
  EXPECT_EQ(app->focused(), &msg());
  EXPECT_NE(screen().find("\u25cf VPN drops hourly"), std::string::npos);
}

// Escape leaves the search: the list is whole again and typing goes to the composer.
TEST_F(AppTest, EscapeLeavesTheSearchForTheComposer) {
  open();
  ASSERT_TRUE(ready());
  keys("\x06");  // Ctrl+F
  keys("vpn");
  ASSERT_EQ(screen().find("Leave request"), std::string::npos);
  keys("\x1b");
  // Escape is also the first byte of arrow and function keys, so it counts as a key of its own
  // only after the timeout has passed with nothing following.
  clock.advance(std::chrono::milliseconds(100));  // the lone Escape's timeout
  app->step();
  keys("\x1b");  // a second Escape changes nothing
  clock.advance(std::chrono::milliseconds(100));
  app->step();
  keys("hi");
  EXPECT_EQ(msg().value(), "hi");
  EXPECT_EQ(app->base_screen().find_as<tui::Input>("search")->value(), "");
  EXPECT_NE(screen().find("Leave request"), std::string::npos);
}

// A decision made on the card is shown once, and a poll that still lists its approval neither
// counts it nor announces it.
TEST_F(AppTest, ADecisionIsShownOnceAndNeverAnnouncedAfterwards) {
  fake.on("POST", "/api/agents/copilot/playground/stream", approval_stream());
  fake.on("GET", "/api/approvals/ap1", parse(R"({"id": "ap1", "summary": "Close INC1"})"));
  fake.on("POST", "/api/approvals/ap1/approve", parse("{}"));
  fake.on("POST", "/api/runs/r1/resume", parse(R"({"status": "completed", "answer": "All set."})"));
  open();
  ASSERT_TRUE(ready());
  // The first poll must finish with the empty list before the reply is changed; otherwise ap1
  // could count as waiting since start-up, and the test would no longer show that a decision keeps
  // it from being announced.
  ASSERT_TRUE(until([&] { return app->running_workers("needs") == 0; }));  // the first poll
  fake.on(
      "GET", "/api/me/needs",
      parse(
          R"({"items": [{"id": "approval:ap1", "kind": "approval", "agent_name": "Copilot", "approval": {"id": "ap1", "summary": "Close INC1"}}]})"));
  type("close it");
  ASSERT_TRUE(until([&] { return app->base_screen().find("card") != nullptr; }));
  keys("\r");  // the focused Approve
  ASSERT_TRUE(shows("All set."));
  // Taken before the clock moves, so that the wait below can tell a new poll from the earlier
  // ones.
  const std::size_t polls = fake.requests_to("GET", "/api/me/needs").size();
  clock.advance(std::chrono::seconds(20));  // the next poll
  app->step();
  // Both halves are needed: the request has reached the server, and the worker that sent it has
  // finished, so its result is there to be shown.
  ASSERT_TRUE(until([&] {
    return fake.requests_to("GET", "/api/me/needs").size() > polls &&
           app->running_workers("needs") == 0;
  }));
  app->step();
  for (const std::string& t : toasts()) EXPECT_EQ(t.find("needs your approval"), std::string::npos);
  EXPECT_EQ(screen().find("Needs you:"), std::string::npos);
  int approved = 0;
  // Items may hold styling codes and blanks, which are removed before comparing. Counting the
  // items, and not searching the screen, finds a second "Approved." even if it is scrolled out of
  // view.
  for (const Item& i : app->shown()->items) approved += trim(strip_codes(i.text)) == "Approved.";
  EXPECT_EQ(approved, 1);
}

TEST_F(AppTest, TheInboxDecidesWithoutOpeningTheSession) {
  // The second item is a question, not an approval, and so is not part of the count: the header
  // says 1.
  fake.on("GET", "/api/me/needs", parse(R"({"items": [
      {"id": "approval:a1", "kind": "approval", "agent_name": "Copilot",
       "approval": {"id": "a1", "summary": "Close INC1", "risk": "high", "digest": "g1"}},
      {"id": "x", "kind": "input"}]})"));
  // The server accepts the decision but reports that the change itself was refused, which calls
  // for a different message from a plain approval.
  fake.on("POST", "/api/approvals/a1/approve", parse(R"({"outcome": "refused"})"));
  open();
  ASSERT_TRUE(shows("Needs you: 1"));
  keys("\t");  // Ctrl+I in the legacy encoding
  ASSERT_TRUE(shows("approvals waiting on your decision"));
  ASSERT_TRUE(until([&] { return app->running_workers("needs") == 0; }));  // the poll on opening
  EXPECT_NE(screen().find("Copilot  HIGH RISK"), std::string::npos);
  EXPECT_NE(screen().find("Close INC1"), std::string::npos);
  // The list is emptied before the decision, as a real server's would be after it, so a later poll
  // agrees with what the inbox shows.
  fake.on("GET", "/api/me/needs", parse(R"({"items": []})"));
  keys("\r");  // the focused Approve
  // Read without waiting: the count drops as soon as the key is handled, before the server has
  // answered.
  EXPECT_EQ(screen().find("Needs you: 1"), std::string::npos);
  ASSERT_TRUE(toast("Approved, but a check refused to send it."));
  EXPECT_EQ(fake.requests_to("POST", "/api/approvals/a1/approve")[0].json()["digest"],
            json::Value("g1"));
  ASSERT_TRUE(shows("Nothing waits on you. New ones show here and in the header."));
  keys("\x1b");
  clock.advance(std::chrono::milliseconds(100));  // the lone Escape's timeout
  app->step();
  app->step();
  EXPECT_EQ(screen().find("Nothing waits on you."), std::string::npos);
}

// In the inbox Down goes to the next approval and Right to its Reject; an argument's text is
// wrapped, not cut at the box.
TEST_F(AppTest, TheInboxMovesByArrowsAndWrapsArguments) {
  // The mark stands behind 100 letters, so it can be seen only if the argument runs on to another
  // row.
  const std::string note = std::string(100, 'x') + "END";
  fake.on("GET", "/api/me/needs",
          parse(R"({"items": [
      {"id": "approval:a1", "kind": "approval", "approval": {"id": "a1", "summary": "First"}},
      {"id": "approval:a2", "kind": "approval", "approval": {"id": "a2", "summary": "Second",
       "arguments": {"note": ")" +
                note + R"("}}}]})"));
  fake.on("POST", "/api/approvals/a2/reject", parse("{}"));
  open();
  ASSERT_TRUE(shows("Needs you: 2"));
  keys("\t");  // Ctrl+I
  ASSERT_TRUE(until([&] { return app->running_workers("needs") == 0; }));
  ASSERT_TRUE(shows("Second"));
  EXPECT_NE(screen().find("END\""), std::string::npos);
  // Down moves from the Approve of the first approval to that of the second, and Right to the
  // Reject beside it.
  keys("\x1b[B");
  keys("\x1b[C");
  EXPECT_TRUE(shows("[Reject]"));
  // The next poll redraws the list; the focus stays where the person put it.
  const std::size_t polls = fake.requests_to("GET", "/api/me/needs").size();
  clock.advance(std::chrono::seconds(20));
  app->step();
  ASSERT_TRUE(until([&] {
    return fake.requests_to("GET", "/api/me/needs").size() > polls &&
           app->running_workers("needs") == 0;
  }));
  keys("\r");
  ASSERT_TRUE(until([&] { return !fake.requests_to("POST", "/api/approvals/a2/reject").empty(); }));
  // If the redraw had put the focus back at the top, Enter would have approved a1 instead.
  EXPECT_TRUE(fake.requests_to("POST", "/api/approvals/a1/approve").empty());
  EXPECT_TRUE(shows("Needs you: 1"));
}

TEST_F(AppTest, HelpOpensAndClosesWithF1AndTheThemeSwitches) {
  open();
  ASSERT_TRUE(ready());
  keys("\x1bOP");  // F1
  ASSERT_TRUE(shows("Talk to the agents you may use, on the instance you signed in to."));
  EXPECT_NE(screen().find("Command palette: every action, agent and session"), std::string::npos);
  keys("\x1bOP");
  EXPECT_EQ(screen().find("Talk to the agents you may use"), std::string::npos);
  // A cell in the middle of the screen is kept by value, because the frame it comes from is drawn
  // anew when the theme changes.
  const tui::Cell before = app->frame().at(60, 20);
  keys("\x14");  // Ctrl+T
  EXPECT_EQ(app->theme(), tui::Theme::light);
  EXPECT_NE(app->frame().at(60, 20).style.bg, before.style.bg);
}

TEST_F(AppTest, TheSidebarFollowsTheWidthUntilToggled) {
  // The sidebar needs 90 columns: at 89 it is hidden, at 90 it appears by itself.
  open(89, 30);
  ASSERT_TRUE(ready());
  EXPECT_FALSE(app->base_screen().find("side")->displayed());
  term.resize({90, 30});
  app->step();
  EXPECT_TRUE(app->base_screen().find("side")->displayed());
  keys("\x02");  // Ctrl+B
  EXPECT_FALSE(app->base_screen().find("side")->displayed());
  term.resize({120, 30});
  app->step();
  // Ctrl+B makes the choice the person's: hidden by hand at 90 columns, the sidebar stays hidden
  // at 120, where the width alone would show it.
  EXPECT_FALSE(app->base_screen().find("side")->displayed());
}

TEST_F(AppTest, ATinyTerminalDrawsWhatFits) {
  open(20, 5);
  ASSERT_TRUE(ready());
  EXPECT_EQ(app->frame().width(), 20);
  EXPECT_EQ(app->frame().height(), 5);
  // Too small for the layout. There is nothing to compare; the point is that drawing at this size,
  // and growing back from it, completes.
  term.resize({5, 2});
  app->step();
  term.resize({20, 5});
  app->step();
}

TEST_F(AppTest, QuitReleasesAWaitingWorker) {
  fake.on("POST", "/api/agents/copilot/playground/stream", approval_stream());
  fake.on(
      "GET", "/api/me/needs",
      parse(
          R"({"items": [{"id": "approval:ap1", "kind": "approval", "approval": {"id": "ap1"}}]})"));
  fake.on("POST", "/api/approvals/ap1/reject", parse("{}"));
  fake.on("POST", "/api/runs/r1/resume", parse(R"({"status": "completed", "answer": "x"})"));
  open();
  ASSERT_TRUE(ready());
  type("close it");
  // At this point the turn's worker is blocked until someone decides on the card. Quitting has to
  // wake it, or the join in the app's destructor would wait without end.
  ASSERT_TRUE(until([&] { return app->shown()->waiting() == "choice"; }));
  keys("\x11");  // Ctrl+Q
  EXPECT_TRUE(app->exiting());
  app.reset();  // joins the workers: the released one has gone on
}

}  // namespace
}  // namespace vantrel::cli::app

namespace vantrel::cli::app {
namespace {

// Two sessions with turns in flight at once, each waiting on its own card; the one not shown
// announces its question. Run under ThreadSanitizer too (build/tsan).
TEST_F(AppTest, TwoSessionsRunTurnsAtOnce) {
  // Each agent gets its own approval, run and answer, named after its key, so a decision or an
  // answer that reached the wrong session would show.
  for (const std::string key : {"copilot", "helpdesk"}) {
    const std::string ap = "ap-" + key, run = "r-" + key;
    fake.on("POST", "/api/agents/" + key + "/playground/stream",
            sse_reply({"event: done",
                       "data: " + one_line(R"({"turn": {"waiting": {"run_id": ")" + run +
                                           R"(", "kind": "approval", "ref": ")" + ap + R"("}}})"),
                       ""}));
    fake.on("GET", "/api/approvals/" + ap, parse(R"({"id": ")" + ap + R"(", "summary": "S"})"));
    fake.on("POST", "/api/approvals/" + ap + "/approve", parse("{}"));
    fake.on("POST", "/api/runs/" + run + "/resume",
            parse(R"({"status": "completed", "answer": "done )" + key + R"("})"));
  }
  fake.on("GET", "/api/me/needs", parse(R"({"items": [
      {"id": "approval:ap-copilot", "kind": "approval", "approval": {"id": "ap-copilot"}},
      {"id": "approval:ap-helpdesk", "kind": "approval", "approval": {"id": "ap-helpdesk"}}]})"));
  open();
  ASSERT_TRUE(ready());
  type("first");
  auto first = app->shown();
  // Typed without waiting for the first turn, so both are under way together. The "@helpdesk"
  // opens a new session and shows it, leaving the first in the background.
  type("@helpdesk second");
  auto second = app->shown();
  ASSERT_NE(first, second);
  ASSERT_TRUE(until([&] { return first->waiting() == "choice" && second->waiting() == "choice"; }));
  // The first session is called after its message, "first". Its card cannot be seen, so a toast
  // tells of it.
  EXPECT_TRUE(toast("Copilot needs you in first."));
  // Both sessions have an Approve button, but the base screen holds that of the shown session,
  // here the second.
  auto* b = dynamic_cast<tui::Button*>(app->base_screen().find("approve"));
  ASSERT_NE(b, nullptr);
  b->press();
  ASSERT_TRUE(shows("done helpdesk"));
  // Showing the session again builds its widgets anew, so the button has to be looked up again;
  // the earlier pointer belongs to the other session's card.
  app->show(first);
  b = dynamic_cast<tui::Button*>(app->base_screen().find("approve"));
  ASSERT_NE(b, nullptr);  // its card is drawn again: the question is still its last item
  b->press();
  ASSERT_TRUE(shows("done copilot"));
}

}  // namespace
}  // namespace vantrel::cli::app

namespace vantrel::cli::app {
namespace {

TEST_F(AppTest, FeedbackCopyAndOpenActOnTheLastAnswer) {
  fake.on("POST", "/api/agents/copilot/playground/stream", answer_stream("Reset."));
  fake.on("POST", "/api/agents/copilot/playground/feedback", parse("{}"));
  open();
  ASSERT_TRUE(ready());
  type("/copy");
  EXPECT_TRUE(toast("No answer to copy yet."));
  type("/feedback up");
  EXPECT_TRUE(toast("Rate the last answer: /feedback up, or /feedback down WHY"));
  type("reset");
  ASSERT_TRUE(until([&] { return !app->shown()->running; }));
  type("/feedback Up");
  int refusals = 0;  // refused again: the vote is compared as typed
  for (const std::string& t : toasts()) refusals += t.starts_with("Rate the last answer");
  // One refusal from before there was an answer and one for "Up" with a capital letter.
  EXPECT_EQ(refusals, 2);
  // The first word is the vote and the rest of the line the comment. The single request found
  // below also shows that neither refused vote was sent.
  type("/feedback down too vague");
  ASSERT_TRUE(toast("Thanks. Your feedback was recorded."));
  auto fb = fake.requests_to("POST", "/api/agents/copilot/playground/feedback");
  ASSERT_EQ(fb.size(), 1u);
  EXPECT_EQ(json::write_plain(fb[0].json()),
            R"({"conversation":"c1","helpful":false,"comment":"too vague"})");
  // The answer's own buttons send a vote and go away.
  tui::Widget* row = nullptr;
  // Walks the widget tree depth first and keeps the last match, which is the row under the latest
  // answer.
  std::function<void(tui::Widget&)> find_fb = [&](tui::Widget& w) {
    if (w.has_class("fb")) row = &w;
    for (auto& c : w.children()) find_fb(*c);
  };
  find_fb(*app->base_screen().find("log"));
  ASSERT_NE(row, nullptr);
  // The first button in the row is the helpful vote. The cast is to a reference, so a child of
  // another type throws instead of giving null.
  dynamic_cast<tui::Button&>(*row->children().at(0)).press();
  app->step();
  ASSERT_TRUE(until([&] {
    return fake.requests_to("POST", "/api/agents/copilot/playground/feedback").size() == 2;
  }));
  EXPECT_EQ(
      fake.requests_to("POST", "/api/agents/copilot/playground/feedback")[1].json()["helpful"],
      json::Value(true));
  EXPECT_EQ(screen().find("Helpful"), std::string::npos);

  // Drops what the terminal has received so far, so the clipboard sequence found below must come
  // from this /copy.
  term.take_output();
  type("/copy");
  EXPECT_TRUE(toast("Copied the last answer."));
  // OSC 52 is the escape sequence by which a program asks the terminal to set the clipboard; it
  // also works over a remote connection.
  EXPECT_NE(term.output().find("\x1b]52;"), std::string::npos);
  type("/open");
  EXPECT_TRUE(toast(fake.url() + "/workspace?view=agents&agent=copilot"));
}

}  // namespace
}  // namespace vantrel::cli::app

namespace vantrel::cli::app {
namespace {

TEST_F(AppTest, TheAgentPickerStartsASessionWithTheAgentChosen) {
  fake.on("GET", "/api/agents/chat",
          parse(R"({"agents": [
      {"key": "copilot", "name": "Copilot", "about": ")" +
                std::string(120, 'a') + R"("},
      {"key": "helpdesk", "name": "Help Desk", "paused": true}]})"));
  open();
  ASSERT_TRUE(ready());
  auto first = app->shown();
  keys("\x0b");  // Ctrl+K
  ASSERT_TRUE(shows("Talk to which agent?"));
  std::string sc = screen();
  EXPECT_NE(sc.find("Help Desk  @helpdesk  (paused)"), std::string::npos);
  tui::OptionList* list = nullptr;
  std::function<void(tui::Widget&)> find_list = [&](tui::Widget& w) {
    if (auto* l = dynamic_cast<tui::OptionList*>(&w)) list = l;
    for (auto& c : w.children()) find_list(*c);
  };
  // The search starts at the top screen, since the picker lies over the base screen and is not
  // part of it.
  find_list(app->screen());
  ASSERT_NE(list, nullptr);
  // The first 90 characters of the about, wrapped to the box (78 columns inside) under two blanks.
  EXPECT_EQ(list->options().at(0).prompt.plain(),
            "Copilot  @copilot\n  " + std::string(76, 'a') + "\n  " + std::string(14, 'a'));
  EXPECT_NE(screen().find(std::string(76, 'a')), std::string::npos);
  EXPECT_NE(screen().find("  " + std::string(14, 'a') + " "), std::string::npos);
  keys("\x1b");
  clock.advance(std::chrono::milliseconds(100));
  app->step();
  app->step();
  EXPECT_EQ(app->shown(), first);  // Escape starts nothing
  keys("\x0b");
  keys("\x1b[B");  // down to the paused agent: it can still be chosen
  keys("\r");
  ASSERT_TRUE(until([&] { return app->shown()->key() == "helpdesk"; }));
  EXPECT_NE(app->shown(), first);
  // Like "@help", the start of a key is enough here: "cop" finds copilot. The switch needs no
  // reply from the server, so the new session is checked at once.
  type("/switch cop");
  EXPECT_EQ(app->shown()->key(), "copilot");
}

}  // namespace
}  // namespace vantrel::cli::app
