// `orva chat` (agents, picking, resuming, the loop), `orva sessions` and `orva try`, run
// in-process against the fake instance.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chat/chat_fixture.h"
#include "cli/chat/sample.h"
#include "cli/commands/line_mode.h"
#include "commands/command_cases.h"

namespace vantrel::testing {
namespace {

// The paused agent is still listed and can be picked. The bare string is no agent object and is
// dropped, so the list counts two.
const char* TWO_AGENTS = R"({"agents": [
  {"key": "copilot", "name": "Copilot", "about": "IT help"},
  {"key": "helpdesk", "name": "HelpDesk", "about": "Tickets", "paused": true}, "junk"]})";

// Gives each test its own fake instance with two agents ready and a Runner pointed at it. The
// commands run in-process, so the clock override reaches them and a wait through the command clock
// takes no real time.
class ChatCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    runner.use_instance(fake.url());
    fake.on("GET", "/api/agents/chat", J(TWO_AGENTS));
  }
  // Only stdin can be made a terminal here; a test that needs stdout to be one as well fills in
  // RunOptions itself.
  RunResult run(const std::vector<std::string>& words, const std::string& input = "",
                bool tty = false) {
    RunOptions opts;
    opts.stdin_text = input;
    opts.stdin_tty = tty;
    return runner.run(words, opts);
  }
  FakeInstance fake;
  FakeClock clock;
  // Must stay below `clock`: it is initialised from it and has to be destroyed first.
  cli::ClockOverride use{clock};
  Runner runner;
};

TEST_F(ChatCommand, AgentsListAsATableOrAsJson) {
  RunResult r = run({"chat", "--agents"});
  EXPECT_EQ(r.out,
            "AGENT     NAME               ABOUT\n"
            "copilot   Copilot            IT help\n"
            "helpdesk  HelpDesk (paused)  Tickets\n");
  EXPECT_EQ(r.status, 0);
  r = run({"chat", "--agents", "-o", "yaml"});  // machine output is JSON here
  EXPECT_EQ(J(r.out)["agents"].size(), 2u);
}

TEST_F(ChatCommand, UsageErrorsNameWhatIsMissing) {
  struct Case {
    std::vector<std::string> words;
    std::string err;
  };
  // An empty agent counts as none, so the message after it has nobody to go to. The last entry
  // fails because stdin is no terminal; with one, the same words open the numbered list.
  const std::vector<Case> cases = {
      {{"chat", "", "hello"},
       "orva: error: name the agent before the message: orva chat AGENT \"message\"\n"},
      {{"chat", "--resume", "c1"},
       "orva: error: name the agent the chat is with: orva chat AGENT --resume ID\n"},
      {{"chat", "copilot", "--json"},
       "orva: error: --json needs a message: orva chat AGENT \"message\" --json\n"},
      {{"chat", "--plain"},
       "orva: error: name the agent: orva chat AGENT (orva chat --agents lists them)\n"},
  };
  for (const Case& c : cases) {
    fake.clear_requests();
    RunResult r = run(c.words);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 2);
  }
  // The --json check comes after the agent was looked up.
  fake.clear_requests();
  RunResult r = run({"chat", "copilot", "--json"});
  // Just the agent list was fetched: the command stopped before sending a turn.
  EXPECT_EQ(request_lines(fake), (std::vector<std::string>{"GET /api/agents/chat"}));
  // -y and -n contradict each other, which is a usage error too.
  r = run({"chat", "copilot", "hi", "-y", "-n"});
  EXPECT_EQ(r.status, 2);
}

TEST_F(ChatCommand, NoAgentsAtAllIsNotFound) {
  // Takes the place of the answer SetUp registered for the same route.
  fake.on("GET", "/api/agents/chat", J(R"({"agents": []})"));
  RunResult r = run({"chat", "--plain"});
  EXPECT_EQ(r.err, "orva: error: there are no agents you may chat with on this instance\n");
  EXPECT_EQ(r.status, 4);
}

