/*
 * Pins the text that the chat cards show: one line for an agent's step, and the cards that ask for
 * an approval or confirm an SAP call, along with the smaller helpers for outcomes, filters and
 * values. Each test feeds in JSON as a server might send it, odd shapes included, and compares the
 * lines character for character, so double blanks, bullets and arrows count. The console works on
 * string streams with an empty environment, except where colour is being tested.
 */
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/base/console.h"
#include "cli/chat/cards.h"
#include "vantrel/json/json.h"

namespace vantrel::cli {
namespace {

using json::parse;

// `con` is built from the three streams, and members are initialised in the order they are
// declared, so the streams must stay above it.
struct Plain {
  std::istringstream in;
  std::ostringstream out, err;
  Console con{in, out, err, {}};
};

struct Line {
  const char* step;
  const char* line;  // "" when the step gives no line
};

TEST(StepLine, ShowsEachStepAsDocumented) {
  // The server prefix up to the double underscore is dropped, so crm__query and x__query both read
  // as a look up. Arguments may come as `arguments` or `args`, and the result as JSON or as JSON
  // text: "[1,2,3,4]" gives 4 records, [{}, {}] gives 2. A filter without `op` reads as eq. A
  // guardrail that blocked nothing, a model step and a tool step without a name give no line.
  const std::vector<Line> cases = {
      {R"({"type": "guardrail", "blocked": false})", ""},
      {R"({"type": "guardrail", "blocked": true, "direction": "input"})",
       "  ● guardrails held your message"},
      {R"({"type": "guardrail", "blocked": true, "direction": "output"})",
       "  ● guardrails held the answer"},
      {R"({"name": "crm__query", "arguments": {"object": "Problem", "filters":
           [{"field": "Category", "value": "Network"}]}, "result": "[1,2,3,4]"})",
       "  ● look up Problem · Category eq Network  → 4 records"},
      {R"({"name": "x__query", "args": {"object": "Problem", "filters":
           [{"field": "Priority", "op": "in", "value": [1, 2]}]}, "result": [{}, {}]})",
       "  ● look up Problem · Priority in 1|2  → 2 records"},
      {R"({"name": "servicenow__create_ticket"})", "  ● create ticket  → done"},
      {R"({"type": "tool", "tool": "get_record", "arguments": {"object": "Incident", "id": "INC1"}})",
       "  ● open Incident INC1  → done"},
      {R"({"name": "query", "arguments": {"object": "Incident", "id": "INC1"}})",
       "  ● look up Incident  → done"},
      {R"({"name": "kb__search_knowledge", "arguments": {"query": "VPN policy"}})",
       "  ● read policy “VPN policy”  → done"},
      {R"({"name": "update_record", "sub": true, "who": "triage", "status": "pending",
           "arguments": {"table": "incident", "id": "7"}})",
       "  ● triage: change incident 7  → held for approval"},
      {R"({"name": "send_email", "status": "error", "failure": {"message": "smtp down"}})",
       "  ● draft email  → failed: smtp down"},
      {R"({"type": "model", "name": "gpt"})", ""},
      {R"({"type": "tool"})", ""},
  };
  Plain p;
  for (const Line& c : cases) {
    SCOPED_TRACE(c.step);
    // No line and an empty line look the same after value_or.
    auto line = step_line(p.con, parse(c.step));
    EXPECT_EQ(line.value_or(""), c.line);
  }
}

TEST(StepLine, PaintsTheDotByOutcomeAndMakesServerTextVisible) {
  std::istringstream in;
  std::ostringstream out, err;
  Console con(in, out, err, {{"ORVA_FORCE_COLOR", "1"}});
  // The dot is yellow for a refusal and green for a finished step. The escape inside the object's
  // name becomes the visible ^[, while the colour codes step_line adds stay real escapes.
  EXPECT_EQ(*step_line(con, parse(R"({"name": "query", "status": "denied",
                                       "arguments": {"object": "A\u001b[2J"}})")),
            "  \x1b[33m●\x1b[0m look up A^[[2J  \x1b[2m→ refused\x1b[0m");
  EXPECT_EQ(*step_line(con, parse(R"({"name": "query"})")),
            "  \x1b[32m●\x1b[0m look up  \x1b[2m→ done\x1b[0m");
}

TEST(ResultWord, ReadsStatusFailureAndResult) {
  // A denied status outranks the result that came with it. Records are counted from a list, and
  // `rows` holding a string is passed over for the list in `items`. Without a list a whole `count`
  // serves, so 7 gives 7 records but 7.5 only done. A failure given as a plain string is not
  // quoted; the general wording takes its place.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {R"({"result": {"records": [{}]}})", "1 record"},
      {R"({"result": {"rows": "x", "items": [1, 2, 3]}})", "3 records"},
      {R"({"result": {"count": 1}})", "1 record"},
      {R"({"result": {"count": 7}})", "7 records"},
      {R"({"result": {"count": 7.5}})", "done"},
      {R"({"result": "not json", "status": "ok"})", "done"},
      {R"({"result": "{\"value\": []}"})", "0 records"},
      {R"({"status": "timeout"})", "timeout"},
      {R"({"status": "completed"})", "done"},
      {R"({"status": "denied", "result": [1]})", "refused"},
      {R"({"status": "pending"})", "held for approval"},
      {R"({"error": true})", "failed: the tool returned an error"},
      {R"({"status": "error", "failure": "boom"})", "failed: the tool returned an error"},
  };
  for (const auto& [step, word] : cases) {
    SCOPED_TRACE(step);
    EXPECT_EQ(_result_word(parse(step)), word);
  }
}

