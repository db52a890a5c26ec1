#include "refpack/loose_conversions.h"

#include <cstdint>

#include "platform/platform.h"
#include "refpack/refpack.h"
#include "refpack/whole_file.h"

namespace korva {

/// One loose file on its way: its bytes, what the codec made of them, and the
/// progress the encoder printed meanwhile.
struct LooseFileConversions::Job : ConversionJob {
  std::string path;
  std::string real;  // the file system's own form: every step takes it as listed
  platform::FileId id;
  bool has_id = false;
  bool writable = false;   // opened for writing as well: it may be replaced
  Error read = Error::Ok;  // why the file could not be read: Read, or Failure without memory
  uint32_t size = 0;
};

namespace {

using Job = LooseFileConversions::Job;

/// The room the codec's result needs; 0 when the bytes will stay as they are.
size_t output_room(const ConversionJob& job, uint32_t size, bool uncompress) {
  const uint8_t* in = job.input.data();
  // A stream is decoded straight into its new file, through a window.
  if (uncompress) return 0;
  if (size > kRefpackMaxInput || refpack_is_whole_stream(in, size)) return 0;
  return refpack_encode_bound(size);
}

}  // namespace

LooseFileConversions::LooseFileConversions(bool uncompress, unsigned threads, ConsoleLog& log, Telling telling,
                                           CompressionLevel level)
    : uncompress_(uncompress),
      level_(level),
      log_(log),
      telling_(std::move(telling)),
      pipeline_(uncompress ? 1 : threads, log) {}

LooseFileConversions::~LooseFileConversions() = default;

void LooseFileConversions::deliver(Job& job) {
  waiting_.erase(waiting_.begin());
  if (stopped_) return;
  if (pipeline_.threaded()) telling_.heading(job.path);
  if (!job.progress.empty()) log_.output("%s", job.progress.c_str());
  Error e = job.read != Error::Ok ? job.read : job.no_memory ? Error::Failure : Error::Ok;
  if (e == Error::Ok && uncompress_ && is_refpack(job.input.data(), job.size)) {
    // Decoded on this thread, into the new file: memory follows the window,
    // not what the stream declares.
    RefpackResult decoded;
    e = job.writable ? write_file_decoded(job.real, job.input.data(), job.size, &decoded) : Error::Open;
    if (e == Error::Ok && decoded.end != RefpackEnd::Complete && telling_.stream) telling_.stream(job.path, decoded);
    // A stream that does not decode is written back as it is.
    if (e == Error::Ok && !decoded.decoded()) e = write_file_content(job.real, job.input.data(), job.size);
    telling_.outcome(job.path, e);
    return;
  }
  if (e == Error::Ok) {
    const bool converted = job.converted != 0;
    const uint8_t* bytes = converted ? job.output.data() : job.input.data();
    const size_t n = !converted ? job.size : job.converted;
    // A file that could not be written in place is not replaced either.
    e = job.writable ? write_file_content(job.real, bytes, n) : Error::Open;
  }
  telling_.outcome(job.path, e);
  if (e == Error::Ok && !uncompress_ && job.size > kRefpackMaxInput && telling_.too_large) telling_.too_large(job.path);
}

void LooseFileConversions::add(const std::string& path, platform::PathForm form) {
  if (stopped_) return;
  auto job = std::make_shared<Job>();
  job->path = path;
  // With one thread the heading comes before the work, and the dots live.
  if (!pipeline_.threaded()) telling_.heading(path);
  job->real = conversion_target(path, form);
  // Two names of one file: the second must read what the first wrote.
  const platform::PathProbe probe = platform::probe_path(job->real, platform::PathForm::Listed);
  job->has_id = probe.reached;
  job->id = probe.id;
  if (job->has_id) {
    for (const auto& other : waiting_) {
      if (other->has_id && other->id == job->id) {
        pipeline_.deliver_all();
        break;
      }
    }
  }
  if (stopped_) return;
  // The file's length is known once it is open: the largest idle block
  // serves, and grows when it must.
  job->input = pipeline_.take_largest();
  job->read =
      read_file_into(job->real, probe.regular, &job->input, &job->size, &job->writable, platform::PathForm::Listed);
  if (job->read != Error::Ok) {
    pipeline_.give_back(std::move(job->input));
  } else {
    job->output = pipeline_.take(output_room(*job, job->size, uncompress_));
  }
  waiting_.push_back(job);
  std::function<void(Job&, ConsoleLog*)> convert;
  if (job->read == Error::Ok) {
    const bool uncompress = uncompress_;
    const CompressionLevel level = level_;
    // A conversion that could not run for want of memory leaves the file
    // alone and fails it: it says nothing about whether its bytes would convert.
    convert = [uncompress, level](Job& job, ConsoleLog* dots) {
      const uint8_t* in = job.input.data();
      // Streams are decoded when the file's turn comes (`deliver`).
      if (uncompress) return;
      // Bytes that are one whole stream already are written back as they
      // are; bytes that only begin like one are data like any other.
      if (job.size > kRefpackMaxInput || refpack_is_whole_stream(in, job.size)) return;
      if (!job.output.reserve(refpack_encode_bound(job.size))) {
        job.no_memory = true;
        return;
      }
      // The area is large enough and the input short enough: the encoder fails
      // only when its tables find no memory.
      job.converted = refpack_encode_into(in, job.size, job.output.data(), job.output.capacity(), dots, level);
      if (job.converted == 0) job.no_memory = true;
    };
  }
  // Memory stays bounded: older files are written before this one is taken on.
  pipeline_.submit<Job>(job, std::move(convert), [this](Job& done) { deliver(done); });
}

void LooseFileConversions::deliver_all() { pipeline_.deliver_all(); }

}  // namespace korva
