// Table-driven command tests: each case scripts the fake instance, runs one command line
// in-process, and compares the requests the instance received, stdout, stderr and the status.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_instance.h"
#include "support/runner.h"
#include "vantrel/json/json.h"

namespace vantrel::testing {

// One scripted answer: a JSON text (or "" for an empty body) with its status.
struct Route {
  std::string method;
  std::string path;
  std::string body;
  int status = 200;
};

struct CommandCase {
  std::string name;
  std::vector<std::string> words;
  std::vector<Route> routes;
  // Each request as "METHOD /path?k=v&k=v {body}", the body written back in its own key order;
  // the server's OpenAPI document fetch is left out.
  std::vector<std::string> requests = {};
  std::string out = "";
  std::string err = "";
  int status = 0;
  std::string stdin_text = "";
  bool stdin_tty = false;
};

// The requests as CommandCase::requests spells them.
inline std::vector<std::string> request_lines(const FakeInstance& fake) {
  std::vector<std::string> lines;
  for (const Recorded& r : fake.requests()) {
    if (r.path == "/openapi.json") continue;
    std::string line = r.method + " " + r.path;
    for (std::size_t i = 0; i < r.query.size(); ++i) {
      line += (i == 0 ? "?" : "&") + r.query[i].first + "=" + r.query[i].second;
    }
    if (!r.body.empty()) line += " " + json::write_plain(r.json());
    lines.push_back(line);
  }
  return lines;
}

inline void script(FakeInstance& fake, const std::vector<Route>& routes) {
  for (const Route& route : routes) {
    fake.on(route.method, route.path,
            route.body.empty() ? text_reply("", route.status)
                               : json_reply(json::parse(route.body), route.status));
  }
}

inline void run_case(const CommandCase& c) {
  SCOPED_TRACE(c.name);
  FakeInstance fake;
  Runner runner;
  runner.use_instance(fake.url());
  script(fake, c.routes);
  RunOptions opts;
  opts.stdin_text = c.stdin_text;
  opts.stdin_tty = c.stdin_tty;
  RunResult result = runner.run(c.words, opts);
  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(result.err, c.err);
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(request_lines(fake), c.requests);
}

// Lets a CommandCase table print its case names in failures.
inline void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

// Names a parameterised case after its `name` (letters, digits and underscores only).
struct CaseName {
  template <class Info>
  std::string operator()(const Info& info) const {
    return info.param.name;
  }
};

}  // namespace vantrel::testing
