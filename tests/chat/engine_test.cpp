// The chat engine, one case per way a turn (or a wait within it) ends, run as `orva chat
// copilot MESSAGE` in-process with -y, -n or neither, at a terminal or from a pipe.
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chat/chat_fixture.h"
#include "cli/base/interrupt.h"
#include "commands/command_cases.h"

namespace vantrel::testing {
namespace {

// One fake route. In EndsAsDocumented the bodies become the replies to successive calls, so a case
// can make a checkpoint say waiting first and done on the next read.
struct Scripted {
  std::string method;
  std::string path;
  std::vector<std::string> bodies;  // JSON answers in turn (the last repeats); "" is empty
  // One status covers all the bodies of the route, so a route cannot fail on one call and succeed
  // on the next within a single entry.
  int status = 200;
};

// An aggregate filled by position in cases(), so the order of the fields is part of the table. A
// new field belongs at the end with a default; put anywhere else it shifts the values of the rows
// below. A row that sets tty has to spell out requests and stdin_text first, even when they are
// empty.
struct EngineCase {
  std::string name;
  std::vector<std::string> flags;  // after `chat copilot MESSAGE`
  std::vector<Scripted> routes;
  // The whole of standard output, compared exactly. Typed input is not echoed into it, so a prompt
  // and the next line run together: "[y/N] " followed by "  Approved." reads "[y/N]   Approved.".
  std::string out;
  // The exit status: 0 when the turn is answered, 5 when it is left waiting, declined, rejected,
  // cancelled, skipped or expired, and 1 when a request fails outright. A value of 1 also turns
  // off the check that standard error is empty.
  int status = 0;
  // Compared in order and in full, so an extra read fails the case as surely as a lost one.
  // Requests to routes the case does not script are listed too.
  std::vector<std::string> requests = {};  // beyond the agents list and the turn
  // Read by the prompts line by line. Empty text is the end of input, which is Ctrl-D at a
  // terminal, while a lone newline is Enter on an empty line; the auth cases end differently on
  // the two.
  std::string stdin_text = "";
  // Decides whether an undecided wait prompts at all. When false and no flag is given, the engine
  // prints that the wait is left and exits with 5.
  bool tty = false;
  bool interrupt_on_sleep = false;  // Ctrl-C during the first pause
};

// Found by googletest through argument-dependent lookup, so it must stay in the namespace of
// EngineCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const EngineCase& c, std::ostream* os) { *os << c.name; }

// The key goes into request paths and the name into the output, hence "/api/agents/copilot/..."
// beside "Copilot ›". An agent absent from this list, such as ghost below, ends with status 4.
const char* AGENTS = R"({"agents": [{"key": "copilot", "name": "Copilot"}]})";
// Repeated as a literal in the expected playground request of EndsAsDocumented, so the two must
// change together.
const char* MESSAGE = "Reset the VPN token";

// Builds the answer to a playground call from bare JSON members without braces: "steps": 1 becomes
// {"session": "s1", "steps": 1}. The s1 matters beyond the turn, because later chat reads and SAP
// confirmations use it in place of the cli- id the client sent.
std::string turn(const std::string& fields) {
  // The comma is added only when members follow, since a trailing comma would not be valid JSON.
  return R"({"session": "s1")" + (fields.empty() ? "" : ", " + fields) + "}";
}
// The ref a1 ties the wait to the "approval:a1" item of the needs list and to the approval that is
// read and decided. The prompt "Reset it" reaches the card only when neither read gives a summary.
const std::string APPROVAL_WAIT =
    turn(R"("waiting": {"run_id": "r1", "kind": "approval", "ref": "a1", "prompt": "Reset it"})");
// An item whose id is "approval:" plus the wait's ref makes the approval the user's own. Its
// nested summary is the one shown in MY_CARD, ahead of the prompt of the wait.
const char* NEEDS_MINE =
    R"({"items": [{"id": "approval:a1", "approval": {"id": "a1", "summary": "Reset VPN token"}}]})";
// Holds another approval rather than an empty list, so the cases show that ownership goes by the
// id and not by whether anything is listed.
const char* NEEDS_NONE = R"({"items": [{"id": "approval:zz"}]})";
// The digest comes back in the body of the approve or reject call. There is no summary here, so
// the one in MY_CARD can only come from the needs list.
const char* APPROVAL =
    R"({"id": "a1", "tool": "reset_token", "server": "vpn", "digest": "d1",
        "arguments": {"user": "ann"}})";
// The model is shown in front of "resumed" under the answer. Cases that answer without a model
// expect "resumed" alone, and those without an answer expect "Done.".
const char* COMPLETED = R"({"status": "completed", "answer": "Token reset.", "model": "gpt-5"})";

// Put together from two reads: the summary from NEEDS_MINE, then the tool, server and arguments
// from APPROVAL.
const std::string MY_CARD =
    "\n  Waiting for your approval\n  Reset VPN token\n  reset_token on vpn\n    user: ann\n";
// With no summary from either read, the second line is the prompt of the wait. The tool and its
// arguments still appear, since the approval can be read by someone who may not decide it.
const std::string THEIR_CARD =
    "\n  Waiting for an approver\n  Reset it\n  reset_token on vpn\n    user: ann\n"
    "  An approver decides this one in the Approvals queue. The agent goes on when they do.\n";
