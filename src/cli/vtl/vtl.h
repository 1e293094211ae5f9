// The legacy command line `vtl`: its own options, sign-in, output and verbs, over the same REST
// API as orva. It runs by itself (the vtl executable) and behind orva, which hands it the
// invocations meant for it.
//
// Exit statuses differ from orva's: 0 done; 1 any error, a parse error, a failed CI gate;
// 2 the call worked but the answer is no (no reply, a skipped trigger, findings, pending
// changes, an invalid policy).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/base/console.h"

namespace CLI {
class App;
}

namespace vantrel::cli::vtl {

constexpr const char* PROG = "vtl";
constexpr const char* DEFAULT_URL = "http://127.0.0.1:8787";

// How a verb that waits measures and spends time. The defaults are the monotonic clock and a
// sleep that Ctrl-C ends early; tests pass a clock that the sleep advances.
struct Pacing {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
};

// Runs one vtl command from its words (the program name excluded) and returns its exit
// status. Reads VANTREL_URL, VANTREL_TOKEN, VANTREL_CLI_USER and VANTREL_CLI_PASSWORD from
// `con`. Never exits; every failure is printed as "vtl: ..." on stderr.
int vtl_main(Console& con, const std::vector<std::string>& words);
int vtl_main(Console& con, const std::vector<std::string>& words, const Pacing& pacing);

// vtl's options and verbs as its parser holds them, to be read (its manual page); nothing is
// parsed through it.
[[nodiscard]] std::shared_ptr<const CLI::App> verb_tree();

}  // namespace vantrel::cli::vtl
