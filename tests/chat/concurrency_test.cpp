// Two conversations at once over one Session, as the full-screen app runs them: each Chat on
// its own worker thread, the Session's one-time set-up raced by their first calls. Run under
// the ThreadSanitizer build as well as the sanitized one.
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "chat/chat_fixture.h"
#include "cli/chat/chat.h"
#include "cli/chat/live.h"

namespace vantrel::testing {
namespace {

constexpr int TURNS = 5;

void script_agent(FakeInstance& fake, const std::string& key) {
  const std::string base = "/api/agents/" + key;
  fake.on("POST", base + "/playground",
          J(R"({"session": ")" + key + R"(-s", "steps": [{"name": "query", "result": [1]}],
                 "waiting": {"run_id": ")" +
            key + R"(-run", "kind": "approval", "ref": ")" + key +
            R"(-ap"}, "sap_confirmations": [{"id": "sap-)" + key + R"("}]})"));
  fake.on("GET", "/api/approvals/" + key + "-ap", J(R"({"digest": "d", "summary": "change"})"));
  fake.on("POST", "/api/approvals/" + key + "-ap/approve", J("{}"));
  // A 409 after the decision: the engine reads the chat for the answer, polling the clock.
  fake.on("POST", "/api/runs/" + key + "-run/resume", J("{}"), 409);
  fake.on_sequence("GET", base + "/chats/" + key + "-s",
                   {json_reply(J(R"({"messages": []})")),
                    json_reply(J(R"({"messages": [{"role": "assistant", "content": "ok"}]})"))});
  fake.on("POST", base + "/playground/sap-confirmations/sap-" + key, J(R"({"reply": "sent"})"));
}

TEST(Concurrency, TwoChatsRunTurnsAtOnceOverOneSession) {
  FakeInstance fake;
  fake.on("POST", "/api/service-accounts/token", J(R"({"access_token": "exchanged"})"));
  fake.on("GET", "/api/me/needs",
          J(R"({"items": [{"id": "approval:one-ap"}, {"id": "approval:two-ap"}]})"));
  script_agent(fake, "one");
  script_agent(fake, "two");
  Connected c(fake);
  // A service account: the token exchange is the Session's one-time step the threads race.
  cli::Session s(c.con, std::nullopt, fake.url(), std::string("svc/ci:s3cret"), 10);

  std::latch start(2);
  auto converse = [&](const std::string& key, std::ostringstream& out, FakeClock& clock,
                      std::vector<bool>& pending) {
    cli::ChatOptions opts;
    opts.approve = cli::YesNo::Yes;
    opts.out = &out;
    opts.clock = &clock;
    cli::Chat chat(s, key, opts);
    start.arrive_and_wait();
    for (int i = 0; i < TURNS; ++i) {
      (void)chat.send("turn " + std::to_string(i));
      pending.push_back(chat.pending);
    }
  };
  std::ostringstream out_one, out_two;
  FakeClock clock_one, clock_two;
  std::vector<bool> pending_one, pending_two;
  std::thread one(converse, "one", std::ref(out_one), std::ref(clock_one), std::ref(pending_one));
  std::thread two(converse, "two", std::ref(out_two), std::ref(clock_two), std::ref(pending_two));
  one.join();
  two.join();

  EXPECT_EQ(pending_one, std::vector<bool>(TURNS, false));
  EXPECT_EQ(pending_two, std::vector<bool>(TURNS, false));
  EXPECT_EQ(fake.requests_to("POST", "/api/service-accounts/token").size(), 1u);
  for (const auto& r : fake.requests_to("POST", "/api/agents/one/playground"))
    EXPECT_EQ(r.header("authorization"), "Bearer exchanged");
  EXPECT_EQ(fake.requests_to("POST", "/api/runs/two-run/resume").size(), std::size_t{TURNS});
  const std::string turn =
      "  ● look up  → 1 record\n\n  Waiting for your approval\n  change\n  Approved.\n\n"
      "{name} › ok\n  resumed\n\n  Confirm this SAP call\n  \n\n{name} › sent\n";
  auto expected = [&](const std::string& name) {
    std::string one_turn = turn;
    for (std::size_t at; (at = one_turn.find("{name}")) != std::string::npos;)
      one_turn.replace(at, 6, name);
    std::string all;
    for (int i = 0; i < TURNS; ++i) all += one_turn;
    return all;
  };
  EXPECT_EQ(out_one.str(), expected("one"));
  EXPECT_EQ(out_two.str(), expected("two"));
  // The first turn reads the chat twice (empty, then the answer); later ones find it at once.
  EXPECT_EQ(clock_one.sleeps(), std::vector<double>{5.0});
}

TEST(Concurrency, ANarratorIsFedByOneThreadWhileAnotherDraws) {
  FakeClock clock;
  cli::Narrator n(clock);
  std::latch start(2);
  std::thread worker([&] {
    start.arrive_and_wait();
    for (int i = 0; i < 200; ++i) {
      n.hear(J(R"({"kind": "tool", "state": "start", "name": "jira.create_issue"})"));
      n.hear(J(R"({"kind": "tool", "state": "end", "name": "jira.create_issue", "ms": 10})"));
      n.hear(J(R"({"kind": "delta", "text": "abcde"})"));
    }
  });
  start.arrive_and_wait();
  std::size_t shown = 0;
  for (int i = 0; i < 400; ++i) {
    (void)n.word();
    (void)n.rows();
    shown = n.typed().size();
  }
  worker.join();
  EXPECT_LE(shown, 1000u);
  EXPECT_EQ(n.rows().size(), 200u);
  EXPECT_EQ(n.text().size(), 1000u);
}

}  // namespace
}  // namespace vantrel::testing
