// The app's plain-data logic: ages, the session list, the needs list, the composer's parsing
// and the palette's entries.
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/app/actions.h"
#include "cli/app/ago.h"
#include "cli/app/composer.h"
#include "cli/app/needs.h"
#include "cli/app/palette.h"
#include "cli/app/session_list.h"
#include "cli/base/console.h"
#include "cli/output/output.h"
#include "vantrel/json/json.h"

namespace vantrel::cli::app {
namespace {

using json::parse;
using std::chrono::seconds;
using std::chrono::system_clock;

// 2026-01-10T12:00:00Z
const system_clock::time_point NOW = system_clock::time_point(seconds(1768046400));

// Checks the logic that turns parsed JSON and typed text into rows, blocks, announcements and
// commands, with no running app or server. Ages are measured against the fixed NOW, so the
// expected texts do not depend on the day of the run. Session rows go from a ListInput through
// session_rows and are flattened by texts(), which keeps wording, order and spacing but drops
// styling. The seen set of the approvals and the position inside Recall carry over from call to
// call, so the order of calls in those tests matters.
TEST(Ago, ShortAgesRoundDownAndUnreadableIsEmpty) {
  struct Case {
    const char* stamp;
    const char* want;
  } cases[] = {
      {"2026-01-10T11:58:30Z", "1m"},
      {"2026-01-10T10:00:00Z", "2h"},
      {"2026-01-07T12:00:00+00:00", "3d"},
      {"2026-01-10T12:05:00Z", "now"},
      {"2026-01-10T11:59:30", "now"},
      {"2026-01-10T13:00:00+02:00", "1h"},
      {"2026-01-10T11:00:00.123456Z", "1h"},
      {"yesterday", ""},
      {"", ""},
      {"30m", ""},
  };
  // 11:58:30 is 90 seconds back and rounds down to "1m". A stamp in the future is "now", one
  // without a zone is read as UTC, and 13:00+02:00 is 11:00 UTC, hence "1h".
  for (const Case& c : cases) EXPECT_EQ(_ago(c.stamp, NOW), c.want) << c.stamp;
}

std::vector<std::string> texts(const std::vector<ListEntry>& rows) {
  std::vector<std::string> out;
  for (const ListEntry& r : rows) out.push_back(plain_text(r.spans));
  return out;
}

std::string name_of(const std::string& key) { return key == "helpdesk" ? "Help Desk" : key; }

// Copilot leads although the first chat belongs to the help desk, because the new session, which
// the server's list does not have yet, goes ahead of the listed chats. The bare 7 is not a chat
// and is skipped.
TEST(SessionList, GroupsByAgentInOrderOfFirstRowsWithMarksAndChannel) {
  json::Value chats = parse(R"([
    {"id": "s1", "agent": "helpdesk", "title": "VPN drops hourly", "updated_at": "2026-01-10T11:00:00Z"},
    {"id": "s2", "agent": "copilot", "title": "", "updated_at": "2026-01-10T10:00:00Z", "channel_name": "Teams"},
    {"id": "s3", "agent": "helpdesk", "title": "A title of exactly thirty chars", "updated_at": "2026-01-09T12:00:00Z"},
    7])");
  ListInput in;
  in.chats = &chats;
  in.views = {{"cli-new", "copilot", "", true, false, false},
              {"s1", "helpdesk", "", true, true, false},
              {"s3", "helpdesk", "", false, true, true}};  // waiting, so running too
  // The shown session gets the filled dot, a running one the half circle, and a waiting one "!",
  // which wins over running.
  in.shown = "s2";
  in.spin = 5;
  in.name_of = name_of;
  in.now = NOW;
  // The long title keeps 24 characters and then the ellipsis, while the channel and the age are
  // added after the title and are not part of that cut.
  EXPECT_EQ(texts(session_rows(in)), (std::vector<std::string>{
                                         "+  New session",
                                         "COPILOT",
                                         "  New session  now",
                                         "\u25cf untitled [Teams]  2h",
                                         "HELP DESK",
                                         "\u25d3 VPN drops hourly  1h",
                                         "! A title of exactly thirt\u2026  1d",
                                     }));
}

TEST(SessionList, SearchKeepsTitleOrAgentMatchesAndTheNewRow) {
  json::Value chats = parse(R"([
    {"id": "a", "agent": "copilot", "title": "Reset my VPN"},
    {"id": "b", "agent": "copilot", "title": "Printer"},
    {"id": "c", "agent": "vpnbot", "title": "Anything"},
    {"id": "d", "agent": "helpdesk", "title": "Other"}])");
  ListInput in;
  in.chats = &chats;
  // Blanks around the search are dropped and case is ignored, so this finds "Reset my VPN" by its
  // title and "Anything" by its agent, vpnbot.
  in.search = "  vpn ";
  in.name_of = name_of;
  in.now = NOW;
  // These chats have no updated_at, so the age is empty and the two spaces before it stay at the
  // end of the row.
  EXPECT_EQ(texts(session_rows(in)),
            (std::vector<std::string>{"+  New session", "COPILOT", "  Reset my VPN  ", "VPNBOT",
                                      "  Anything  "}));
  in.search = "desk";  // the agent's name
  // Three rows are the new-session row, the agent's heading and its one chat; no title contains
  // "desk".
  EXPECT_EQ(texts(session_rows(in)).size(), 3u);
}

