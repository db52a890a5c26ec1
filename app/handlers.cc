// The command handlers: thin layers over the archive, the file sets and the codec.
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "app/archive_steps.h"
#include "app/handlers.h"
#include "app/list_file.h"
#include "app/listings.h"
#include "app/run_state.h"
#include "base/byte_block.h"
#include "base/console_log.h"
#include "base/ordered_pool.h"
#include "base/printable.h"
#include "fileset/file_set.h"
#include "fileset/name_patterns.h"
#include "platform/platform.h"
#include "refpack/refpack.h"
#include "refpack/whole_file.h"

namespace korva {

namespace {

Error error_line(Error result) {
  if (result != Error::Ok) console().message("err = %s\n", ConsoleLog::error_name(result));
  return result;
}

/// Closes the archive and drops its table: the end of every archive command.
Error end_command(Error result) {
  archive().close();
  return result;
}

bool is_list_argument(const std::string& arg) { return !arg.empty() && arg[0] == '@'; }

/// Commands that compress many members or files share the work among this
/// many threads: KORVA_THREADS when it is a whole number from 1 to 64, else
/// the hardware's count. 1 is a plain loop on the command's own thread.
void use_configured_threads() {
  platform::limit_allocator_arenas();
  std::string text;
  set_worker_threads(platform::environment_value("KORVA_THREADS", &text) ? parse_worker_threads(text.c_str()) : 0);
}

/// One edit of the archive from start to end: an "@list" argument that may
/// have to wait for its writer read whole first, then this folder's turn,
/// taken before the archive is read and held until its new version is in
/// place (a list batch included), the archive opened, and the closing save.
class EditSession {
 public:
  /// `list_argument`: the argument that may be an "@list" (empty: none).
  explicit EditSession(const std::string& list_argument = std::string())
      : ran_list_(is_list_argument(list_argument)), list_(ran_list_ ? list_argument.substr(1) : std::string()) {
    use_configured_threads();
    // Before the turn: the list's writer may itself be an edit here, waiting for it.
    if (ran_list_) list_.read_ahead();
  }

  /// Takes the turn and opens the archive at `path`. False: the command ends
  /// now with `*result`. `mend_size`: a BIGVIV archive whose only fault is the
  /// size in its header is taken, with that fault as `*result`, as a
  /// conversion is how it is mended.
  bool start(const std::string& path, Error* result, bool mend_size = false) {
    ConsoleLog& log = console();
    turn_.emplace(log);
    if (!turn_->held()) {
      *result = turn_->refuse(log);
      return false;
    }
    *result = (open_archive(path));
    const bool size_warning =
        mend_size && *result == Error::Viv && archive().is_open() && archive().form() == ArchiveForm::Bigviv;
    return *result == Error::Ok || size_warning;
  }

  bool ran_list() const { return ran_list_; }
  const ListFile& list() const { return list_; }

  /// The closing save of an add or delete; after a list whose own save
  /// failed once the table was released, tmp.viv may hold the only complete
  /// copy of the new archive, so it is left alone.
  Error save(Error list_result) const {
    if (ran_list_ && !archive().is_open()) return list_result;
    return save_archive(archive());
  }

