#include "app/list_file.h"

#include <cstdio>
#include <memory>
#include <new>

#include "app/archive_steps.h"
#include "app/run_state.h"
#include "base/console_log.h"
#include "base/ordered_pool.h"
#include "base/printable.h"
#include "platform/platform.h"
#include "refpack/loose_conversions.h"

namespace korva {

namespace {

// No path that any file system takes is this long. A list may be an endless
// stream (a pipe, a device): past this many bytes the line is refused and
// nothing more of it is read.
constexpr size_t kMaxListLine = 32767;

enum class LineRead { Line, TooLong, CutShort, End };

/// The bytes of a list: from its stream as the batch goes, or from what was
/// read ahead.
class ListBytes {
 public:
  explicit ListBytes(FILE* in) : in_(in) {}
  explicit ListBytes(const ListFile& list)
      : read_(&list.bytes()), cut_short_(list.cut_short()), no_memory_(list.no_memory()) {}
  bool no_memory() const { return no_memory_; }

  int get() {
    if (in_) return std::getc(in_);
    if (at_ < read_->size()) return static_cast<unsigned char>((*read_)[at_++]);
    return EOF;
  }
  /// At the end of what was read ahead of a list that went on beyond it.
  bool cut_short_here() const { return cut_short_ && at_ == read_->size(); }

