#pragma once
// What only the tests and the benchmarks need of the system: running a program
// and watching it, and moving between folders. Not part of KORVA itself.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace korva::platform {

/// The absolute path of the current directory; empty when it cannot be found.
std::string current_directory();

/// Makes `dir` the current directory. False when it cannot.
bool change_directory(const std::string& dir);

struct ProcessOptions {
  std::string program;
  std::vector<std::string> args;  ///< without the program name
  std::string cwd;                ///< empty: the current directory
  /// Extra environment (NAME=value); replaces variables of the same name.
  std::vector<std::string> env;
  /// When not 0: the file-size limit of the child, with SIGXFSZ at its
  /// default, as a shell's "ulimit -f" leaves it.
  uint64_t file_size_limit = 0;
  /// When not 0: the most address space the child may map, in bytes (POSIX
  /// only; elsewhere it is not applied).
  uint64_t address_space_limit = 0;
  /// Polled while the child runs; when it returns true the child is stopped
  /// with `stop` (on Windows it is always terminated).
  std::function<bool()> kill_when;
  enum class Stop { Kill, Interrupt, Terminate, HangUp };
  Stop stop = Stop::Kill;
  /// When not 0, the signal that stops the child in place of `stop` (POSIX only).
  int stop_signal = 0;
  /// Called with all that the child has written to standard error so far,
  /// each time more of it arrives (POSIX only).
  std::function<void(const std::string& err)> on_error_output;
  /// Standard output and standard error go to a pipe that nobody reads any
  /// more (POSIX only), with broken pipes at their default in the child.
  bool reader_gone = false;
};

struct ProcessResult {
  std::string out;
  std::string err;
  int exit_code = -1;   ///< as the platform reports it (8 bits on POSIX)
  bool killed = false;  ///< ended by a signal
  bool started = false;
  uint64_t peak_rss_kb = 0;   ///< the child's peak resident memory, where the platform tells
  double seconds = 0;         ///< wall-clock time from start to end
  double cpu_seconds = 0;     ///< user plus system time of the child, where the platform tells
  uint64_t minor_faults = 0;  ///< pages first touched without a read from disk (POSIX; Windows: all faults)
};

ProcessResult run_process(const ProcessOptions& options);

/// Whether starting the file at `path` (which must be no program) is reported
/// as a failed start here, as the image tool's start reports it. Not so under
/// a user-mode emulator, which starts a child before it knows whether the
/// program can run.
bool start_of_a_non_program_fails(const std::string& path);

/// A racing process for tests: swaps two entries of the file system (each
/// taking the other's place in one step) over and over on a thread of its
/// own, from `start` until `stop`.
class EntrySwapper {
 public:
  EntrySwapper() = default;
  ~EntrySwapper();
  EntrySwapper(const EntrySwapper&) = delete;
  EntrySwapper& operator=(const EntrySwapper&) = delete;
  /// False where the platform cannot swap two entries in one step.
  bool start(const std::string& a, const std::string& b);
  /// Stops the swapping; how many swaps there were.
  uint64_t stop();

 private:
  struct Running;
  Running* running_ = nullptr;
};

}  // namespace korva::platform