TEST(Filters, JoinsFiltersAndGrouping) {
  // The bare 3 is no filter object and is skipped. List values are joined with a bar, and group_by
  // comes after the last filter.
  EXPECT_EQ(_filters(parse(R"({"filters": [{"field": "Category", "value": "Network"},
                                            {"field": "Priority", "op": "in", "value": [1, 2]}, 3],
                               "group_by": "assignment_group"})")),
            "Category eq Network, Priority in 1|2, per assignment_group");
  EXPECT_EQ(_filters(parse(R"({"object": "x"})")), "");
}

TEST(Flat, WritesValuesOnOneLine) {
  // Objects and lists become JSON with sorted keys and non-ASCII escaped, while a string on its
  // own is written without quotes.
  EXPECT_EQ(_flat(parse(R"({"b": 1, "a": "é"})")), R"({"a": "\u00e9", "b": 1})");
  EXPECT_EQ(_flat(parse(R"([1, "x"])")), R"([1, "x"])");
  EXPECT_EQ(_flat(parse(R"("text")")), "text");
  EXPECT_EQ(_flat(parse("2")), "2");
  EXPECT_EQ(_flat(parse("true")), "true");
}

TEST(ApprovalCard, ShowsWhoDecidesAndEachChange) {
  Plain p;
  // The last argument picks the heading: true when the user decides, false when somebody else
  // does.
  EXPECT_EQ(approval_card(p.con, parse(R"({"summary": "Close INC1", "tool": "update_record",
                                    "server": "servicenow", "arguments":
                                    {"before": {"state": "New"}, "after": {"state": "Closed"}}})"),
                          true),
            (std::vector<std::string>{"  Waiting for your approval", "  Close INC1",
                                      "  update_record on servicenow", "    state: New → Closed"}));
  EXPECT_EQ(approval_card(p.con, parse(R"({"tool": "t", "arguments": {"priority": 2}})"), false),
            (std::vector<std::string>{"  Waiting for an approver", "  t", "    priority: 2"}));
  // There is no `after`, so the new values are the arguments beside `before`. An old value that is
  // empty or null is left out together with its arrow.
  EXPECT_EQ(approval_card(p.con, parse(R"({"arguments": {"before": {"a": "", "b": null},
                                                          "a": "x", "b": [1]}})"),
                          false),
            (std::vector<std::string>{"  Waiting for an approver", "    a: x", "    b: [1]"}));
  // Arguments that are not an object add no lines.
  EXPECT_EQ(approval_card(p.con, parse(R"({"arguments": "nope"})"), true),
            (std::vector<std::string>{"  Waiting for your approval"}));
}

TEST(ApprovalCard, NamesTheMarksThatWouldDisguiseAChange) {
  Plain p;
  // These marks are invisible or reverse the reading order, so they are written as code points, in
  // argument names as well as in values.
  EXPECT_EQ(approval_card(p.con, parse(R"({"summary": "Refund \u202e001$ \u2066ok\u2069",
                                    "arguments": {"to\u200b": "acct\ufeff"}})"),
                          true),
            (std::vector<std::string>{"  Waiting for your approval",
                                      "  Refund <U+202E>001$ <U+2066>ok<U+2069>",
                                      "    to<U+200B>: acct<U+FEFF>"}));
}

// A number beyond the double range is shown as the server wrote it, never as an infinity.
TEST(ApprovalCard, ShowsANumberBeyondTheDoubleRangeAsItsText) {
  Plain p;
  // As doubles, -1e400 would become minus infinity and 2.5e-400 would become 0.
  EXPECT_EQ(approval_card(p.con, parse(R"({"arguments": {"before": {"n": -1e400}, "n": 1e400,
                                                          "m": [2.5e-400]}})"),
                          true),
            (std::vector<std::string>{"  Waiting for your approval", "    n: -1e400 → 1e400",
                                      "    m: [2.5e-400]"}));
  EXPECT_EQ(sap_card(p.con, parse(R"({"summary": "s", "facts": [["Amount", 1.5e999]]})")),
            (std::vector<std::string>{"  Confirm this SAP call", "  s", "    Amount: 1.5e999"}));
  // As a count such a number is unusable, so the outcome falls back to done.
  EXPECT_EQ(_result_word(parse(R"({"result": {"count": 1e400}})")), "done");
}

TEST(SapCard, ShowsSummaryFactsAndTheSapUser) {
  Plain p;
  // The fact ["odd"] has no value beside its name and is left out.
  EXPECT_EQ(
      sap_card(p.con, parse(R"({"id": "s1", "summary": "Post invoice 42",
                                      "facts": [["Vendor", "ACME"], ["Amount", 1200], ["odd"]],
                                      "acting_as": {"fsm_as": "JDOE"}})")),
      (std::vector<std::string>{"  Confirm this SAP call", "  Post invoice 42", "    Vendor: ACME",
                                "    Amount: 1200", "  Runs in SAP as JDOE"}));
  // Without a summary its line stays as two blanks; without acting_as the closing line is dropped.
  EXPECT_EQ(sap_card(p.con, parse(R"({"id": "s1"})")),
            (std::vector<std::string>{"  Confirm this SAP call", "  "}));
}

}  // namespace
}  // namespace vantrel::cli
