#pragma once
// The one way a file of ours takes the place of another: the old file stays
// whole until the new one is complete on the disk, and an interrupt never
// leaves the new one behind.

#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace korva::platform {

/// The permissions a new file gets.
enum class NewFileMode {
  /// The target's owner and mode; a file that cannot have them does not
  /// replace it. The file is private to this run until then.
  OfTarget,
  /// The same where the file system keeps them; where it cannot, the file
  /// still replaces the target.
  OfTargetWherePossible,
  /// Those that any file made in the folder gets (on POSIX 0666 less the umask).
  OfAnyNewFile,
};

/// A new file on its way to replace a target. Created exclusive (never through
/// a link) and registered for removal on an interrupt from the moment it
/// exists; then written through `stream()`, finished (owner and mode given,
/// flushed to the disk, closed) and either committed (renamed over the target
/// in one step) or abandoned (removed). One that is destroyed uncommitted is
/// abandoned, unless it was kept.
class FileReplacement {
 public:
  FileReplacement() = default;
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  /// A new file of a fresh name in the folder of `target`, so that the rename
  /// stays on its file system. With `follow_links`, a link at `target` is
  /// followed: the file it names is what is replaced, and the link stays.
  /// `form` tells how `target` names its file. False when none could be made.
  bool create_beside(const std::string& target, NewFileMode mode, bool follow_links = true,
                     PathForm form = PathForm::Typed);
  /// A new file at `path` itself, which must not exist, to replace `target`
  /// (taken as it is; empty for a file that replaces nothing, whose mode is
  /// then that of any new file).
  bool create_at(const std::string& path, const std::string& target, NewFileMode mode);

  /// The stream to write; null once finished.
  FILE* stream() const { return file_; }
  /// Where the new file is.
  const std::string& path() const { return path_; }
  /// What it replaces.
  const std::string& target() const { return target_; }

  /// Gives the file its owner and mode (after the writes: a write by anyone
  /// but the owner clears the set-id bits), flushes it to the disk and closes
  /// it. False when any of that fails; the file is still there, for
  /// `abandon` or `keep`.
  bool finish();

  /// Renames the finished file over the target. On success the file is the
  /// target's now and nothing removes it; otherwise it is still there.
  RenameResult commit();

  /// Closes the file if open, removes it and forgets it.
  void abandon();
  /// The file stays where it is, as it is, and an interrupt leaves it alone.
  void keep();

 private:
  bool opened(FILE* file, NewFileMode mode);
  void release();

  FILE* file_ = nullptr;
  std::string path_;
  std::string target_;
  // Both paths as the file system takes them, for every call after the
  // first: a "\" in a name found by a listing must stay part of that name.
  std::string native_path_;
  std::string native_target_;
  NewFileMode mode_ = NewFileMode::OfAnyNewFile;
  bool pending_ = false;  // made and registered, neither committed, abandoned nor kept
};

}  // namespace korva::platform