TEST_F(ChatCommand, PicksAnAgentFromTheNumberedList) {
  const std::string list =
      "Agents you may chat with:\n\n"
      "#  AGENT     NAME               ABOUT\n"
      "1  copilot   Copilot            IT help\n"
      "2  helpdesk  HelpDesk (paused)  Tickets\n\n"
      "Which agent? [1] ";
  struct Case {
    std::string answer;
    std::string agent;
  };
  // What is no valid choice falls back to the default, 1: end of input, an empty line, 0, a number
  // past the list, an unknown name. An agent's key works as well as its number, whatever its case
  // and the blanks around it.
  for (const Case& c : std::vector<Case>{{"", "Copilot"},
                                         {"\n", "Copilot"},
                                         {"0\n", "Copilot"},
                                         {"3\n", "Copilot"},
                                         {"nobody\n", "Copilot"},
                                         {"2\n", "HelpDesk"},
                                         {" HELPDESK \n", "HelpDesk"}}) {
    RunResult r = run({"chat", "--plain"}, c.answer, true);
    // The answer was the whole input, so the loop prints one prompt, meets the end, ends the line
    // and leaves with status 0.
    EXPECT_EQ(r.out, list + "Chatting with " + c.agent +
                         ". /help lists commands, /quit leaves.\n\nyou › \n")
        << c.answer;
    EXPECT_EQ(r.status, 0);
  }
}

TEST_F(ChatCommand, TheOnlyAgentIsTakenWithoutAPrompt) {
  // With no name given, the key takes its place in the greeting.
  fake.on("GET", "/api/agents/chat", J(R"({"agents": [{"key": "solo"}]})"));
  // In a terminal with no arguments the full-screen app opens (tests/app/entry_test.cpp);
  // --plain chats line by line.
  RunOptions terminal;
  terminal.stdin_tty = terminal.stdout_tty = true;
  terminal.env["NO_COLOR"] = "";
  RunResult r = runner.run({"chat", "--plain"}, terminal);
  EXPECT_EQ(r.out, "Chatting with solo. /help lists commands, /quit leaves.\n\nyou › \n");
  EXPECT_EQ(r.status, 0);
}

// Starts from the state that opens the app, both streams terminals and nothing given, then breaks
// one condition at a time. `output` is reset before stdin changes so that the last refusal has a
// single cause.
TEST(AppWanted, OnlyWithNothingGivenAtATerminal) {
  std::istringstream in;
  std::ostringstream out, err;
  cli::Console con(in, out, err, {});
  con.stdin_is_tty = con.stdout_is_tty = true;
  cli::Args args{con, {}, false};
  EXPECT_TRUE(cli::_app_wanted(args, {}));
  cli::ChatArgs plain;
  plain.plain = true;
  EXPECT_FALSE(cli::_app_wanted(args, plain));
  cli::ChatArgs agent;
  agent.agent = "copilot";
  EXPECT_FALSE(cli::_app_wanted(args, agent));
  args.global.output = "table";
  EXPECT_FALSE(cli::_app_wanted(args, {}));
  args.global.output.reset();
  con.stdin_is_tty = false;  // piped input never opens the app
  EXPECT_FALSE(cli::_app_wanted(args, {}));
}

TEST_F(ChatCommand, ResumeShowsTheLastSixMessagesOfTheChat) {
  // The chat holds nine messages: the system one and m1 to m8. Six are shown, so the line above
  // them counts three: the system message, m1 and m2.
  std::string messages = R"({"title": "VPN", "messages": [{"role": "system", "content": "s"})";
  for (int i = 1; i <= 8; ++i)
    messages += std::string(R"(, {"role": ")") + (i % 2 ? "user" : "assistant") +
                R"(", "content": "m)" + std::to_string(i) + R"("})";
  messages += "]}";
  fake.on("GET", "/api/agents/copilot/chats/c1", J(messages));
  RunResult r = run({"chat", "copilot", "--resume", "c1"});
  EXPECT_EQ(r.out,
            "Chat c1: VPN\n"
            "  … 3 earlier messages\n"
            "\nyou › m3\n\nCopilot › m4\n\nyou › m5\n\nCopilot › m6\n\nyou › m7\n\nCopilot › m8\n"
            "\nyou › \n");
  EXPECT_EQ(r.status, 0);

  fake.on("GET", "/api/agents/copilot/chats/c2",
          J(R"({"messages": [{"role": "user", "content": "a"}]})"));
  // A chat without a title is called untitled, and with a single message there is no line about
  // earlier ones.
  r = run({"chat", "copilot", "--resume", "c2"});
  EXPECT_EQ(r.out, "Chat c2: untitled\n\nyou › a\n\nyou › \n");

  // c9 has no route on the fake instance; the command words that as a missing chat and exits with
  // 4.
  r = run({"chat", "copilot", "--resume", "c9"});
  EXPECT_EQ(r.err, "orva: error: no chat 'c9' of yours with copilot\n");
  EXPECT_EQ(r.status, 4);
}

