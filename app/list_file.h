#pragma once
// "@list" arguments: one name per line, each handed to the command's operation.

#include <cstdio>
#include <string>

#include "korva/errors.h"

namespace korva {

enum BatchKind {
  BatchNone = -1,  ///< a command that takes no list
  BatchExtract = 0,
  BatchUncompress = 1,
  BatchCompress = 2,
  BatchAdd = 3,
  BatchDelete = 4,
};

/// The list an "@" argument names. A regular file is read as the batch goes;
/// a list that may have to wait for its writer (a pipe, a terminal) can be
/// read whole beforehand instead, so that an edit can take its turn in the
/// folder only once its names are all there: the writer may itself be an
/// edit in the same folder that waits for that turn.
class ListFile {
 public:
  explicit ListFile(std::string path) : path_(std::move(path)) {}

  /// Reads the list whole now unless it is a regular file, up to a line that
  /// is too long or up to kMaxReadAhead bytes. A list that cannot be opened
  /// is left to the batch, which tells it.
  void read_ahead();

  const std::string& path() const { return path_; }
  bool is_read() const { return read_; }
  const std::string& bytes() const { return bytes_; }
  /// The list was longer than kMaxReadAhead: `bytes` ends at the last whole
  /// line before that, and the batch ends there with a failure.
  bool cut_short() const { return cut_short_; }
  /// The list could not be held in memory: `bytes` is empty, and the batch
  /// fails at once.
  bool no_memory() const { return no_memory_; }

  static constexpr size_t kMaxReadAhead = size_t{64} << 20;

 private:
  void read_all(FILE* in);

  std::string path_;
  bool read_ = false;
  bool cut_short_ = false;
  bool no_memory_ = false;
  std::string bytes_;
};

class PathNames;
struct RunState;

/// What each line of a batch runs, as its command's word chose.
struct Batch {
  BatchKind kind = BatchNone;
  /// Extraction decodes RefPack members, adding compresses the files (the
  /// star of the progress lines); the other kinds ignore it.
  bool transform = false;
  /// Adding names the files by their paths (--keep-paths); null: by their names.
  PathNames* by_path = nullptr;
};

/// Runs the operation of the batch once per line of the list file, on the
/// run's archive; stops at the first failing line. The result: 0, an
/// ErrorCode, or -1 for an extract line that fits nothing. An add or delete
/// batch leaves the archive's save to its command, which makes one save of
/// the run: `*edited` (where given) tells whether every line ran, so that
/// the changes are to be written.
Error run_list_file(RunState& run, const ListFile& list, const Batch& batch, bool* edited = nullptr);
Error run_list_file(RunState& run, const std::string& list_path, const Batch& batch, bool* edited = nullptr);

}  // namespace korva
