// Folders held by handle. Each folder on the way is opened without sharing
// its deletion, so that while it is held no one can rename it, remove it or
// put a link in its place: the path through the held folders keeps leading
// where it led when each was opened and checked.
#include "platform/windows/windows_api.h"

#include <cerrno>
#include <string>

#include "platform/folder.h"
#include "platform/windows/wide_paths.h"

namespace korva::platform {

namespace {

HANDLE to_handle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

std::string joined(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  const char last = dir.back();
  if (last == '\\' || last == '/' || (last == ':' && dir.size() == 2)) return dir + name;
  return dir + "\\" + name;
}

FolderError error_from(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS:
      return FolderError::None;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return FolderError::Missing;
    case ERROR_DIRECTORY:
      return FolderError::NotFolder;
    case ERROR_FILENAME_EXCED_RANGE:
      return FolderError::TooLong;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return FolderError::Denied;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return FolderError::NoSpace;
    default:
      return FolderError::Other;
  }
}

/// Opens a folder to hold it. Without `follow_link` a reparse point is opened
/// itself, and refused.
FolderError hold_folder(const std::string& path, bool follow_link, HANDLE* out) {
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow_link ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  HANDLE handle = CreateFileW(system_path(path.empty() ? std::string(".") : path).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // A file named as a folder ("file/") is refused as an invalid name: what
    // is there tells the real reason.
    std::string plain = path;
    while (!plain.empty() && (plain.back() == '/' || plain.back() == '\\')) plain.pop_back();
    const DWORD attributes = plain.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(system_path(plain).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return FolderError::NotFolder;
    }
    SetLastError(code);
    return error_from(code);
  }
  BY_HANDLE_FILE_INFORMATION info;
  FolderError result = FolderError::None;
  if (!GetFileInformationByHandle(handle, &info)) {
    result = error_from(GetLastError());
  } else if (!follow_link && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    result = FolderError::Link;
  } else if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    result = FolderError::NotFolder;
  }
  if (result != FolderError::None) {
    CloseHandle(handle);
    return result;
  }
  *out = handle;
  return FolderError::None;
}

bool identity(HANDLE handle, FileId* id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return false;
  id->volume = info.dwVolumeSerialNumber;
  id->index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

/// Why a folder could not be opened or listed, in the words a POSIX system
/// gives for the usual cases, so that a message reads the same everywhere;
/// the system's own for the rest. `code` is the failed call's.
std::string failure_words(FolderError error, DWORD code) {
  switch (error) {
    case FolderError::Missing:
      return "No such file or directory";
    case FolderError::NotFolder:
      return "Not a directory";
    case FolderError::Denied:
      return "Permission denied";
    case FolderError::TooLong:
      return "File name too long";
    default:
      break;
  }
  char text[256] = "";
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                sizeof text, nullptr);
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == '.')) --length;
  return length > 0 ? std::string(text, length) : "error " + std::to_string(code);
}

}  // namespace

FolderError last_write_error() {
  // The runtime's writes and closes tell through errno.
  switch (errno) {
    case ENOSPC:
      return FolderError::NoSpace;
    case EFBIG:
      return FolderError::TooBig;
    case EACCES:
      return FolderError::Denied;
    default:
      return FolderError::Other;
  }
}

Folder::~Folder() {
  if (handle_ != -1) CloseHandle(to_handle(handle_));
}

Folder::Folder(Folder&& other) noexcept : path_(std::move(other.path_)), handle_(other.handle_) { other.handle_ = -1; }

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    if (handle_ != -1) CloseHandle(to_handle(handle_));
    path_ = std::move(other.path_);
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

bool Folder::is_open() const { return handle_ != -1; }

FolderError Folder::open(const std::string& path, bool follow_link, std::string* why) {
  HANDLE handle;
  // A drive alone ("C:") names that drive's current folder, which a handle
  // is opened on as "C:.".
  const bool drive_alone = path.size() == 2 && path[1] == ':';
  const FolderError error = hold_folder(drive_alone ? path + "." : path, follow_link, &handle);
  if (error != FolderError::None) {
    if (why) *why = failure_words(error, GetLastError());
    return error;
  }
  if (handle_ != -1) CloseHandle(to_handle(handle_));
  handle_ = reinterpret_cast<intptr_t>(handle);
  path_ = path;
  return FolderError::None;
}

