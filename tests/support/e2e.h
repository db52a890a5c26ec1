#pragma once
// Runs the built korva in a fresh temporary directory and hands back exactly
// what it printed, its exit code and the files it left.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/testing.h"

namespace korva::test {

/// A fresh directory, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  void write(const std::string& name, const std::string& bytes) const;  ///< creates folders
  std::string read(const std::string& name) const;                      ///< "" when missing
  bool exists(const std::string& name) const;
  /// Every regular file below the directory, relative, "/"-separated, sorted.
  std::vector<std::string> files() const;

 private:
  std::filesystem::path path_;
};

struct RunResult {
  std::string out;
  std::string err;
  int code = -1;
  bool killed = false;
};

struct RunOptions {
  std::vector<std::string> env;  ///< NAME=value pairs added to the environment
  uint64_t file_size_limit = 0;
  uint64_t address_space_limit = 0;  ///< see ProcessOptions; POSIX only
  std::function<bool()> kill_when;
  platform::ProcessOptions::Stop stop = platform::ProcessOptions::Stop::Kill;
  int stop_signal = 0;                                          ///< see platform::ProcessOptions
  std::function<void(const std::string& err)> on_error_output;  ///< see platform::ProcessOptions
  bool reader_gone = false;                                     ///< standard output and error go to a pipe nobody reads
};

/// Options that only add environment variables.
inline RunOptions with_env(std::vector<std::string> env) {
  RunOptions options;
  options.env = std::move(env);
  return options;
}

/// What an edit says on standard error when it finds a tmp.viv that no
/// running KORVA made, and leaves it alone.
inline constexpr char kTmpInTheWay[] =
    "'tmp.viv' is in the way: it may be a file of yours, or the only complete copy of an archive from an earlier "
    "run that failed. Move it away, then run the command again.\n";

/// What it says instead when that tmp.viv is no complete archive: a file of
/// the user's, or one that a killed run left unfinished.
inline constexpr char kIncompleteTmpInTheWay[] =
    "'tmp.viv' is in the way: it may be a file of yours, or an incomplete archive from an earlier run that was "
    "killed. Move it away, then run the command again.\n";

/// Runs korva with `args` in `dir`, with no standard input.
RunResult run_korva(const TempDir& dir, const std::vector<std::string>& args, const RunOptions& options = {});
/// The same in any folder.
RunResult run_korva_in(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                       const RunOptions& options = {});

/// Path of the built korva binary.
std::string korva_binary();

/// Folder of the shipped fixture files.
std::string fixtures_dir();

/// The banner as korva writes it to standard error, in the platform's line ends.
std::string expected_banner();

/// Exit code as the platform shows it (-1 becomes 255 on POSIX; Windows keeps
/// all 32 bits, so -1 stays -1).
int shown_exit(int code);

/// Console text as korva's streams carry it: standard output and standard error
/// are in text mode on Windows, so every "\n" arrives as "\r\n" there.
std::string nl(const std::string& text);

/// The separator of the paths that extraction builds ("/" or "\"), as text.
std::string sep();

/// A search path (the value of PATH) made of these folders, in order.
std::string search_path(const std::vector<std::string>& folders);

/// Puts a recording pixmill.exe into `folder`: each run appends its arguments
/// as one line to the file that `pixmill_record` names.
void install_pixmill_recorder(const std::filesystem::path& folder);
std::filesystem::path pixmill_record(const std::filesystem::path& folder);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

/// Bytes from a list of values 0..255, for building fixtures in a test.
std::string bytes(std::initializer_list<int> values);

}  // namespace korva::test
