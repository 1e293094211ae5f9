/*
 * Checks how a chat turn's event stream becomes what a terminal shows, from both ends. The first
 * half feeds hand-made JSON events to the wording helpers and to Narrator, which turns them into a
 * status word, finished call rows and a gradually revealed answer. The second half feeds raw
 * stream lines to EventReader, then runs stream_turn against a fake server with canned replies and
 * compares events, requests and failures. Reading the typed text advances the reveal by one step,
 * so the number and order of those calls matter in the Narrator tests.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chat/chat_fixture.h"
#include "cli/chat/live.h"

namespace vantrel::testing {
namespace {

using cli::CallRow;
using cli::describe;
using cli::EventReader;
using cli::Narrator;
using cli::row;
using cli::stream_turn;

// The part before the dot becomes the system and the rest decides between reading and changing. A
// "subagent " prefix or a "via" field picks other wording, and a name without a dot is titled
// whole, as "service_now_lookup" shows.
TEST(Describe, NamesTheSystemAndThePhase) {
  auto d = describe(J(R"({"kind": "tool", "state": "start", "name": "jira.create_issue"})"));
  EXPECT_EQ(d.system, "Jira");
  EXPECT_EQ(d.verb, "Changing");
  EXPECT_EQ(d.words,
            (std::vector<std::string>{"Preparing a change in Jira", "Lining up the change in Jira",
                                      "Drafting the change in Jira"}));
  d = describe(J(R"({"name": "servicenow.get_record"})"));
  EXPECT_EQ(d.verb, "Reading");
  EXPECT_EQ(d.words.front(), "Looking it up in Servicenow");
  d = describe(J(R"({"name": "subagent triage-bot"})"));
  EXPECT_EQ(d.words, (std::vector<std::string>{"Asking Triage Bot", "Waiting on Triage Bot"}));
  d = describe(J(R"({"name": "helpdesk", "via": "remote_agent"})"));
  EXPECT_EQ(d.words, (std::vector<std::string>{"Asking Helpdesk", "Hearing back from Helpdesk"}));
  // A call that goes via "state" concerns the chat itself, so it names no system and has a single
  // phrase.
  d = describe(J(R"({"name": "note", "via": "state"})"));
  EXPECT_EQ(d.system, "");
  EXPECT_EQ(d.words, (std::vector<std::string>{"Noting it for this chat"}));
  EXPECT_EQ(describe(J(R"({"name": "service_now_lookup"})")).system, "Service Now Lookup");
}

TEST(Writes, MatchesAWriteWordAtTheStartOfANamePart) {
  // Matching is by prefix and ignores case. "address_lookup" counts although "lookup" alone does
  // not, so the start of "address" must match; "settings_get" passes the same way, since "get" is
  // a reading word. Such names are deliberately expected to err towards writing.
  for (const char* name : {"create_issue", "address_lookup", "settings_get", "x-Delete", "a.post"})
    EXPECT_TRUE(cli::writes(name)) << name;
  // "reset" and "preset" contain "set" but do not begin with it, so a match inside a name part
  // must not count.
  for (const char* name : {"reset_password", "get_record", "preset", "lookup"})
    EXPECT_FALSE(cli::writes(name)) << name;
}

TEST(Titled, JoinsRunsAndCapitalisesWords) {
  EXPECT_EQ(cli::_titled("service_now"), "Service Now");
  EXPECT_EQ(cli::_titled("triage-bot"), "Triage Bot");
  // A run of underscores and dashes collapses into one space. A dot, by contrast, stays in place
  // and still starts a new capital, as "X.Y" shows, while a word that opens with a digit keeps its
  // lower-case letters.
  EXPECT_EQ(cli::_titled("a__-b"), "A B");
  EXPECT_EQ(cli::_titled("x.y 2nd"), "X.Y 2nd");
}

TEST(Row, SaysHowAFinishedCallWent) {
  // Milliseconds become seconds, so 1250 gives 1.25, and a missing "ms" gives 0. With neither a
  // status nor an error the call counts as ok.
  EXPECT_EQ(row(J(R"({"kind": "tool", "state": "end", "name": "jira.create_issue", "ms": 1250})")),
            (CallRow{"✓", "ok", "Prepared a change in Jira", 1.25}));
  EXPECT_EQ(row(J(R"({"name": "servicenow.get_record", "status": "pending"})")),
            (CallRow{"⏸", "held", "Looked up Servicenow", 0}));
  EXPECT_EQ(row(J(R"({"name": "subagent triage-bot", "status": "denied"})")),
            (CallRow{"✕", "failed", "Asked Triage Bot", 0}));
  // The error flag alone marks the row as failed; no status is needed.
  EXPECT_EQ(row(J(R"({"name": "x", "via": "state", "error": true})")),
            (CallRow{"✕", "failed", "Noted", 0}));
}

TEST(Narrator, WalksThePhaseWordsOnceAndFollowsTheEvents) {
  FakeClock clock;
  Narrator n(clock);
  EXPECT_EQ(n.word(), "Reading your request");
  n.hear(J(R"({"kind": "tool", "state": "start", "name": "subagent triage-bot"})"));
  EXPECT_EQ(n.word(), "Asking Triage Bot");
  clock.advance(2.4);
  // The phase has two phrases, and 2.4 on the clock is enough to move from the first to the
  // second.
  EXPECT_EQ(n.word(), "Waiting on Triage Bot");
  clock.advance(10);
  // The last phrase stays up however long the phase runs; the words do not cycle back to the
  // start.
  EXPECT_EQ(n.word(), "Waiting on Triage Bot");
  n.hear(J(R"({"kind": "tool", "state": "end", "name": "subagent triage-bot", "ms": 500})"));
  EXPECT_EQ(n.word(), "Thinking");  // no model call yet
  n.hear(J(R"({"kind": "model", "state": "start"})"));
  EXPECT_EQ(n.word(), "Reading what came back");  // rows exist
  n.hear(J(R"({"kind": "delta", "text": "Hello"})"));
  EXPECT_EQ(n.word(), "Writing the answer");
  n.hear(J(R"({"kind": "delta", "text": " there"})"));
  clock.advance(2.5);
  EXPECT_EQ(n.word(), "Putting it into words");
  EXPECT_EQ(n.typed(), "Hell");  // 11 characters behind: the smallest step, 4
  EXPECT_EQ(n.typed(), "Hello th");
  // A retraction empties the revealed text and leaves the writing phase. As a finished call
  // exists, the word returns to the one for reading results.
  n.hear(J(R"({"kind": "retract"})"));
  EXPECT_EQ(n.typed(), "");
  EXPECT_EQ(n.word(), "Reading what came back");
  n.hear(J(R"({"kind": "delta", "text": "No"})"));
  // New text after a retraction begins the writing phase afresh, at its first phrase rather than
  // the second one reached earlier.
  EXPECT_EQ(n.word(), "Writing the answer");
  // An event of an unknown kind must be harmless: the model count stays at 1 and no row is added.
  n.hear(J(R"({"kind": "weird", "state": "start"})"));
  EXPECT_EQ(n.models(), 1);
  EXPECT_EQ(n.rows(), (std::vector<CallRow>{{"✓", "ok", "Asked Triage Bot", 0.5}}));
  // The clock covers the narrator's whole life, not the current phase: 2.4 + 10 + 2.5 = 14.9.
  EXPECT_DOUBLE_EQ(n.clock(), 14.9);
}

TEST(Narrator, RevealsTheAnswerFasterWhenFurtherBehind) {
  FakeClock clock;
  Narrator n(clock);
  n.hear(J(R"({"kind": "delta", "text": ")" + std::string(100, 'x') + R"("})"));
  std::vector<std::size_t> sizes;
  for (int i = 0; i < 13; ++i) sizes.push_back(n.typed().size());
  // These sizes fit a step of one fifth of what is still hidden, rounded up, but at least 4
  // characters. With 100 hidden the step is 20, then 80 gives 16 and 64 gives 13; from 20 hidden
  // onwards it is 4 until the text is complete, after which the size stays at 100.
  EXPECT_EQ(sizes,
            (std::vector<std::size_t>{20, 36, 49, 60, 68, 75, 80, 84, 88, 92, 96, 100, 100}));
  Narrator short_one(clock);
  short_one.hear(J(R"({"kind": "delta", "text": "abc"})"));
  EXPECT_EQ(short_one.typed(), "abc");
  Narrator wide(clock);  // characters, not bytes: no letter is cut in half
  wide.hear(J(R"({"kind": "delta", "text": "ééééééé"})"));
  EXPECT_EQ(wide.typed(), "éééé");
}

// A reader of pieces that keeps what it took sees, step by step, what typed() shows; a
// retraction, or another narrator, makes it start again from nothing.
TEST(Narrator, HandsTheRevealOverInPiecesThatAddUpToTyped) {
  FakeClock clock;
  // Two narrators hear the same events because both ways of reading advance the reveal. Reading
  // one narrator both ways would make it run ahead of the comparison.
  Narrator pieces(clock), whole(clock);
  auto hear = [&](const std::string& ev) {
    pieces.hear(J(ev));
    whole.hear(J(ev));
  };
  std::uint64_t epoch = 0;
  std::string kept;
  auto take = [&] {
    // The reader passes the epoch it last saw and the number of bytes it holds. The answer says
    // from which byte its piece applies.
    Narrator::Typed t = pieces.typed_since(epoch, kept.size());
    if (t.epoch != epoch) {
      EXPECT_EQ(t.from, 0u);
    }
    // Keeping the first t.from bytes and appending the piece covers both cases: a continuation
    // extends the text, and a new epoch with from at 0 replaces it.
    kept = kept.substr(0, t.from) + t.piece;
    epoch = t.epoch;
    return kept;
  };
  EXPECT_EQ(take(), "");
  const std::uint64_t first = epoch;
  hear(R"({"kind": "delta", "text": "Bonjour, \u00e7a va? \u4e2d\u6587 "})");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(take(), whole.typed());
  hear(R"({"kind": "delta", "text": "\ud83d\udc4d tr\u00e8s bien"})");
  // The 11 new characters need three reads; the remaining five check that an idle reveal hands
  // over nothing more.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(take(), whole.typed());
  EXPECT_EQ(kept, "Bonjour, \u00e7a va? \u4e2d\u6587 \U0001F44D tr\u00e8s bien");
  EXPECT_EQ(epoch, first);
  hear(R"({"kind": "retract"})");
  hear(R"({"kind": "delta", "text": "Non."})");
  EXPECT_EQ(take(), whole.typed());
  // More text keeps the epoch, but a retraction must change it, or a reader would append "Non." to
  // the answer that was withdrawn.
  EXPECT_NE(epoch, first);
  EXPECT_EQ(kept, "Non.");
  Narrator other(clock);
  other.hear(J(R"({"kind": "delta", "text": "abc"})"));
  // The epoch and length here come from a different narrator. They must not be taken as a valid
  // position, so the whole text is sent from 0.
  Narrator::Typed t = other.typed_since(epoch, kept.size());
  EXPECT_NE(t.epoch, epoch);
  EXPECT_EQ(t.from, 0u);
  EXPECT_EQ(t.piece, "abc");
}

TEST(EventReader, JoinsDataLinesAndLetsTheDataNameTheKind) {
  EventReader r;
  EXPECT_FALSE(r.line("event: tool"));
  // The word "delta" is split across two data lines, so they must be joined with nothing between
  // them. The newline that the event-stream standard puts there would break the JSON string.
  EXPECT_FALSE(r.line(R"(data: {"kind": "del)"));
  EXPECT_FALSE(r.line(R"(data: ta", "text": "hi"})"));
  // The blank line completes the event, and the kind inside the data wins over the "tool" of the
  // event line.
  EXPECT_EQ(*r.line(""), J(R"({"kind": "delta", "text": "hi"})"));
  EXPECT_FALSE(r.line(": comment"));
  EXPECT_FALSE(r.line("data: [1]"));
  EXPECT_FALSE(r.line(""));  // no kind pending: the data is dropped
  EXPECT_FALSE(r.line("event: model"));
  EXPECT_EQ(*r.line(""), J(R"({"kind": "model"})"));
  EXPECT_FALSE(r.line("event: x"));
  EXPECT_FALSE(r.line("data: not json"));
  // Data that does not parse is discarded, but the event still arrives with its kind alone.
  EXPECT_EQ(*r.line(""), J(R"({"kind": "x"})"));
  // The field is recognised with a space after the colon; without it no kind is pending, and the
  // blank line yields nothing.
  EXPECT_FALSE(r.line("event:nospace"));
  EXPECT_FALSE(r.line(""));
}

TEST(EventReader, RefusesAnEventBeyondItsCap) {
  EventReader r;
  r.line("event: delta");
  const std::string chunk = "data: " + std::string(1 << 20, 'a');
  // Seven payloads of 1 MiB are accepted; the eighth brings the pending event to the limit and is
  // refused before any blank line ends it. The cap thus covers the sum of an event's lines.
  for (int i = 0; i < 7; ++i) r.line(chunk);
  EXPECT_EQ(failure_of([&] { r.line(chunk); }).first,
            "the server sent a turn event larger than 8 MiB");
}

const char* DONE_TURN = R"({"reply": "Hi", "session": "s2"})";

TEST(StreamTurn, HandsEventsOverAndReturnsTheDoneTurn) {
  FakeInstance fake;
  fake.on("POST", "/api/agents/copilot/playground/stream",
          sse_reply({"event: model", R"(data: {"state": "start"})", "", "event: tool",
                     R"(data: {"kind": "delta",)", R"(data:  "text": "Hel"})", "", "event: done",
                     std::string("data: {\"turn\": ") + DONE_TURN + "}", "", "event: model",
                     "data: {}", ""}));
  Connected c(fake);
  std::vector<json::Value> seen;
  const json::Value turn =
      stream_turn(*c.session, "copilot", J(R"({"message": "hi"})"), [&](const json::Value& ev) {
        seen.push_back(ev);
        // An exception from the callback must not end the turn: the second event still arrives and
        // the finished turn is returned.
        throw std::runtime_error("a broken display");
      });
  EXPECT_EQ(turn, J(DONE_TURN));
  // The "model" event placed after "done" is absent, because reading stops at the finished turn.
  EXPECT_EQ(seen, (std::vector<json::Value>{J(R"({"kind": "model", "state": "start"})"),
                                            J(R"({"kind": "delta", "text": "Hel"})")}));
  const auto sent = fake.requests_to("POST", "/api/agents/copilot/playground/stream");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("accept"), "text/event-stream");
  EXPECT_EQ(sent[0].header("authorization"), "Bearer tok");
  EXPECT_EQ(sent[0].json(), J(R"({"message": "hi"})"));
  EXPECT_TRUE(fake.requests_to("POST", "/api/agents/copilot/playground").empty());
}

TEST(StreamTurn, FallsBackToThePlainCallWithoutAStreamEndpoint) {
  // Both statuses are taken to mean that the server has no stream endpoint. The same body then
  // goes once to the plain endpoint, and the callback hears nothing.
  for (int status : {404, 405}) {
    FakeInstance fake;
    fake.on("POST", "/api/agents/copilot/playground/stream", text_reply("no", status));
    fake.on("POST", "/api/agents/copilot/playground", J(DONE_TURN));
    Connected c(fake);
    int events = 0;
    EXPECT_EQ(stream_turn(*c.session, "copilot", J(R"({"message": "hi", "session": "s"})"),
                          [&](const json::Value&) { ++events; }),
              J(DONE_TURN));
    EXPECT_EQ(events, 0);
    const auto plain = fake.requests_to("POST", "/api/agents/copilot/playground");
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].json(), J(R"({"message": "hi", "session": "s"})"));
  }
  FakeInstance big;  // an error answer larger than the cap is dropped all the same
  big.on("POST", "/api/agents/a/playground/stream",
         text_reply(std::string(cli::MAX_EVENT_BYTES + 100, 'e'), 404));
  big.on("POST", "/api/agents/a/playground", J(DONE_TURN));
  Connected b(big);
  // An empty callback is acceptable here, as the fallback delivers no events.
  EXPECT_EQ(stream_turn(*b.session, "a", J("{}"), {}), J(DONE_TURN));

  FakeInstance fake;  // neither endpoint: the plain call's own error
  Connected c(fake);
  EXPECT_EQ(failure_of([&] { stream_turn(*c.session, "nobody", J("{}"), {}); }),
            (std::pair<std::string, int>{"no agent 'nobody' you may chat with", 4}));
}

TEST(StreamTurn, FailsOnAnErrorEventOrAStreamCutShort) {
  struct Case {
    std::vector<std::string> lines;
    std::string message;
  };
  // The server's detail is preferred as the message, with the status number as a substitute. The
  // escape character is shown as "^[" so that server text cannot drive the terminal. In the last
  // case "done" lacks its closing blank line, so the event is never complete. All of them exit
  // with code 1, whatever the status.
  const std::vector<Case> cases = {
      {{"event: error", R"(data: {"detail": "budget exceeded", "status": 402})", ""},
       "budget exceeded"},
      {{"event: error", R"(data: {"status": 429})", ""}, "the turn failed (429)"},
      {{"event: error", R"(data: {"detail": "no\u001b[2J"})", ""}, "no^[[2J"},
      {{"event: model", "data: {}", "", "event: done", R"(data: {"turn": {}})"},
       "the connection closed before the answer came; try again"},
  };
  for (const Case& k : cases) {
    FakeInstance fake;
    fake.on("POST", "/api/agents/a/playground/stream", sse_reply(k.lines));
    Connected c(fake);
    EXPECT_EQ(failure_of([&] { stream_turn(*c.session, "a", J("{}"), [](const json::Value&) {}); }),
              (std::pair<std::string, int>{k.message, 1}));
  }
}

TEST(StreamTurn, ADoneEventWithoutATurnGivesAnEmptyObject) {
  FakeInstance fake;
  fake.on("POST", "/api/agents/a/playground/stream", sse_reply({"event: done", ""}));
  Connected c(fake);
  EXPECT_EQ(stream_turn(*c.session, "a", J("{}"), [](const json::Value&) {}), J("{}"));
}

// Here a single line exceeds the cap, whereas the EventReader test reaches it by adding up several
// lines; both give the same message.
TEST(StreamTurn, RefusesALineBeyondTheEventCap) {
  FakeInstance fake;
  fake.on("POST", "/api/agents/a/playground/stream",
          sse_reply({"event: delta", "data: " + std::string(cli::MAX_EVENT_BYTES + 10, 'x'), ""}));
  Connected c(fake);
  EXPECT_EQ(
      failure_of([&] { stream_turn(*c.session, "a", J("{}"), [](const json::Value&) {}); }).first,
      "the server sent a turn event larger than 8 MiB");
}

// A stream that would not end: the answer's text and the finished calls of one turn are
// capped, and the turn ends there even though a "done" would follow.
TEST(StreamTurn, EndsATurnPastItsTextOrItsRows) {
  const std::string mib_of_e(std::size_t{1} << 20, 'e');  // "é" is two bytes: C3 A9
  std::string accents;
  for (std::size_t i = 0; i < (std::size_t{1} << 19); ++i) accents += "\u00e9";
  // This single byte shifts the text to an odd offset, so the cap falls in the middle of a
  // two-byte "é" and the cut has to step back.
  std::vector<std::string> text = {"event: delta", R"(data: {"text": "a"})", ""};
  for (int i = 0; i < 5; ++i)
    for (const std::string& line :
         {std::string("event: delta"), "data: {\"text\": \"" + (i < 3 ? mib_of_e : accents) + "\"}",
          std::string()})
      text.push_back(line);
  std::vector<std::string> rows;
  // The loop runs one past the limit, so the stream holds MAX_TURN_ROWS + 1 finished calls.
  for (std::size_t i = 0; i <= cli::MAX_TURN_ROWS; ++i)
    for (const char* line : {"event: tool", R"(data: {"state": "end", "name": "jira.get"})", ""})
      rows.push_back(line);
  for (auto* lines : {&text, &rows}) {
    for (const char* line : {"event: done", R"(data: {"turn": {"reply": "never seen"}})", ""})
      lines->push_back(line);
    FakeInstance fake;
    fake.on("POST", "/api/agents/a/playground/stream", sse_reply(*lines));
    Connected c(fake);
    std::string got;
    std::size_t calls = 0;
    EXPECT_EQ(
        failure_of([&] {
          stream_turn(*c.session, "a", J("{}"), [&](const json::Value& ev) {
            if (ev.get_string("kind") == "delta") got += ev.get_string("text");
            if (ev.get_string("kind") == "tool") ++calls;
          });
        }),
        (std::pair<std::string, int>{"This answer passed 4 MiB; the rest was not shown.", 1}));
    if (lines == &text) {
      // Cut to the cap at a character's start: 1 + 3 MiB of "e", then whole "é"s only.
      EXPECT_EQ(got.size(), cli::MAX_TURN_TEXT - 1);
      // After "a" and 3 MiB of "e", 1 MiB less one byte remains. That fits 524,287 whole "é"s and
      // leaves one byte unused, hence the size of one below the cap.
      EXPECT_EQ(got.substr(got.size() - 2), "\u00e9");
    } else {
      EXPECT_EQ(calls, cli::MAX_TURN_ROWS);
    }
  }
}

TEST(StreamTurn, MakesThePlainCallWhenTheServerCannotBeReached) {
  FakeInstance fake;
  Connected c(fake);
  // Nothing listens on port 1 of the loopback address.
  cli::Session gone(c.con, std::nullopt, std::string("http://127.0.0.1:1"), std::string("tok"), 5);
  auto [message, code] = failure_of([&] { stream_turn(gone, "a", J("{}"), {}); });
  // Searching backwards from position 0 tests for a prefix, so whatever follows the reason in the
  // message is left open.
  EXPECT_EQ(message.rfind("cannot reach http://127.0.0.1:1: connection refused", 0), 0u) << message;
  EXPECT_EQ(code, 1);
}

}  // namespace
}  // namespace vantrel::testing