TEST(SessionList, AGroupShowsTwentyRows) {
  json::Value chats = json::Value::array();
  for (int i = 0; i < 25; ++i)
    chats.push_back(
        parse(R"({"id": "s)" + std::to_string(i) + R"(", "agent": "a", "title": "t"})"));
  ListInput in;
  in.chats = &chats;
  in.now = NOW;
  // The 2 stands for the new-session row and the group's heading, which do not count towards the
  // twenty; five of the 25 chats are dropped.
  EXPECT_EQ(session_rows(in).size(), 2u + 20u);
}

TEST(SessionList, ServerTextCannotDriveTheTerminal) {
  // The raw string leaves the escapes to the JSON parser, so real control characters reach
  // session_rows. U+202E turns the reading direction round: "gnp.exe" after it would be displayed
  // as "exe.png".
  json::Value chats =
      parse(R"([{"id": "a", "agent": "x\u001b]0;t", "title": "\u001b[2Jboom\u202egnp.exe"}])");
  ListInput in;
  in.chats = &chats;
  in.now = NOW;
  // Guards against an empty pass: the loop's two checks would also hold if the row were missing,
  // so the title must be seen with its override spelled out.
  bool named = false;
  for (const std::string& t : texts(session_rows(in))) {
    EXPECT_EQ(t.find('\x1b'), std::string::npos) << t;
    EXPECT_EQ(t.find("\u202e"), std::string::npos) << t;
    named = named || t.find("boom<U+202E>gnp.exe") != std::string::npos;
  }
  EXPECT_TRUE(named);
}

TEST(SessionList, ATitleAndAnAgentsNameAreMaskedBeforeTheyAreCut) {
  // The title is 30 characters long and the secret begins after 20. Cutting to 24 first would
  // leave "tok-" on screen, which no longer matches the whole secret and so would not be masked.
  json::Value chats = parse(R"([
    {"id": "a", "agent": "copilot", "title": "0123456789 01234567 tok-s3cret"}])");
  ListInput in;
  in.chats = &chats;
  // The heading is shown in capitals, so masking has to come before that too: "TOK-S3CRET" is not
  // the text that was registered.
  in.name_of = [](const std::string&) { return std::string("tok-s3cret's own"); };
  std::istringstream none;
  std::ostringstream out, err;
  Console con(none, out, err, {});
  con.add_secret("tok-s3cret");
  // The lambda refers to con, so the console has to outlive the calls to session_rows.
  in.mask = [&con](std::string_view t) { return redact(con, t); };
  in.now = NOW;
  EXPECT_EQ(texts(session_rows(in)), (std::vector<std::string>{"+  New session", "***'S OWN",
                                                               "  0123456789 01234567 ***  "}));
  // The search goes by what is shown: the secret finds nothing.
  in.search = "s3cret";
  EXPECT_EQ(texts(session_rows(in)), (std::vector<std::string>{"+  New session"}));
  in.search = "0123456789";
  // The unmasked part of the title still matches: the new-session row, the heading and the chat.
  EXPECT_EQ(texts(session_rows(in)).size(), 3u);
}

TEST(Needs, OnlyApprovalsArrivingAfterTheFirstPollAreNew) {
  // Being optional, it can tell "not polled yet" from "polled and nothing was waiting"; an empty
  // set alone could not.
  std::optional<std::set<std::string>> seen;
  auto items = needs_items(parse(R"({"items": [
    {"id": "approval:1", "kind": "approval"}, {"id": "x", "kind": "input"}, 3]})"));
  // The number 3 is dropped as no item, while the input request stays, since filtering by kind
  // happens later in take_new_approvals.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_TRUE(take_new_approvals(items, seen).empty());  // waiting at start: not announced
  items = needs_items(parse(R"({"items": [
    {"id": "approval:1", "kind": "approval"},
    {"id": "approval:2", "kind": "approval", "agent_name": "Copilot", "approval": {"summary": "Close INC1"}},
    {"id": "approval:3", "kind": "approval", "summary": "Second"}]})"));
  auto fresh = take_new_approvals(items, seen);
  // approval:1 was recorded by the first call, so 2 and 3 are left. The call after this one finds
  // them recorded as well and returns nothing.
  ASSERT_EQ(fresh.size(), 2u);
  // The agent's name and the summary inside the approval are used here; the next checks fall back
  // to the agent's key and the item's own summary, then to fixed words.
  EXPECT_EQ(announcement(fresh[0]), "Copilot needs your approval: Close INC1");
  EXPECT_TRUE(take_new_approvals(items, seen).empty());
  EXPECT_EQ(announcement(parse(R"({"agent": "triage", "summary": "s"})")),
            "triage needs your approval: s");
  EXPECT_EQ(announcement(parse("{}")), "An agent needs your approval: a change");
}

