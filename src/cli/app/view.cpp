/*
 * Holds a session's state and the handshake by which a worker thread waits for the UI thread's
 * answer. begin_wait clears the old answer, give stores one and signals, and wait_answer consumes
 * the signal; release ends the current wait and later ones with an empty object.
 */
#include "cli/app/view.h"

#include "cli/app/tui_chat.h"
#include "cli/chat/live.h"

namespace vantrel::cli::app {

View::View(json::Value agent_, std::string session_, std::string title_, std::string channel_)
    : agent(std::move(agent_)),
      session(std::move(session_)),
      title(std::move(title_)),
      channel(std::move(channel_)) {}

// Defined here because the unique_ptr member needs the complete TuiChat type to destroy it.
View::~View() = default;

std::string View::key() const { return agent.get_string("key"); }

std::string View::name() const {
  std::string n = agent.get_string("name");
  return n.empty() ? key() : n;
}

bool View::has_you() const {
  for (const Item& i : items)
    if (i.kind == ItemKind::You) return true;
  return false;
}

json::Value View::last() const {
  std::lock_guard lock(mu_);
  return last_;
}

void View::set_last(json::Value v) {
  std::lock_guard lock(mu_);
  last_ = std::move(v);
}

std::shared_ptr<Narrator> View::live() const {
  std::lock_guard lock(mu_);
  return live_;
}

void View::set_live(std::shared_ptr<Narrator> n) {
  std::lock_guard lock(mu_);
  live_ = std::move(n);
}

std::string View::waiting() const {
  std::lock_guard lock(mu_);
  return waiting_;
}

void View::set_waiting(std::string kind) {
  std::lock_guard lock(mu_);
  waiting_ = std::move(kind);
}

void View::begin_wait(std::string kind) {
  std::lock_guard lock(mu_);
  if (released_) return;
  signalled_ = false;
  answer_ = json::Value::object();
  waiting_ = std::move(kind);
}

json::Value View::wait_answer() {
  std::unique_lock lock(mu_);
  // The condition is tested before sleeping, so an answer given between begin_wait and this call
  // is not lost, and a spurious wake-up goes back to sleep.
  cv_.wait(lock, [&] { return signalled_ || released_; });
  signalled_ = false;
  // Release wins even over an answer already stored.
  return released_ ? json::Value::object() : answer_;
}

void View::give(json::Value answer) {
  {
    std::lock_guard lock(mu_);
    answer_ = std::move(answer);
    waiting_.clear();
    signalled_ = true;
  }
  cv_.notify_all();
}

void View::release() {
  {
    std::lock_guard lock(mu_);
    answer_ = json::Value::object();
    waiting_.clear();
    released_ = true;
  }
  cv_.notify_all();
}

}  // namespace vantrel::cli::app
