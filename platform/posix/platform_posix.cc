#include <dirent.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "platform/folder.h"
#include "platform/platform.h"
#include "platform/posix/posix_files.h"

extern char** environ;

// The build asks for 64-bit file offsets on every word size; without them a
// 32-bit build could neither list a folder on some file systems nor open,
// size or seek a file past 2 GiB.
static_assert(sizeof(off_t) == 8, "64-bit file offsets (_FILE_OFFSET_BITS=64) are required");

namespace korva::platform {

std::string native_path(const std::string& path, PathForm form) {
  std::string native = path;
  if (form == PathForm::Listed) return native;
  for (char& c : native) {
    if (c == '\\') c = '/';
  }
  return native;
}

namespace {

#ifdef O_PATH
constexpr int kWalkAccess = O_PATH;
#else
constexpr int kWalkAccess = O_RDONLY;
#endif

/// The folder that holds a path's last component, reached a folder at a time
/// from where the path starts: a path longer than the system takes in one
/// call (PATH_MAX) is still a path to a file that can be read.
class ReachedFolder {
 public:
  explicit ReachedFolder(const std::string& native) {
    const size_t slash = native.rfind('/');
    if (slash == std::string::npos) {
      name_ = native;
      ok_ = true;
      return;
    }
    name_ = native.substr(slash + 1);
    size_t at = 0;
    if (native[0] == '/') {
      dir_ = ::open("/", kWalkAccess | O_DIRECTORY | O_CLOEXEC);
      if (dir_ < 0) return;
      at = 1;
    }
    while (at < slash) {
      size_t end = native.find('/', at);
      if (end == std::string::npos || end > slash) end = slash;
      if (end > at) {
        const std::string part = native.substr(at, end - at);
        const int next = openat(dir(), part.c_str(), kWalkAccess | O_DIRECTORY | O_CLOEXEC);
        const int error = errno;
        if (dir_ >= 0) ::close(dir_);
        dir_ = next;
        if (next < 0) {
          errno = error;
          return;
        }
      }
      at = end + 1;
    }
    ok_ = true;
  }
  ~ReachedFolder() {
    const int error = errno;
    if (dir_ >= 0) ::close(dir_);
    errno = error;
  }
  ReachedFolder(const ReachedFolder&) = delete;
  ReachedFolder& operator=(const ReachedFolder&) = delete;

  bool ok() const { return ok_; }
  int dir() const { return dir_ >= 0 ? dir_ : AT_FDCWD; }
  const char* name() const { return name_.c_str(); }