// The output for COMPLETED. It starts with a newline, so it can follow a finished line or directly
// follow a prompt.
const std::string RESUMED_ANSWER = "\nCopilot › Token reset.\n  gpt-5 · resumed\n";
// Shared by approvals of the user's own and SAP calls, the two waits that --yes and --no can both
// settle. Auth and input waits are left with wordings of their own.
const std::string UNDECIDED =
    "  Left waiting: run with --yes or --no to decide without a prompt.\n";

// The reads behind MY_CARD. A case adds the turn and, where it gets that far, the decision and the
// resume.
const std::vector<Scripted> MINE = {{"GET", "/api/me/needs", {NEEDS_MINE}},
                                    {"GET", "/api/approvals/a1", {APPROVAL}}};
// The reads behind THEIR_CARD. Cases built on these script no approve or reject route, because the
// engine must not try to decide such an approval, even with --yes.
const std::vector<Scripted> THEIRS = {{"GET", "/api/me/needs", {NEEDS_NONE}},
                                      {"GET", "/api/approvals/a1", {R"({"digest": "d1",
                                        "tool": "reset_token", "server": "vpn",
                                        "arguments": {"user": "ann"}})"}}};
// Both reads are made for a card, in this order. The second is made even when the first fails with
// a 500, as approval_card_from_the_prompt_when_nothing_can_be_read expects.
const std::vector<std::string> CARD_READS = {"GET /api/me/needs", "GET /api/approvals/a1"};

// Joins two route lists. The first is taken by value, so the shared constants stay as they are
// whichever side they are passed on.
std::vector<Scripted> with(std::vector<Scripted> a, const std::vector<Scripted>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// Joins two request lists in the order the requests must arrive; swapping the arguments changes
// what a case demands.
std::vector<std::string> then(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One field of each kind the form handles. Typing " t14 ", "3", "YES" and an empty line gives
// {"model":"t14","count":3,"rush":true}: text is trimmed, the integer and boolean are converted,
// and the optional note is left out. A field without a title is labelled by its name. The answer
// is wrapped with an action: accept, decline or cancel.
const std::string INPUT_FORM = turn(
    R"("waiting": {"run_id": "r1", "kind": "input", "prompt": "Which laptop?",
       "elicitation": {"server_label": "Asset desk", "message": "Pick the laptop",
         "fields": [{"name": "model", "title": "Model", "enum": ["x1", "t14"], "required": true},
                    {"name": "count", "type": "integer"},
                    {"name": "rush", "type": "boolean"},
                    {"name": "note"}]}})");
// A wait with bare field names and no elicitation. Each field is marked as needed, yet an empty
// line is still sent as an empty string: {"office":"Oslo","floor":""}. There is no action wrapper
// here, so declining sends an empty object.
const std::string INPUT_PLAIN =
    turn(R"("waiting": {"run_id": "r1", "kind": "input", "prompt": "Which office?",
            "fields": ["office", "floor"]})");
// The ref names what to connect and the URL gives the "Open" line; a wait without them says "your
// account" and prints no link. Neither flag settles this wait, so both -y and -n leave it waiting.
const std::string AUTH_WAIT = turn(R"("waiting": {"run_id": "r1", "kind": "auth", "ref": "Jira",
            "authorize_url": "https://jira.example/connect"})");
// Only the first entry is a call to confirm. The one with an empty id and the bare 7 must be
// passed over, which the cases show by expecting one card and at most one confirmation request.
const std::string SAP_TURN = turn(
    R"("reply": "Ready to post.", "sap_confirmations": [{"id": "sap1", "summary": "Post invoice",
       "facts": [["Amount", "120 EUR"]], "acting_as": {"fsm_as": "JDOE"}}, {"id": ""}, 7])");
// A resume answer that waits on the same thing again, for a server that never lets go.
const char* WAITS_FOR_INPUT_AGAIN =
    R"({"status": "waiting", "waiting": {"kind": "input", "prompt": "Which office?",
        "fields": ["office"]}})";
// Carries no run_id, so the run to report as left waiting is still r1 from the turn. The case
// using it expects no second card and no further reads: the repeated ref alone ends the turn.
const char* WAITS_FOR_A1_AGAIN =
    R"({"status": "waiting", "waiting": {"kind": "approval", "ref": "a1"}})";

// Repeats the text n times, or gives an empty string for zero. It spells out the output of the
// case that runs into the limit of 100 rounds.
std::string times(int n, const std::string& text) {
  std::string out;
  for (int i = 0; i < n; ++i) out += text;
  return out;
}

// Includes the reply, since the answer is printed first and the SAP calls are put to the user
// after it.
const std::string SAP_CARD =
    "\nCopilot › Ready to post.\n\n  Confirm this SAP call\n  Post invoice\n    Amount: 120 EUR\n"
    "  Runs in SAP as JDOE\n";