TEST(Needs, InboxBlockShowsRiskToolAndEightArgumentsCut) {
  std::string args;
  // Builds ten arguments, f0 to f9, two more than the block shows.
  for (int i = 0; i < 10; ++i)
    args += (i ? ", " : "") + std::string("\"f") + std::to_string(i) + "\": 1";
  auto item = parse(R"({"kind": "approval", "agent": "copilot", "at": "2026-01-10T11:00:00Z",
    "approval": {"id": 7, "risk": "high", "summary": "Close it", "tool": "update_record",
    "server": "servicenow", "arguments": {)" +
                    args + R"(}}})");
  InboxBlock b = inbox_block(item, NOW);
  // The age comes from "at": 11:00 against NOW at 12:00 gives "1h".
  EXPECT_EQ(plain_text(b.first), "copilot  HIGH RISK  1h");
  EXPECT_EQ(b.summary, "Close it");
  EXPECT_EQ(b.tool, "update_record on servicenow");
  ASSERT_EQ(b.args.size(), 8u);
  EXPECT_EQ(b.args[0], "  f0: 1");

  std::string long_value(200, 'x');
  auto one = parse(R"({"high_risk": true, "approval": {"server": "jira", "arguments": {"v": ")" +
                   long_value + R"(", "u": "café"}}})");
  b = inbox_block(one, NOW);
  // With no agent named, the server's name takes its place, and a missing "at" leaves the age
  // empty after its two spaces.
  EXPECT_EQ(plain_text(b.first), "jira  HIGH RISK  ");
  // The value is cut to 120 characters of its JSON text: the opening quote and 119 of the 200
  // letters, with no closing quote or ellipsis.
  EXPECT_EQ(b.args[0], "  v: \"" + std::string(119, 'x'));
  // The arguments stay in the order they were sent, v before u, and the accented letter is not
  // escaped.
  EXPECT_EQ(b.args[1], "  u: \"café\"");
}

TEST(Composer, CommandsSpinoffsAndVotes) {
  // The command word is lowered and the blanks around the rest are dropped, but the space inside
  // "help desk" stays.
  EXPECT_EQ(parse_command("/SWITCH  help desk ").word, "switch");
  EXPECT_EQ(parse_command("/SWITCH  help desk ").rest, "help desk");
  EXPECT_EQ(parse_command("/quit").rest, "");
  Spinoff s = parse_spinoff("@help reset my password ");
  EXPECT_EQ(s.word, "help");
  EXPECT_EQ(s.message, "reset my password");
  // A name with nothing after it is still accepted and gives an empty message.
  EXPECT_EQ(parse_spinoff("@HelpDesk").message, "");

  // Unlike a command word, a vote is matched with its case, so "Up" is no vote, and neither is
  // empty text.
  EXPECT_FALSE(parse_vote("Up"));
  EXPECT_FALSE(parse_vote(""));
  auto v = parse_vote("down  too vague ");
  ASSERT_TRUE(v);
  EXPECT_FALSE(v->helpful);
  EXPECT_EQ(v->comment, "too vague");
  EXPECT_TRUE(parse_vote("up")->helpful);

  // Outer blanks go first, then the quotes, and then a leading "~/" becomes the home directory
  // given.
  EXPECT_EQ(attach_path(" '~/report.pdf' ", "/home/u"), "/home/u/report.pdf");
  // A relative path is left relative; the home directory is not put before it.
  EXPECT_EQ(attach_path("\"a b.txt\"", "/home/u"), "a b.txt");
  // Another user's home is not looked up, so the text comes back as typed.
  EXPECT_EQ(attach_path("~other/x", "/home/u"), "~other/x");
}

TEST(Composer, AgentByKeyThenNameThenKeyPrefix) {
  std::vector<json::Value> agents = {parse(R"({"key": "triage", "name": "Help"})"),
                                     parse(R"({"key": "helpdesk", "name": "Desk"})"),
                                     parse(R"({"key": "help", "name": "Other"})")};
  // Three agents could answer to "help": one by name, one by key prefix and one by its whole key.
  // The whole key wins although it is last in the list; the "@" and the case are ignored.
  EXPECT_EQ(agent_by(agents, "@HELP")->get_string("key"), "help");
  EXPECT_EQ(agent_by(agents, "desk")->get_string("key"), "helpdesk");
  // No key or name equals "helpd", so the search goes on to the start of the keys.
  EXPECT_EQ(agent_by(agents, "helpd")->get_string("key"), "helpdesk");
  // Blank text has to be turned away before the prefix step, because an empty prefix fits any key.
  EXPECT_EQ(agent_by(agents, "  "), nullptr);
  EXPECT_EQ(agent_by(agents, "nobody"), nullptr);
}

