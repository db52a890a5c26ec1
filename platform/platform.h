#pragma once
// Everything that differs between POSIX and Windows sits behind these functions.
// Paths given here are as the user typed them ("\" or "/" separators); the
// implementation turns them into the platform's own form only for the system call.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace korva::platform {

// ---- files -------------------------------------------------------------------

/// How a path names its file. A typed path is as a user types it: "\" and
/// "/" both separate folders. A listed path is built from the names that
/// folder listings gave: only "/" separates, and on POSIX a "\" in it is part
/// of a name, as a file name there may hold one.
enum class PathForm { Typed, Listed };

/// The path as the file system wants it: on POSIX every "\" of a typed path
/// becomes "/".
std::string native_path(const std::string& path, PathForm form = PathForm::Typed);

/// fopen in binary mode, for regular files only: a directory, FIFO, socket or
/// device is refused for every mode, and the open itself never waits for the
/// other end of a FIFO.
FILE* open_file(const std::string& path, const char* mode, PathForm form = PathForm::Typed);

/// A regular file open for reading without a stream's buffer: its bytes go
/// straight to where the caller wants them, and opening it costs no more than
/// the open and one look at what was opened. Refused as open_file refuses: a
/// directory, FIFO, socket or device, and the open never waits for the other
/// end of a FIFO.
class InputFile {
 public:
  InputFile() = default;
  ~InputFile() { close(); }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  /// False, with errno, when there is no regular file to read at the path.
  /// With `try_writing` the file is opened for writing as well where this run
  /// may write it, so that a caller that will replace it learns that from the
  /// same open; else, or where it may not, for reading only. Only for a path
  /// just seen to hold a regular file: a device may act on an open for writing.
  /// A path too long for the system to take in one call is reached a folder
  /// at a time, however deep the file lies.
  bool open(const std::string& path, bool try_writing = false, PathForm form = PathForm::Typed);
  bool is_open() const { return handle_ != kNone; }
  /// Opened for writing as well.
  bool writable() const { return writable_; }
  /// The file's length as it was opened.
  uint64_t length() const { return length_; }
  /// Exactly n bytes from where the last read ended; false when they cannot
  /// be read, or the file ends first.
  bool read(void* out, size_t n);
  void close();

 private:
  static constexpr intptr_t kNone = -1;
  intptr_t handle_ = kNone;
  uint64_t length_ = 0;
  bool writable_ = false;
};

/// Why a regular file cannot be opened for reading at the path, in the
/// system's words ("No such file or directory"), as a message tells it after
/// an open failed; empty when it opens now.
std::string why_not_readable(const std::string& path, PathForm form = PathForm::Typed);

/// Opens a text file for reading (list files). Anything readable but a
/// directory is taken: a list may come from a pipe.
FILE* open_text_file(const std::string& path);

/// Makes a FIFO (named pipe) at the path. False where the platform has none.
bool make_fifo(const std::string& path);

/// 64-bit positioning of a stream.
bool seek_to(FILE* file, uint64_t position);
bool tell(FILE* file, uint64_t* position);
/// The length of an open stream, without moving it.
bool stream_length(FILE* file, uint64_t* length);

/// Flushes the stream's buffer and its data to the disk.
bool flush_to_disk(FILE* file);

bool exists(const std::string& path);  ///< any entry at all, links included
bool is_directory(const std::string& path);
bool is_regular_file(const std::string& path);
bool make_directory(const std::string& path);
bool remove_file(const std::string& path, PathForm form = PathForm::Typed);

enum class RenameResult { Ok, CrossDevice, Failed };
/// Replaces `to` by `from` in one step (an existing `to` is replaced atomically).
/// Both paths are in `form`.
RenameResult rename_replace(const std::string& from, const std::string& to, PathForm form = PathForm::Typed);

/// A second name for an existing file; false where the file system cannot.
bool hard_link(const std::string& existing, const std::string& new_name);

/// Creates a new file for binary writing; fails if anything exists at the path,
/// a symbolic link included (the link is never followed).
FILE* create_exclusive(const std::string& path, PathForm form = PathForm::Typed);

/// Creates a new, exclusive temporary file in the folder of `beside`;
/// `temp_path` receives its path in the file system's own form (native_path),
/// which is to be used as a listed path from then on.
FILE* create_temp_beside(const std::string& beside, std::string* temp_path, PathForm form = PathForm::Typed);

