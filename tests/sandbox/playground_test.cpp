// The scripted turns of the playground and what the chat engine relies on: each wait, its
// decision or answer, the run going on, the chat holding the answer, and the streamed turn.
#include <gtest/gtest.h>

#include "running.h"

namespace vantrel::sandbox {
namespace {

// Drives the playground's HTTP routes without the command line, with a new Running server in each
// test so that no state carries over. turn() posts a message to copilot in a named session and
// hands the response to answer(), which checks the status and parses the body, or gives back an
// empty value when no response came. When a turn has to wait, its `waiting` object carries the ids
// to follow: `ref` leads to the approval and `run_id` to the run. Tests then decide or answer, and
// read the chat, ticket or run to see the result.
json::Value answer(const httplib::Result& res, int status = 200) {
  EXPECT_TRUE(res);
  if (!res) return json::Value();
  EXPECT_EQ(res->status, status) << res->body;
  return json::parse(res->body);
}

// Turns in one test share the session cli-1 unless told otherwise, which is the chat that later
// requests read back. A 200 is expected even from a paused agent, whose refusal is in the body.
json::Value turn(Running& s, const std::string& message, const std::string& session = "cli-1") {
  json::Value body = json::Value::object();
  body.member("message") = message;
  body.member("session") = session;
  return answer(s.send("POST", "/api/agents/copilot/playground", json::write_plain(body)));
}

TEST(Playground, AnAnswerWithStepsIsKeptInTheChat) {
  Running s;
  const json::Value t = turn(s, "the vpn drops every hour");
  EXPECT_EQ(t["session"], json::Value("cli-1"));
  EXPECT_EQ(t["steps"].at(0)["name"], json::Value("kb-search__search_knowledge"));
  EXPECT_NE(t.get_string("reply").find("VPN troubleshooting"), std::string::npos);
  const json::Value chat = answer(s.send("GET", "/api/agents/copilot/chats/cli-1"));
  // One turn stores two messages, the user's at index 0 and the assistant's at index 1.
  ASSERT_EQ(chat["messages"].size(), 2u);
  EXPECT_EQ(chat["messages"].at(1)["role"], json::Value("assistant"));
  EXPECT_EQ(answer(s.send("GET", "/api/me/chats"))["chats"].at(0)["agent"], json::Value("copilot"));
}

TEST(Playground, AChangeHeldForYouIsDecidedAndMade) {
  Running s;
  const json::Value t = turn(s, "raise the priority of INC-1002");
  // A reference into `t`, which therefore has to stay alive for the rest of the test.
  const json::Value& w = t["waiting"];
  ASSERT_EQ(w["kind"], json::Value("approval"));
  const std::string id = w.get_string("ref");
  const json::Value needs = answer(s.send("GET", "/api/me/needs"));
  ASSERT_EQ(needs["items"].size(), 1u);
  // The needs list prefixes the kind to the approval's id, so the same approval is "approval:"
  // plus `ref` here and the plain `ref` in the approvals path.
  EXPECT_EQ(needs["items"].at(0)["id"], json::Value("approval:" + id));
  const json::Value card = answer(s.send("GET", "/api/approvals/" + id));
  // The card shows the ticket as it would be after the change, while the change is still held.
  EXPECT_EQ(card["arguments"]["after"]["priority"], json::Value("critical"));
  // A stale digest is refused; the right one decides.
  EXPECT_EQ(s.send("POST", "/api/approvals/" + id + "/approve", R"({"digest": "x"})")->status, 409);
  json::Value body = json::Value::object();
  // The digest comes from the card just read, which ties the approval to the content that was
  // shown.
  body.member("digest") = card["digest"];
  body.member("reason") = "";
  EXPECT_EQ(answer(s.send("POST", "/api/approvals/" + id + "/approve",
                          json::write_plain(body)))["outcome"],
            json::Value("sent"));
  EXPECT_EQ(answer(s.send("GET", "/api/tickets/INC-1002"))["priority"], json::Value("critical"));
  // The run went on by itself: resuming it is a conflict and the chat has the answer.
  EXPECT_EQ(s.send("POST", "/api/runs/" + w.get_string("run_id") + "/resume", R"({"answer": null})")
                ->status,
            409);
  const json::Value chat = answer(s.send("GET", "/api/agents/copilot/chats/cli-1"));
  // Takes the last message, since the run adds its final answer to the chat after the decision.
  EXPECT_EQ(chat["messages"].as_array().back()["content"],
            json::Value("Done: INC-1002 now has priority critical."));
  EXPECT_TRUE(answer(s.send("GET", "/api/me/needs"))["items"].empty());
}

TEST(Playground, AChangeForAnotherApproverIsNotYoursAndIsDecidedForYou) {
  Running s;  // pace 0: the second approver decides at the next look
  // Copied by value, because the turn it comes from is a temporary that is gone after this
  // statement.
  const json::Value w = turn(s, "ask my manager to escalate INC-1003")["waiting"];
  const std::string id = w.get_string("ref");
  // Tried before the run is looked at, while the approval is still undecided; the checkpoint
  // request below is the look that lets the other approver decide.
  EXPECT_EQ(s.send("POST", "/api/approvals/" + id + "/approve", "{}")->status, 403);
  const json::Value cp =
      answer(s.send("GET", "/api/runs/" + w.get_string("run_id") + "/checkpoint"));
  EXPECT_EQ(cp["status"], json::Value("completed"));
  EXPECT_EQ(answer(s.send("GET", "/api/approvals/" + id))["decided_by"], json::Value(REVIEWER));
}

TEST(Playground, SapConfirmationsAccountsAndTypedQuestions) {
  Running s;
  const json::Value sap = turn(s, "post the sap goods receipt");
  // SAP confirmations arrive in a list of their own, not under `waiting`, and are decided through
  // a path under the agent.
  const std::string conf = sap["sap_confirmations"].at(0).get_string("id");
  const std::string path = "/api/agents/copilot/playground/sap-confirmations/" + conf;
  EXPECT_EQ(answer(s.send("POST", path, R"({"action": "confirm", "session": "cli-1"})"))["status"],
            json::Value("posted"));
  // A confirmation can be used once: the repeat is a conflict even though the path is the same.
  EXPECT_EQ(s.send("POST", path, R"({"action": "confirm"})")->status, 409);

  const json::Value auth = turn(s, "connect my account")["waiting"];
  EXPECT_EQ(auth["kind"], json::Value("auth"));
  EXPECT_EQ(answer(s.send("POST", "/api/runs/" + auth.get_string("run_id") + "/resume",
                          R"({"answer": null})"))["status"],
            json::Value("completed"));

  const json::Value input = turn(s, "order a laptop")["waiting"];
  EXPECT_EQ(input["elicitation"]["fields"].size(), 3u);
  const std::string resume = "/api/runs/" + input.get_string("run_id") + "/resume";
  // A refused answer does not end the wait: the next request uses the same resume path and
  // succeeds.
  EXPECT_EQ(
      s.send("POST", resume,
             R"({"answer": {"action": "accept", "content": {"size": "17-inch", "quantity": 2}}})")
          ->status,
      422);
  // The answer is built from all three fields: quantity 2, size 15-inch and the urgent flag.
  EXPECT_EQ(answer(s.send("POST", resume,
                          R"({"answer": {"action": "accept",
                              "content": {"size": "15-inch", "quantity": 2, "urgent": true}}})"))
                ["answer"],
            json::Value("Ordered 2 × 15-inch laptops, marked urgent."));
}

TEST(Playground, APausedAgentDeclinesAndAnotherUsersChatIsNotFound) {
  Running s;
  ASSERT_EQ(s.send("POST", "/api/agents/copilot/stop", "{}")->status, 200);
  const json::Value t = turn(s, "hello");
  // The refusal is an ordinary turn with `stopped` set and a reason in `skipped`, not an HTTP
  // error.
  EXPECT_EQ(t["stopped"], json::Value("contained"));
  EXPECT_FALSE(t.get_string("skipped").empty());
  EXPECT_EQ(s.send("GET", "/api/agents/copilot/chats/someone-else")->status, 404);
}

TEST(Playground, TheStreamCarriesModelToolDeltaAndDoneEvents) {
  Running s;
  auto res = s.send("POST", "/api/agents/copilot/playground/stream",
                    R"({"message": "vpn certificate", "session": "cli-2"})");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/event-stream");
  const std::string& text = res->body;
  // find() gives the first event of each kind, so repeated deltas do not matter. A missing event
  // gives npos, the largest value, and since `done` is asserted to exist, one of the comparisons
  // below then fails.
  const std::size_t model = text.find("event: model\n"), tool = text.find("event: tool\n");
  const std::size_t delta = text.find("event: delta\n"), done = text.find("event: done\n");
  ASSERT_NE(done, std::string::npos) << text;
  EXPECT_LT(model, tool);
  EXPECT_LT(tool, delta);
  EXPECT_LT(delta, done);
  // Searches from the done event so that earlier data lines are passed over, then skips the 6
  // characters of "data: ". With that text at 200 and the newline at 260, the JSON is the 54
  // characters from 206.
  const std::size_t data = text.find("data: ", done) + 6;
  const json::Value final = json::parse(text.substr(data, text.find('\n', data) - data));
  EXPECT_NE(final["turn"].get_string("reply").find("VPN"), std::string::npos);
}

TEST(PublicTry, AProposalIsAppliedOnlyWhenApprovedAndSigned) {
  Running s;
  // The last argument, false, sends the request without credentials, as for the other public
  // routes in this test.
  const json::Value worlds = answer(s.send("GET", "/api/public/try/worlds", "", false));
  EXPECT_EQ(worlds["worlds"].size(), 5u);
  const json::Value t = answer(s.send("POST", "/api/public/try/turn",
                                      R"({"message": "change ACC-118", "world": "crm"})", false));
  ASSERT_TRUE(t["proposal"].is_object());
  json::Value body = json::Value::object();
  // The proposal and the state go back just as the turn returned them, together with the decision.
  body.member("proposal") = t["proposal"];
  body.member("approve") = true;
  body.member("state") = t["state"];
  body.member("world") = "crm";
  const json::Value d =
      answer(s.send("POST", "/api/public/try/decide", json::write_plain(body), false));
  EXPECT_EQ(d["state"]["audit"].size(), 2u);
  // The decision's audit entry carries the hash of the turn's entry, so the two form a chain
  // across the requests.
  EXPECT_EQ(d["state"]["audit"].at(1)["prev"], t["state"]["audit"].at(0)["hash"]);
}

}  // namespace
}  // namespace vantrel::sandbox