TEST_F(ChatCommand, ResumeWithAMessageSendsItOnThatSessionAndRecordsTheHistory) {
  fake.on("GET", "/api/agents/copilot/chats/c1",
          J(R"({"messages": [{"role": "user", "content": "a"}]})"));
  fake.on("POST", "/api/agents/copilot/playground", J(R"({"reply": "b"})"));
  RunResult r = run({"chat", "copilot", "again", "--resume", "c1", "-o", "yaml"});
  EXPECT_EQ(r.status, 0) << r.err;
  // `history` is the chat as it was loaded: neither the new message nor its reply is added to it.
  EXPECT_EQ(r.out,
            "agent: copilot\nsession: c1\nevents:\n- kind: turn\n  reply: b\nhistory:\n"
            "- role: user\n  content: a\n");
  // The session is the resumed id, so the turn joins that chat instead of starting another.
  EXPECT_EQ(fake.requests_to("POST", "/api/agents/copilot/playground")[0].json(),
            J(R"({"message": "again", "session": "c1"})"));
}

TEST_F(ChatCommand, TheLoopRunsSlashCommandsAndTurnsFromAPipe) {
  // A good reply, then a 402 that must print its reason and leave the loop running.
  fake.on_sequence("POST", "/api/agents/copilot/playground",
                   {json_reply(J(R"({"reply": "Hi!"})")),
                    json_reply(J(R"({"detail": "budget exceeded"})"), 402)});
  fake.on("POST", "/api/agents/helpdesk/playground", J(R"({"reply": "Desk here."})"));
  // Blank lines only bring the prompt back. Commands and agent keys match in any case, as /SWITCH
  // Helpdesk shows. /new and /switch both start a new chat, and /q ends the loop, so the line
  // after it is never sent.
  const std::string input =
      "\n   \n/help\nhello\nagain\n/frobnicate now\n/new\n/agents\n/switch\n"
      "/switch ghost\n/SWITCH Helpdesk\nticket?\n/q\nnever sent\n";
  RunResult r = run({"chat", "copilot"}, input);
  const std::string prompt = "\nyou › ";
  // The prompt ends without a newline, so a sent message appears right behind it with its own "you
  // ›". The first three prompts answer the empty line, the line of blanks and /help.
  EXPECT_EQ(r.out,
            "Chatting with Copilot. /help lists commands, /quit leaves.\n" + prompt + prompt +
                prompt + cli::HELP + "\n" + prompt + "you › hello\n\nCopilot › Hi!\n" + prompt +
                "you › again\n  /api/agents/copilot/playground failed (402): budget exceeded\n" +
                prompt + "  Unknown command /frobnicate.\n" + cli::HELP + "\n" + prompt +
                "  A new chat with Copilot.\n" + prompt +
                "#  AGENT     NAME               ABOUT\n"
                "1  copilot   Copilot            IT help\n"
                "2  helpdesk  HelpDesk (paused)  Tickets\n" +
                prompt + "  Which one? /switch AGENT (/agents lists them)\n" + prompt +
                "  No agent 'ghost' you may chat with. /agents lists them.\n" + prompt +
                "  Now chatting with HelpDesk.\n" + prompt +
                "you › ticket?\n\nHelpDesk › Desk here.\n" + prompt);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(cli::HELP,
            "Commands:\n"
            "  /new             start a new chat with this agent\n"
            "  /agents          list the agents you may chat with\n"
            "  /switch AGENT    talk to another agent (a new chat)\n"
            "  /help            this list\n"
            "  /quit            leave (Ctrl-D too)");
  // hello and again were both sent before /new, so they must carry the same session.
  const auto turns = fake.requests_to("POST", "/api/agents/copilot/playground");
  ASSERT_EQ(turns.size(), 2u);
  EXPECT_EQ(turns[0].json()["session"], turns[1].json()["session"]);
  EXPECT_EQ(fake.requests_to("POST", "/api/agents/helpdesk/playground").size(), 1u);
}

