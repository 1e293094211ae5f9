// Step rows of the timeline and the /export file.
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chat/chat_fixture.h"
#include "cli/app/export.h"
#include "cli/app/steps.h"
#include "cli/app/working.h"
#include "cli/chat/live.h"
#include "vantrel/json/json.h"

namespace vantrel::cli::app {
namespace {

using json::parse;

// Pins the text that a step record turns into: its row line, its mark, its opened body and its
// line in the live working text, and then the name and content of an exported session. The tests
// hand in JSON or Item rows and compare whole strings, so a changed space or glyph fails them. The
// export tests share one fixed time from at(), which feeds both the file name and the line under
// the heading.
TEST(Steps, RowTitleMarkAndBody) {
  json::Value step = parse(R"({"name": "crm__get_record", "arguments": {"object": "Incident"},
    "result": "[{\"number\": \"INC1\"}]", "duration_ms": 1234})");
  // The count comes from the result, a string that itself holds a JSON array: one element gives "1
  // record".
  EXPECT_EQ(step_row_line(step), "open Incident  \u2192 1 record");
  EXPECT_EQ(step_mark(step), "\u2713");
  // The result string is parsed and indented like the arguments, and 1234 ms is shown in seconds
  // with two decimals.
  EXPECT_EQ(step_body(step),
            "arguments\n{\n  \"object\": \"Incident\"\n}\n\nresult\n[\n  {\n    \"number\": "
            "\"INC1\"\n  }\n]\n\ntook 1.23s");
  // A step with no arguments, result or duration still gets a sentence, so the opened row is not
  // blank.
  EXPECT_EQ(step_body(parse(R"({"name": "query"})")), "No details were kept.");
  EXPECT_EQ(step_mark(parse(R"({"name": "x", "status": "pending"})")), "\u23f8");
  EXPECT_EQ(step_mark(parse(R"({"name": "x", "status": "denied"})")), "\u2715");
  EXPECT_EQ(step_mark(parse(R"({"name": "x", "error": true})")), "\u2715");
}

// A server's number beyond the double range (or NaN) is no duration: shown as "?".
TEST(Steps, ADurationThatIsNoNumberIsShownAsUnknown) {
  // A double ends near 1.8e308, so 1e400 cannot be held as a finite number, and NaN cannot be
  // formatted as a time.
  for (const char* ms : {"1e400", "-1e400", "NaN"}) {
    EXPECT_EQ(step_body(parse(std::string(R"({"name": "q", "duration_ms": )") + ms + "}")),
              "took ?s")
        << ms;
    testing::FakeClock clock;  // the phase word stays the first
    Narrator narrator(clock);
    narrator.hear(parse(std::string(R"({"kind": "tool", "state": "end", "name": "jira.get",
                                        "ms": )") +
                        ms + "}"));
    // Skips the four bytes ahead of the phase word, so the comparison starts at "Thinking".
    EXPECT_EQ(plain_text(working_text(&narrator, 0, 1.0)).substr(4),
              "Thinking \u00b7 1.0s\n  \u2713 Looked up Jira  ?s")
        << ms;
  }
}

TEST(Steps, LongResultIsCutWithAnEllipsisLine) {
  json::Value v = std::string(5000, 'r');  // not JSON: shown as the text itself
  const std::string p = pretty(v, 2400);
  // The limit counts the kept text alone: 2400 characters stay and the ellipsis line comes on top
  // of them.
  EXPECT_EQ(p, std::string(2400, 'r') + "\n\u2026");
  // The escape in the JSON input comes out as the letter itself, not as an escape again.
  EXPECT_EQ(pretty(parse(R"({"name": "caf\u00e9"})"), 100), "{\n  \"name\": \"caf\u00e9\"\n}");
}

// std::tm counts years from 1900 and months from 0, so 126 and 0 mean January 2026.
std::tm at() {
  std::tm tm{};
  tm.tm_year = 126;
  tm.tm_mon = 0;
  tm.tm_mday = 10;
  tm.tm_hour = 9;
  tm.tm_min = 5;
  tm.tm_sec = 7;
  return tm;
}

TEST(Export, FileNameFromTitleOrKey) {
  // Letters are lowered, each run of other characters becomes one hyphen and none is left at the
  // end.
  EXPECT_EQ(export_file_name("VPN: reset (now)!", "copilot", at()),
            "orva-vpn-reset-now-20260110-090507.md");
  EXPECT_EQ(export_file_name("", "Copilot", at()), "orva-copilot-20260110-090507.md");
  // A title that leaves nothing usable falls back to "session", not to the agent's key; the key
  // serves for an empty title.
  EXPECT_EQ(export_file_name("!!!", "x", at()), "orva-session-20260110-090507.md");
  // A title of 50 letters is cut to 40 before the time is added.
  EXPECT_EQ(export_file_name(std::string(50, 'a'), "x", at()),
            "orva-" + std::string(40, 'a') + "-20260110-090507.md");
}

TEST(Export, TextHasHeadingUrlAndOneParagraphPerItem) {
  std::vector<Item> items = {
      {ItemKind::Note, "A new session", "", "", {}},
      {ItemKind::You, "reset my VPN", "", "", {}},
      {ItemKind::Answer, "\x1b[33mDone\x1b[0m it", "m \u00b7 1.0s", "c1", {}},
  };
  // The note leaves no paragraph, the colour codes are stripped from the answer, and its model and
  // timing detail is not written.
  EXPECT_EQ(export_text({"VPN", "Help Desk", "https://x.example", &items}, at()),
            "# VPN with Help Desk\n\nhttps://x.example \u00b7 2026-01-10 09:05\n\n"
            "**You:** reset my VPN\n\n**Help Desk:** Done it\n");
  std::vector<Item> more = {
      {ItemKind::Steps, "", "", "",
       parse(R"([{"name": "query", "arguments": {"object": "User"}}])")},
      {ItemKind::Decided, "Approved.", "", "", {}},
      {ItemKind::Choice, "Approve this change?", "", "", {}},
  };
  // With no title the heading says "Session". A step without a result reads "done", and the
  // unanswered choice is left out while the decision is kept.
  EXPECT_EQ(export_text({"", "A", "u", &more}, at()),
            "# Session with A\n\nu \u00b7 2026-01-10 09:05\n\n- look up User  \u2192 done\n\n"
            "_Approved._\n");
}

}  // namespace
}  // namespace vantrel::cli::app
