#pragma once
// The one road that many members or files take through the codec: each is
// read on this thread, converted on any worker, and handed back here in the
// order it was given, so that what a run prints and writes is what a plain
// loop would print and write. What waits to be handed back holds a bounded
// amount of memory.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "base/byte_block.h"
#include "base/console_log.h"
#include "base/ordered_pool.h"
#include "refpack/big_blocks.h"

namespace korva {

/// What every job of the pipeline holds: its bytes as read, what the codec
/// made of them, and what the codec printed while it ran on a worker.
struct ConversionJob {
  ByteBlock input;
  ByteBlock output;
  size_t converted = 0;    // the length of the result in `output`; 0: the bytes stay as read
  bool no_memory = false;  // the conversion could not run: that says nothing of its bytes
  std::string progress;
  size_t charge() const { return input.capacity() + output.capacity(); }
};

class ConversionPipeline {
 public:
  /// Idle blocks kept for the next job, and the most that jobs waiting to be
  /// handed back may hold. One job larger than that still goes through, alone.
  static constexpr size_t kKeptIdle = size_t{8} << 20;
  static constexpr size_t kInFlight = size_t{40} << 20;

  /// With `threads` of 1 every job runs inside `submit`, its progress printed
  /// to `log` as it comes, and is handed back right after.
  ConversionPipeline(unsigned threads, ConsoleLog& log);
  /// Waits for work still running; hands back nothing more.
  ~ConversionPipeline();
  ConversionPipeline(const ConversionPipeline&) = delete;
  ConversionPipeline& operator=(const ConversionPipeline&) = delete;

  /// False when jobs run on this thread, inside `submit`.
  bool threaded() const { return pool_->threaded(); }

  /// Blocks for jobs, and their return once a job is done with them.
  ByteBlock take(size_t n) { return blocks_.take(n); }
  ByteBlock take_largest() { return blocks_.take_largest(); }
  void give_back(ByteBlock block) { blocks_.give_back(std::move(block)); }

  /// Hands back older jobs until `job` fits within the bound (or none is left).
  void make_room(const ConversionJob& job);

  /// Queues a job after `make_room`: `convert` runs on a worker with its
  /// progress kept in the job (where memory runs out, that progress goes and
  /// the job is marked `no_memory`), or here with its progress printed as it
  /// comes; a null `convert` only hands the job back. `deliver` runs here in
  /// submission order, and the job's blocks come back to the pipeline after it.
  template <typename Job>
  void submit(const std::shared_ptr<Job>& job, std::function<void(Job&, ConsoleLog*)> convert,
              std::function<void(Job&)> deliver) {
    std::function<void(ConversionJob&, ConsoleLog*)> work;
    if (convert) {
      work = [job, convert = std::move(convert)](ConversionJob&, ConsoleLog* dots) { convert(*job, dots); };
    }
    submit_job(job, std::move(work), [job, deliver = std::move(deliver)] { deliver(*job); });
  }

  size_t pending() const { return pool_->pending(); }
  bool deliver_oldest() { return pool_->deliver_oldest(); }
  void deliver_all() { pool_->deliver_all(); }

 private:
  void submit_job(const std::shared_ptr<ConversionJob>& job, std::function<void(ConversionJob&, ConsoleLog*)> work,
                  std::function<void()> deliver);

  ConsoleLog& log_;
  BlockRecycler blocks_{kKeptIdle, huge_page_block};
  size_t in_flight_ = 0;
  // The pool goes before the blocks its jobs hold: it is declared after them.
  std::unique_ptr<OrderedPool> pool_;
};

}  // namespace korva
