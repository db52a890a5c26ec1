#pragma once
// Worker threads for jobs whose results must come back in the order the jobs
// were given: each job's work runs on any worker, its delivery on the thread
// that submitted it, oldest first.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace korva {

/// The number of workers a run uses: what `set_worker_threads` chose, else
/// the hardware's count (at least 1).
unsigned worker_threads();
/// 0 goes back to the hardware's count.
void set_worker_threads(unsigned count);
/// The most workers a setting may ask for: more only add memory, as each
/// holds the encoder's tables.
inline constexpr unsigned kMostWorkerThreads = 64;
/// The count that a setting's text asks for: a whole number from 1 to
/// kMostWorkerThreads; 0 for anything else (the default applies).
unsigned parse_worker_threads(const char* text);

/// Starts a thread that runs `body`, and gives back what waits for its end;
/// an empty function when no thread could start.
using ThreadStarter = std::function<std::function<void()>(std::function<void()> body)>;

class OrderedPool {
 public:
  /// With one thread or none, every job's work runs inside `submit` on the
  /// caller's thread, and its delivery right after: the order and timing of a
  /// plain loop. `jobs_per_thread` bounds how many jobs wait undelivered.
  /// Workers start through `start` (std::thread when empty); when one cannot
  /// start, the pool works with those that did, or on the caller's thread.
  explicit OrderedPool(unsigned threads, size_t jobs_per_thread = 4, const ThreadStarter& start = nullptr);
  /// Waits for the work of every job still held; delivers none of them.
  ~OrderedPool();
  OrderedPool(const OrderedPool&) = delete;
  OrderedPool& operator=(const OrderedPool&) = delete;

  /// False when jobs run on the caller's thread.
  bool threaded() const { return !workers_.empty(); }
  unsigned threads() const { return threaded() ? static_cast<unsigned>(workers_.size()) : 1; }

  /// Queues a job; when more than the bound are undelivered, the oldest are
  /// delivered first. A job without work is only delivered, in its turn. An exception thrown by `work` comes out of the delivery.
  void submit(std::function<void()> work, std::function<void()> deliver);

  /// Jobs submitted and not yet delivered.
  size_t pending() const { return held_.size(); }
  /// Waits for the oldest job's work and runs its delivery; false when none.
  bool deliver_oldest();
  void deliver_all();

 private:
  struct Job {
    std::function<void()> work;
    std::function<void()> deliver;
    std::exception_ptr failure;
    bool done = false;
  };
  void run_workers();
  static void run_work(Job& job);

  size_t bound_;
  std::deque<std::shared_ptr<Job>> held_;   // submission order, until delivered
  std::deque<std::shared_ptr<Job>> ready_;  // waiting for a worker
  std::mutex mutex_;
  std::condition_variable work_arrived_;
  std::condition_variable work_done_;
  bool stopping_ = false;
  std::vector<std::function<void()>> workers_;  // each waits for its worker's end
};

}  // namespace korva
