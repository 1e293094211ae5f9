#include "cli/gitops/read_ahead.h"

#include <utility>

#include "cli/base/interrupt.h"

namespace vantrel::cli {

namespace {

bool is_interrupt(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const Interrupted&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

ReadAhead::ReadAhead(std::size_t parallel) : parallel_(parallel < 1 ? 1 : parallel) {}

ReadAhead::~ReadAhead() {
  {
    std::lock_guard<std::mutex> g(mu_);
    stopping_ = true;
    cancel_all();
  }
  work_cv_.notify_all();
  for (std::thread& t : workers_) t.join();
}

std::size_t ReadAhead::submit(Job job) {
  std::size_t ticket;
  {
    std::lock_guard<std::mutex> g(mu_);
    ticket = entries_.size();
    Entry& e = entries_.emplace_back();
    e.job = std::move(job);
    // After Ctrl-C nothing new starts.
    if (interrupted_) e.state = State::Dropped;
    if (workers_.size() < parallel_ && !interrupted_) workers_.emplace_back([this] { work(); });
  }
  work_cv_.notify_one();
  return ticket;
}

void ReadAhead::wait(std::size_t ticket, const std::function<void()>& on_end) {
  std::unique_lock<std::mutex> lk(mu_);
  Entry& e = entries_.at(ticket);
  std::size_t seen = ended_count_;
  while (e.state == State::Queued || e.state == State::Running) {
    end_cv_.wait(lk, [&] {
      return ended_count_ != seen || (e.state != State::Queued && e.state != State::Running);
    });
    if (ended_count_ != seen && on_end) {
      seen = ended_count_;
      lk.unlock();
      on_end();
      lk.lock();
    }
    seen = ended_count_;
  }
  if (e.state == State::Dropped) throw Interrupted();
  if (!e.error) return;
  // A transfer cancelled for Ctrl-C fails as "cancelled"; what counts is the interruption.
  if (interrupted_ && e.cancel.load()) throw Interrupted();
  std::rethrow_exception(e.error);
}

bool ReadAhead::ended(std::size_t ticket) const {
  std::lock_guard<std::mutex> g(mu_);
  const State s = entries_.at(ticket).state;
  return s == State::Ended || s == State::Dropped;
}

bool ReadAhead::started(std::size_t ticket) const {
  std::lock_guard<std::mutex> g(mu_);
  const State s = entries_.at(ticket).state;
  return s == State::Running || s == State::Ended;
}

bool ReadAhead::interrupted() const {
  std::lock_guard<std::mutex> g(mu_);
  return interrupted_;
}

void ReadAhead::work() {
  std::unique_lock<std::mutex> lk(mu_);
  for (;;) {
    work_cv_.wait(lk, [&] {
      if (stopping_) return true;
      while (next_ < entries_.size() && entries_[next_].state == State::Dropped) ++next_;
      return next_ < entries_.size() && in_flight_ < parallel_;
    });
    if (stopping_) return;
    Entry& e = entries_[next_++];
    e.state = State::Running;
    ++in_flight_;
    Job job = std::move(e.job);
    lk.unlock();
    std::exception_ptr error;
    try {
      job(e.cancel);
    } catch (...) {
      error = std::current_exception();
    }
    job = nullptr;  // its captures go before the lock is taken again
    lk.lock();
    --in_flight_;
    e.error = error;
    e.state = State::Ended;
    ++ended_count_;
    if (error && is_interrupt(error) && !interrupted_) {
      interrupted_ = true;
      cancel_all();
    }
    end_cv_.notify_all();
    work_cv_.notify_all();
  }
}

void ReadAhead::cancel_all() {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    Entry& e = entries_[i];
    if (e.state == State::Running) e.cancel.store(true);
    if (e.state == State::Queued) {
      e.state = State::Dropped;
      e.job = nullptr;
      ++ended_count_;
    }
  }
  end_cv_.notify_all();
}

ReadAhead::Lease::Lease(ReadAhead* owner) : owner_(owner) {
  if (owner_ == nullptr) return;
  std::unique_lock<std::mutex> lk(owner_->mu_);
  owner_->end_cv_.wait(lk, [&] { return owner_->in_flight_ < owner_->parallel_; });
  ++owner_->in_flight_;
}

ReadAhead::Lease::~Lease() {
  if (owner_ == nullptr) return;
  {
    std::lock_guard<std::mutex> g(owner_->mu_);
    --owner_->in_flight_;
  }
  owner_->work_cv_.notify_all();
  owner_->end_cv_.notify_all();
}

}  // namespace vantrel::cli