TEST_F(ChatCommand, AOneShotTurnLeftUndoneExitsFive) {
  // `skipped` in place of a reply means the agent did not answer. A one-shot run turns that into
  // status 5, so a script can tell it from an answered turn.
  fake.on("POST", "/api/agents/copilot/playground",
          J(R"({"skipped": "over budget", "session": "s1"})"));
  RunResult r = run({"chat", "copilot", "Reset", "the", "token"});
  EXPECT_EQ(r.out, "\nCopilot › I can't answer right now: over budget\n");
  EXPECT_EQ(r.status, 5);
}

TEST_F(ChatCommand, ServerTextIsMadeVisible) {
  // Control characters get a visible form: escape as ^[, bell as ^G, the C1 character 9b as \x9b.
  // A newline stays a line break in the reply, but in a failure message CR and LF become ^M^J,
  // which keeps the step on one line.
  fake.on("POST", "/api/agents/copilot/playground",
          J(R"({"reply": "line one\nline \u001b]0;x\u0007two", "model": "m\u001b[31m",
                "steps": [{"name": "q\u009b", "status": "error",
                           "failure": {"message": "bad\r\nthing"}}]})"));
  RunResult r = run({"chat", "copilot", "hi"});
  EXPECT_EQ(r.out,
            "  ● q\\x9b  → failed: bad^M^Jthing\n\nCopilot › line one\nline ^[]0;x^Gtwo\n"
            "  m^[[31m\n");
}

// c2 has an empty title and no update time: the table shows dashes for both and puts it last.
const char* CHATS_COPILOT = R"({"chats": [
  {"id": "c1", "title": "VPN", "messages": 4, "updated_at": "2026-05-01T10:00:00Z"},
  {"id": "c2", "title": "", "messages": 1}]})";
// The entry names its own agent, and desk-2 is shown in place of helpdesk, the key it was listed
// under.
const char* CHATS_HELPDESK = R"({"chats": [
  {"id": "c3", "title": "Printer", "messages": 2, "updated_at": "2026-06-01T10:00:00Z",
   "agent": "desk-2"}]})";

TEST_F(ChatCommand, SessionsListsEveryAgentsChatsNewestFirst) {
  fake.on("GET", "/api/agents/copilot/chats", J(CHATS_COPILOT));
  fake.on("GET", "/api/agents/helpdesk/chats", J(CHATS_HELPDESK));
  // Both agents are asked, the paused one included, and their chats are merged by update time, so
  // c3 from the second agent comes first.
  RunResult r = run({"sessions"});
  EXPECT_EQ(r.out,
            "AGENT    ID  TITLE    MESSAGES  UPDATED\n"
            "desk-2   c3  Printer  2         2026-06-01T10:00:00Z\n"
            "copilot  c1  VPN      4         2026-05-01T10:00:00Z\n"
            "copilot  c2  -        1         -\n");
  // The hint goes to stderr, which leaves stdout with the table alone; with --json it is not
  // printed.
  EXPECT_EQ(r.err, "Pick one up again: orva chat AGENT --resume ID\n");
  EXPECT_EQ(r.status, 0);

  r = run({"chat", "--list", "--json"});  // the same listing, through chat
  EXPECT_EQ(J(r.out)["chats"].at(0)["id"], J(R"("c3")"));
  EXPECT_EQ(r.err, "");

  // An agent whose chats cannot be read is left out when listing all.
  fake.on("GET", "/api/agents/helpdesk/chats", J(R"({"detail": "no"})"), 403);
  r = run({"sessions", "--json"});
  // These are copilot's c1 and c2.
  EXPECT_EQ(J(r.out)["chats"].size(), 2u);
}