// Going down past the newest entry gives an empty line and stays there, so the next up returns the
// newest again. Going up stops at the oldest and repeats it.
TEST(Composer, RecallWalksBackAndPastTheNewest) {
  Recall r;
  r.add("one");
  r.add("two");
  r.add("three");
  EXPECT_EQ(r.up(), "three");
  EXPECT_EQ(r.up(), "two");
  EXPECT_EQ(r.down(), "three");
  EXPECT_EQ(r.down(), "");
  EXPECT_EQ(r.down(), "");
  EXPECT_EQ(r.up(), "three");
  EXPECT_EQ(r.up(), "two");
  EXPECT_EQ(r.up(), "one");
  EXPECT_EQ(r.up(), "one");
}

TEST(Needs, TheApprovalAnItemIsAbout) {
  // The id inside the approval wins over the item's own, a numeric id is turned into text, and
  // without either the "approval:" prefix is taken off the item's id.
  EXPECT_EQ(approval_id(parse(R"({"id": "approval:a1", "approval": {"id": "b2"}})")), "b2");
  EXPECT_EQ(approval_id(parse(R"({"id": "approval:a1", "approval": {"id": 7}})")), "7");
  EXPECT_EQ(approval_id(parse(R"({"id": "approval:a1"})")), "a1");
}

// The help's key table, made from the action table: the keys of the key table in its order,
// and the keys that move between buttons.
TEST(Help, TheKeyTableListsEveryKey) {
  const std::string md = help_markdown();
  // The text runs on to the next heading, so an extra row at the end of the table fails the test
  // just as a missing or moved one does.
  const std::string table = R"(| Key | Does |
|---|---|
| Enter | Send |
| Up / Down | Your earlier messages |
| Left / Right | Move between the buttons of a card or an approval |
| Up / Down in Needs you | Move between the approvals |
| Ctrl+N | New session with this agent |
| Ctrl+K | Switch agent |
| Ctrl+I | Needs you: approvals waiting on you |
| Ctrl+P | Command palette: every action, agent and session |
| Ctrl+F | Search sessions |
| Ctrl+B | Show or hide the sessions list |
| Ctrl+Y | Copy the last answer |
| Ctrl+E | Export this session as Markdown |
| Ctrl+O | Open this session's agent in the web workspace |
| Ctrl+T | Light or dark |
| F1 | This help |
| Ctrl+Q | Quit |

## In the composer)";
  EXPECT_NE(md.find(table), std::string::npos) << md;
  // Every slash command of the table is in the composer's part.
  for (const AppAction& a : app_actions()) {
    // An action with an empty first slash name has no command to look for.
    if (a.slash[0].empty()) continue;
    EXPECT_NE(md.find("`/" + std::string(a.slash[0])), std::string::npos) << a.slash[0];
  }
}

TEST(Palette, NineActionsThenAgentsThenSixtySessions) {
  std::vector<json::Value> agents = {parse(R"({"key": "a", "name": "Alpha", "about": "does a"})"),
                                     parse(R"({"key": "b"})"), parse(R"({"key": "c"})"),
                                     parse(R"({"key": "d"})")};
  json::Value chats = json::Value::array();
  for (int i = 0; i < 70; ++i)
    chats.push_back(parse(R"({"id": "s", "agent": "a", "updated_at": "2026-01-10T10:00:00Z"})"));
  auto e = palette_entries(
      app_actions(), agents, chats, [](const std::string& k) { return "N" + k; }, NOW);
  // Nine actions, four agents and sixty of the sessions make 73 entries, which puts the first
  // agent at index 9 and the first session at index 13.
  ASSERT_EQ(e.size(), 9u + 4u + 60u);
  EXPECT_EQ(e[0].name, "New session");
  EXPECT_EQ(e[8].name, "Quit");
  EXPECT_EQ(e[8].help, "leave orva");
  EXPECT_EQ(e[9].name, "Talk to Alpha");
  EXPECT_EQ(e[9].help, "does a");
  // An agent without a name is listed by its key.
  EXPECT_EQ(e[10].name, "Talk to b");
  EXPECT_EQ(e[13].name, "Open untitled");
  // A session's agent is named through the callback, which makes "Na" from "a", while the agent's
  // own entry uses the name in its record. 10:00 against NOW gives "2h".
  EXPECT_EQ(e[13].help, "Na \u00b7 2h");
}

}  // namespace
}  // namespace vantrel::cli::app