 private:
  FILE* in_ = nullptr;
  const std::string* read_ = nullptr;
  size_t at_ = 0;
  bool cut_short_ = false;
  bool no_memory_ = false;
};

/// One line without its line end (and without a carriage return right before
/// the line feed). Holds at most one byte beyond the limit, which may be that
/// carriage return.
LineRead next_line(ListBytes& in, std::string* line) {
  line->clear();
  if (in.cut_short_here()) return LineRead::CutShort;
  int c = in.get();
  if (c == EOF) return LineRead::End;
  while (c != EOF && c != '\n') {
    if (line->size() > kMaxListLine) return LineRead::TooLong;
    line->push_back(static_cast<char>(c));
    c = in.get();
  }
  if (c == '\n' && !line->empty() && line->back() == '\r') line->pop_back();
  return line->size() > kMaxListLine ? LineRead::TooLong : LineRead::Line;
}

Error run_line(RunState& run, const Batch& batch, const std::string& name, bool* rebuild_needed) {
  ConsoleLog& log = run.console;
  Archive& viv = run.archive;
  const bool transform = batch.transform;
  // Lines come from a file that anyone may have written.
  const std::string shown = printable(name);
  switch (batch.kind) {
    case BatchExtract:
      return extract_members(run, name, shown, transform);
    // Conversions go through the batch's own pipeline (run_lines).
    case BatchUncompress:
    case BatchCompress:
      break;
    case BatchAdd:
      tell_folders_dropped(run, name);
      log.output("Adding %s '%s'\n", transform ? "*" : " ", shown.c_str());
      *rebuild_needed = true;
      return add_loose_file(viv, log, name, transform, PathForm::Typed, batch.by_path, run.options.from);
    case BatchDelete:
      log.output("Deleting '%s'\n", shown.c_str());
      *rebuild_needed = true;
      // Members only leave the table when the batch ends: one pass for all.
      return delete_members(viv, log, name, run.options.exclude);
    case BatchNone:
      break;
  }
  return Error::Ok;
}

/// The lines' work; an add or delete batch that reaches the end wants the
/// archive rebuilt, once the list is closed.
Error run_lines(RunState& run, ListBytes& in, bool may_wait, const Batch& batch, bool* rebuild_needed) {
  ConsoleLog& log = run.console;
  const BatchKind kind = batch.kind;
  std::string line;
  // Lines that convert files are read on while earlier files convert. A file
  // that cannot be converted is passed over, as its line shows; one that
  // failed for want of memory ends the list, as the next would fail alike.
  std::unique_ptr<LooseFileConversions> conversions;
  Error conversion_result = Error::Ok;
  if (kind == BatchCompress || kind == BatchUncompress) {
    LooseFileConversions::Telling telling;
    const char* heading = kind == BatchCompress ? "Compressing '%s'\n" : "UnCompressing '%s'\n";
    telling.heading = [&log, heading](const std::string& name) { log.output(heading, printable(name).c_str()); };
    telling.outcome = [&log, &conversions, &conversion_result](const std::string& path, Error e) {
      if (e != Error::Ok) tell_open_failure(log, path);
      if (e != Error::Failure) return;
      conversion_result = e;
      conversions->stop();
    };
    telling.stream = [&log](const std::string& path, const RefpackResult& decoded) {
      tell_stream_of_file(log, path, decoded);
    };
    telling.too_large = [&log](const std::string& path) { tell_too_large(log, path); };
    conversions = std::make_unique<LooseFileConversions>(kind == BatchUncompress, worker_threads(), log,
                                                         std::move(telling), run.options.level);
  }
  // Every file before a line's own message, or before the list's end, is told first.
  auto settle = [&]() -> Error {
    if (!conversions) return Error::Ok;
    conversions->deliver_all();
    return conversion_result;
  };
  // A list from a pipe or a terminal may wait for its next line: what the
  // lines so far printed is shown before that wait.
  auto next = [&]() {
    if (may_wait) {
      settle();
      log.flush();
    }
    // A conversion that ended the list ends its reading too.
    if (conversion_result != Error::Ok) return LineRead::End;
    return next_line(in, &line);
  };
  for (LineRead read = next(); read != LineRead::End; read = next()) {
    Error result = Error::Ok;
    if (read != LineRead::Line && settle() != Error::Ok) {
      // A conversion ended the list before this line: that is what is told.
      result = conversion_result;
    } else if (read == LineRead::TooLong) {
      // Unlike a failed compress or uncompress, this ends every kind of batch:
      // the rest of such a list is no list of names.
      log.message("error: list line longer than %d bytes\n", static_cast<int>(kMaxListLine));
      result = Error::FileName;
    } else if (read == LineRead::CutShort && in.no_memory()) {
      log.message("error: not enough memory for the list\n");
      result = Error::Failure;
    } else if (read == LineRead::CutShort) {
      log.message("error: list longer than %d bytes\n", static_cast<int>(ListFile::kMaxReadAhead));
      result = Error::FileName;
    } else {
      // A name ends at its first NUL, as every name the system takes does.
      const size_t nul = line.find('\0');
      if (nul == 0) continue;
      if (nul != std::string::npos) line.resize(nul);
      if (conversions) {
        // A line is a path as a user writes it: "\" and "/" both separate.
        conversions->add(line, platform::PathForm::Typed);
        result = conversion_result;
      } else {
        result = run_line(run, batch, line, rebuild_needed);
      }
    }
    if (result != Error::Ok) {
      log.message("err code = %s\n", ConsoleLog::error_name(result));
      *rebuild_needed = false;
      return result;
    }
  }
  const Error result = settle();
  if (result != Error::Ok) log.message("err code = %s\n", ConsoleLog::error_name(result));
  return result;
}

}  // namespace

void ListFile::read_ahead() {
  if (read_ || platform::is_regular_file(path_)) return;
  FILE* in = platform::open_text_file(path_);
  if (!in) return;
  read_ = true;
  try {
    read_all(in);
  } catch (const std::bad_alloc&) {
    // None of it runs: what the rest would have asked is not known.
    std::string().swap(bytes_);
    cut_short_ = true;
    no_memory_ = true;
  }
  std::fclose(in);
}

void ListFile::read_all(FILE* in) {
  // Bytes of the line being read: once it is too long, the batch ends there
  // and nothing after it is wanted.
  size_t line_length = 0;
  std::string chunk(64 * 1024, '\0');
  for (;;) {
    const size_t n = std::fread(chunk.data(), 1, chunk.size(), in);
    size_t used = 0;
    bool enough = false;
    for (; used < n; ++used) {
      if (chunk[used] == '\n') {
        line_length = 0;
      } else if (++line_length > kMaxListLine + 1) {
        ++used;
        enough = true;
        break;
      }
    }
    if (bytes_.size() + used > kMaxReadAhead) {
      // Only whole lines are run; the batch then ends where the list was cut.
      bytes_.append(chunk.data(), kMaxReadAhead - bytes_.size());
      bytes_.resize(bytes_.rfind('\n') + 1);
      cut_short_ = true;
      break;
    }
    bytes_.append(chunk.data(), used);
    if (enough || n < chunk.size()) break;
  }
}

Error run_list_file(RunState& run, const ListFile& list, const Batch& batch, bool* edited) {
  bool rebuild_needed = false;
  Error result = Error::Ok;
  if (list.is_read()) {
    ListBytes bytes(list);
    result = run_lines(run, bytes, false, batch, &rebuild_needed);
  } else {
    FILE* in = platform::open_text_file(list.path());
    if (!in) {
      run.console.message("error opening %s\n", list.path().c_str());
      return Error::Open;
    }
    ListBytes bytes(in);
    result = run_lines(run, bytes, !platform::is_regular_file(list.path()), batch, &rebuild_needed);
    std::fclose(in);
  }
  if (edited != nullptr) *edited = rebuild_needed;
  return result;
}

Error run_list_file(RunState& run, const std::string& list_path, const Batch& batch, bool* edited) {
  return run_list_file(run, ListFile(list_path), batch, edited);
}

}  // namespace korva