 private:
  bool ran_list_;
  ListFile list_;
  std::optional<EditTurn> turn_;
};

}  // namespace

Error handle_list(const std::string& word, const Args& args, BatchKind) {
  const Error result = (open_archive(args[0]));
  if (result != Error::Ok) return end_command(error_line(result));
  if (word[0] == '+') {
    list_layout(archive(), args[0], console());
  } else {
    list_contents(archive(), args[0], console(), word[1] == 'L');
  }
  return end_command(Error::Ok);
}

Error handle_find(const std::string&, const Args& args, BatchKind) {
  Archive& viv = archive();
  const Error result = (open_archive(args[0]));
  if (result != Error::Ok) return end_command(error_line(result));
  bool found = false;
  for (size_t a = 1; a < args.size(); ++a) {
    for (size_t index : viv.find(args[a])) {
      console().output("%s\n", printable(viv.member_name(index)).c_str());
      found = true;
    }
  }
  return end_command(found ? Error::Ok : Error::FileName);
}

Error handle_extract(const std::string& word, const Args& args, BatchKind batch) {
  Archive& viv = archive();
  Error result = (open_archive(args[0]));
  if (result != Error::Ok) return end_command(result);
  const bool decode = word[1] == 'E';
  if (is_list_argument(args[1])) {
    result = error_line(run_list_file(args[1].substr(1), batch, decode));
    return end_command(result);
  }
  for (size_t a = 1; a < args.size(); ++a) {
    const std::string& name = args[a];
    const Error e = extract_members(viv, console(), name, name, decode, extract_mode(), args[0]);
    result = e == Error::NotFound ? e : error_line(e);
  }
  return end_command(result);
}

Error handle_add(const std::string& word, const Args& args, BatchKind batch) {
  ConsoleLog& log = console();
  EditSession edit(args[1]);
  Error result = Error::Ok;
  if (!edit.start(args[0], &result)) return end_command(result);
  const bool compress = word[0] == '+';
  Error list_result = Error::Ok;
  if (edit.ran_list()) {
    list_result = run_list_file(edit.list(), batch, compress);
  } else {
    FileListCollector collector;
    for (size_t a = 1; a < args.size(); ++a) collector.add_pattern(args[a]);
    for (const std::string& path : collector.paths) {
      log.output(compress ? "Adding * '%s' " : "Adding '%s' ", printable(path).c_str());
      error_line(add_loose_file(archive(), log, path, compress));
      log.output("\n");
    }
  }
  return end_command(edit.save(list_result));
}

Error handle_delete(const std::string&, const Args& args, BatchKind batch) {
  EditSession edit(args[1]);
  Error result = Error::Ok;
  if (!edit.start(args[0], &result)) return end_command(result);
  Error list_result = Error::Ok;
  if (edit.ran_list()) {
    list_result = run_list_file(edit.list(), batch);
  } else {
    for (size_t a = 1; a < args.size(); ++a) error_line(delete_members(archive(), console(), args[a]));
  }
  return end_command(edit.save(list_result));
}

Error handle_create(const std::string&, const Args& args, BatchKind) {
  return end_command(error_line((archive().create(args[0]))));
}

Error handle_convert(const std::string& word, const Args& args, BatchKind) {
  EditSession edit;
  Error result = Error::Ok;
  // A size warning leaves the archive loaded, and a conversion is how it is mended.
  if (!edit.start(args[0], &result, true)) return end_command(result);
  Archive& viv = archive();
  if (word[1] == 'V' && viv.form() == ArchiveForm::Bigviv) {
    console().output("Already BIGVIV");
    return end_command(result);
  }
  const ArchiveForm form =
      word[1] == 'V' ? ArchiveForm::Bigviv : word[0] == '-' ? ArchiveForm::Plain : ArchiveForm::Aligned;
  if (viv.set_form(form) != Error::Ok) {
    console().message("A %s archive has no %s form: '%s' is left as it is\n", variant_name(viv.variant()),
                      form == ArchiveForm::Bigviv ? "BIGVIV" : "aligned", printable(args[0]).c_str());
    return end_command(error_line(Error::Viv));
  }
  return end_command(error_line(save_archive(viv)));
}

namespace {

/// Idle blocks kept for the next file, and the most that files waiting to be
/// written may hold; one larger file still goes through, alone.
constexpr size_t kKeptIdle = size_t{8} << 20;
constexpr size_t kInFlight = size_t{40} << 20;

/// One loose file on its way: its bytes, what the codec made of them, and the
/// progress the encoder printed meanwhile.
struct LooseFileJob {
  std::string path;
  std::string real;
  platform::FileId id;
  bool has_id = false;
  bool read_ok = false;
  Error failure = Error::Ok;  // why the file is not converted: it could not be read, or no memory
  ByteBlock input;
  uint32_t size = 0;
  ByteBlock output;
  size_t converted = 0;  // the new content's length; 0: the bytes stay as read
  std::string progress;
  size_t charge() const { return input.capacity() + output.capacity(); }
};

/// The room the codec's result needs; 0 when the bytes will stay as they are.
size_t output_room(const LooseFileJob& job, bool uncompress) {
  const uint8_t* in = job.input.data();
  if (uncompress) {
    size_t declared = 0;
    if (!is_refpack(in, job.size) || !refpack_declared_size(in, job.size, &declared)) return 0;
    return declared != 0 ? declared : 1;
  }
  if (is_refpack(in, job.size) || job.size > kRefpackMaxInput) return 0;
  return refpack_encode_bound(job.size);
}

/// A conversion that could not run for want of memory leaves the file alone
/// and fails it: it says nothing about whether its bytes would convert.
void convert_job(LooseFileJob& job, bool uncompress, ConsoleLog* dots) {
  if (!job.read_ok) return;
  const uint8_t* in = job.input.data();
  if (uncompress) {
    // Bytes that are no stream, or a corrupt one, are written back as they are.
    size_t declared = 0;
    if (!is_refpack(in, job.size) || !refpack_declared_size(in, job.size, &declared)) return;
    if (!job.output.reserve(declared != 0 ? declared : 1)) {
      job.failure = Error::Failure;
      return;
    }
    if (refpack_decode_into(in, job.size, job.output.data(), declared)) {
      job.converted = declared;
      // An empty result still replaces the stream.
      if (declared == 0) job.converted = SIZE_MAX;
    }
    return;
  }
  if (is_refpack(in, job.size) || job.size > kRefpackMaxInput) return;
  const size_t bound = refpack_encode_bound(job.size);
  if (!job.output.reserve(bound)) {
    job.failure = Error::Failure;
    return;
  }
  // The area is large enough and the input short enough: the encoder fails
  // only when its tables find no memory.
  job.converted = refpack_encode_into(in, job.size, job.output.data(), job.output.capacity(), dots);
  if (job.converted == 0) job.failure = Error::Failure;
}

}  // namespace

Error handle_loose_files(const std::string&, const Args& args, BatchKind batch) {
  ConsoleLog& log = console();
  const bool uncompress = batch == BatchUncompress;
  if (is_list_argument(args[0])) return run_list_file(args[0].substr(1), batch);
  use_configured_threads();
  FileListCollector collector;
  for (const std::string& arg : args) collector.add_pattern(arg);
  const char* heading = uncompress ? "UnCompressing '%s' " : "Compressing '%s' ";
  Error result = Error::Ok;
  BlockRecycler blocks(kKeptIdle);
  size_t in_flight = 0;
  std::vector<std::shared_ptr<LooseFileJob>> waiting;  // read, not yet written

  auto deliver = [&](const std::shared_ptr<LooseFileJob>& job, bool threaded) {
    in_flight -= job->charge();
    if (threaded) log.output(heading, printable(job->path).c_str());
    if (!job->progress.empty()) log.output("%s", job->progress.c_str());
    Error e = job->failure != Error::Ok ? job->failure : Error::Read;
    if (job->read_ok && job->failure == Error::Ok) {
      const bool converted = job->converted != 0;
      const uint8_t* bytes = converted ? job->output.data() : job->input.data();
      const size_t n = !converted ? job->size : job->converted == SIZE_MAX ? 0 : job->converted;
      e = replace_file_content(job->real, bytes, n);
    }
    result = error_line(e);
    log.output("\n");
    waiting.erase(waiting.begin());
    blocks.give_back(std::move(job->input));
    blocks.give_back(std::move(job->output));
  };

  // The pool goes before the blocks and the list its jobs use. Decoding is
  // quicker than reading and writing the files: more threads would only add
  // the memory of more files in flight.
  // Workers start with the interrupts blocked, as they are here: a signal
  // then always reaches this thread, whose deferrals keep each temporary
  // file registered from the moment it exists.
  platform::defer_interrupts();
  OrderedPool pool(uncompress ? 1 : worker_threads(), 4, platform::start_worker_thread);
  platform::allow_interrupts();
  for (const std::string& path : collector.paths) {
    auto job = std::make_shared<LooseFileJob>();
    job->path = path;
    // With one thread the heading comes before the work, and the dots live.
    if (!pool.threaded()) log.output(heading, printable(path).c_str());
    job->real = conversion_target(path);
    // Two names of one file: the second must read what the first wrote.
    job->has_id = platform::file_id(job->real, true, &job->id);
    if (job->has_id) {
      for (const auto& other : waiting) {
        if (other->has_id && other->id == job->id) {
          pool.deliver_all();
          break;
        }
      }
    }
    // The file's length is known once it is open: the largest idle block
    // serves, and grows when it must.
    job->input = blocks.take_largest();
    job->failure = read_file_into(job->real, &job->input, &job->size);
    job->read_ok = job->failure == Error::Ok;
    if (!job->read_ok) {
      blocks.give_back(std::move(job->input));
    } else {
      job->output = blocks.take(output_room(*job, uncompress));
    }
    // Memory stays bounded: older files are written before this one is taken on.
    while (pool.pending() > 0 && in_flight + job->charge() > kInFlight) pool.deliver_oldest();
    in_flight += job->charge();
    waiting.push_back(job);
    std::function<void()> work;
    if (job->read_ok) {
      if (pool.threaded()) {
        work = [job, uncompress] {
          try {
            ConsoleLog recorder([&job](std::string_view text) { job->progress.append(text); });
            convert_job(*job, uncompress, &recorder);
          } catch (const std::bad_alloc&) {
            // The dots recorded so far belong to a conversion that did not happen.
            job->progress.clear();
            job->converted = 0;
            job->failure = Error::Failure;
          }
        };
      } else {
        work = [job, uncompress, &log] { convert_job(*job, uncompress, &log); };
      }
    }
    const bool threaded = pool.threaded();
    pool.submit(std::move(work), [job, threaded, &deliver] { deliver(job, threaded); });
  }
  pool.deliver_all();
  return result;
}

}  // namespace korva
