#pragma once
// -c and -u over many loose files, given on the command line or in a list:
// each file read, converted on the pipeline's workers and put in its own place
// in the order given, with its heading, progress and outcome told in turn.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/console_log.h"
#include "korva/errors.h"
#include "korva/refpack.h"
#include "platform/platform.h"
#include "refpack/conversion_pipeline.h"

namespace korva {

class LooseFileConversions {
 public:
  /// How a file's turn is told: `heading` before its progress, `outcome`
  /// after it with the file's result (0, or why it is not converted).
  struct Telling {
    std::function<void(const std::string& path)> heading;
    std::function<void(const std::string& path, Error result)> outcome;
    /// Before `outcome`, for a stream that `-u` did not decode whole: short
    /// (the file still gets the declared size, zero-filled) or not at all
    /// (the file is left as it is).
    std::function<void(const std::string& path, const RefpackResult& decoded)> stream;
    /// After `outcome`, for a file that `-c` leaves as it is because a
    /// stream cannot hold it (`kRefpackMaxInput` bytes at most).
    std::function<void(const std::string& path)> too_large;
  };

  /// Uncompressing runs on this thread: decoding is quicker than reading and
  /// writing the files, and more threads would only hold more files at once.
  /// Files are compressed at `level`.
  LooseFileConversions(bool uncompress, unsigned threads, ConsoleLog& log, Telling telling,
                       CompressionLevel level = CompressionLevel::Standard);
  /// Waits for conversions still running; tells nothing more.
  ~LooseFileConversions();

  /// Queues one file. Nothing happens once the run was stopped. `form`: a
  /// path that a pattern found is `Listed`, one that a user wrote (a list
  /// file's line) `Typed`; the file is read and replaced by that reading.
  void add(const std::string& path, platform::PathForm form = platform::PathForm::Typed);
  /// Tells and writes every file queued so far.
  void deliver_all();

  /// Called from `outcome`: the files after this one are neither written
  /// nor told.
  void stop() { stopped_ = true; }
  bool stopped() const { return stopped_; }

  struct Job;

 private:
  void deliver(Job& job);

  bool uncompress_;
  CompressionLevel level_;
  ConsoleLog& log_;
  Telling telling_;
  bool stopped_ = false;
  std::vector<std::shared_ptr<Job>> waiting_;  // read, not yet written
  // The pipeline goes before the list its jobs use: it is declared after it.
  ConversionPipeline pipeline_;
};

}  // namespace korva
