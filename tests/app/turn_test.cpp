// TuiChat on its worker: items handed over in order, a question blocking only its own worker
// on its view's signal, and two sessions running turns at once over one Session.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli/app/text.h"
#include "cli/app/tui_chat.h"
#include "cli/app/view.h"
#include "cli/chat/live.h"
#include "cli/client/session.h"
#include "support/fake_instance.h"
#include "vantrel/json/json.h"

namespace vantrel::cli::app {
namespace {

using testing::FakeInstance;
using testing::json_reply;
using testing::sse_reply;

// Stands in for the app's UI thread: the test thread takes the handed items in order.
class QueueHost : public TurnHost {
 public:
  // `view` is a borrowed pointer, good only while the test's own View lives. `asked` marks an item
  // the worker waits on until the view is answered or released.
  struct Handed {
    View* view;
    Item item;
    bool asked;
  };
  // Runs on the worker threads, of which there may be two at once. It queues and returns without
  // waiting for a reader, so items a test never takes hold no worker up.
  void hand_item(View& view, Item item, bool asked) override {
    std::lock_guard lock(mu_);
    queue_.push_back({&view, std::move(item), asked});
    cv_.notify_all();
  }
  // Ticks are dropped, so `take` gives nothing but items and the tests can count and order them.
  void hand_tick() override {}
  // Waits with no time limit: a test must stop taking at the last item it expects, or it hangs.
  // The predicate covers an item queued before the wait began.
  Handed take() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !queue_.empty(); });
    Handed h = std::move(queue_.front());
    queue_.pop_front();
    return h;
  }

 private:
  // Guards `queue_`, which the workers fill and the test thread empties.
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Handed> queue_;
};

// Parsing and writing again puts a raw string spread over several lines on one line, as a line
// break would end the event's data field early.
std::string done_event(const std::string& turn) {
  return "data: {\"turn\": " + json::write_plain(json::parse(turn)) + "}";
}

// Scripts one whole turn: a pending step, the approval it waits on, both decisions and the resumed
// run. The ids come from the arguments, so two sessions share no route: "copilot" and "ap1" give
// run "run-copilot", session "s-copilot" and digest "d-ap1".
void script_approval_turn(FakeInstance& fake, const std::string& key, const std::string& ap) {
  const std::string run = "run-" + key;
  fake.on(
      "POST", "/api/agents/" + key + "/playground/stream",
      sse_reply(
          {"event: tool", R"(data: {"state": "start", "name": "jira.update_issue"})", "",
           "event: done",
           done_event(
               R"({"session": "s-)" + key +
               R"(", "steps": [{"name": "jira__update_record", "arguments": {"object": "Issue"}, "status": "pending"}],
                                "waiting": {"run_id": ")" +
               run + R"(", "kind": "approval", "ref": ")" + ap + R"("}})"),
           ""}));
  fake.on("GET", "/api/approvals/" + ap,
          json::parse(R"({"id": ")" + ap + R"(", "summary": "Close ISSUE-1", "digest": "d-)" + ap +
                      R"("})"));
  fake.on("POST", "/api/approvals/" + ap + "/approve", json::parse(R"({"outcome": "sent"})"));
  fake.on("POST", "/api/approvals/" + ap + "/reject", json::parse(R"({})"));
  // The run completes whichever way the approval went, so a rejected turn also ends with an
  // answer.
  fake.on("POST", "/api/runs/" + run + "/resume",
          json::parse(R"({"status": "completed", "answer": "Closed.", "model": "m1"})"));
}

// The order of the members matters: `con` is built on the three streams, and `s` on `con` and the
// url of `fake`, so each must be declared after what it uses.
struct Fixture {
  FakeInstance fake;
  std::istringstream in;
  std::ostringstream out, err;
  Console con{in, out, err, {{"NO_COLOR", "1"}}};
  Session s{con, std::nullopt, fake.url(), std::string("tok")};
  QueueHost host;
  Fixture() {
    // Both approvals are listed whichever of them a test scripts, so one fixture serves the tests
    // with one session and the test with two.
    fake.on("GET", "/api/me/needs",
            json::parse(
                R"({"items": [{"id": "approval:ap1", "kind": "approval", "approval": {"id": "ap1"}},
                                      {"id": "approval:ap2", "kind": "approval", "approval": {"id": "ap2"}}]})"));
  }
};

json::Value agent(const std::string& key) {
  json::Value a = json::Value::object();
  a.set("key", key);
  a.set("name", key + "-name");
  return a;
}

