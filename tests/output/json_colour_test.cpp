#include "cli/output/json_colour.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "cli/output/output.h"
#include "support/fake_instance.h"
#include "support/runner.h"
#include "vantrel/json/json.h"

namespace vantrel::testing {
namespace {

using json::Value;

std::string without_colours(const std::string& text) {
  return std::regex_replace(text, std::regex("\x1b\\[[0-9;]*m"), "");
}

struct Con {
  std::istringstream in;
  std::ostringstream out, err;
  cli::Console con;
  Con(std::map<std::string, std::string> env, bool tty) : con(in, out, err, std::move(env)) {
    con.stdout_is_tty = tty;
  }
};

const char* PAYLOAD =
    R"({"b": [1, -2.5, true, null, "x\"y", "a,b: {"], "a": {"k": false}, "e": {}, "z": ["k"]})";

TEST(JsonColour, KeysStringsNumbersAndLiteralsEachTheirColour) {
  Con k({{"ORVA_FORCE_COLOR", "1"}}, false);
  cli::emit(k.con, "json", json::parse(PAYLOAD));
  const std::string K = "\x1b[1;34m", S = "\x1b[32m", N = "\x1b[36m", L = "\x1b[33m", R = "\x1b[0m";
  EXPECT_EQ(k.out.str(), "{\n  " + K + "\"a\"" + R + ": {\n    " + K + "\"k\"" + R + ": " + L +
                             "false" + R + "\n  },\n  " + K + "\"b\"" + R + ": [\n    " + N + "1" +
                             R + ",\n    " + N + "-2.5" + R + ",\n    " + L + "true" + R +
                             ",\n    " + L + "null" + R + ",\n    " + S + "\"x\\\"y\"" + R +
                             ",\n    " + S + "\"a,b: {\"" + R + "\n  ],\n  " + K + "\"e\"" + R +
                             ": {},\n  " + K + "\"z\"" + R + ": [\n    " + S + "\"k\"" + R +
                             "\n  ]\n}\n");
}

TEST(JsonColour, WithoutColourTheBytesAreThePrettyWritersAndWithItTheyComeBack) {
  const Value payload = json::parse(PAYLOAD);
  const std::string plain = cli::to_json(payload) + "\n";
  struct Case {
    std::map<std::string, std::string> env;
    bool tty;
    bool colour;
  };
  const std::vector<Case> cases = {
      {{}, false, false},
      {{}, true, true},
      {{{"NO_COLOR", ""}}, true, false},
      {{{"NO_COLOR", "1"}, {"ORVA_FORCE_COLOR", "1"}}, true, false},
      {{{"ORVA_FORCE_COLOR", "1"}}, false, true},
  };
  for (const Case& c : cases) {
    Con k(c.env, c.tty);
    cli::emit(k.con, "json", payload);
    const std::string out = k.out.str();
    EXPECT_EQ(out.find('\x1b') != std::string::npos, c.colour) << out;
    EXPECT_EQ(without_colours(out), plain);
  }
}

TEST(JsonColour, APayloadWrittenInPiecesIsPaintedAsAWhole) {
  // Long enough that the pretty writer hands it on in many pieces, cut inside tokens.
  Value list = Value::array();
  for (int i = 0; i < 3000; ++i) {
    Value item = Value::object();
    item.member("name") = "agent-" + std::to_string(i) + " \"quoted\" \\ {[,:]}";
    item.member("n") = static_cast<std::int64_t>(i) * 1000003;
    item.member("on") = i % 2 == 0;
    list.push_back(std::move(item));
  }
  Con k({{"ORVA_FORCE_COLOR", "1"}}, false);
  cli::emit(k.con, "json", list);
  EXPECT_EQ(k.out.str(), cli::paint_json(cli::to_json(list)) + "\n");
}

TEST(JsonColour, StreamedListsAtATerminalAndNeverWithNoColor) {
  FakeInstance fake;
  fake.on("GET", "/api/agents",
          json::parse(R"({"agents": [{"key": "copilot", "stage": "live", "cost": 1.5}]})"));
  Runner r;
  r.use_instance(fake.url());
  RunOptions tty;
  tty.stdout_tty = true;
  RunResult plain = r.run({"-o", "json", "agents", "list"});
  RunResult coloured = r.run({"-o", "json", "agents", "list"}, tty);
  RunResult no_color = r.run({"--no-color", "-o", "json", "agents", "list"}, tty);
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out.find('\x1b'), std::string::npos);
  EXPECT_NE(coloured.out.find("\x1b[1;34m\"key\"\x1b[0m: \x1b[32m\"copilot\"\x1b[0m"),
            std::string::npos)
      << coloured.out;
  EXPECT_EQ(without_colours(coloured.out), plain.out);
  EXPECT_EQ(no_color.out, plain.out);
}

}  // namespace
}  // namespace vantrel::testing
