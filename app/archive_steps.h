#pragma once
// The steps of the archive commands, taken alike for a command's own
// arguments and for each line of a list: the lines the command line prints
// around the library's calls, and the choices it makes for its users.

#include <memory>
#include <string>

#include "app/run_state.h"
#include "base/console_log.h"
#include "fileset/file_set.h"
#include "korva/archive.h"
#include "platform/platform.h"

namespace korva {

/// The folder that -r and +r extract into: the archive's file name up to its
/// first dot.
std::string folder_named_after(const std::string& archive_path);

/// "korva: cannot open '<path>': <the system's reason>" on standard error,
/// after an open of the file failed; nothing when it opens now.
void tell_open_failure(ConsoleLog& log, const std::string& path, platform::PathForm form = platform::PathForm::Typed);

/// What the run's archive tells of its last failed call (`last_error`), in
/// the command line's words: the line or code name of a file that is no
/// archive or is cut short, of one that cannot be made, of a write, a staged
/// file, a backup or a rename that failed. The warning for a staged file in
/// the way is given once per run; a failure without words of its own prints
/// nothing.
void tell_archive_failure(RunState& run);

/// --salvage: a line on standard error for each member that the open left
/// out, one for the records the file does not hold, and one for a size field
/// that fits no reading of the file. True when any member was left out.
bool tell_left_out(ConsoleLog& log, const std::string& path, const Archive& archive);

/// "korva: cannot read '<path>': <the system's reason>" on standard error for
/// each file or folder that the file set found and could not reach.
void tell_unreached(ConsoleLog& log, const FileListCollector& collector);

/// The warning for a member whose stream does not decode, written as stored.
void tell_not_decoded(ConsoleLog& log, const std::string& name);
/// A member or file whose stream makes less than it declares: written at the
/// declared size all the same, and said on standard error.
void tell_short(ConsoleLog& log, const std::string& name, const RefpackResult& decoded);
/// What -u says of a stream that did not decode whole.
void tell_stream_of_file(ConsoleLog& log, const std::string& path, const RefpackResult& decoded);
/// What -c says of a file too large for a RefPack stream, left as it is.
void tell_too_large(ConsoleLog& log, const std::string& path);

/// Without --keep-paths, the first file of a run named with a folder: its
/// member takes the base name alone, which is said once per run on standard
/// error with the option that keeps folders.
void tell_folders_dropped(RunState& run, const std::string& path);

/// The file that a path found below --from (`from`, empty: none) stands for:
/// the path below that folder, unless it is absolute or on a drive.
std::string path_below(const std::string& from, const std::string& path);

/// `mask` is read name first (`MaskReading::NameFirst`), here and in
/// `delete_members`: a name that a listing shows picks its members alone.
/// "Not Found '<shown>'" (NOT_FOUND) when no member fits `mask`; else
/// "Extracting" and each file written from the run's archive, where the
/// run's extract mode and long options say (a folder is named after the
/// archive's path), handing .fsh files to the image tool in
/// ExtractToFolderRunTool. Members not written are told on standard error.
Error extract_members(RunState& run, const std::string& mask, const std::string& shown, bool decode);

/// Has an extraction tell what -e and -E tell: each file written on standard
/// output, each member not written, not decoded or cut short, and why.
void tell_extraction(ConsoleLog& log, ExtractOptions* options);

/// A path that leads out of the current folder: absolute, on a drive, or
/// through "..".
bool reaches_outside(const std::string& path);

/// The member name --keep-paths gives the file at `path`: its folders below
/// the current one (the first `strip` left out) and its name, `separator`
/// between them. False, with the reason in `why`, when it has none.
bool name_for_path(const std::string& path, unsigned strip, char separator, std::string* name, const char** why);

/// --keep-paths: the names that the files a run adds get from their paths,
/// and which file first gave each name. One serves every file of a run.
class PathNames {
 public:
  /// `archive_path`: the archive as typed, which "**" may find as well.
  PathNames(const LongOptions& options, std::string archive_path);
  ~PathNames();
  PathNames(const PathNames&) = delete;
  PathNames& operator=(const PathNames&) = delete;

  /// Adds or replaces the member named by the file's path (`name_for_path`),
  /// replacing the first member of that name, "\\" and "/" alike. A file
  /// that gives the name another file of this run gave is not added
  /// (FileName), nor is the archive itself.
  /// `from`: the folder that `path` lies below (--from), the name coming
  /// from `path` alone.
  Error add(Archive& archive, ConsoleLog& log, const std::string& path, bool compress, PathForm form,
            const std::string& from = std::string());

  /// How many files were left out because another gave their member name.
  size_t clashes() const;

 private:
  class Members;
  /// The file looked at is the archive.
  bool is_the_archive(const LooseFile& file);

  std::unique_ptr<Members> members_;
  char separator_;
  unsigned strip_;
  std::string archive_path_;
  bool archive_looked_at_ = false;
  LooseFile archive_file_;
};

/// Adds the loose file under its name without folders, or replaces the first
/// member that name fits (wildcards and all), printing "- replacing" then.
/// With `by_path` (--keep-paths) it goes in under its path instead.
/// `form`: a typed path (a list's line) or one the file set found. `from`:
/// the folder that `path` lies below (--from); the name comes from `path`.
Error add_loose_file(Archive& archive, ConsoleLog& log, const std::string& path, bool compress,
                     PathForm form = PathForm::Typed, PathNames* by_path = nullptr,
                     const std::string& from = std::string());

/// Deletes the members that fit the masks, printing "Deleting <name>" for each.
/// Members that a mask of `exclude` fits stay (`excluded_by`).
Error delete_members(Archive& archive, ConsoleLog& log, const std::string& mask,
                     const std::vector<std::string>& exclude = {});

/// Takes this folder's edit lock for the run: an edit waits for any other in
/// the same folder, telling on standard error when that wait lasts. When the
/// folder cannot be locked, `held` is false and the command must end at once
/// with `refuse`, having touched nothing.
class EditTurn {
 public:
  explicit EditTurn(ConsoleLog& log);
  bool held() const { return lock_.held(); }
  /// The message and the error line of a refused edit; ERR_FAILURE.
  Error refuse(ConsoleLog& log) const;

 private:
  platform::CurrentDirectoryLock lock_;
};

/// Writes the run's archive anew through tmp.viv in the current directory,
/// keeping the old one as "<archive>.bak" unless that exists, with the
/// encoder's dots as it goes and what went wrong told after.
Error save_archive(RunState& run);

}  // namespace korva