TEST(Turn, ApprovalCardBlocksTheWorkerUntilAnsweredThenResumes) {
  Fixture f;
  script_approval_turn(f.fake, "copilot", "ap1");
  View view(agent("copilot"), "cli-1");
  // The chat takes its view by reference and is then held by it, so the view has to exist first.
  view.chat = std::make_unique<TuiChat>(f.host, view, f.s, "copilot", "copilot-name", "cli-1");
  // The lambda captures locals by reference, and a std::thread destroyed unjoined ends the
  // process. So the loop below uses EXPECT alone, and the ASSERTs, which return early, come after
  // the join.
  std::thread worker([&] { view.chat->send_files("close it", json::Value::array()); });

  std::vector<std::string> seen;
  for (;;) {
    QueueHost::Handed h = f.host.take();
    if (h.item.kind == ItemKind::Choice) {
      EXPECT_TRUE(h.asked);
      EXPECT_EQ(h.item.text, "Approve this change?");
      EXPECT_EQ(h.item.approval, "ap1");
      // Checked before `give`, while the worker is still blocked; afterwards the worker runs on
      // and the state may change at any moment.
      EXPECT_EQ(view.waiting(), "choice");
      view.give(json::parse(R"({"choice": true})"));
      continue;
    }
    // A steps item is recorded by its count, here "steps:1", since what it carries is a list and
    // not text.
    if (h.item.kind == ItemKind::Steps) {
      seen.push_back("steps:" + std::to_string(h.item.steps.size()));
      continue;
    }
    // Colour codes and outer spaces are removed, so the comparison below is about words and order,
    // not looks.
    seen.push_back(trim(strip_codes(h.item.text)));
    if (h.item.kind == ItemKind::Answer) break;
  }
  worker.join();
  // The decision is the app's to show: the engine's "Approved." line is not handed over again.
  EXPECT_EQ(seen, (std::vector<std::string>{"steps:1", "Waiting for your approval", "Close ISSUE-1",
                                            "Closed."}));
  EXPECT_EQ(view.waiting(), "");
  // The turn was sent under "cli-1", but the done event named "s-copilot", and the chat takes over
  // the server's id.
  EXPECT_EQ(view.chat->session, "s-copilot");
  auto decided = f.fake.requests_to("POST", "/api/approvals/ap1/approve");
  ASSERT_EQ(decided.size(), 1u);
  // The decision carries the digest read with the approval, which ties it to the content that was
  // fetched.
  EXPECT_EQ(decided[0].json()["digest"], json::Value("d-ap1"));
  auto stream = f.fake.requests_to("POST", "/api/agents/copilot/playground/stream");
  ASSERT_EQ(stream.size(), 1u);
  EXPECT_EQ(stream[0].json()["session"], json::Value("cli-1"));
  // An empty list of files leaves the key out of the request altogether, rather than sending [].
  EXPECT_FALSE(stream[0].json().contains("files"));
}

TEST(Turn, RejectionWithAReasonSendsTheReason) {
  Fixture f;
  script_approval_turn(f.fake, "copilot", "ap1");
  View view(agent("copilot"), "cli-1");
  view.chat = std::make_unique<TuiChat>(f.host, view, f.s, "copilot", "copilot-name", "cli-1");
  std::thread worker([&] {
    json::Value ids = json::Value::array();
    ids.push_back("f1");
    view.chat->send_files("close it", ids);
  });
  for (;;) {
    QueueHost::Handed h = f.host.take();
    if (h.item.kind == ItemKind::Choice)
      view.give(json::parse(R"({"choice": false, "reason": "too soon"})"));
    if (h.item.kind == ItemKind::Answer) break;
  }
  worker.join();
  auto rejected = f.fake.requests_to("POST", "/api/approvals/ap1/reject");
  ASSERT_EQ(rejected.size(), 1u);
  EXPECT_EQ(rejected[0].json()["reason"], json::Value("too soon"));
  EXPECT_TRUE(view.chat->pending);
  auto stream = f.fake.requests_to("POST", "/api/agents/copilot/playground/stream");
  EXPECT_EQ(json::write_plain(stream[0].json()["files"]), "[\"f1\"]");
}

// `release` wakes the worker with no answer given. The approval is then rejected once, not left
// open, and the join returning is itself part of what is tested.
TEST(Turn, ReleasingAWaitingViewLetsItsWorkerGoOnWithNo) {
  Fixture f;
  script_approval_turn(f.fake, "copilot", "ap1");
  View view(agent("copilot"), "cli-1");
  view.chat = std::make_unique<TuiChat>(f.host, view, f.s, "copilot", "copilot-name", "cli-1");
  std::thread worker([&] { view.chat->send_files("close it", json::Value::array()); });
  for (;;) {
    QueueHost::Handed h = f.host.take();
    if (h.item.kind == ItemKind::Choice) {
      view.release();  // the app quits
      break;
    }
  }
  worker.join();  // returns: the engine took the empty answer as no
  EXPECT_EQ(f.fake.requests_to("POST", "/api/approvals/ap1/reject").size(), 1u);
}