FolderError Folder::open_child(const std::string& name, bool make, Folder* child, bool* made) const {
  *made = false;
  const std::string path = joined(path_.empty() ? std::string(".") : path_, name);
  const std::wstring wide = system_path(path);
  if (make && GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (CreateDirectoryW(wide.c_str(), nullptr)) {
      *made = true;
    } else if (GetLastError() != ERROR_ALREADY_EXISTS) {
      return error_from(GetLastError());
    }
  }
  HANDLE handle;
  const FolderError error = hold_folder(path, false, &handle);
  if (error != FolderError::None) {
    // Made for nothing: it goes again.
    if (*made) RemoveDirectoryW(wide.c_str());
    *made = false;
    return error;
  }
  if (child->handle_ != -1) CloseHandle(to_handle(child->handle_));
  child->handle_ = reinterpret_cast<intptr_t>(handle);
  child->path_ = path_.empty() ? name : joined(path_, name);
  return FolderError::None;
}

FolderError Folder::enter(const std::string& name, Folder* child, std::string* why) const {
  const std::string path = joined(path_.empty() ? std::string(".") : path_, name);
  HANDLE handle;
  const FolderError error = hold_folder(path, true, &handle);
  if (error != FolderError::None) {
    *why = failure_words(error, GetLastError());
    return error;
  }
  if (child->handle_ != -1) CloseHandle(to_handle(child->handle_));
  child->handle_ = reinterpret_cast<intptr_t>(handle);
  child->path_ = path_.empty() ? name : joined(path_, name);
  return FolderError::None;
}

FolderError Folder::list(std::vector<DirEntry>* entries, std::string* why) const {
  // Listed by the path that led here: the held handle keeps every folder on
  // it from being renamed or removed meanwhile, so it still leads here.
  if (list_directory(path_, entries)) return FolderError::None;
  const DWORD code = GetLastError();
  const FolderError error = error_from(code);
  *why = failure_words(error, code);
  return error;
}

bool Folder::remove_child_folder(const std::string& name) const {
  return RemoveDirectoryW(system_path(joined(path_.empty() ? std::string(".") : path_, name)).c_str()) != 0;
}

bool Folder::id(FileId* id) const { return identity(to_handle(handle_), id); }

bool Folder::entry_id(const std::string& name, FileId* id) const {
  HANDLE handle = CreateFileW(system_path(joined(path_.empty() ? std::string(".") : path_, name)).c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool ok = identity(handle, id);
  CloseHandle(handle);
  return ok;
}

FILE* Folder::create_temp(std::string* temp_name, FolderError* error) const {
  // Any name in the folder serves: the temporary goes beside it.
  const std::string beside = joined(path_.empty() ? std::string(".") : path_, "x");
  FILE* file =
      create_removed_on_interrupt(temp_name, [&beside](std::string* made) { return create_new_beside(beside, made); });
  *error = file ? FolderError::None : error_from(GetLastError());
  return file;
}

FolderError Folder::replace(const std::string& temp_name, const std::string& name) const {
  const std::string target = joined(path_.empty() ? std::string(".") : path_, name);
  FolderError error = FolderError::None;
  if (!MoveFileExW(system_path(temp_name).c_str(), system_path(target).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    const DWORD code = GetLastError();
    // A folder in the way answers as a denied access.
    const DWORD attributes = GetFileAttributesW(system_path(target).c_str());
    error = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) ? FolderError::IsFolder
                                                                                             : error_from(code);
    DeleteFileW(system_path(temp_name).c_str());
  }
  keep_on_interrupt(temp_name);
  return error;
}

FolderError Folder::place_new(const std::string& temp_name, const std::string& name) const {
  const std::string target = joined(path_.empty() ? std::string(".") : path_, name);
  FolderError error = FolderError::None;
  // Without MOVEFILE_REPLACE_EXISTING the move itself refuses any entry there.
  if (!MoveFileExW(system_path(temp_name).c_str(), system_path(target).c_str(), 0)) {
    const DWORD code = GetLastError();
    error = code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS ? FolderError::Exists : error_from(code);
    DeleteFileW(system_path(temp_name).c_str());
  }
  keep_on_interrupt(temp_name);
  return error;
}

void Folder::discard(const std::string& temp_name) const {
  DeleteFileW(system_path(temp_name).c_str());
  keep_on_interrupt(temp_name);
}

}  // namespace korva::platform