 private:
  int dir_ = -1;
  std::string name_;
  bool ok_ = false;
};

/// `call`(folder, name) for the path: in one call where the system takes the
/// path whole, else from the folder that holds its last component. A result
/// below 0 is a failure, with errno.
template <typename Call>
int at_any_length(const std::string& native, Call call) {
  const int result = call(AT_FDCWD, native.c_str());
  if (result >= 0 || errno != ENAMETOOLONG) return result;
  const ReachedFolder reached(native);
  if (!reached.ok()) return -1;
  return call(reached.dir(), reached.name());
}

bool is_dir_stream(FILE* file) {
  struct stat st;
  return fstat(fileno(file), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string folder_of(const std::string& native) {
  size_t slash = native.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return native.substr(0, slash);
}

}  // namespace

FILE* open_file(const std::string& path, const char* mode, PathForm form) {
  const bool both = std::strchr(mode, '+') != nullptr;
  int flags = 0;
  switch (mode[0]) {
    case 'r':
      flags = both ? O_RDWR : O_RDONLY;
      break;
    case 'w':
      flags = (both ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
      break;
    case 'a':
      flags = (both ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
      break;
    default:
      errno = EINVAL;
      return nullptr;
  }
  // A FIFO without its other end would hold a blocking open forever (for
  // writing, O_NONBLOCK makes that open fail instead). Only once the entry is
  // known to be a regular file does the stream behave as usual.
  const int fd = open(native_path(path, form).c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  struct stat st;
  const bool known = fstat(fd, &st) == 0;
  if (!known || !S_ISREG(st.st_mode)) {
    const bool folder = known && S_ISDIR(st.st_mode);
    close(fd);
    errno = folder ? EISDIR : EINVAL;
    return nullptr;
  }
  // The status flags are those just given: only O_NONBLOCK goes.
  FILE* file = fcntl(fd, F_SETFL, flags) == 0 ? fdopen(fd, mode) : nullptr;
  if (!file) close(fd);
  return file;
}

bool InputFile::open(const std::string& path, bool try_writing, PathForm form) {
  close();
  // As open_file: a FIFO is never waited for. For the regular file that is
  // all this takes, O_NONBLOCK changes nothing, so it stays: clearing it
  // would cost a call per file.
  const std::string native = native_path(path, form);
  constexpr int kHow = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  auto open_as = [&native](int how) {
    return at_any_length(native, [how](int dir, const char* name) { return openat(dir, name, how); });
  };
  int fd = try_writing ? open_as(O_RDWR | kHow) : -1;
  const bool writing = fd >= 0;
  if (fd < 0) fd = open_as(O_RDONLY | kHow);
  if (fd < 0) return false;
  struct stat st;
  const bool known = fstat(fd, &st) == 0;
  if (!known || !S_ISREG(st.st_mode)) {
    const bool folder = known && S_ISDIR(st.st_mode);
    ::close(fd);
    errno = folder ? EISDIR : EINVAL;
    return false;
  }
  handle_ = fd;
  length_ = static_cast<uint64_t>(st.st_size);
  writable_ = writing;
  return true;
}

bool InputFile::read(void* out, size_t n) {
  if (handle_ == kNone) return false;
  auto* at = static_cast<char*>(out);
  while (n > 0) {
    // One call reads at most about 2 GiB on Linux; ask for no more than that.
    const size_t piece = n < (size_t{1} << 30) ? n : (size_t{1} << 30);
    const ssize_t got = ::read(static_cast<int>(handle_), at, piece);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    at += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

void InputFile::close() {
  if (handle_ == kNone) return;
  ::close(static_cast<int>(handle_));
  handle_ = kNone;
  length_ = 0;
  writable_ = false;
}

PathProbe probe_path(const std::string& path, PathForm form) {
  PathProbe probe;
  const std::string native = native_path(path, form);
  struct stat st;
  auto look = [&native, &st](int flags) {
    return at_any_length(native, [&st, flags](int dir, const char* name) { return fstatat(dir, name, &st, flags); });
  };
  if (look(AT_SYMLINK_NOFOLLOW) != 0) return probe;
  probe.exists = true;
  // Only a link needs a second look, at what it leads to.
  if (S_ISLNK(st.st_mode) && look(0) != 0) return probe;
  probe.reached = true;
  probe.id.volume = static_cast<uint64_t>(st.st_dev);
  probe.id.index = static_cast<uint64_t>(st.st_ino);
  if (S_ISREG(st.st_mode)) {
    probe.regular = true;
    probe.length = static_cast<uint64_t>(st.st_size);
  }
  return probe;
}

std::string why_not_readable(const std::string& path, PathForm form) {
  const std::string native = native_path(path, form);
  struct stat st;
  if (at_any_length(native, [&st](int dir, const char* name) { return fstatat(dir, name, &st, 0); }) != 0) {
    return std::strerror(errno);
  }
  if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
  // Asked without opening it: an open of a FIFO waits, one of a device acts.
  if (!S_ISREG(st.st_mode)) return "Not a regular file";
  const int fd = at_any_length(native, [](int dir, const char* name) {
    return openat(dir, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  });
  if (fd < 0) return std::strerror(errno);
  close(fd);
  return std::string();
}

FILE* open_text_file(const std::string& path) {
  // A list may come from a pipe ("@<(...)"), so only a folder is refused; the
  // reader's line limit keeps an endless stream from growing without bound.
  FILE* file = std::fopen(native_path(path).c_str(), "r");
  if (file && is_dir_stream(file)) {
    std::fclose(file);
    errno = EISDIR;
    return nullptr;
  }
  return file;
}

bool make_fifo(const std::string& path) { return mkfifo(native_path(path).c_str(), 0666) == 0; }

bool seek_to(FILE* file, uint64_t position) {
  if (position > static_cast<uint64_t>(INT64_MAX)) return false;
  return fseeko(file, static_cast<off_t>(position), SEEK_SET) == 0;
}

bool tell(FILE* file, uint64_t* position) {
  off_t at = ftello(file);
  if (at < 0) return false;
  *position = static_cast<uint64_t>(at);
  return true;
}

bool stream_length(FILE* file, uint64_t* length) {
  if (std::fflush(file) != 0 && ferror(file)) return false;
  struct stat st;
  if (fstat(fileno(file), &st) != 0) return false;
  if (S_ISREG(st.st_mode)) {
    *length = static_cast<uint64_t>(st.st_size);
    return true;
  }
  // Not a regular file (a pipe or a device): find the end by seeking.
  off_t here = ftello(file);
  if (here < 0 || fseeko(file, 0, SEEK_END) != 0) return false;
  off_t end = ftello(file);
  fseeko(file, here, SEEK_SET);
  if (end < 0) return false;
  *length = static_cast<uint64_t>(end);
  return true;
}

bool flush_to_disk(FILE* file) {
  if (std::fflush(file) != 0) return false;
  return fsync(fileno(file)) == 0;
}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(native_path(path).c_str(), &st) == 0;
}

bool is_directory(const std::string& path) {
  struct stat st;
  return stat(native_path(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular_file(const std::string& path) {
  struct stat st;
  return stat(native_path(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool make_directory(const std::string& path) { return mkdir(native_path(path).c_str(), 0777) == 0; }

bool remove_file(const std::string& path, PathForm form) { return unlink(native_path(path, form).c_str()) == 0; }

RenameResult rename_replace(const std::string& from, const std::string& to, PathForm form) {
  if (std::rename(native_path(from, form).c_str(), native_path(to, form).c_str()) == 0) return RenameResult::Ok;
  return errno == EXDEV ? RenameResult::CrossDevice : RenameResult::Failed;
}

bool hard_link(const std::string& existing, const std::string& new_name) {
  return link(native_path(existing).c_str(), native_path(new_name).c_str()) == 0;
}

namespace {

/// A stream for writing over a file this process has just created at `path`;
/// without one, the file goes again.
FILE* stream_for_new_file(int fd, const char* path) {
  FILE* file = fdopen(fd, "wb");
  if (!file) {
    close(fd);
    unlink(path);
  }
  return file;
}

}  // namespace

FILE* create_exclusive(const std::string& path, PathForm form) {
  const std::string native = native_path(path, form);
  int fd = open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  return stream_for_new_file(fd, native.c_str());
}

FILE* create_temp_beside(const std::string& beside, std::string* temp_path, PathForm form) {
  std::string pattern = folder_of(native_path(beside, form)) + "/.korva-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return nullptr;
  FILE* file = stream_for_new_file(fd, name.data());
  if (file) *temp_path = name.data();
  return file;
}

bool copy_owner_and_mode(const std::string& from, const std::string& to, PathForm form) {
  struct stat st;
  if (stat(native_path(from, form).c_str(), &st) != 0) return false;
  const std::string native_to = native_path(to, form);
  mode_t mode = st.st_mode & 07777;
  // Only root may give a file away; anyone may give it a group of their own.
  // Owner first: changing it clears the set-id bits.
  if (chown(native_to.c_str(), st.st_uid, st.st_gid) != 0) {
    mode &= ~static_cast<mode_t>(S_ISUID);
    if (chown(native_to.c_str(), static_cast<uid_t>(-1), st.st_gid) != 0) mode &= ~static_cast<mode_t>(S_ISGID);
  }
  return chmod(native_to.c_str(), mode) == 0;
}

std::string resolve_links(const std::string& path, PathForm form) {
  std::string native = native_path(path, form);
  // Follow the chain by hand so that a link to a file that does not exist yet
  // still resolves to where the file would be.
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st;
    if (lstat(native.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return native;
    std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
    ssize_t n = readlink(native.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<size_t>(n) >= target.size()) return native;
    std::string next(target.data(), static_cast<size_t>(n));
    if (next.empty()) return native;
    if (next[0] != '/') {
      size_t slash = native.rfind('/');
      if (slash != std::string::npos) next = native.substr(0, slash + 1) + next;
    }
    native = next;
  }
  return native;
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (stat(native_path(a).c_str(), &sa) != 0 || stat(native_path(b).c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool file_id(const std::string& path, bool follow_links, FileId* id) {
  struct stat st;
  const std::string native = native_path(path);
  if ((follow_links ? stat(native.c_str(), &st) : lstat(native.c_str(), &st)) != 0) return false;
  id->volume = static_cast<uint64_t>(st.st_dev);
  id->index = static_cast<uint64_t>(st.st_ino);
  return true;
}

bool stream_id(FILE* file, FileId* id) {
  struct stat st;
  if (fstat(fileno(file), &st) != 0) return false;
  id->volume = static_cast<uint64_t>(st.st_dev);
  id->index = static_cast<uint64_t>(st.st_ino);
  return true;
}

bool is_link(const std::string& path) {
  struct stat st;
  return lstat(native_path(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

int create_fresh_file(int dir, const std::string& folder, std::string* name) {
  // mkstemp would give 0600; a file opened with 0666 gets what the umask (and a
  // default ACL) leaves, like any file a program creates.
  static unsigned counter = 0;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  uint64_t seed = static_cast<uint64_t>(getpid()) * 2654435761u ^ static_cast<uint64_t>(now.tv_nsec) ^
                  (static_cast<uint64_t>(now.tv_sec) << 20);
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint64_t value = seed + static_cast<uint64_t>(counter++) * 0x9E3779B97F4A7C15ull;
    std::string candidate = folder + ".korva-";
    for (int i = 0; i < 8; ++i) {
      candidate.push_back(kDigits[value % 36]);
      value /= 36;
    }
    const int fd = openat(dir, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      *name = candidate;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

FILE* create_new_beside(const std::string& beside, std::string* temp_path, PathForm form) {
  std::string folder = folder_of(native_path(beside, form));
  if (folder.back() != '/') folder.push_back('/');
  std::string candidate;
  const int fd = create_fresh_file(AT_FDCWD, folder, &candidate);
  if (fd < 0) return nullptr;
  FILE* file = stream_for_new_file(fd, candidate.c_str());
  if (file) *temp_path = candidate;
  return file;
}

namespace {

// Files that an interrupt removes. Plain arrays and a count that the handler
// reads: it may run between any two instructions of the code that fills them.
constexpr int kInterruptSlots = 8;
char* volatile interrupt_paths[kInterruptSlots];
// A file made below a held folder is removed relative to that folder (-1: the
// path is a plain one): the path that led to the folder may lead elsewhere now.
volatile int interrupt_folders[kInterruptSlots] = {-1, -1, -1, -1, -1, -1, -1, -1};
static_assert(sizeof interrupt_folders / sizeof interrupt_folders[0] == kInterruptSlots);

// Every signal whose default action ends the process and that a user, a
// shell or a resource limit may send while a file of ours is half written.
// SIGXFSZ is not among them: it is ignored, so that a write past the file-size
// limit fails (EFBIG) and the ordinary failure path runs.
constexpr int kEndingSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGXCPU,
                                  SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF};

void add_ending_signals(sigset_t* set) {
  for (int s : kEndingSignals) sigaddset(set, s);
}

void on_interrupt(int signal_number) {
  for (int i = 0; i < kInterruptSlots; ++i) {
    char* path = interrupt_paths[i];
    if (!path) continue;
    const int folder = interrupt_folders[i];
    if (folder >= 0) {
      unlinkat(folder, path, 0);
    } else {
      unlink(path);
    }
  }
  // Then end as the signal would have ended us, so that the parent sees it.
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
  raise(signal_number);
}

sigset_t deferred_before;
int deferred_depth = 0;

int lock_fd = -1;
int lock_depth = 0;

}  // namespace

bool set_binary_mode(FILE*) { return true; }

bool is_terminal(FILE* stream) {
  const int fd = fileno(stream);
  return fd >= 0 && isatty(fd) == 1;
}

bool environment_value(const std::string& name, std::string* value) {
  const char* text = std::getenv(name.c_str());
  if (text == nullptr) return false;
  value->assign(text);
  return true;
}

void prepare_process() {
  // A closed pipe shows as a failed write (EPIPE), which the console ignores
  // like any other; the command runs to its end and returns its own code.
  signal(SIGPIPE, SIG_IGN);
  // Past the file-size limit (ulimit -f) a write then fails like a full disk,
  // and the run removes its own temporary file and keeps the archive.
  signal(SIGXFSZ, SIG_IGN);
  for (int s : kEndingSignals) {
    struct sigaction action;
    // A signal that our parent set to be ignored (a background job, nohup)
    // stays ignored.
    if (sigaction(s, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) continue;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    add_ending_signals(&action.sa_mask);
    sigaction(s, &action, nullptr);
  }
}

void remove_on_interrupt_at(int folder, const std::string& name) {
  char* copy = strdup(name.c_str());
  if (!copy) return;
  const InterruptsDeferred held;
  for (int i = 0; i < kInterruptSlots; ++i) {
    if (!interrupt_paths[i]) {
      interrupt_folders[i] = folder;
      interrupt_paths[i] = copy;
      return;
    }
  }
  std::free(copy);
}

void keep_on_interrupt_at(int folder, const std::string& name) {
  char* found = nullptr;
  {
    const InterruptsDeferred held;
    for (int i = 0; i < kInterruptSlots; ++i) {
      if (interrupt_paths[i] && interrupt_folders[i] == folder && name == interrupt_paths[i]) {
        found = interrupt_paths[i];
        interrupt_paths[i] = nullptr;
        interrupt_folders[i] = -1;
        break;
      }
    }
  }
  std::free(found);
}

void remove_on_interrupt(const std::string& path, PathForm form) {
  remove_on_interrupt_at(-1, native_path(path, form));
}

void keep_on_interrupt(const std::string& path, PathForm form) { keep_on_interrupt_at(-1, native_path(path, form)); }

void defer_interrupts() {
  if (deferred_depth++ > 0) return;
  sigset_t held;
  sigemptyset(&held);
  add_ending_signals(&held);
  sigprocmask(SIG_BLOCK, &held, &deferred_before);
}

void allow_interrupts() {
  if (deferred_depth == 0 || --deferred_depth > 0) return;
  sigprocmask(SIG_SETMASK, &deferred_before, nullptr);
}

namespace {

/// How an edit lock is taken on a descriptor.
enum class LockKind { Folder, File };

/// One try; errno tells why it failed (EWOULDBLOCK or EAGAIN or EACCES: held).
bool try_lock(int fd, LockKind kind, bool wait) {
  if (kind == LockKind::Folder) return flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0;
  struct flock whole;
  std::memset(&whole, 0, sizeof whole);
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  return fcntl(fd, wait ? F_SETLKW : F_SETLK, &whole) == 0;
}

bool is_held_elsewhere(int error) { return error == EWOULDBLOCK || error == EAGAIN || error == EACCES; }

/// Takes the lock on `fd`, waiting for it as long as it takes; `waiting` is
/// called once the wait has lasted a second. False with errno when the lock
/// cannot be had at all.
bool take_lock(int fd, LockKind kind, const std::function<void()>& waiting) {
  // A short wait is the usual one and passes in silence: the lock is tried
  // again every few milliseconds until the second is over, then waited for.
  struct timespec began;
  clock_gettime(CLOCK_MONOTONIC, &began);
  for (;;) {
    if (try_lock(fd, kind, false)) return true;
    if (errno == EINTR) continue;
    if (!is_held_elsewhere(errno)) return false;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t waited_ms = (static_cast<int64_t>(now.tv_sec) - began.tv_sec) * 1000 +
                              (now.tv_nsec - began.tv_nsec) / 1000000;
    if (waited_ms >= 1000) break;
    struct timespec pause = {0, 20 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  if (waiting) waiting();
  while (!try_lock(fd, kind, true)) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace

bool lock_current_directory(const std::function<void()>& waiting) {
  if (lock_depth > 0) {
    ++lock_depth;
    return true;
  }
  // The folder itself is locked, not a file in it: there is no moment between
  // creating a lock file and locking it, and nothing is left behind. The
  // kernel drops the lock when the process ends, however it ends. A folder
  // this run may not read cannot be opened for that; no other lock would be
  // one that every run takes (flock ignores an O_PATH descriptor, and root
  // reads where others may not), so there is no lock then.
  int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  if (take_lock(fd, LockKind::Folder, waiting)) {
    lock_fd = fd;
    lock_depth = 1;
    return true;
  }
  close(fd);
  // Some file systems (NFS without local locks) lock no folder at all, and
  // every run in this folder finds the same: they all lock a file kept in it
  // for that instead, with the record locks that such file systems do share.
  if (errno != ENOLCK && errno != EBADF && errno != EINVAL && errno != EOPNOTSUPP && errno != ENOTSUP) return false;
  fd = open(".korva-lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !take_lock(fd, LockKind::File, waiting)) {
    close(fd);
    return false;
  }
  lock_fd = fd;
  lock_depth = 1;
  return true;
}

void unlock_current_directory() {
  if (lock_depth == 0 || --lock_depth > 0) return;
  close(lock_fd);
  lock_fd = -1;
}

bool list_directory(const std::string& dir, std::vector<DirEntry>* entries) {
  // One way of listing a folder: through the folder held open.
  Folder folder;
  if (folder.open(dir, true) != FolderError::None) return false;
  std::string why;
  return folder.list(entries, &why) == FolderError::None;
}

bool directory_id(const std::string& dir, DirId* id) {
  struct stat st;
  std::string native = dir.empty() ? std::string(".") : native_path(dir);
  if (stat(native.c_str(), &st) != 0) return false;
  id->volume = static_cast<uint64_t>(st.st_dev);
  id->index = static_cast<uint64_t>(st.st_ino);
  return true;
}

char path_separator() { return '/'; }

std::string find_on_path(const std::string& name) {
  auto usable = [](const std::string& candidate) {
    struct stat st;
    return stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0;
  };
  if (usable(name)) {
    char* cwd = getcwd(nullptr, 0);
    std::string full;
    if (cwd) full.append(cwd).append("/");
    full.append(name);
    std::free(cwd);
    return full;
  }
  const char* path = std::getenv("PATH");
  if (!path) return std::string();
  std::string list = path;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string dir = list.substr(start, end - start);
    if (dir.empty()) dir.assign(1, '.');
    std::string candidate = dir;
    candidate.append("/").append(name);
    if (usable(candidate)) return candidate;
    start = end + 1;
  }
  return std::string();
}

bool start_tool(const std::string& tool, const std::string& file) {
  // The tool is never waited for: let the system reap it.
  static bool reaping = false;
  if (!reaping) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = SIG_IGN;
    action.sa_flags = SA_NOCLDWAIT;
    sigemptyset(&action.sa_mask);
    sigaction(SIGCHLD, &action, nullptr);
    reaping = true;
  }
  std::string native_file = native_path(file);
  std::vector<char*> argv = {const_cast<char*>(tool.c_str()), const_cast<char*>("-s"), const_cast<char*>("-vlt"),
                             const_cast<char*>(native_file.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The tool gets no standard input of ours.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Broken pipes and the file-size limit are ignored here for our own sake;
  // the tool gets the defaults.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid;
  int rc = posix_spawn(&pid, tool.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0;
}

void advise_huge_pages(void* block, size_t bytes) {
#if defined(MADV_HUGEPAGE)
  // Only whole huge pages inside the block: advising a range also covers the
  // parts of its pages outside it, which may belong to someone else.
  const uintptr_t start = reinterpret_cast<uintptr_t>(block);
  if (block == nullptr || bytes > UINTPTR_MAX - start) return;
  const uintptr_t first = (start + kHugePage - 1) & ~uintptr_t{kHugePage - 1};
  const uintptr_t end = (start + bytes) & ~uintptr_t{kHugePage - 1};
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
  (void)block;
  (void)bytes;
#endif
}

void* allocate_big_block(size_t bytes) {
  void* block = nullptr;
  if (posix_memalign(&block, kHugePage, bytes != 0 ? bytes : 1) != 0) return nullptr;
  advise_huge_pages(block, bytes);
  return block;
}

std::string absolute_path(const std::string& path) {
  const std::string native = native_path(path);
  if (native.empty() || native[0] == '/') return native;
  char* cwd = getcwd(nullptr, 0);
  if (cwd == nullptr) return path;
  std::string full = cwd;
  std::free(cwd);
  if (full.empty() || full.back() != '/') full += '/';
  return full + native;
}

namespace {

void* run_worker_body(void* body) {
  const std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(body));
  (*owned)();
  return nullptr;
}

}  // namespace

std::function<void()> start_worker_thread(std::function<void()> body) {
  auto* owned = new (std::nothrow) std::function<void()>(std::move(body));
  if (owned == nullptr) return nullptr;
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) {
    delete owned;
    return nullptr;
  }
  size_t stack = kWorkerStack;
#ifdef PTHREAD_STACK_MIN
  if (stack < static_cast<size_t>(PTHREAD_STACK_MIN)) stack = static_cast<size_t>(PTHREAD_STACK_MIN);
#endif
  pthread_attr_setstacksize(&attributes, stack);
  pthread_t thread;
  const int started = pthread_create(&thread, &attributes, run_worker_body, owned);
  pthread_attr_destroy(&attributes);
  if (started != 0) {
    delete owned;
    return nullptr;
  }
  return [thread] { pthread_join(thread, nullptr); };
}

void limit_allocator_arenas() {
#if defined(__GLIBC__) && defined(M_ARENA_MAX)
  // The workers allocate little of their own (their blocks come from the
  // submitting thread): one arena beside the main one serves them.
  mallopt(M_ARENA_MAX, 2);
#endif
}

}  // namespace korva::platform
