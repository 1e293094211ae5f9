/*
 * Checks that open_browser starts a command named by BROWSER and refuses addresses that are not
 * for the web. A shell script plays the browser and logs its arguments, and the tests read that
 * log to see what was started.
 */
#include "cli/base/browser.h"

#include <sstream>
#include <thread>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace vantrel::cli {
namespace {

using testing::read_file;
using testing::TempDir;

// A stand-in browser that appends its arguments, one line per start, to a log.
class BrowserTest : public ::testing::Test {
 protected:
  BrowserTest() {
    log_ = dir_.path() / "log";
    // The log path is in single quotes so that the shell takes it as one word.
    script_ = dir_.write("browser", "#!/bin/sh\necho \"$@\" >> '" + log_.string() + "'\n");
    ::chmod(script_.c_str(), 0755);
  }

  bool open(const std::string& browser, const std::string& url) {
    std::istringstream in;
    std::ostringstream out, err;
    Console con(in, out, err, {{"BROWSER", browser}});
    return open_browser(con, url);
  }
  // The log once `lines` starts were recorded (the opener is never waited for).
  std::string log_after(std::size_t lines) {
    // Polls for about three seconds at most, then returns what is there, so a missing start shows
    // up as a text mismatch and not as a hang.
    std::string text;
    for (int i = 0; i < 300; ++i) {
      text = read_file(log_);
      if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return text;
  }

  TempDir dir_;
  std::filesystem::path log_;
  std::filesystem::path script_;
};

TEST_F(BrowserTest, StartsTheFirstCommandOfBrowserThatRuns) {
  EXPECT_TRUE(open(script_.string(), "https://id.example/device?code=A B"));
  EXPECT_EQ(log_after(1), "https://id.example/device?code=A B\n");
  // BROWSER is a list split at colons: the first command cannot run, so the second is tried. Its
  // %s is replaced by the URL; the script without %s got the URL as its last argument.
  EXPECT_TRUE(open("/nonexistent/opener:" + script_.string() + " --new-tab %s", "http://x"));
  EXPECT_EQ(log_after(2), "https://id.example/device?code=A B\n--new-tab http://x\n");
  EXPECT_FALSE(open("/nonexistent/opener", "https://x"));
}

TEST_F(BrowserTest, RefusesAnythingButAWebAddress) {
  for (const std::string url : {"--help", "file:///etc/passwd", "javascript:alert(1)", ""})
    EXPECT_FALSE(open(script_.string(), url)) << url;
  // A start that must not happen cannot be waited for, so this gives a wrongly started script time
  // to write.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(read_file(log_), "");
}

}  // namespace
}  // namespace vantrel::cli
