#include "cli/base/browser.h"

#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

namespace vantrel::cli {

namespace {

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == sep) {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

std::vector<std::string> argv_of(const std::string& command, const std::string& url) {
  std::vector<std::string> argv = split(command, ' ');
  bool placed = false;
  for (std::string& word : argv) {
    for (std::size_t p = word.find("%s"); p != std::string::npos; p = word.find("%s", p)) {
      word.replace(p, 2, url);
      p += url.size();
      placed = true;
    }
  }
  if (!placed) argv.push_back(url);
  return argv;
}

// RAII for the spawn attribute objects.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    for (int fd = 0; fd <= 2; ++fd)
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
#ifdef POSIX_SPAWN_SETSID
    // Ctrl-C at the terminal is for orva, not for the browser.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
#endif
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

bool spawn_detached(const std::vector<std::string>& args, const Console& con) {
  if (args.empty()) return false;
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (const auto& [k, v] : con.environment()) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  SpawnSetup setup;
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &setup.actions, &setup.attr, argv.data(), envp.data()) != 0)
    return false;
  // Reaped off the caller's path: nothing here ever waits for the browser.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return true;
}

}  // namespace

bool open_browser(const Console& con, const std::string& url) {
  // The address may come from a server: only a web page is handed on, so that it can never
  // be read as an option of the opener or name a local file or program.
  if (!url.starts_with("https://") && !url.starts_with("http://")) return false;
  const std::string browser = con.get_or_empty("BROWSER");
  if (!browser.empty()) {
    for (const std::string& command : split(browser, ':'))
      if (spawn_detached(argv_of(command, url), con)) return true;
    return false;
  }
#ifdef __APPLE__
  return spawn_detached({"open", url}, con);
#else
  return spawn_detached({"xdg-open", url}, con);
#endif
}

}  // namespace vantrel::cli