/// Gives `to` the permission bits of `from`, and its owner and group where the
/// process may set them (as root). When the owner cannot be given, the set-user
/// and set-group bits are left out, as a copy by anyone else would have them.
/// Best effort where the platform has none of these. Both paths are in `form`.
bool copy_owner_and_mode(const std::string& from, const std::string& to, PathForm form = PathForm::Typed);

/// The path with every symbolic link along it followed; the path itself when it
/// names no link or cannot be resolved. The result is in the file system's own
/// form (native_path), to be used as a listed path from then on: a link's
/// target is a name as the file system holds it, "\" and all.
std::string resolve_links(const std::string& path, PathForm form = PathForm::Typed);

/// True when both paths name the same existing file.
bool same_file(const std::string& a, const std::string& b);

/// Identity of a file: device and inode, or volume and file index.
struct FileId {
  uint64_t volume = 0;
  uint64_t index = 0;
  bool operator==(const FileId&) const = default;
};

/// The identity of the file at `path`. Without `follow_links`, a link at the
/// path is itself what is identified. False when there is nothing.
bool file_id(const std::string& path, bool follow_links, FileId* id);

/// The identity of the file that an open stream reads or writes.
bool stream_id(FILE* file, FileId* id);

/// What lies at a path that is to be read later: anything at all (a link
/// counts, even one that leads nowhere); whether it leads somewhere, and to
/// what file; and when that is a regular file, its length.
struct PathProbe {
  bool exists = false;
  bool reached = false;
  FileId id;
  bool regular = false;
  uint64_t length = 0;
};
PathProbe probe_path(const std::string& path, PathForm form = PathForm::Typed);

/// True when the path itself is a symbolic link (on Windows any reparse point,
/// junctions included); the link is not followed to find out.
bool is_link(const std::string& path);

/// The path made independent of the current directory: a relative one is
/// joined to the current directory as it is now (in the platform's form); an
/// absolute one, or one whose directory cannot be found, comes back as it is.
std::string absolute_path(const std::string& path);

/// Creates a new, exclusive file in the folder of `beside` for binary writing,
/// with the permissions that any new file made there gets (on POSIX 0666 less
/// the umask), so that it can take the place of `beside`; `temp_path`
/// receives its path in the file system's own form, as create_temp_beside.
FILE* create_new_beside(const std::string& beside, std::string* temp_path, PathForm form = PathForm::Typed);

// ---- the process ---------------------------------------------------------------

/// The stream passes bytes as they are (on Windows, no line-end translation
/// and no end-of-file byte); true where it does.
bool set_binary_mode(FILE* stream);

/// True when the stream is a terminal (on Windows a console), where a user
/// watches what is printed as it comes.
bool is_terminal(FILE* stream);

/// Made once at start: a reader that goes away (a closed pipe) and the
/// file-size limit make writes fail instead of ending the process, and an
/// interrupt (on POSIX every signal that ends a process by default and can be
/// caught; on Windows the console's break events) first removes the files
/// registered below.
void prepare_process();

/// The value of an environment variable; false when it is not set.
bool environment_value(const std::string& name, std::string* value);

/// Registers a file of this run's own that an interrupt must not leave behind
/// (an incomplete tmp.viv, a temporary file beside its target).
void remove_on_interrupt(const std::string& path, PathForm form = PathForm::Typed);
/// The file is finished with, or must now stay: an interrupt leaves it alone.
/// The path in the form it was registered in.
void keep_on_interrupt(const std::string& path, PathForm form = PathForm::Typed);

/// An interrupt that arrives between these two calls waits for the second, so
/// that a file can be created and registered above as one step. Nested calls count.
void defer_interrupts();
void allow_interrupts();

class InterruptsDeferred {
 public:
  InterruptsDeferred() { defer_interrupts(); }
  ~InterruptsDeferred() { allow_interrupts(); }
  InterruptsDeferred(const InterruptsDeferred&) = delete;
  InterruptsDeferred& operator=(const InterruptsDeferred&) = delete;
};