// Two sessions, each turn on its own worker, both waiting on a card at once; answered in the
// opposite order. Run under ThreadSanitizer too (build/tsan).
TEST(Turn, TwoSessionsRunTurnsAtOnceAndWaitIndependently) {
  Fixture f;
  script_approval_turn(f.fake, "copilot", "ap1");
  script_approval_turn(f.fake, "triage", "ap2");
  View a(agent("copilot"), "cli-a"), b(agent("triage"), "cli-b");
  a.chat = std::make_unique<TuiChat>(f.host, a, f.s, "copilot", "copilot-name", "cli-a");
  b.chat = std::make_unique<TuiChat>(f.host, b, f.s, "triage", "triage-name", "cli-b");
  std::thread wa([&] { a.chat->send_files("one", json::Value::array()); });
  std::thread wb([&] { b.chat->send_files("two", json::Value::array()); });
  int cards = 0, answers = 0;
  // Neither card is answered here, so the second can arrive only if the first worker's wait holds
  // nothing that the other session needs.
  while (cards < 2) {
    QueueHost::Handed h = f.host.take();
    if (h.item.kind == ItemKind::Choice) ++cards;
  }
  EXPECT_EQ(a.waiting(), "choice");
  EXPECT_EQ(b.waiting(), "choice");
  // The two answers differ so that a mix-up would show: b's yes must approve ap2, and a's no must
  // reject ap1.
  b.give(json::parse(R"({"choice": true})"));
  a.give(json::parse(R"({"choice": false})"));
  while (answers < 2) {
    QueueHost::Handed h = f.host.take();
    if (h.item.kind == ItemKind::Answer) ++answers;
  }
  wa.join();
  wb.join();
  EXPECT_EQ(f.fake.requests_to("POST", "/api/approvals/ap1/reject").size(), 1u);
  EXPECT_EQ(f.fake.requests_to("POST", "/api/approvals/ap2/approve").size(), 1u);
}

// The app's turns go through the engine's bounded wait loop: one decision per approval in a
// turn (the next turn may decide it again), at most 100 rounds of waiting.
TEST(Turn, AnApprovalAskedAgainInOneTurnIsDecidedOnceAndLeftWaiting) {
  Fixture f;
  script_approval_turn(f.fake, "copilot", "ap1");
  // Takes the place of the completed reply scripted above: each resume now asks for ap1 again,
  // which the same turn must not put to the person twice.
  f.fake.on("POST", "/api/runs/run-copilot/resume",
            json::parse(R"({"status": "waiting", "waiting": {"kind": "approval", "ref": "ap1"}})"));
  View view(agent("copilot"), "cli-1");
  view.chat = std::make_unique<TuiChat>(f.host, view, f.s, "copilot", "copilot-name", "cli-1");
  // Both turns use the same chat, so the second shows that the record of decided approvals does
  // not outlast its turn.
  for (int turn = 1; turn <= 2; ++turn) {
    std::thread worker([&] { view.chat->send_files("close it", json::Value::array()); });
    int cards = 0;
    for (;;) {
      QueueHost::Handed h = f.host.take();
      if (h.item.kind == ItemKind::Choice) {
        ++cards;
        view.give(json::parse(R"({"choice": true})"));
      }
      // The run never completes, so this line, and not an answer, is the last item to wait for.
      if (trim(strip_codes(h.item.text)) == "Left waiting: run run-copilot") break;
    }
    worker.join();
    EXPECT_EQ(cards, 1);
    EXPECT_TRUE(view.chat->pending);
    // The fake's requests add up over both turns: one approval after the first, two after the
    // second.
    EXPECT_EQ(f.fake.requests_to("POST", "/api/approvals/ap1/approve").size(),
              static_cast<std::size_t>(turn));
  }
}

