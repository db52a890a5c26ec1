// The Windows side of platform.h, on the Win32 API and the C runtime.
#include "platform/windows/windows_api.h"

#include <fcntl.h>
#include <io.h>
#include <process.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

#include "platform/platform.h"
#include "platform/windows/wide_paths.h"

namespace korva::platform {

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

DWORD attributes_of(const std::string& path) { return GetFileAttributesW(system_path(path).c_str()); }

/// The runtime's streams are inherited by every child started with inheritance
/// on ("N" turns that off): a file held open by a child could be neither
/// renamed nor removed by its parent.
std::wstring stream_mode(const char* mode) {
  std::string m = mode;
  if (m.find('b') == std::string::npos && m.find('t') == std::string::npos) m.push_back('b');
  m.push_back('N');
  return widen(m);
}

/// A stream over a handle that CreateFileW opened for writing.
FILE* stream_over(HANDLE handle) {
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    return nullptr;
  }
  FILE* file = _fdopen(fd, "wb");
  if (!file) _close(fd);
  return file;
}

HANDLE os_handle(FILE* file) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))); }

HANDLE create_new(const std::string& path) {
  // CREATE_NEW fails on any existing name, a link included, and never follows it.
  return CreateFileW(system_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

/// Opens any entry, a directory included, only to ask about it.
HANDLE open_for_query(const std::string& path) {
  return CreateFileW(system_path(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool identity_of(const std::string& path, BY_HANDLE_FILE_INFORMATION* info) {
  HANDLE handle = open_for_query(path);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool ok = GetFileInformationByHandle(handle, info) != 0;
  CloseHandle(handle);
  return ok;
}

std::string folder_of(const std::string& path) {
  size_t cut = path.find_last_of("\\/");
  if (cut == std::string::npos) {
    // "C:name" lies in the current directory of drive C.
    if (path.size() >= 2 && path[1] == ':') return path.substr(0, 2);
    return ".";
  }
  return path.substr(0, cut + 1);
}

/// `dir` and `name` joined with one separator (none after "C:" or a separator).
std::string joined(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  const char last = dir.back();
  if (is_separator(last) || (last == ':' && dir.size() == 2)) return dir + name;
  return dir + "\\" + name;
}

bool names_directory(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

// Windows takes "\\" and "/" alike; the path is handed over as typed.
// A listed path holds no "\\" of a name: Windows names cannot hold one.
std::string native_path(const std::string& path, PathForm) { return path; }

FILE* open_file(const std::string& path, const char* mode, PathForm) {
  if (names_directory(attributes_of(path))) {
    errno = EISDIR;
    return nullptr;
  }
  FILE* file = _wfopen(system_path(path).c_str(), stream_mode(mode).c_str());
  // A device (CON, NUL, a port) or a pipe is no file to read whole or to
  // replace: reading one may wait forever or never end.
  if (file && GetFileType(os_handle(file)) != FILE_TYPE_DISK) {
    std::fclose(file);
    errno = EINVAL;
    return nullptr;
  }
  return file;
}

FILE* open_text_file(const std::string& path) {
  if (names_directory(attributes_of(path))) {
    errno = EISDIR;
    return nullptr;
  }
  return _wfopen(system_path(path).c_str(), L"rtN");
}

// Named pipes live in a namespace of their own, not in folders.
bool make_fifo(const std::string&) { return false; }

bool seek_to(FILE* file, uint64_t position) {
  if (position > static_cast<uint64_t>(INT64_MAX)) return false;
  return _fseeki64(file, static_cast<__int64>(position), SEEK_SET) == 0;
}

bool tell(FILE* file, uint64_t* position) {
  const __int64 at = _ftelli64(file);
  if (at < 0) return false;
  *position = static_cast<uint64_t>(at);
  return true;
}

bool stream_length(FILE* file, uint64_t* length) {
  if (std::fflush(file) != 0 && ferror(file)) return false;
  HANDLE handle = os_handle(file);
  if (handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle, &size)) return false;
    *length = static_cast<uint64_t>(size.QuadPart);
    return true;
  }
  // Not a disk file: find the end by seeking.
  const __int64 here = _ftelli64(file);
  if (here < 0 || _fseeki64(file, 0, SEEK_END) != 0) return false;
  const __int64 end = _ftelli64(file);
  _fseeki64(file, here, SEEK_SET);
  if (end < 0) return false;
  *length = static_cast<uint64_t>(end);
  return true;
}

bool flush_to_disk(FILE* file) {
  if (std::fflush(file) != 0) return false;
  HANDLE handle = os_handle(file);
  return handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle) != 0;
}

bool exists(const std::string& path) { return attributes_of(path) != INVALID_FILE_ATTRIBUTES; }

bool InputFile::open(const std::string& path, bool try_writing, PathForm) {
  close();
  FILE* file = try_writing ? open_file(path, "r+b") : nullptr;
  const bool writing = file != nullptr;
  if (file == nullptr) file = open_file(path, "rb");
  if (file == nullptr) return false;
  uint64_t length = 0;
  if (!stream_length(file, &length)) {
    std::fclose(file);
    errno = EIO;
    return false;
  }
  // Read straight into the caller's memory: the stream's own buffer would
  // only copy every byte once more.
  std::setvbuf(file, nullptr, _IONBF, 0);
  handle_ = reinterpret_cast<intptr_t>(file);
  length_ = length;
  writable_ = writing;
  return true;
}

bool InputFile::read(void* out, size_t n) {
  if (handle_ == kNone) return false;
  return n == 0 || std::fread(out, 1, n, reinterpret_cast<FILE*>(handle_)) == n;
}

void InputFile::close() {
  if (handle_ == kNone) return;
  std::fclose(reinterpret_cast<FILE*>(handle_));
  handle_ = kNone;
  length_ = 0;
  writable_ = false;
}

std::string why_not_readable(const std::string& path, PathForm) {
  // The texts a POSIX system gives for the usual cases, so that a script sees
  // the same words everywhere; the system's own for the rest.
  const DWORD attributes = attributes_of(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME)
      return "No such file or directory";
  } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    return "Is a directory";
  }
  const HANDLE handle = CreateFileW(system_path(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    const DWORD type = GetFileType(handle);
    CloseHandle(handle);
    return type == FILE_TYPE_DISK ? std::string() : std::string("Not a regular file");
  }
  const DWORD code = GetLastError();
  if (code == ERROR_ACCESS_DENIED) return "Permission denied";
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return "No such file or directory";
  char text[256] = "";
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                sizeof text, nullptr);
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == '.')) --length;
  return length > 0 ? std::string(text, length) : "error " + std::to_string(code);
}

