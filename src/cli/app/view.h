// The app's record of one session, on screen or not.
//
// Threads: the UI thread owns `items`, `running`, `started`, `title` and the other plain
// fields. The session's turn worker and the UI thread share `last`, the narrator, `waiting`,
// `answer` and the one-shot signal: those live behind the view's lock and are reached only
// through the member functions below. A view is held by shared_ptr, so a worker still running
// keeps it alive.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cli/app/item.h"
#include "vantrel/json/value.h"

namespace vantrel::cli {
class Narrator;
}

namespace vantrel::cli::app {

class TuiChat;

class View {
 public:
  View(json::Value agent, std::string session, std::string title = "", std::string channel = "");
  ~View();
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  // The agent's "key", and its "name" (the key when it has none).
  std::string key() const;
  std::string name() const;

  // UI thread only.
  json::Value agent;
  std::string session;
  std::string title;
  std::string channel;  // "" for a session of this app or the web
  std::vector<Item> items;
  std::unique_ptr<TuiChat> chat;  // nothing for a channel session
  bool running = false;
  std::chrono::steady_clock::time_point started;
  bool has_you() const;

  // Shared with the turn's worker.
  json::Value last() const;
  void set_last(json::Value v);
  std::shared_ptr<Narrator> live() const;
  void set_live(std::shared_ptr<Narrator> n);
  // "", "choice", "text" or "reason".
  std::string waiting() const;
  void set_waiting(std::string kind);
  // Worker: clears the signal and the answer and waits on `kind` from now.
  void begin_wait(std::string kind);
  // Worker: blocks until the answer is given (or the view is released) and returns it.
  json::Value wait_answer();
  // UI thread: stores the answer, clears `waiting` and sets the signal.
  void give(json::Value answer);
  // UI thread, at quit: gives {} to a wait now and to every later one.
  void release();

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  json::Value last_ = json::Value::object();
  std::shared_ptr<Narrator> live_;
  std::string waiting_;
  json::Value answer_ = json::Value::object();
  bool signalled_ = false;
  bool released_ = false;
};

}  // namespace vantrel::cli::app