TEST_F(ChatCommand, SessionsOfOneAgent) {
  fake.on("GET", "/api/agents/copilot/chats", J(R"({"chats": []})"));
  RunResult r = run({"sessions", "copilot"});
  EXPECT_EQ(r.out, "(nothing to show)\n");
  // With nothing listed there is no chat to pick up, so the hint is left out.
  EXPECT_EQ(r.err, "");
  r = run({"sessions", "ghost"});
  EXPECT_EQ(r.err, "orva: error: no agent 'ghost'\n");
  EXPECT_EQ(r.status, 4);
  // The key was tried on the instance and its failure is an error here, whereas listing all agents
  // passes over one that cannot be read.
  EXPECT_EQ(request_lines(fake).back(), "GET /api/agents/ghost/chats");
}

// --- orva try -----------------------------------------------------------------------------

const char* WORLDS_CRM_HR = R"({"worlds": [
  {"id": "hr", "system": "PeopleDesk", "suggestions": [{"text": "Who is off today?"}, "Approve leave", "Show payroll"]},
  {"id": "crm", "system": "SalesHub", "suggestions": []},
  {"id": "mars"}]})";

// Runs `orva try` against a fake instance without use_instance, since the address comes from
// --try-url.
class TryCommand : public ::testing::Test {
 protected:
  RunResult run(std::vector<std::string> words, const std::string& input = "", bool tty = false) {
    // The closing slash has to be dropped before a path is added, or the requests would not match
    // the routes the tests register.
    words.insert(words.begin(), {"try", "--try-url", fake.url() + "/"});
    RunOptions opts;
    opts.stdin_text = input;
    opts.stdin_tty = tty;
    return runner.run(words, opts);
  }
  FakeInstance fake;
  Runner runner;
};

// A turn that ends in a proposal and carries a `state` the client must hand back. The steps bring
// their own `summary`, which is printed as the outcome.
const char* PROPOSAL_TURN = R"({"reply": "I can approve it.", "state": {"v": 1},
  "steps": [{"tool": "query", "args": {"object": "Leave", "filters": [{"field": "state", "value": "pending"}]},
             "summary": "2 found"},
            {"tool": "update_record", "args": {"object": "Leave", "id": "L7"}, "summary": "held for approval"},
            {"tool": "search_knowledge", "args": {"query": "leave policy"}, "summary": "read"},
            {"tool": "count_things", "args": {}, "summary": "ok"}],
  "proposal": {"args": {"object": "Leave", "id": "L7"}, "before": {"status": "Pending", "note": ""},
               "after": {"status": "Approved", "note": "ok"}, "summary": "Approve L7"}})";

// count_things has no wording of its own, so its raw name is shown. Its object is empty, which
// leaves three blanks before the arrow.
const std::string STEPS =
    "  ● look up Leave · state eq pending  → 2 found\n"
    "  ● change Leave L7  → held for approval\n"
    "  ● read policy “leave policy”  → read\n"
    "  ● count_things   → ok\n";
// The note was empty before, so only its new value is shown, without an arrow.
const std::string CARD =
    "\n  Waiting for your approval\n  Leave L7\n    status: Pending → Approved\n    note: ok\n";

TEST_F(TryCommand, OneMessageWithAWorldReadsNoListAndLeavesAProposalWaiting) {
  fake.on("POST", "/api/public/try/turn", J(PROPOSAL_TURN));
  RunResult r = run({"--world", "sap", "Resolve", "the", "blocked", "supplier", "invoice"});
  // With neither --yes nor --no, and stdin no terminal, nobody can decide: the proposal is left
  // open and the run still ends with 0.
  EXPECT_EQ(r.out, "\nyou › Resolve the blocked supplier invoice\n" + STEPS + CARD +
                       "  Left waiting: run with --yes or --no to decide without a prompt.\n");
  EXPECT_EQ(r.status, 0);
  // A world named on the command line is used without fetching the list, so the turn is the only
  // request. The separate words are joined with blanks into one message.
  EXPECT_EQ(
      request_lines(fake),
      (std::vector<std::string>{
          R"(POST /api/public/try/turn {"message":"Resolve the blocked supplier invoice","history":[],"state":{},"world":"sap"})"}));
  // The sample is public, and its requests carry no token.
  EXPECT_EQ(fake.requests()[0].header("authorization"), "");
}