PathProbe probe_path(const std::string& path, PathForm) {
  PathProbe probe;
  probe.exists = exists(path);
  probe.reached = probe.exists && file_id(path, true, &probe.id);
  if (!probe.reached || !is_regular_file(path)) return probe;
  FILE* file = open_file(path, "rb");
  if (file == nullptr) return probe;
  probe.regular = stream_length(file, &probe.length);
  std::fclose(file);
  return probe;
}

bool is_directory(const std::string& path) { return names_directory(attributes_of(path)); }

bool is_regular_file(const std::string& path) {
  const DWORD attributes = attributes_of(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))) {
    return false;
  }
  // Device names such as NUL or CON answer the attribute query too.
  HANDLE handle = open_for_query(path);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool disk = GetFileType(handle) == FILE_TYPE_DISK;
  CloseHandle(handle);
  return disk;
}

bool make_directory(const std::string& path) { return CreateDirectoryW(system_path(path).c_str(), nullptr) != 0; }

bool remove_file(const std::string& path, PathForm) { return DeleteFileW(system_path(path).c_str()) != 0; }

RenameResult rename_replace(const std::string& from, const std::string& to, PathForm) {
  if (MoveFileExW(system_path(from).c_str(), system_path(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return RenameResult::Ok;
  }
  return GetLastError() == ERROR_NOT_SAME_DEVICE ? RenameResult::CrossDevice : RenameResult::Failed;
}

bool hard_link(const std::string& existing, const std::string& new_name) {
  return CreateHardLinkW(system_path(new_name).c_str(), system_path(existing).c_str(), nullptr) != 0;
}

namespace {

/// Why a new file could not be made, as the C library's calls report it:
/// callers pass the reason on by its errno.
void errno_from_create_failure() {
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      errno = ENOENT;
      break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      errno = EEXIST;
      break;
    case ERROR_ACCESS_DENIED:
      errno = EACCES;
      break;
    default:
      errno = EINVAL;
      break;
  }
}

}  // namespace

FILE* create_exclusive(const std::string& path, PathForm) {
  HANDLE handle = create_new(path);
  if (handle == INVALID_HANDLE_VALUE) {
    errno_from_create_failure();
    return nullptr;
  }
  return stream_over(handle);
}

FILE* create_temp_beside(const std::string& beside, std::string* temp_path, PathForm) {
  static std::atomic<unsigned> counter{0};
  const std::string folder = folder_of(beside);
  const unsigned seed = GetCurrentProcessId() * 2654435761u ^ GetTickCount();
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, ".korva-%08x", seed + counter.fetch_add(1) * 40503u);
    const std::string candidate = joined(folder, name);
    HANDLE handle = create_new(candidate);
    if (handle == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS) continue;
      errno_from_create_failure();
      return nullptr;
    }
    FILE* file = stream_over(handle);
    if (!file) {
      DeleteFileW(system_path(candidate).c_str());
      return nullptr;
    }
    *temp_path = candidate;
    return file;
  }
  return nullptr;
}

