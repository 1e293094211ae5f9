// Runs the legacy command line in-process against the fake instance, with captured streams, a
// chosen environment and stdin, and a clock that only the verbs' own sleeps advance.
#pragma once

#include <chrono>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/base/console.h"
#include "cli/base/interrupt.h"
#include "cli/vtl/vtl.h"
#include "commands/command_cases.h"
#include "support/fake_instance.h"
#include "support/runner.h"
#include "support/temp_dir.h"

namespace vantrel::testing {

class VtlTest : public ::testing::Test {
 protected:
  VtlTest() {
    env["HOME"] = home.path().string();
    env["PATH"] = "/usr/bin:/bin";
    env["VANTREL_URL"] = fake.url();
    env["VANTREL_TOKEN"] = "tok-vtl";
  }

  // vtl WORDS..., with `extra` added to (or, when empty, removed from) the environment.
  RunResult vtl(const std::vector<std::string>& words,
                const std::map<std::string, std::string>& extra = {},
                const std::string& stdin_text = "") {
    std::map<std::string, std::string> e = env;
    for (const auto& [k, v] : extra) {
      if (v.empty()) {
        e.erase(k);
      } else {
        e[k] = v;
      }
    }
    std::istringstream in(stdin_text);
    std::ostringstream out, err;
    cli::Console con(in, out, err, std::move(e));
    cli::vtl::Pacing pacing;
    pacing.now = [this] { return clock; };
    pacing.sleep = [this](std::chrono::milliseconds d) {
      clock += d;
      sleeps.push_back(d);
    };
    cli::clear_interrupt();
    RunResult r;
    r.status = cli::vtl::vtl_main(con, words, pacing);
    r.out = out.str();
    r.err = err.str();
    return r;
  }

  // On an instance of its own: scripts the routes, runs, and compares everything as a
  // CommandCase spells it.
  void check(const CommandCase& c, std::map<std::string, std::string> extra = {}) {
    SCOPED_TRACE(c.name);
    FakeInstance instance;
    script(instance, c.routes);
    extra["VANTREL_URL"] = instance.url();
    RunResult r = vtl(c.words, extra, c.stdin_text);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(request_lines(instance), c.requests);
  }
  void check_all(const std::vector<CommandCase>& cases) {
    for (const CommandCase& c : cases) check(c);
  }

  FakeInstance fake;
  TempDir home;
  std::map<std::string, std::string> env;
  std::chrono::steady_clock::time_point clock{};
  std::vector<std::chrono::milliseconds> sleeps;
};

}  // namespace vantrel::testing
