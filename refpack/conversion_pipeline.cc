#include "refpack/conversion_pipeline.h"

#include <new>
#include <utility>

#include "platform/platform.h"

namespace korva {

ConversionPipeline::ConversionPipeline(unsigned threads, ConsoleLog& log) : log_(log) {
  // Workers start with the interrupts blocked, as they are here: a signal
  // then always reaches this thread, whose deferrals keep each temporary
  // file registered from the moment it exists.
  const platform::InterruptsDeferred deferred;
  pool_ = std::make_unique<OrderedPool>(threads, 4, platform::start_worker_thread);
}

ConversionPipeline::~ConversionPipeline() = default;

void ConversionPipeline::make_room(const ConversionJob& job) {
  while (pool_->pending() > 0 && in_flight_ + job.charge() > kInFlight) pool_->deliver_oldest();
}

void ConversionPipeline::submit_job(const std::shared_ptr<ConversionJob>& job,
                                    std::function<void(ConversionJob&, ConsoleLog*)> convert,
                                    std::function<void()> deliver) {
  make_room(*job);
  in_flight_ += job->charge();
  std::function<void()> work;
  if (convert) {
    if (pool_->threaded()) {
      // The progress is printed when the job is handed back, in its turn.
      work = [job, convert = std::move(convert)] {
        try {
          ConsoleLog recorder([&job](std::string_view text) { job->progress.append(text); });
          convert(*job, &recorder);
        } catch (const std::bad_alloc&) {
          // What was recorded belongs to a conversion that did not happen.
          job->progress.clear();
          job->converted = 0;
          job->no_memory = true;
        }
      };
    } else {
      work = [this, job, convert = std::move(convert)] { convert(*job, &log_); };
    }
  }
  pool_->submit(std::move(work), [this, job, deliver = std::move(deliver)] {
    in_flight_ -= job->charge();
    deliver();
    blocks_.give_back(std::move(job->input));
    blocks_.give_back(std::move(job->output));
  });
}

}  // namespace korva