TEST_F(TryCommand, YesApprovesAndShowsTheAuditHash) {
  fake.on("POST", "/api/public/try/turn", J(PROPOSAL_TURN));
  fake.on(
      "POST", "/api/public/try/decide",
      J(R"({"reply": "Approved L7.", "state": {"v": 2, "audit": [{"hash": "00"}, {"hash": "ab12"}]}})"));
  RunResult r = run({"--world", "hr", "--yes", "Approve the oldest pending time-off request"});
  // The hash shown is that of the last audit entry in the decision's state: ab12, not 00.
  EXPECT_EQ(r.out, "\nyou › Approve the oldest pending time-off request\n" + STEPS + CARD +
                       "\norva › Approved L7.\n  signed into the audit trail #ab12\n");
  const auto decide = fake.requests_to("POST", "/api/public/try/decide");
  ASSERT_EQ(decide.size(), 1u);
  EXPECT_EQ(decide[0].json()["approve"], J("true"));
  EXPECT_EQ(decide[0].json()["state"], J(R"({"v": 1})"));  // the turn's state, echoed back
  // The proposal goes back whole, just as the turn delivered it.
  EXPECT_EQ(decide[0].json()["proposal"], J(PROPOSAL_TURN)["proposal"]);
}

TEST_F(TryCommand, AProposalWithoutObjectShowsItsSummary) {
  fake.on("POST", "/api/public/try/turn",
          J(R"({"proposal": {"before": {"status": "Pending"}, "after": {"status": "Approved"},
                             "summary": "Approve it"}})"));
  fake.on("POST", "/api/public/try/decide", J(R"({"reply": "No change."})"));
  RunResult r = run({"--world", "hr", "-n", "x"});
  // Without `args` there is no object line to open the card; the summary comes after the changes
  // instead.
  EXPECT_EQ(r.out,
            "\nyou › x\n\n  Waiting for your approval\n    status: Pending → Approved\n"
            "  Approve it\n\norva › No change.\n");
  // -n still sends a decision, with approve set to false.
  EXPECT_EQ(fake.requests_to("POST", "/api/public/try/decide")[0].json()["approve"], J("false"));
}

TEST_F(TryCommand, AnUnknownWorldIsAUsageError) {
  EXPECT_EQ(run({"--world", "mars", "hi"}).status, 2);
}

TEST_F(TryCommand, OffersTheListedWorldsInTheirOrderAndItsSuggestions) {
  // The server lists hr before crm and adds mars, but the menu shows crm first and leaves mars
  // out: the command keeps its own order and offers only worlds it knows.
  fake.on("GET", "/api/public/try/worlds", J(WORLDS_CRM_HR));
  fake.on("POST", "/api/public/try/turn", J(R"({"reply": "ok"})"));
  // The first 2 picks PeopleDesk and the second its suggestion "Approve leave". 7 is past the
  // three suggestions, so it is sent as typed, and the empty line quits.
  RunResult r = run({}, "2\n2\n7\n\n");
  EXPECT_EQ(r.out,
            "Orva on a sample system of invented companies. Nothing real is touched.\n\n"
            "  1. SalesHub\n  2. PeopleDesk\n\nWhich system? [1] "
            "\nTry one of these, or ask your own:\n"
            "  1. Who is off today?\n  2. Approve leave\n  3. Show payroll\n"
            "Empty line or Ctrl-D to quit.\n"
            "\nyou › \nyou › Approve leave\n\norva › ok\n"
            "\nyou › \nyou › 7\n\norva › ok\n"
            "\nyou › ");
  EXPECT_EQ(r.status, 0);
  const auto turns = fake.requests_to("POST", "/api/public/try/turn");
  ASSERT_EQ(turns.size(), 2u);
  EXPECT_EQ(turns[0].json()["world"], J(R"("hr")"));
  // The history sent with the second turn holds the finished exchange, not the message being sent.
  EXPECT_EQ(turns[1].json()["history"],
            J(R"([{"role": "visitor", "text": "Approve leave"}, {"role": "orva", "text": "ok"}])"));
}

