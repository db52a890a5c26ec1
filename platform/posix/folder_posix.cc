// Folders held by descriptor: every name below one is resolved with the *at
// calls from the descriptor, so no path is looked up twice.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/folder.h"
#include "platform/posix/posix_files.h"

namespace korva::platform {

namespace {

// A folder that may be searched but not read can still be walked through:
// O_PATH asks for no permission on the folder itself, only the search right
// that every call below it needs anyway.
#ifdef O_PATH
constexpr int kFolderAccess = O_PATH;
#else
constexpr int kFolderAccess = O_RDONLY;
#endif

FolderError error_from(int error) {
  switch (error) {
    case 0:
      return FolderError::None;
    case ENOENT:
      return FolderError::Missing;
    case ELOOP:
      return FolderError::Link;
    case ENOTDIR:
      return FolderError::NotFolder;
    case EISDIR:
      return FolderError::IsFolder;
    case ENAMETOOLONG:
      return FolderError::TooLong;
    case EACCES:
    case EPERM:
    case EROFS:
      return FolderError::Denied;
    case EFBIG:
      return FolderError::TooBig;
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return FolderError::NoSpace;
    default:
      return FolderError::Other;
  }
}

int fd_of(intptr_t handle) { return static_cast<int>(handle); }

/// Why a folder could not be opened without following a link. O_NOFOLLOW
/// reports a link as ELOOP, and with O_PATH a link or any other non-folder
/// as ENOTDIR: what is really there is asked.
FolderError open_failure(int dir, const char* name, int error) {
  struct stat st;
  if ((error == ELOOP || error == ENOTDIR) && fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    return S_ISLNK(st.st_mode) ? FolderError::Link : FolderError::NotFolder;
  }
  return error_from(error);
}

bool identity(int dir, const char* name, int flags, FileId* id) {
  struct stat st;
  if (fstatat(dir, name, &st, flags) != 0) return false;
  id->volume = static_cast<uint64_t>(st.st_dev);
  id->index = static_cast<uint64_t>(st.st_ino);
  return true;
}

}  // namespace

FolderError last_write_error() { return errno != 0 ? error_from(errno) : FolderError::Other; }

Folder::~Folder() {
  if (handle_ >= 0) close(fd_of(handle_));
}

Folder::Folder(Folder&& other) noexcept : path_(std::move(other.path_)), handle_(other.handle_) { other.handle_ = -1; }

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) close(fd_of(handle_));
    path_ = std::move(other.path_);
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

bool Folder::is_open() const { return handle_ >= 0; }

FolderError Folder::open(const std::string& path, bool follow_link, std::string* why) {
  const std::string native = path.empty() ? std::string(".") : native_path(path);
  const int fd = ::open(native.c_str(), kFolderAccess | O_DIRECTORY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW));
  if (fd < 0) {
    const int error = errno;
    if (why) *why = std::strerror(error);
    return follow_link ? error_from(error) : open_failure(AT_FDCWD, native.c_str(), error);
  }
  if (handle_ >= 0) close(fd_of(handle_));
  handle_ = fd;
  path_ = path;
  return FolderError::None;
}

FolderError Folder::open_child(const std::string& name, bool make, Folder* child, bool* made) const {
  *made = false;
  const int dir = fd_of(handle_);
  const int flags = kFolderAccess | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = openat(dir, name.c_str(), flags);
  if (fd < 0 && errno == ENOENT && make) {
    if (mkdirat(dir, name.c_str(), 0777) == 0) {
      *made = true;
    } else if (errno != EEXIST) {
      return error_from(errno);
    }
    fd = openat(dir, name.c_str(), flags);
  }
  if (fd < 0) {
    const FolderError error = open_failure(dir, name.c_str(), errno);
    // Made for nothing (out of descriptors, say): it goes again.
    if (*made) unlinkat(dir, name.c_str(), AT_REMOVEDIR);
    *made = false;
    return error;
  }
  if (child->handle_ >= 0) close(fd_of(child->handle_));
  child->handle_ = fd;
  child->path_ = path_.empty() ? name : path_ + '/' + name;
  return FolderError::None;
}

FolderError Folder::enter(const std::string& name, Folder* child, std::string* why) const {
  const int fd = openat(fd_of(handle_), name.c_str(), kFolderAccess | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    *why = std::strerror(errno);
    return error_from(errno);
  }
  if (child->handle_ >= 0) close(fd_of(child->handle_));
  child->handle_ = fd;
  child->path_ = path_.empty() ? name : path_ + '/' + name;
  return FolderError::None;
}

