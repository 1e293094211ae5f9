// Reads run ahead of the work that uses them: up to `parallel` at once on worker threads,
// started in the order submitted, each waited for by the one thread that submitted it when it
// needs the result.
//
// Export and apply decide, write and print one document after another, in their order; only
// their reads (stored records, listings, a dry run's bundle plans) run here, so what the server
// sees changing and every byte printed stay in that order while the waiting overlaps.
//
// A job is a function of its cancel flag, which it hands to its requests
// (RequestOptions::cancel); it keeps its result in a place of the submitter's own, which wait()
// hands over (the lock orders the job's writes before the submitter's reads).
//
// Threads: one consumer thread calls every member function. Ctrl-C seen by a job (it ends in
// Interrupted) cancels every other job and drops those not started; wait() then throws
// Interrupted for every job that did not complete. The destructor cancels what still runs and
// joins the workers, so no request outlives the object.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vantrel::cli {

class ReadAhead {
 public:
  using Job = std::function<void(const std::atomic<bool>& cancel)>;

  // REQUIRES: parallel >= 1. Workers start as jobs come, up to `parallel` of them.
  explicit ReadAhead(std::size_t parallel);
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Queues `job` behind those submitted before; returns its ticket (0, 1, 2, ...).
  std::size_t submit(Job job);
  // Blocks until job `ticket` has ended; rethrows what it threw, or throws Interrupted when it
  // was cancelled or dropped because of Ctrl-C. `on_end`, when given, is called on this thread
  // after any job ends while this one waits.
  void wait(std::size_t ticket, const std::function<void()>& on_end = {});
  // Whether job `ticket` has ended (in any way).
  bool ended(std::size_t ticket) const;
  // Whether job `ticket` was started (its request may have reached the server).
  bool started(std::size_t ticket) const;
  // Whether a job ended in Interrupted: Ctrl-C was taken by one of the workers' transfers.
  bool interrupted() const;

  // A request of the consumer's own (a write) counts against the same limit of requests in
  // flight: the lease waits for a free place and holds it while it lives.
  class Lease {
   public:
    explicit Lease(ReadAhead* owner);  // nullptr: no limit to keep
    ~Lease();
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

   private:
    ReadAhead* owner_;
  };

 private:
  enum class State { Queued, Running, Ended, Dropped };
  struct Entry {
    Job job;
    std::atomic<bool> cancel{false};
    State state = State::Queued;
    std::exception_ptr error;
  };

  void work();
  // With the lock held: cancels the running jobs and drops the queued ones.
  void cancel_all();

  const std::size_t parallel_;
  mutable std::mutex mu_;
  std::condition_variable work_cv_;  // a job queued, a place freed, or stopping
  std::condition_variable end_cv_;   // a job ended, or a place freed
  std::deque<Entry> entries_;        // by ticket; a deque keeps each entry in place
  std::size_t next_ = 0;             // the first ticket not yet started
  std::size_t in_flight_ = 0;        // running jobs and leases
  std::size_t ended_count_ = 0;
  bool interrupted_ = false;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace vantrel::cli