TEST_F(TryCommand, WithoutAWorldsListEveryWorldIsOfferedByItsId) {
  fake.on("GET", "/api/public/try/worlds", text_reply("down", 503));
  fake.on("POST", "/api/public/try/turn", J(R"({"reply": "ok"})"));
  // The list answers 503, so the five built-in ids are offered under their own names. "nine" is no
  // choice and falls back to the default, service-desk. With a message given, one turn is sent and
  // no suggestions appear.
  RunResult r = run({"hello"}, "nine\n");
  EXPECT_EQ(r.out,
            "Orva on a sample system of invented companies. Nothing real is touched.\n\n"
            "  1. service-desk\n  2. crm\n  3. hr\n  4. sap\n  5. finance\n\nWhich system? [1] "
            "\nyou › hello\n\norva › ok\n");
  EXPECT_EQ(fake.requests_to("POST", "/api/public/try/turn")[0].json()["world"],
            J(R"("service-desk")"));
}

TEST_F(TryCommand, HistoryKeepsTheLastFourExchangesAndTheStateIsEchoed) {
  std::vector<Reply> replies;
  // Nine replies serve ten turns, because the checks look at what the tenth turn sends and not at
  // what it gets back.
  for (int i = 1; i <= 9; ++i)
    replies.push_back(json_reply(J(R"({"reply": "r)" + std::to_string(i) + R"(", "state": {"n": )" +
                                   std::to_string(i) + "}}")));
  fake.on_sequence("POST", "/api/public/try/turn", replies);
  std::string input;
  for (int i = 1; i <= 10; ++i) input += "m" + std::to_string(i) + "\n";
  RunResult r = run({"--world", "crm"}, input);
  EXPECT_EQ(r.status, 0);
  const auto turns = fake.requests_to("POST", "/api/public/try/turn");
  ASSERT_EQ(turns.size(), 10u);
  const json::Value last = turns[9].json();
  EXPECT_EQ(last["state"], J(R"({"n": 9})"));
  // Eight entries are four exchanges of a visitor line and an orva line. Nine exchanges came
  // before the tenth turn, so the oldest one kept starts with m6 and the newest ends with r9.
  EXPECT_EQ(last["history"].size(), 8u);
  EXPECT_EQ(last["history"].at(0), J(R"({"role": "visitor", "text": "m6"})"));
  EXPECT_EQ(last["history"].at(7), J(R"({"role": "orva", "text": "r9"})"));
}

TEST_F(TryCommand, FailuresOfTheSample) {
  // 429 and 500 are reported as failures, and the loop goes on. 422 is the sample declining, so
  // its detail is shown as orva's reply, with "Orva said no." when there is none.
  fake.on_sequence("POST", "/api/public/try/turn",
                   {json_reply(J(R"({"detail": "slow down"})"), 429),
                    json_reply(J(R"({"detail": "Not in this sample."})"), 422),
                    json_reply(J(R"({"detail": "x"})"), 500), json_reply(J("{}"), 422)});
  RunResult r = run({"--world", "crm"}, "a\nb\nc\nd\n");
  EXPECT_EQ(r.out,
            "Empty line or Ctrl-D to quit.\n"
            "\nyou › \nyou › a\n  too many messages for now: wait a minute, then try again\n"
            "\nyou › \nyou › b\n\norva › Not in this sample.\n"
            "\nyou › \nyou › c\n  the sample answered 500\n"
            "\nyou › \nyou › d\n\norva › Orva said no.\n"
            "\nyou › ");
  EXPECT_EQ(r.status, 0);
  // In a one-shot run the same 429 goes to stderr and ends with status 1, as there is no loop to
  // carry on.
  fake.on("POST", "/api/public/try/turn", J(R"({"detail": "slow down"})"), 429);
  r = run({"--world", "crm", "once"});
  EXPECT_EQ(r.err, "orva: error: too many messages for now: wait a minute, then try again\n");
  EXPECT_EQ(r.status, 1);
}

TEST(TryUrl, OptionThenEnvironmentThenTheBuildSetting) {
  std::istringstream in;
  std::ostringstream out, err;
  // Two closing slashes, both of which must go. An empty option counts as not given, so the
  // environment is used next and then the build's ORVA_PUBLIC_URL.
  cli::Console con(in, out, err, {{"ORVA_TRY_URL", "http://env.example//"}});
  EXPECT_EQ(cli::try_url(con, "http://opt.example/"), "http://opt.example");
  EXPECT_EQ(cli::try_url(con, ""), "http://env.example");
  cli::Console bare(in, out, err, {});
  EXPECT_EQ(cli::try_url(bare, ""), ORVA_PUBLIC_URL);
}

}  // namespace
}  // namespace vantrel::testing