TEST(Turn, AConnectionAskedForEverIsLeftWaitingAfter100Rounds) {
  Fixture f;
  // The same object goes into the first reply and into each resume, so every round ends where it
  // began: asked, answered, resumed, waiting again.
  const std::string auth = R"({"kind": "auth", "ref": "Jira", "run_id": "r9"})";
  f.fake.on("POST", "/api/agents/copilot/playground/stream",
            sse_reply({"event: done", done_event(R"({"waiting": )" + auth + "}"), ""}));
  f.fake.on("POST", "/api/runs/r9/resume",
            json::parse(R"({"status": "waiting", "waiting": )" + auth + "}"));
  View view(agent("copilot"), "cli-1");
  view.chat = std::make_unique<TuiChat>(f.host, view, f.s, "copilot", "copilot-name", "cli-1");
  std::thread worker([&] { view.chat->send_files("connect", json::Value::array()); });
  int asked = 0;
  for (;;) {
    QueueHost::Handed h = f.host.take();
    // Each question is answered at once, so the loop ends by the engine's own limit: 100 questions
    // and 100 resumes, then the line below.
    if (h.asked) {
      ++asked;
      view.give(json::parse(R"({"text": ""})"));  // Enter: connected
    }
    if (trim(strip_codes(h.item.text)) == "Left waiting after 100 rounds: run r9") break;
  }
  worker.join();
  EXPECT_EQ(asked, 100);
  EXPECT_EQ(f.fake.requests_to("POST", "/api/runs/r9/resume").size(), 100u);
  EXPECT_TRUE(view.chat->pending);
}

TEST(Turn, AnEndlessAnswerEndsAtItsCapWithAWarning) {
  Fixture f;
  // Six pieces of 1 MiB make 6 MiB, past the 4 MiB named in the warning. With one byte per letter,
  // the length of the text is its size in bytes.
  const std::string delta =
      R"(data: {"text": ")" + std::string(std::size_t{1} << 20, 'w') + R"("})";
  std::vector<std::string> lines;
  // An event takes three lines: its name, its data and the empty line that closes it. No done
  // event follows.
  for (int i = 0; i < 6; ++i)
    for (const std::string& line : {std::string("event: delta"), delta, std::string()})
      lines.push_back(line);
  f.fake.on("POST", "/api/agents/copilot/playground/stream", sse_reply(lines));
  View view(agent("copilot"), "cli-1");
  view.chat = std::make_unique<TuiChat>(f.host, view, f.s, "copilot", "copilot-name", "cli-1");
  std::thread worker([&] { view.chat->send_files("go on", json::Value::array()); });
  // The order is part of the test: first the answer cut at the cap, then the warning about it.
  const QueueHost::Handed answer = f.host.take();
  const QueueHost::Handed warning = f.host.take();
  worker.join();
  EXPECT_EQ(answer.item.kind, ItemKind::Answer);
  EXPECT_EQ(answer.item.text, std::string(cli::MAX_TURN_TEXT, 'w'));
  EXPECT_EQ(warning.item.kind, ItemKind::Line);
  EXPECT_EQ(warning.item.text, "This answer passed 4 MiB; the rest was not shown.");
  EXPECT_TRUE(view.chat->pending);
  // The live text stops at the same cap, so what is kept in memory is bounded as well as what is
  // shown.
  EXPECT_EQ(view.live()->text().size(), cli::MAX_TURN_TEXT);
}

TEST(Turn, TheServersTextGoesToTheScreenWithTheRunsSecretsMaskedAndOrvasWordsWhole) {
  Fixture f;
  // Registered before the worker starts, so the mask is in place when the reply arrives. The word
  // is then planted in the reply, the model's name and a step's arguments.
  f.con.add_secret("wrong");
  f.fake.on("POST", "/api/agents/copilot/playground/stream",
            sse_reply({"event: done", done_event(R"({"session": "s-1", "reply": "the wrong one",
                                      "model": "wrong-model", "steps": [{"type": "tool",
                                      "name": "query", "arguments": {"object": "wrong"}}]})"),
                       ""}));
  View view(agent("copilot"), "cli-1");
  view.chat = std::make_unique<TuiChat>(f.host, view, f.s, "copilot", "copilot-name", "cli-1");
  std::thread worker([&] { view.chat->send_files("what went wrong?", json::Value::array()); });
  const QueueHost::Handed steps = f.host.take();
  const QueueHost::Handed answer = f.host.take();
  worker.join();
  // The kind is asserted before `at(0)` is used, since another kind of item might carry no steps.
  ASSERT_EQ(steps.item.kind, ItemKind::Steps);
  EXPECT_EQ(json::write_plain(steps.item.steps.at(0)["arguments"]), R"({"object":"***"})");
  ASSERT_EQ(answer.item.kind, ItemKind::Answer);
  EXPECT_EQ(answer.item.text, "the *** one");
  EXPECT_EQ(answer.item.meta, "***-model");
}

}  // namespace
}  // namespace vantrel::cli::app
