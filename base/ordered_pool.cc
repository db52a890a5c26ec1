#include "base/ordered_pool.h"

#include <atomic>
#include <new>
#include <system_error>
#include <utility>

namespace korva {

namespace {

std::atomic<unsigned> chosen_threads{0};

}  // namespace

unsigned worker_threads() {
  const unsigned chosen = chosen_threads.load();
  if (chosen != 0) return chosen;
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware == 0 ? 1 : hardware;
}

void set_worker_threads(unsigned count) { chosen_threads.store(count); }

unsigned parse_worker_threads(const char* text) {
  if (text == nullptr || *text == '\0') return 0;
  unsigned long value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return 0;
    value = value * 10 + static_cast<unsigned long>(*p - '0');
    // Past the largest count the setting takes, it asks for nothing in
    // particular, as any other text does; stopping here also keeps it from wrapping.
    if (value > kMostWorkerThreads) return 0;
  }
  return static_cast<unsigned>(value);
}

namespace {

std::function<void()> start_std_thread(std::function<void()> body) {
  try {
    auto thread = std::make_shared<std::thread>(std::move(body));
    return [thread] { thread->join(); };
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  return nullptr;
}

}  // namespace

OrderedPool::OrderedPool(unsigned threads, size_t jobs_per_thread, const ThreadStarter& start) {
  bound_ = 0;
  if (threads <= 1) return;
  try {
    workers_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) {
      std::function<void()> body = [this] { run_workers(); };
      std::function<void()> join = start ? start(std::move(body)) : start_std_thread(std::move(body));
      // Fewer threads than asked for still work; none at all means the caller's thread.
      if (!join) break;
      workers_.push_back(std::move(join));
    }
  } catch (const std::bad_alloc&) {
    // The room for the list was reserved: only the first push can have failed.
  }
  if (!workers_.empty()) bound_ = workers_.size() * (jobs_per_thread == 0 ? 1 : jobs_per_thread);
}

OrderedPool::~OrderedPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_arrived_.notify_all();
  for (const std::function<void()>& join : workers_) join();
}

void OrderedPool::run_work(Job& job) {
  try {
    job.work();
  } catch (...) {
    job.failure = std::current_exception();
  }
}

void OrderedPool::run_workers() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // Work already queued is finished even when stopping: its owner may still
    // wait for it, and its buffers must not be in use when they go.
    work_arrived_.wait(lock, [this] { return stopping_ || !ready_.empty(); });
    if (ready_.empty()) return;
    std::shared_ptr<Job> job = std::move(ready_.front());
    ready_.pop_front();
    lock.unlock();
    run_work(*job);
    lock.lock();
    job->done = true;
    work_done_.notify_all();
  }
}

void OrderedPool::submit(std::function<void()> work, std::function<void()> deliver) {
  auto job = std::make_shared<Job>();
  job->work = std::move(work);
  job->deliver = std::move(deliver);
  if (!threaded() || !job->work) {
    if (job->work) run_work(*job);
    job->done = true;
    held_.push_back(std::move(job));
  } else {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ready_.push_back(job);
    }
    held_.push_back(std::move(job));
    work_arrived_.notify_one();
  }
  while (held_.size() > bound_) deliver_oldest();
}

bool OrderedPool::deliver_oldest() {
  if (held_.empty()) return false;
  std::shared_ptr<Job> job = std::move(held_.front());
  held_.pop_front();
  if (threaded()) {
    std::unique_lock<std::mutex> lock(mutex_);
    work_done_.wait(lock, [&job] { return job->done; });
  }
  if (job->failure) std::rethrow_exception(job->failure);
  if (job->deliver) job->deliver();
  return true;
}

void OrderedPool::deliver_all() {
  while (deliver_oldest()) {
  }
}

}  // namespace korva