FolderError Folder::list(std::vector<DirEntry>* entries, std::string* why) const {
  const int dir = fd_of(handle_);
  // The held descriptor may only search; a listing needs one that reads.
  const int fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* listing = fd >= 0 ? fdopendir(fd) : nullptr;
  if (listing == nullptr) {
    const int error = errno;
    if (fd >= 0) close(fd);
    *why = std::strerror(error);
    return error_from(error);
  }
  while (struct dirent* entry = readdir(listing)) {
    DirEntry item;
    item.name = entry->d_name;
#if defined(DT_UNKNOWN)
    // Most file systems tell an entry's kind in the listing itself: only a
    // link, or an entry of a kind not told, costs a look of its own.
    if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) {
      item.is_dir = entry->d_type == DT_DIR;
      item.is_file = entry->d_type == DT_REG;
      entries->push_back(std::move(item));
      continue;
    }
#endif
    struct stat st;
    // Links are followed for the kind, as a user would expect; whether the
    // entry is a link itself is asked separately.
    if (fstatat(dir, item.name.c_str(), &st, 0) == 0) {
      item.is_dir = S_ISDIR(st.st_mode);
      item.is_file = S_ISREG(st.st_mode);
    } else {
      item.unreached = std::strerror(errno);
    }
    item.is_link = fstatat(dir, item.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
    entries->push_back(std::move(item));
  }
  closedir(listing);
  return FolderError::None;
}

bool Folder::remove_child_folder(const std::string& name) const {
  return unlinkat(fd_of(handle_), name.c_str(), AT_REMOVEDIR) == 0;
}

bool Folder::id(FileId* id) const {
  struct stat st;
  if (fstat(fd_of(handle_), &st) != 0) return false;
  id->volume = static_cast<uint64_t>(st.st_dev);
  id->index = static_cast<uint64_t>(st.st_ino);
  return true;
}

bool Folder::entry_id(const std::string& name, FileId* id) const {
  return identity(fd_of(handle_), name.c_str(), AT_SYMLINK_NOFOLLOW, id);
}

FILE* Folder::create_temp(std::string* temp_name, FolderError* error) const {
  const int dir = fd_of(handle_);
  std::string candidate;
  int fd;
  {
    // Made and registered as one step: an interrupt in between would leave
    // the file behind.
    const InterruptsDeferred deferred;
    fd = create_fresh_file(dir, std::string(), &candidate);
    if (fd >= 0) remove_on_interrupt_at(dir, candidate);
  }
  if (fd < 0) {
    *error = error_from(errno);
    return nullptr;
  }
  FILE* file = fdopen(fd, "wb");
  if (!file) {
    *error = error_from(errno);
    close(fd);
    discard(candidate);
    return nullptr;
  }
  *temp_name = candidate;
  *error = FolderError::None;
  return file;
}

FolderError Folder::replace(const std::string& temp_name, const std::string& name) const {
  const int dir = fd_of(handle_);
  if (renameat(dir, temp_name.c_str(), dir, name.c_str()) == 0) {
    keep_on_interrupt_at(dir, temp_name);
    return FolderError::None;
  }
  const FolderError error = error_from(errno);
  discard(temp_name);
  return error;
}

FolderError Folder::place_new(const std::string& temp_name, const std::string& name) const {
  const int dir = fd_of(handle_);
  // A second name that is refused where any entry has it; the temporary's
  // own name then goes.
  int result = linkat(dir, temp_name.c_str(), dir, name.c_str(), 0);
  const int link_error = errno;
  if (result != 0 && link_error != EEXIST) {
    // A file system without hard links: asked first, then renamed, which a
    // file made in between would lose to. The best that such a one allows.
    struct stat st;
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      discard(temp_name);
      return FolderError::Exists;
    }
    return replace(temp_name, name);
  }
  const FolderError error = result == 0 ? FolderError::None : FolderError::Exists;
  discard(temp_name);
  return error;
}

void Folder::discard(const std::string& temp_name) const {
  const int dir = fd_of(handle_);
  unlinkat(dir, temp_name.c_str(), 0);
  keep_on_interrupt_at(dir, temp_name);
}

}  // namespace korva::platform