/// Makes a file of this run's own with `create` (which gets the path to make,
/// or fills it in) and registers it for removal on an interrupt, with no
/// moment between the two at which an interrupt would leave it behind.
/// `form`: the form of the path that `create` leaves.
template <typename Create>
FILE* create_removed_on_interrupt(std::string* path, Create create, PathForm form = PathForm::Typed) {
  const InterruptsDeferred deferred;
  FILE* file = create(path);
  if (file) remove_on_interrupt(*path, form);
  return file;
}

/// Edits that rebuild through tmp.viv in the current directory take turns: a
/// process-wide lock on that folder, which every KORVA run respects. Waits
/// while another run holds it; when that wait has lasted about a second,
/// `waiting` (when given) is called, once, so that a user learns why nothing
/// happens. Nested calls count; the lock goes when the last is undone, and
/// with the process when it dies. False when the folder cannot be locked the
/// way every run locks it (on POSIX, when this run may not read it): the
/// caller must not edit then.
bool lock_current_directory(const std::function<void()>& waiting = nullptr);
void unlock_current_directory();

/// Holds the current directory's edit lock for as long as it lives.
class CurrentDirectoryLock {
 public:
  explicit CurrentDirectoryLock(const std::function<void()>& waiting = nullptr)
      : held_(lock_current_directory(waiting)) {}
  ~CurrentDirectoryLock() {
    if (held_) unlock_current_directory();
  }
  CurrentDirectoryLock(const CurrentDirectoryLock&) = delete;
  CurrentDirectoryLock& operator=(const CurrentDirectoryLock&) = delete;

  bool held() const { return held_; }

 private:
  bool held_;
};

// ---- directory listing ---------------------------------------------------------

struct DirEntry {
  std::string name;
  bool is_dir = false;   ///< a directory, or a link to one
  bool is_file = false;  ///< a regular file, or a link to one (never a FIFO, socket or device)
  bool is_link = false;  ///< the entry itself is a symbolic link (on Windows also a junction)
  /// Why the entry could not be looked at, in the system's words (a link
  /// that leads nowhere or round in a loop, an entry gone since it was
  /// listed); empty when it could.
  std::string unreached;
};

/// Every entry of `dir` ("" is the current directory), "." and ".." included
/// where the platform lists them. False when the directory cannot be listed.
bool list_directory(const std::string& dir, std::vector<DirEntry>* entries);

/// Identity of a directory (device and inode, or volume and file ID), so that an
/// expansion can tell that it is already inside it.
struct DirId {
  uint64_t volume = 0;
  uint64_t index = 0;
  bool operator==(const DirId&) const = default;
};
bool directory_id(const std::string& dir, DirId* id);

// ---- the image tool ------------------------------------------------------------

/// The separator of paths that extraction builds.
char path_separator();

/// The first regular (and on POSIX executable) file of that name in the current
/// directory, then in each directory of PATH; empty when there is none.
std::string find_on_path(const std::string& name);

/// Starts `tool -s -vlt file` without waiting for it. True when it started.
bool start_tool(const std::string& tool, const std::string& file);

// ---- memory --------------------------------------------------------------------

/// The size of the pages that can back big blocks where the system offers them.
inline constexpr size_t kHugePage = size_t{2} << 20;

/// Asks the system to back the huge pages that lie wholly inside the block with
/// huge pages: a first touch of fresh memory then costs one fault per 2 MiB
/// instead of one per 4 KiB. A hint only; nothing where the platform has none.
void advise_huge_pages(void* block, size_t bytes);

/// A block for a big buffer, released with std::free like any malloc block.
/// Where huge pages exist it starts on a huge-page boundary and is advised to
/// use them. Null without memory.
void* allocate_big_block(size_t bytes);

// ---- worker threads ------------------------------------------------------------

/// The stack a worker thread reserves: the codec's work keeps its data on the
/// heap, and dozens of workers must not take the address space that the
/// members' blocks need.
inline constexpr size_t kWorkerStack = size_t{512} << 10;

/// Starts `body` on a thread of its own with a stack of kWorkerStack, and
/// gives back what waits for its end; an empty function when it cannot start.
/// The thread starts with this thread's signal mask.
std::function<void()> start_worker_thread(std::function<void()> body);

/// For a process that runs many workers: the allocator keeps few per-thread
/// arenas (glibc reserves 64 MiB of address space for each), so that under a
/// limit on address space the room goes to the blocks the work needs. Nothing
/// where the allocator has no such arenas.
void limit_allocator_arenas();

}  // namespace korva::platform
