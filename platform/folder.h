#pragma once
// Folders held open while files are made below them. A name below a held
// folder is resolved from the folder itself, never again through the path
// that led to it: another process that swaps a folder on the way for a link
// cannot send what is made there anywhere else.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace korva::platform {

/// Why an operation below a folder did not happen, in words that mean the
/// same on every platform.
enum class FolderError {
  None,
  Missing,    ///< nothing of that name (and it was not to be made)
  Link,       ///< a link (on Windows any reparse point) where a folder is needed
  NotFolder,  ///< something that is not a folder where a folder is needed
  IsFolder,   ///< a folder where a file is to go
  TooLong,    ///< the name or the path is longer than the file system takes
  Denied,     ///< no permission
  NoSpace,    ///< the disk or the quota is full
  TooBig,     ///< larger than the file-size limit or the file system allows
  Exists,     ///< something is at the name, and it is to be left as it is
  Other,
};

/// A short reason for a member that is not written, for the error above.
inline const char* folder_error_text(FolderError error) {
  switch (error) {
    case FolderError::None:
      return "no error";
    case FolderError::Missing:
      return "a folder on its path is missing";
    case FolderError::Link:
      return "a folder on its path is a link";
    case FolderError::NotFolder:
      return "a file is in the way of a folder on its path";
    case FolderError::IsFolder:
      return "a folder of that name is in the way";
    case FolderError::TooLong:
      return "its name is too long for the file system";
    case FolderError::Denied:
      return "permission denied";
    case FolderError::NoSpace:
      return "the disk is full";
    case FolderError::TooBig:
      return "the file would be larger than allowed";
    case FolderError::Exists:
      return "a file of its name exists";
    case FolderError::Other:
      break;
  }
  return "it could not be written";
}

/// The errno value that stands for the error; 0 for None and Other.
inline int folder_error_number(FolderError error) {
  switch (error) {
    case FolderError::Missing:
      return ENOENT;
    case FolderError::Link:
      return ELOOP;
    case FolderError::NotFolder:
      return ENOTDIR;
    case FolderError::IsFolder:
      return EISDIR;
    case FolderError::TooLong:
      return ENAMETOOLONG;
    case FolderError::Denied:
      return EACCES;
    case FolderError::NoSpace:
      return ENOSPC;
    case FolderError::TooBig:
      return EFBIG;
    case FolderError::Exists:
      return EEXIST;
    case FolderError::None:
    case FolderError::Other:
      break;
  }
  return 0;
}

/// Why the last write to, or close of, a stream failed.
FolderError last_write_error();

class Folder {
 public:
  Folder() = default;
  ~Folder();
  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  /// Opens the folder at `path` ("" is the current folder). A link at the
  /// path is followed only with `follow_link`: a folder the caller named is
  /// theirs, one the program names itself is not.
  /// `why`, when given, receives the system's words for a failure.
  FolderError open(const std::string& path, bool follow_link, std::string* why = nullptr);
  bool is_open() const;

  /// Opens the folder `name` directly below, never through a link. With
  /// `make`, a missing one is made first; `made` tells whether it was.
  FolderError open_child(const std::string& name, bool make, Folder* child, bool* made) const;
  /// Opens the folder `name` directly below to walk into it, a link to a
  /// folder followed: a folder the user's pattern names is theirs, wherever
  /// it leads. `why` receives the system's words for a failure.
  FolderError enter(const std::string& name, Folder* child, std::string* why) const;
  /// Every entry directly below, "." and ".." included where the platform
  /// lists them; `why` receives the system's words for a failure.
  FolderError list(std::vector<DirEntry>* entries, std::string* why) const;

  /// Removes the empty folder `name` directly below (one made for a file
  /// that was then not written).
  bool remove_child_folder(const std::string& name) const;

  /// The identity of this folder.
  bool id(FileId* id) const;
  /// The identity of what is at `name` directly below, a link not followed.
  /// False when nothing is there.
  bool entry_id(const std::string& name, FileId* id) const;

  /// A new, exclusive file directly below, with the permissions any new file
  /// gets, registered for removal on an interrupt until `replace` or
  /// `discard`. `temp_name` receives what those two take.
  FILE* create_temp(std::string* temp_name, FolderError* error) const;
  /// The temporary takes the place of `name` (whatever is there, a link
  /// included, is replaced, never followed). On failure it is removed.
  FolderError replace(const std::string& temp_name, const std::string& name) const;
  /// The temporary takes the name `name` only where nothing has it: what is
  /// there (a link included) stays as it is, with `FolderError::Exists`, even
  /// when it appears while this runs. On failure the temporary is removed.
  FolderError place_new(const std::string& temp_name, const std::string& name) const;
  /// Removes a temporary made by create_temp.
  void discard(const std::string& temp_name) const;

  /// The path this folder was reached by, for messages and the image tool.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  intptr_t handle_ = -1;
};

}  // namespace korva::platform
