// What the chat tests share: a fake clock that moves on when slept, a console over captured
// streams, and a Session on a fake instance.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cli/base/cli_error.h"
#include "cli/base/console.h"
#include "cli/chat/clock.h"
#include "cli/client/session.h"
#include "support/fake_instance.h"
#include "support/temp_dir.h"
#include "vantrel/json/json.h"

namespace vantrel::testing {

// Time stands still until slept; each sleep is recorded, and `on_sleep` (when set) runs after
// it, so a test can change the instance's answers between two polls or press Ctrl-C there.
class FakeClock : public cli::Clock {
 public:
  time_point now() override {
    std::lock_guard<std::mutex> g(mu_);
    return t_;
  }
  void sleep(double seconds) override {
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> g(mu_);
      t_ +=
          std::chrono::duration_cast<time_point::duration>(std::chrono::duration<double>(seconds));
      sleeps_.push_back(seconds);
      hook = on_sleep;
    }
    if (hook) hook();
  }
  void advance(double seconds) {
    std::lock_guard<std::mutex> g(mu_);
    t_ += std::chrono::duration_cast<time_point::duration>(std::chrono::duration<double>(seconds));
  }
  std::vector<double> sleeps() const {
    std::lock_guard<std::mutex> g(mu_);
    return sleeps_;
  }
  std::function<void()> on_sleep;

 private:
  mutable std::mutex mu_;
  time_point t_{};
  std::vector<double> sleeps_;
};

// A console over captured streams (stdin from `input`), ORVA_HOME in a temporary folder, and
// a Session on `fake` with a token.
struct Connected {
  explicit Connected(FakeInstance& fake, std::string input = "", bool tty = false)
      : in(std::move(input)),
        con(in, out, err, {{"ORVA_HOME", home.path().string()}, {"HOME", home.path().string()}}) {
    con.stdin_is_tty = tty;
    session = std::make_unique<cli::Session>(con, std::nullopt, fake.url(), std::string("tok"), 10);
  }
  TempDir home;
  std::istringstream in;
  std::ostringstream out, err;
  cli::Console con;
  std::unique_ptr<cli::Session> session;
};

inline json::Value J(std::string_view text) { return json::parse(text); }

// The message of the CliError `fn` raises, with its code.
template <class Fn>
std::pair<std::string, int> failure_of(Fn&& fn) {
  try {
    fn();
  } catch (const cli::CliError& e) {
    return {e.what(), e.code()};
  }
  return {"(no failure)", 0};
}

}  // namespace vantrel::testing