// The table behind EndsAsDocumented, from plain answers through approvals, auth and input waits
// and failing resumes to SAP calls. In the first row 1540 ms is shown as 1.5s, and of three steps
// only the named one gets a line: a guardrail that did not block and a bare string are passed
// over. The numbers written as 1e400 must parse, and come out as "?".
std::vector<EngineCase> cases() {
  // Two rows need tracing. When an approval is watched, the chat is read once before the first
  // checkpoint, the checkpoint says waiting and then done, and the chat is read again for the new
  // assistant message. When input is declined again and again, each of 100 resumes answers with
  // the same wait, so 100 cards are printed before the turn is given up and reported as left
  // waiting.
  return {
      {"answered_shows_steps_reply_and_meta",
       {},
       {{"POST",
         "/api/agents/copilot/playground",
         {turn(R"("reply": "Done, the token is new.", "model": "gpt-5", "duration_ms": 1540,
                  "steps": [{"name": "vpn__reset_token", "arguments": {"id": "u1"}},
                            {"type": "guardrail", "blocked": false}, "junk"])")}}},
       "  ● reset token u1  → done\n\nCopilot › Done, the token is new.\n  gpt-5 · 1.5s\n"},
      {"answered_with_a_step_count_and_no_reply",
       {},
       {{"POST", "/api/agents/copilot/playground", {turn(R"("steps": 1)")}}},
       "  ● 1 step\n\nCopilot › No answer was returned.\n"},
      {"numbers_beyond_the_double_range_are_no_count_or_duration",
       {},
       {{"POST",
         "/api/agents/copilot/playground",
         {turn(R"("reply": "Hi", "model": "m", "duration_ms": 1e400, "steps": 1e400)")}}},
       "  ● ? steps\n\nCopilot › Hi\n  m · ?s\n"},
      {"skipped_while_contained_leaves_its_sap_calls_alone",
       {"-y"},
       {{"POST",
         "/api/agents/copilot/playground",
         {turn(R"("skipped": "paused", "stopped": "contained", "steps": 3,
                  "sap_confirmations": [{"id": "sap1"}])")}}},
       "  ● 3 steps\n\nCopilot › I can't answer right now: Stopped: the agent was paused while "
       "answering.\n",
       5},
      {"approval_not_mine_left_waiting_from_a_pipe",
       {},
       with({{"POST", "/api/agents/copilot/playground", {APPROVAL_WAIT}}}, THEIRS),
       THEIR_CARD + "  Left waiting: run r1\n",
       5,
       CARD_READS},
      {"approval_not_mine_left_waiting_with_yes_even_at_a_terminal",
       {"--yes"},
       with({{"POST", "/api/agents/copilot/playground", {APPROVAL_WAIT}}}, THEIRS),
       THEIR_CARD + "  Left waiting: run r1\n",
       5,
       CARD_READS,
       "",
       true},
      {"approval_not_mine_watched_until_decided",
       {},
       with({{"POST", "/api/agents/copilot/playground", {APPROVAL_WAIT}},
             {"GET",
              "/api/runs/r1/checkpoint",
              {R"({"status": "waiting"})", R"({"status": "done"})"}},
             {"GET",
              "/api/agents/copilot/chats/s1",
              {R"({"messages": [{"role": "user", "content": "hi"}]})",
               R"({"messages": [{"role": "user", "content": "hi"},)"
               R"( {"role": "assistant", "content": "Approved and reset."}]})"}}},
            THEIRS),
       THEIR_CARD +
           "  Wait here for the decision? [y/N]   Waiting. Ctrl-C stops watching, the run keeps "
           "waiting.\n\nCopilot › Approved and reset.\n  resumed\n",
       0,
       then(CARD_READS, {"GET /api/agents/copilot/chats/s1", "GET /api/runs/r1/checkpoint",
                         "GET /api/runs/r1/checkpoint", "GET /api/agents/copilot/chats/s1"}),
       " YES \n",
       true},
      {"approval_not_mine_watch_stopped_by_ctrl_c",
       {},
       with({{"POST", "/api/agents/copilot/playground", {APPROVAL_WAIT}},
             {"GET", "/api/runs/r1/checkpoint", {R"({"status": "waiting"})"}},
             {"GET", "/api/agents/copilot/chats/s1", {R"({"messages": []})"}}},
            THEIRS),
       THEIR_CARD +
           "  Wait here for the decision? [y/N]   Waiting. Ctrl-C stops watching, the run keeps "
           "waiting.\n\n  Stopped watching. Run r1 still waits.\n",
       5,
       then(CARD_READS, {"GET /api/agents/copilot/chats/s1", "GET /api/runs/r1/checkpoint"}),
       "y\n",
       true,
       true},
      {"approval_not_mine_not_watched_at_a_terminal",
       {},
       with({{"POST", "/api/agents/copilot/playground", {APPROVAL_WAIT}}}, THEIRS),
       THEIR_CARD + "  Wait here for the decision? [y/N]   Left waiting: run r1\n",
       5,
       CARD_READS,
       "n\n",
       true},
      {"approval_mine_undecided_without_flag_or_terminal",
       {},
       with({{"POST", "/api/agents/copilot/playground", {APPROVAL_WAIT}}}, MINE),
       MY_CARD + UNDECIDED,
       5,
       CARD_READS},
      {"approval_mine_approved_with_yes",
       {"-y"},
       with({{"POST", "/api/agents/copilot/playground", {APPROVAL_WAIT}},
             {"POST", "/api/approvals/a1/approve", {R"({"outcome": "applied"})"}},
             {"POST", "/api/runs/r1/resume", {COMPLETED}}},
            MINE),
       MY_CARD + "  Approved.\n" + RESUMED_ANSWER,
       0,
       then(CARD_READS, {R"(POST /api/approvals/a1/approve {"digest":"d1","reason":""})",
                         R"(POST /api/runs/r1/resume {"answer":null})"})},
      {"approval_mine_approved_but_refused_by_a_check",
       {"-y"},
       with({{"POST", "/api/agents/copilot/playground", {APPROVAL_WAIT}},
             {"POST", "/api/approvals/a1/approve", {R"({"outcome": "refused"})"}},
             {"POST", "/api/runs/r1/resume", {R"({"status": "completed"})"}}},
            MINE),
       MY_CARD + "  Approved, but it was not sent: a check refused it.\n\nCopilot › Done.\n"
                 "  resumed\n",
       0,
       then(CARD_READS, {R"(POST /api/approvals/a1/approve {"digest":"d1","reason":""})",
                         R"(POST /api/runs/r1/resume {"answer":null})"})},
      {"approval_mine_rejected_with_no_reads_the_chat_after_a_409",
       {"-n"},
       with({{"POST", "/api/agents/copilot/playground", {APPROVAL_WAIT}},
             {"POST", "/api/approvals/a1/reject", {R"({"ok": true})"}},
             {"POST", "/api/runs/r1/resume", {R"({"detail": "not waiting"})"}, 409},
             {"GET",
              "/api/agents/copilot/chats/s1",
              {R"({"messages": [{"role": "assistant", "content": "Left it as it was."}]})"}}},
            MINE),
       MY_CARD + "  Rejected. Nothing was sent.\n\nCopilot › Left it as it was.\n  resumed\n",
       5,
       then(CARD_READS,
            {R"(POST /api/approvals/a1/reject {"digest":"d1","reason":""})",
             R"(POST /api/runs/r1/resume {"answer":null})", "GET /api/agents/copilot/chats/s1"})},
      {"approval_mine_typed_yes_at_a_terminal",
       {},
       with({{"POST", "/api/agents/copilot/playground", {APPROVAL_WAIT}},
             {"POST", "/api/approvals/a1/approve", {"{}"}},
             {"POST", "/api/runs/r1/resume", {COMPLETED}}},
            MINE),
       MY_CARD + "  Approve this change? [y/N]   Approved.\n" + RESUMED_ANSWER,
       0,
       then(CARD_READS, {R"(POST /api/approvals/a1/approve {"digest":"d1","reason":""})",
                         R"(POST /api/runs/r1/resume {"answer":null})"}),
       "Yes\n",
       true},
      {"approval_mine_end_of_input_at_a_terminal_rejects",
       {},
       with({{"POST", "/api/agents/copilot/playground", {APPROVAL_WAIT}},
             {"POST", "/api/approvals/a1/reject", {"{}"}},
             {"POST", "/api/runs/r1/resume", {R"({"status": "cancelled"})"}}},
            MINE),
       MY_CARD + "  Approve this change? [y/N]   Rejected. Nothing was sent.\n\nCopilot › I can't "
                 "go on: cancelled\n",
       5,
       then(CARD_READS, {R"(POST /api/approvals/a1/reject {"digest":"d1","reason":""})",
                         R"(POST /api/runs/r1/resume {"answer":null})"}),
       "",
       true},
      {"approval_waits_twice_in_one_turn",
       {"-y"},
       with({{"POST", "/api/agents/copilot/playground", {APPROVAL_WAIT}},
             {"GET",
              "/api/me/needs",
              {R"({"items": [{"id": "approval:a1", "approval": {"summary": "First"}},
                             {"id": "approval:a2"}]})"}},
             {"GET", "/api/approvals/a1", {R"({"digest": "d1"})"}},
             {"GET", "/api/approvals/a2", {R"({"digest": "d2", "summary": "Second"})"}},
             {"POST", "/api/approvals/a1/approve", {"{}"}},
             {"POST", "/api/approvals/a2/approve", {"{}"}},
             {"POST",
              "/api/runs/r1/resume",
              {R"({"status": "waiting", "waiting": {"kind": "approval", "ref": "a2"}})",
               COMPLETED}}},
            {}),
       "\n  Waiting for your approval\n  First\n  Approved.\n"
       "\n  Waiting for your approval\n  Second\n  Approved.\n" +
           RESUMED_ANSWER,
       0,
       {"GET /api/me/needs", "GET /api/approvals/a1",
        R"(POST /api/approvals/a1/approve {"digest":"d1","reason":""})",
        R"(POST /api/runs/r1/resume {"answer":null})", "GET /api/me/needs", "GET /api/approvals/a2",
        R"(POST /api/approvals/a2/approve {"digest":"d2","reason":""})",
        R"(POST /api/runs/r1/resume {"answer":null})"}},
      // One decision per approval in a turn: asked again after it, the turn is left waiting.
      {"approval_asked_again_after_its_decision_is_left_waiting",
       {"-y"},
       with({{"POST", "/api/agents/copilot/playground", {APPROVAL_WAIT}},
             {"POST", "/api/approvals/a1/approve", {"{}"}},
             {"POST", "/api/runs/r1/resume", {WAITS_FOR_A1_AGAIN}}},
            MINE),
       MY_CARD + "  Approved.\n\n  Left waiting: run r1\n",
       5,
       then(CARD_READS, {R"(POST /api/approvals/a1/approve {"digest":"d1","reason":""})",
                         R"(POST /api/runs/r1/resume {"answer":null})"})},
      {"input_declined_again_and_again_is_left_waiting_after_100_rounds",
       {"-n"},
       {{"POST", "/api/agents/copilot/playground", {INPUT_PLAIN}},
        {"POST", "/api/runs/r1/resume", {WAITS_FOR_INPUT_AGAIN}}},
       times(100, "\n  Copilot needs an answer from you\n  Which office?\n") +
           "\n  Left waiting after 100 rounds: run r1\n",
       5,
       std::vector<std::string>(100, R"(POST /api/runs/r1/resume {"answer":{}})")},
      {"approval_card_from_the_prompt_when_nothing_can_be_read",
       {"-y"},
       {{"POST", "/api/agents/copilot/playground", {APPROVAL_WAIT}},
        {"GET", "/api/me/needs", {R"({"detail": "down"})"}, 500}},
       "\n  Waiting for an approver\n  Reset it\n"
       "  An approver decides this one in the Approvals queue. The agent goes on when they do.\n"
       "  Left waiting: run r1\n",
       5,
       CARD_READS},
      {"auth_left_waiting_with_yes",
       {"-y"},
       {{"POST", "/api/agents/copilot/playground", {AUTH_WAIT}}},
       "\n  Connect Jira to go on\n  Open https://jira.example/connect\n  Left waiting: run r1\n",
       5},
      {"auth_left_waiting_with_no",
       {"-n"},
       {{"POST", "/api/agents/copilot/playground", {AUTH_WAIT}}},
       "\n  Connect Jira to go on\n  Open https://jira.example/connect\n  Left waiting: run r1\n",
       5},
      {"auth_connected_at_a_terminal",
       {},
       {{"POST", "/api/agents/copilot/playground", {AUTH_WAIT}},
        {"POST", "/api/runs/r1/resume", {COMPLETED}}},
       "\n  Connect Jira to go on\n  Open https://jira.example/connect\n  Press Enter once "
       "connected (Ctrl-D leaves it waiting) " +
           RESUMED_ANSWER,
       0,
       {R"(POST /api/runs/r1/resume {"answer":null})"},
       "\n",
       true},
      {"auth_end_of_input_at_a_terminal_leaves_it_waiting",
       {},
       {{"POST",
         "/api/agents/copilot/playground",
         {turn(R"("waiting": {"run_id": "r1", "kind": "auth"})")}}},
       "\n  Connect your account to go on\n  Press Enter once connected (Ctrl-D leaves it "
       "waiting)   Left waiting: run r1\n",
       5,
       {},
       "",
       true},
      {"auth_resume_409_without_a_decision_fails",
       {},
       {{"POST", "/api/agents/copilot/playground", {AUTH_WAIT}},
        {"POST", "/api/runs/r1/resume", {R"({"detail": "not waiting"})"}, 409}},
       "\n  Connect Jira to go on\n  Open https://jira.example/connect\n  Press Enter once "
       "connected (Ctrl-D leaves it waiting) ",
       1,
       {R"(POST /api/runs/r1/resume {"answer":null})"},
       "\n",
       true},
      {"input_declined_with_no",
       {"-n"},
       {{"POST", "/api/agents/copilot/playground", {INPUT_FORM}},
        {"POST", "/api/runs/r1/resume", {R"({"status": "completed", "answer": "Fine."})"}}},
       "\n  Asset desk asks\n  Pick the laptop\n\nCopilot › Fine.\n  resumed\n",
       5,
       {R"(POST /api/runs/r1/resume {"answer":{"action":"decline"}})"}},
      {"input_without_a_form_declined_with_no",
       {"-n"},
       {{"POST", "/api/agents/copilot/playground", {INPUT_PLAIN}},
        {"POST", "/api/runs/r1/resume", {R"({"status": "completed"})"}}},
       "\n  Copilot needs an answer from you\n  Which office?\n\nCopilot › Done.\n  resumed\n",
       5,
       {R"(POST /api/runs/r1/resume {"answer":{}})"}},
      {"input_left_waiting_with_yes",
       {"-y"},
       {{"POST", "/api/agents/copilot/playground", {INPUT_FORM}}},
       "\n  Asset desk asks\n  Pick the laptop\n  Left waiting: answer it in a chat with a "
       "prompt, run r1\n",
       5},
      {"input_left_waiting_from_a_pipe",
       {},
       {{"POST", "/api/agents/copilot/playground", {INPUT_PLAIN}}},
       "\n  Copilot needs an answer from you\n  Which office?\n  Left waiting: answer it in a "
       "chat with a prompt, run r1\n",
       5},
      {"input_given_through_the_form_fields",
       {},
       {{"POST", "/api/agents/copilot/playground", {INPUT_FORM}},
        {"POST", "/api/runs/r1/resume", {COMPLETED}}},
       "\n  Asset desk asks\n  Pick the laptop\n  Model (x1 | t14) (needed):   count:   rush: "
       "  note: " +
           RESUMED_ANSWER,
       0,
       {R"(POST /api/runs/r1/resume {"answer":{"action":"accept","content":{"model":"t14","count":3,"rush":true}}})"},
       " t14 \n3\nYES\n\n",
       true},
      {"input_given_to_plain_fields",
       {},
       {{"POST", "/api/agents/copilot/playground", {INPUT_PLAIN}},
        {"POST", "/api/runs/r1/resume", {COMPLETED}}},
       "\n  Copilot needs an answer from you\n  Which office?\n  office (needed):   floor "
       "(needed): " +
           RESUMED_ANSWER,
       0,
       {R"(POST /api/runs/r1/resume {"answer":{"office":"Oslo","floor":""}})"},
       "Oslo\n\n",
       true},
      {"input_cancelled_at_the_end_of_input",
       {},
       {{"POST", "/api/agents/copilot/playground", {INPUT_FORM}},
        {"POST", "/api/runs/r1/resume", {R"({"status": "cancelled"})"}}},
       "\n  Asset desk asks\n  Pick the laptop\n  Model (x1 | t14) (needed):   count: \n"
       "Copilot › I can't go on: cancelled\n",
       5,
       {R"(POST /api/runs/r1/resume {"answer":{"action":"cancel"}})"},
       "x1\n",
       true},
      {"input_in_url_mode",
       {},
       {{"POST",
         "/api/agents/copilot/playground",
         {turn(R"("waiting": {"run_id": "r1", "kind": "form",
                  "elicitation": {"mode": "url", "url": "https://hr.example/form",
                                  "host": "hr.example"}})")}},
        {"POST", "/api/runs/r1/resume", {COMPLETED}}},
       "\n  Copilot needs an answer from you\n  Open https://hr.example/form  (hr.example)\n"
       "  Done there? [y/N] " +
           RESUMED_ANSWER,
       0,
       {R"(POST /api/runs/r1/resume {"answer":{"action":"accept"}})"},
       "y\n",
       true},
      {"resume_expired",
       {"-y"},
       with({{"POST", "/api/agents/copilot/playground", {APPROVAL_WAIT}},
             {"POST", "/api/approvals/a1/approve", {"{}"}},
             {"POST", "/api/runs/r1/resume", {R"({"detail": "gone"})"}, 410}},
            MINE),
       MY_CARD + "  Approved.\n  This wait has expired. Ask again.\n",
       5,
       then(CARD_READS, {R"(POST /api/approvals/a1/approve {"digest":"d1","reason":""})",
                         R"(POST /api/runs/r1/resume {"answer":null})"})},
      {"resume_other_status_word",
       {"-y"},
       with({{"POST", "/api/agents/copilot/playground", {APPROVAL_WAIT}},
             {"POST", "/api/approvals/a1/approve", {"{}"}},
             {"POST", "/api/runs/r1/resume", {R"({"status": "failed", "skipped": "budget"})"}}},
            MINE),
       MY_CARD + "  Approved.\n\nCopilot › I can't go on: budget\n",
       5,
       then(CARD_READS, {R"(POST /api/approvals/a1/approve {"digest":"d1","reason":""})",
                         R"(POST /api/runs/r1/resume {"answer":null})"})},
      {"resume_failure_raises",
       {"-y"},
       with({{"POST", "/api/agents/copilot/playground", {APPROVAL_WAIT}},
             {"POST", "/api/approvals/a1/approve", {"{}"}},
             {"POST", "/api/runs/r1/resume", {R"({"detail": "boom"})"}, 500}},
            MINE),
       MY_CARD + "  Approved.\n",
       1,
       then(CARD_READS, {R"(POST /api/approvals/a1/approve {"digest":"d1","reason":""})",
                         R"(POST /api/runs/r1/resume {"answer":null})"})},
      {"sap_confirmed_with_yes",
       {"-y"},
       {{"POST", "/api/agents/copilot/playground", {SAP_TURN}},
        {"POST",
         "/api/agents/copilot/playground/sap-confirmations/sap1",
         {R"({"reply": "Posted as 5100001.", "status": "posted"})"}}},
       SAP_CARD + "\nCopilot › Posted as 5100001.\n",
       0,
       {R"(POST /api/agents/copilot/playground/sap-confirmations/sap1 {"action":"confirm","session":"s1"})"}},
      {"sap_confirmed_but_still_pending",
       {"-y"},
       {{"POST", "/api/agents/copilot/playground", {SAP_TURN}},
        {"POST",
         "/api/agents/copilot/playground/sap-confirmations/sap1",
         {R"({"status": "pending"})"}}},
       SAP_CARD + "\nCopilot › pending\n",
       5,
       {R"(POST /api/agents/copilot/playground/sap-confirmations/sap1 {"action":"confirm","session":"s1"})"}},
      {"sap_cancelled_with_no",
       {"-n"},
       {{"POST", "/api/agents/copilot/playground", {SAP_TURN}},
        {"POST",
         "/api/agents/copilot/playground/sap-confirmations/sap1",
         {R"({"reply": "Cancelled."})"}}},
       SAP_CARD + "\nCopilot › Cancelled.\n",
       5,
       {R"(POST /api/agents/copilot/playground/sap-confirmations/sap1 {"action":"cancel","session":"s1"})"}},
      {"sap_undecided_from_a_pipe",
       {},
       {{"POST", "/api/agents/copilot/playground", {SAP_TURN}}},
       SAP_CARD + UNDECIDED,
       5},
  };
}

// A fresh session id is random; requests show it as cli-ID.
std::vector<std::string> normalised(std::vector<std::string> lines) {
  // Matches the prefix and exactly 24 lowercase hex digits. An id of another shape stays as it is
  // and fails the comparison, so this also pins the format. Static, so the expression is compiled
  // once.
  static const std::regex ID("cli-[0-9a-f]{24}");
  // Only client-made ids are masked. The server's s1 stays visible, which lets the cases tell
  // which session a request used.
  for (std::string& l : lines) l = std::regex_replace(l, ID, "cli-ID");
  return lines;
}

// Holds no state; each case builds its own fake, clock and runner. The instantiation below runs as
// Engine/ChatTurn, so the plain TESTs named ChatTurn form a separate suite and a test filter has
// to cover both.
class ChatTurn : public ::testing::TestWithParam<EngineCase> {};

// Runs one row from end to end: script the routes, run the command in-process, then compare the
// output, exit status, standard error and the ordered list of requests.
TEST_P(ChatTurn, EndsAsDocumented) {
  const EngineCase& c = GetParam();
  FakeInstance fake;
  // Set for all cases because the command looks the agent up before its turn. For the same reason
  // the request is part of the fixed list below and not of each row.
  fake.on("GET", "/api/agents/chat", J(AGENTS));
  for (const Scripted& r : c.routes) {
    std::vector<Reply> replies;
    // An empty body bypasses J, since empty text is not a JSON document.
    for (const std::string& body : r.bodies)
      replies.push_back(body.empty() ? text_reply("", r.status) : json_reply(J(body), r.status));
    fake.on_sequence(r.method, r.path, replies);
  }
  FakeClock clock;
  // Throws from inside the pause, as Ctrl-C would. In the watch case the first checkpoint has been
  // read by then, so one checkpoint request is expected, then "Stopped watching" and status 5.
  if (c.interrupt_on_sleep) clock.on_sleep = [] { throw cli::Interrupted(); };
  // Declared after the clock and so destroyed before it; the override must not outlive the clock
  // it was given. With the fake clock the pauses between polls take no real time.
  cli::ClockOverride use(clock);
  Runner runner;
  runner.use_instance(fake.url());
  std::vector<std::string> words = {"chat", "copilot", MESSAGE};
  // The flags go after the message, so the cases also show that options are accepted behind the
  // positional words.
  words.insert(words.end(), c.flags.begin(), c.flags.end());
  RunOptions opts;
  opts.stdin_text = c.stdin_text;
  // The text is supplied either way; this only says whether the command takes its input for a
  // terminal and may prompt.
  opts.stdin_tty = c.tty;
  const RunResult result = runner.run(words, opts);
  EXPECT_EQ(result.out, c.out);
  // Standard error is added to the failure message, as it usually says why the status differs.
  EXPECT_EQ(result.status, c.status) << result.err;
  // Failing commands report on standard error, and the exact words are checked in the next test. A
  // turn that ends in any other way, even with status 5, must leave it empty.
  if (c.status != 1) {
    EXPECT_EQ(result.err, "");
  }
  // Bodies are compared as text, so the order of their keys counts. The turn carries a cli- id
  // because no session exists yet; s1 is known only from its answer.
  const std::vector<std::string> expected = then(
      {"GET /api/agents/chat",
       R"(POST /api/agents/copilot/playground {"message":"Reset the VPN token","session":"cli-ID"})"},
      c.requests);
  // Only the recorded requests are masked; the expected ones already say cli-ID.
  EXPECT_EQ(normalised(request_lines(fake)), expected);
}

// ValuesIn copies the table, so the temporary that cases() returns may go. Googletest needs
// distinct parameter names, so two rows must not share one.
INSTANTIATE_TEST_SUITE_P(Engine, ChatTurn, ::testing::ValuesIn(cases()), CaseName());

// Checks the error texts that the table leaves out. Both commands run against the same fake: the
// first fails while resuming, the second at looking up the agent.
TEST(ChatTurn, ResumeFailuresAndAMissingAgentAreNamed) {
  FakeInstance fake;
  fake.on("GET", "/api/agents/chat", J(AGENTS));
  fake.on("POST", "/api/agents/copilot/playground", J(APPROVAL_WAIT));
  // No route is set for reading approval a1 itself. The needs item is enough to make the approval
  // the user's own, and the command still goes on to decide it and resume.
  fake.on("GET", "/api/me/needs", J(NEEDS_MINE));
  fake.on("POST", "/api/approvals/a1/approve", J("{}"));
  fake.on("POST", "/api/runs/r1/resume", J(R"({"detail": "boom"})"), 500);
  Runner runner;
  runner.use_instance(fake.url());
  RunResult r = runner.run({"chat", "copilot", "hi", "-y"});
  // The message names the run, the HTTP status and the detail from the body, so each part of the
  // scripted 500 shows up in it.
  EXPECT_EQ(r.err, "orva: error: resuming run r1 failed (500): boom\n");
  r = runner.run({"chat", "ghost", "hi"});
  EXPECT_EQ(r.err, "orva: error: no agent 'ghost' you may chat with\n");
  // A missing agent has a status of its own, apart from the 1 of a failed request and the 5 of a
  // turn left open.
  EXPECT_EQ(r.status, 4);
}

// Follows a decided approval whose answer cannot be fetched: the resume says 409, each read of the
// chat fails, and the engine must give up after a bounded time with a message instead of an error.
TEST(ChatTurn, AnswerFromTheChatWaitsOutTheSettleTimeThenSaysTheRunWentOn) {
  FakeInstance fake;
  fake.on("GET", "/api/agents/chat", J(AGENTS));
  fake.on("POST", "/api/agents/copilot/playground", J(APPROVAL_WAIT));
  fake.on("GET", "/api/me/needs", J(NEEDS_MINE));
  fake.on("POST", "/api/approvals/a1/reject", J("{}"));
  // After a decision a 409 sends the engine to the chat for the answer. Without one it is an
  // error, as auth_resume_409_without_a_decision_fails shows.
  fake.on("POST", "/api/runs/r1/resume", J("{}"), 409);
  // A failing read counts as no answer yet, so polling goes on instead of ending the command with
  // status 1.
  fake.on("GET", "/api/agents/copilot/chats/s1", J(R"({"detail": "no"})"), 500);
  FakeClock clock;
  cli::ClockOverride use(clock);
  Runner runner;
  runner.use_instance(fake.url());
  const RunResult r = runner.run({"chat", "copilot", "hi", "-n"});
  // The 5 comes with the rejection, as in the table's case where the answer is found.
  EXPECT_EQ(r.status, 5);
  // Searched for rather than compared whole, because the approval card is printed before it.
  EXPECT_NE(r.out.find("  Rejected. Nothing was sent.\n  The run has gone on. Its answer will be "
                       "in this chat (orva chat --resume).\n"),
            std::string::npos)
      << r.out;
  // The first read at once, then one every 5 s until 30 s have passed, and one more.
  EXPECT_EQ(clock.sleeps(), std::vector<double>(7, 5.0));
  // One read before each of the seven pauses and one after the last: at 0, 5, 10, 15, 20, 25, 30
  // and 35 seconds of the fake clock.
  EXPECT_EQ(fake.requests_to("GET", "/api/agents/copilot/chats/s1").size(), 8u);
}

// The round limit seen through the JSON record. An auth wait may be tried again with the same ref,
// unlike an approval already decided, so it is the limit that ends this turn.
TEST(ChatTurn, ATurnLeftWaitingAfterItsRoundsIsRecordedAsWaiting) {
  FakeInstance fake;
  fake.on("GET", "/api/agents/chat", J(AGENTS));
  fake.on("POST", "/api/agents/copilot/playground", J(AUTH_WAIT));
  // The last reply repeats, so each resume waits once more and the turn cannot finish by itself.
  fake.on("POST", "/api/runs/r1/resume",
          J(R"({"status": "waiting", "waiting": {"kind": "auth", "ref": "Jira"}})"));
  Runner runner;
  runner.use_instance(fake.url());
  RunOptions opts;
  // 150 lines for 100 rounds: the input must outlast the limit, or its end would leave the run
  // waiting early for a different reason.
  opts.stdin_text = std::string(150, '\n');  // Enter at every "once connected"
  opts.stdin_tty = true;
  const RunResult r = runner.run({"chat", "copilot", "hi", "-o", "json"}, opts);
  EXPECT_EQ(r.status, 5) << r.err;
  // The limit counts resumes: the hundredth is still sent, and the wait it answers with is not
  // taken up.
  EXPECT_EQ(fake.requests_to("POST", "/api/runs/r1/resume").size(), 100u);
  const json::Value record = J(r.out);
  const json::Array& events = record["events"].as_array();
  // An ASSERT, so that a wrong count stops the test before back() is called on what might be an
  // empty array.
  ASSERT_EQ(events.size(), 102u);  // the turn, 100 resumes, the wait it was left in
  EXPECT_EQ(events.back(), J(R"({"kind": "waiting", "run_id": "r1"})"));
}

// Covers the record of a turn that succeeds, and with it a message read from standard input.
TEST(ChatTurn, JsonPrintsOnlyTheRecordWithEveryEvent) {
  FakeInstance fake;
  fake.on("GET", "/api/agents/chat", J(AGENTS));
  fake.on("POST", "/api/agents/copilot/playground", J(APPROVAL_WAIT));
  fake.on("GET", "/api/me/needs", J(NEEDS_MINE));
  fake.on("GET", "/api/approvals/a1", J(APPROVAL));
  // The extra "kind" collides on purpose with the field that the record uses to name its events.
  fake.on("POST", "/api/approvals/a1/approve", J(R"({"outcome": "applied", "kind": "x"})"));
  fake.on("POST", "/api/runs/r1/resume", J(COMPLETED));
  Runner runner;
  runner.use_instance(fake.url());
  RunOptions opts;
  // The spaces and newline around the message must be gone by the time it is sent, as the last
  // check shows.
  opts.stdin_text = "  Reset the VPN token \n";
  // The "-" takes the message from standard input, so no input is left for a prompt and --yes has
  // to make the decision.
  const RunResult r = runner.run({"chat", "copilot", "-", "--json", "--yes"}, opts);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The whole output is parsed as one document, so no card, prompt or answer text may be mixed
  // into it.
  json::Value record = J(r.out);
  EXPECT_EQ(record["agent"], J(R"("copilot")"));
  // The session from the server's answer, not the id the client made up for its first request.
  EXPECT_EQ(record["session"], J(R"("s1")"));
  json::Value kinds = json::Value::array();
  for (const json::Value& e : record["events"].as_array()) kinds.push_back(e["kind"]);
  // The decision's own "kind" field replaces the event's kind.
  EXPECT_EQ(kinds, J(R"(["turn", "x", "resumed"])"));
  // Joins both sides: the approval and decision come from the client, the outcome and kind from
  // the server's answer.
  EXPECT_EQ(record["events"].at(1), J(R"({"kind": "x", "approval": "a1", "decision": "approve",
                                           "outcome": "applied"})"));
  EXPECT_EQ(fake.requests_to("POST", "/api/agents/copilot/playground")[0].json()["message"],
            J(R"("Reset the VPN token")"));
}

}  // namespace
}  // namespace vantrel::testing