bool copy_owner_and_mode(const std::string& from, const std::string& to, PathForm) {
  // The read-only, hidden and system attributes are what Windows has of these;
  // a new file is owned by whoever makes it.
  constexpr DWORD kCopied = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  const DWORD source = attributes_of(from);
  const DWORD target = attributes_of(to);
  if (source == INVALID_FILE_ATTRIBUTES || target == INVALID_FILE_ATTRIBUTES) return false;
  DWORD wanted = (target & ~kCopied) | (source & kCopied);
  if (wanted == target) return true;
  if ((wanted & ~FILE_ATTRIBUTE_NORMAL) != 0) wanted &= ~FILE_ATTRIBUTE_NORMAL;
  return SetFileAttributesW(system_path(to).c_str(), wanted) != 0;
}

std::string resolve_links(const std::string& path, PathForm) {
  const DWORD attributes = attributes_of(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return path;
  HANDLE handle = open_for_query(path);
  if (handle == INVALID_HANDLE_VALUE) return path;
  std::wstring final_path(MAX_PATH, L'\0');
  DWORD n =
      GetFinalPathNameByHandleW(handle, final_path.data(), static_cast<DWORD>(final_path.size()), FILE_NAME_NORMALIZED);
  if (n >= final_path.size()) {
    final_path.resize(n + 1);
    n = GetFinalPathNameByHandleW(handle, final_path.data(), static_cast<DWORD>(final_path.size()),
                                  FILE_NAME_NORMALIZED);
  }
  CloseHandle(handle);
  if (n == 0 || n >= final_path.size()) return path;
  final_path.resize(n);
  // The answer comes in the long form: "\\?\C:\..." or "\\?\UNC\server\...".
  if (final_path.rfind(L"\\\\?\\UNC\\", 0) == 0) return "\\\\" + narrow(final_path.substr(8));
  if (final_path.rfind(L"\\\\?\\", 0) == 0) return narrow(final_path.substr(4));
  return narrow(final_path);
}

bool same_file(const std::string& a, const std::string& b) {
  BY_HANDLE_FILE_INFORMATION ia, ib;
  if (!identity_of(a, &ia) || !identity_of(b, &ib)) return false;
  return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
         ia.nFileIndexLow == ib.nFileIndexLow;
}

bool file_id(const std::string& path, bool follow_links, FileId* id) {
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link or junction itself, not its target.
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  HANDLE handle = CreateFileW(system_path(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool ok = GetFileInformationByHandle(handle, &info) != 0;
  CloseHandle(handle);
  if (!ok) return false;
  id->volume = info.dwVolumeSerialNumber;
  id->index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

bool stream_id(FILE* file, FileId* id) {
  HANDLE handle = os_handle(file);
  BY_HANDLE_FILE_INFORMATION info;
  if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info)) return false;
  id->volume = info.dwVolumeSerialNumber;
  id->index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

bool is_link(const std::string& path) {
  const DWORD attributes = attributes_of(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// A file made with CREATE_NEW takes the folder's inherited permissions, as any
// new file does: the temporary file already is what a plain new file would be.
FILE* create_new_beside(const std::string& beside, std::string* temp_path, PathForm form) {
  return create_temp_beside(beside, temp_path, form);
}

namespace {

// Files that a console break removes. The handler runs on a thread of its own
// while the main thread goes on, so the list is guarded.
CRITICAL_SECTION interrupt_guard;
std::vector<std::wstring>* interrupt_paths = nullptr;

BOOL WINAPI on_console_break(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  EnterCriticalSection(&interrupt_guard);
  // Our own files are shared for deletion: the name goes now, the file when
  // the process's handles close.
  for (const std::wstring& path : *interrupt_paths) DeleteFileW(path.c_str());
  LeaveCriticalSection(&interrupt_guard);
  return FALSE;  // the default handler then ends the process
}

HANDLE lock_mutex = nullptr;
int lock_depth = 0;

}  // namespace

bool set_binary_mode(FILE* stream) {
  std::fflush(stream);
  const int fd = _fileno(stream);
  return fd >= 0 && _setmode(fd, _O_BINARY) != -1;
}

bool is_terminal(FILE* stream) {
  const int fd = _fileno(stream);
  if (fd < 0) return false;
  // _isatty says yes to every character device, the NUL device included; only
  // a console takes a console mode.
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode) != 0;
}

bool environment_value(const std::string& name, std::string* value) {
  const DWORD needed = GetEnvironmentVariableA(name.c_str(), nullptr, 0);
  if (needed == 0) return false;
  std::string text(needed, '\0');
  const DWORD n = GetEnvironmentVariableA(name.c_str(), text.data(), needed);
  if (n >= needed) return false;
  text.resize(n);
  *value = std::move(text);
  return true;
}

void prepare_process() {
  // Broken pipes already show as failed writes on Windows.
  InitializeCriticalSection(&interrupt_guard);
  interrupt_paths = new std::vector<std::wstring>();
  SetConsoleCtrlHandler(on_console_break, TRUE);
}

void remove_on_interrupt(const std::string& path, PathForm) {
  if (!interrupt_paths) return;
  std::wstring wide = system_path(path);
  EnterCriticalSection(&interrupt_guard);
  interrupt_paths->push_back(std::move(wide));
  LeaveCriticalSection(&interrupt_guard);
}

void keep_on_interrupt(const std::string& path, PathForm) {
  if (!interrupt_paths) return;
  const std::wstring wide = system_path(path);
  EnterCriticalSection(&interrupt_guard);
  for (size_t i = 0; i < interrupt_paths->size(); ++i) {
    if ((*interrupt_paths)[i] == wide) {
      interrupt_paths->erase(interrupt_paths->begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  LeaveCriticalSection(&interrupt_guard);
}

// The break handler takes the same guard, so it waits until the file that is
// being made is on its list.
void defer_interrupts() {
  if (interrupt_paths) EnterCriticalSection(&interrupt_guard);
}

void allow_interrupts() {
  if (interrupt_paths) LeaveCriticalSection(&interrupt_guard);
}

bool lock_current_directory(const std::function<void()>& waiting) {
  if (lock_depth > 0) {
    ++lock_depth;
    return true;
  }
  // A named mutex per folder: Windows cannot lock a folder itself. The name
  // comes from the folder's full path in one case, since the file system
  // ignores case. The system releases it when a run dies; a wait that finds
  // it abandoned owns it like any other.
  const DWORD needed = GetFullPathNameW(L".", 0, nullptr, nullptr);
  if (needed == 0) return false;
  std::wstring full(needed, L'\0');
  const DWORD n = GetFullPathNameW(L".", needed, full.data(), nullptr);
  if (n == 0 || n >= needed) return false;
  full.resize(n);
  while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
  if (!full.empty()) CharUpperBuffW(full.data(), static_cast<DWORD>(full.size()));
  uint64_t hash = 14695981039346656037ull;
  for (wchar_t c : full) {
    hash = (hash ^ static_cast<uint16_t>(c)) * 1099511628211ull;
  }
  wchar_t name[64];
  std::swprintf(name, sizeof name / sizeof name[0], L"Local\\korva-edit-%016llx",
                static_cast<unsigned long long>(hash));
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
  if (!mutex) return false;
  // A short wait is the usual one and passes in silence.
  DWORD waited = WaitForSingleObject(mutex, 1000);
  if (waited == WAIT_TIMEOUT) {
    if (waiting) waiting();
    waited = WaitForSingleObject(mutex, INFINITE);
  }
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    CloseHandle(mutex);
    return false;
  }
  lock_mutex = mutex;
  lock_depth = 1;
  return true;
}

void unlock_current_directory() {
  if (lock_depth == 0 || --lock_depth > 0) return;
  ReleaseMutex(lock_mutex);
  CloseHandle(lock_mutex);
  lock_mutex = nullptr;
}

namespace {

/// Symbolic links and junctions; other reparse points (cloud placeholders,
/// deduplicated files) are the files and folders they stand for.
bool is_link_entry(const WIN32_FIND_DATAW& found) {
  return (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
         (found.dwReserved0 == IO_REPARSE_TAG_SYMLINK || found.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
}

/// The kind of what a link leads to; neither kind when it leads nowhere.
void kind_behind_link(const std::string& path, DirEntry* item) {
  HANDLE handle = open_for_query(path);
  if (handle == INVALID_HANDLE_VALUE) return;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(handle, &info)) {
    item->is_dir = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    item->is_file = !item->is_dir && GetFileType(handle) == FILE_TYPE_DISK;
  }
  CloseHandle(handle);
}

}  // namespace

bool list_directory(const std::string& dir, std::vector<DirEntry>* entries) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(system_path(joined(dir, "*")).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    DirEntry item;
    item.name = narrow(found.cFileName, std::wcslen(found.cFileName));
    item.is_link = is_link_entry(found);
    if (item.is_link) {
      kind_behind_link(joined(dir, item.name), &item);
    } else {
      item.is_dir = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      item.is_file = !(found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
    }
    entries->push_back(std::move(item));
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return true;
}

bool directory_id(const std::string& dir, DirId* id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!identity_of(dir.empty() ? std::string(".") : dir, &info)) return false;
  id->volume = info.dwVolumeSerialNumber;
  id->index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

char path_separator() { return '\\'; }

std::string find_on_path(const std::string& name) {
  auto usable = [](const std::string& candidate) {
    const DWORD attributes = attributes_of(candidate);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
  };
  // SearchPathA would look in the program's own folder and the system folders
  // first; the search is the current directory, then PATH, in that order.
  if (usable(name)) return joined(working_directory(), name);
  const DWORD needed = GetEnvironmentVariableA("PATH", nullptr, 0);
  if (needed == 0) return std::string();
  std::string list(needed, '\0');
  const DWORD n = GetEnvironmentVariableA("PATH", list.data(), needed);
  if (n == 0 || n >= needed) return std::string();
  list.resize(n);
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    std::string dir = list.substr(start, end - start);
    start = end + 1;
    // Entries may be quoted ("C:\Program Files\x"); empty ones name nothing.
    if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"') dir = dir.substr(1, dir.size() - 2);
    if (dir.empty()) continue;
    const std::string candidate = joined(dir, name);
    if (usable(candidate)) return candidate;
  }
  return std::string();
}

bool start_tool(const std::string& tool, const std::string& file) {
  // The tool's path is quoted too: an unquoted "C:\Program Files\..." would
  // first be tried as "C:\Program.exe".
  const std::string command = "\"" + tool + "\" -s -vlt \"" + file + "\"";
  return WinExec(command.c_str(), SW_SHOW) > 32;
}

// Large pages on Windows need a privilege that ordinary users lack, and are
// never swapped: big blocks stay ordinary memory.
void advise_huge_pages(void*, size_t) {}

void* allocate_big_block(size_t bytes) { return std::malloc(bytes != 0 ? bytes : 1); }

std::string absolute_path(const std::string& path) {
  if (path.empty()) return path;
  const std::wstring wide = widen(path);
  const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return path;
  std::wstring full(needed, L'\0');
  const DWORD n = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  if (n == 0 || n >= needed) return path;
  full.resize(n);
  return narrow(full);
}

namespace {

unsigned __stdcall run_worker_body(void* body) {
  const std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(body));
  (*owned)();
  return 0;
}

}  // namespace

std::function<void()> start_worker_thread(std::function<void()> body) {
  auto* owned = new (std::nothrow) std::function<void()>(std::move(body));
  if (owned == nullptr) return nullptr;
  // Through the C runtime, so that its per-thread state is set up and freed.
  const uintptr_t started = _beginthreadex(nullptr, static_cast<unsigned>(kWorkerStack), run_worker_body, owned,
                                           STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (started == 0) {
    delete owned;
    return nullptr;
  }
  HANDLE thread = reinterpret_cast<HANDLE>(started);
  return [thread] {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  };
}

// The Windows heap has no per-thread arenas to limit.
void limit_allocator_arenas() {}

}  // namespace korva::platform
