#pragma once
// What one run of the command line shares between its parts: the console it
// prints through, the switches of its prefix options, and its one archive.

#include <optional>
#include <string>
#include <vector>

#include "base/console_log.h"
#include "korva/archive.h"
#include "korva/refpack.h"

namespace korva {

/// Where extraction writes its files.
enum ExtractMode : int {
  ExtractFlat = 0,             ///< under the members' own names, in the current directory
  ExtractToFolder = 1,         ///< into a folder named after the archive
  ExtractToFolderRunTool = 2,  ///< the same, handing each .fsh file to the image tool
};

/// The process console: standard output until the run is silenced; warnings
/// on standard error, silenced or not. On a terminal each text shows as it is
/// printed; elsewhere standard output goes in large blocks, flushed before
/// every text to standard error, before any wait (`flush`) and at exit, so
/// that the two interleave as written where both reach one file.
ConsoleLog& console();

/// Standard output for what a program reads (a JSON document, a member's
/// bytes): printed whether or not the run is silenced, in the same order as
/// the console's texts. A command that prints through it silences the
/// console first, so that nothing else reaches standard output.
ConsoleLog& data_output();
/// Writes bytes to standard output as they are (on Windows, no line-end
/// translation); false when they could not all be written.
bool write_data(const void* bytes, size_t size);

/// Nothing more reaches standard output for the rest of the run; once set, it
/// is never cleared.
void set_silent();

/// At the end of a run: progress dots that ended it on a terminal get their
/// line end, so that what the shell shows next starts a line of its own.
void end_progress_line();

/// What the long options before the command word asked for. Left as they
/// are, every command behaves exactly as without them.
struct LongOptions {
  /// -a/+a: members are named by the file's path below the current folder.
  bool keep_paths = false;
  /// Between the folders of such a name; 0: as the archive's names have it.
  char separator = 0;
  /// Leading folders of each path that the name leaves out.
  unsigned strip = 0;
  /// -e/-E write below this folder (made with its parents); empty: as ever.
  std::string output_dir;
  /// -e/-E write the one member that fits to standard output.
  bool to_stdout = false;
  /// Extraction leaves files that exist as they are.
  bool no_clobber = false;
  /// Listings, -f and --test print one JSON document instead of their text.
  bool json = false;
  /// -n makes, and -v/+v/-V convert to, this variant.
  std::optional<ArchiveVariant> variant;
  /// -c and +a compress at this level.
  CompressionLevel level = CompressionLevel::Standard;
  /// -a/+a read the files that their patterns name below this folder; empty:
  /// the current one.
  std::string from;
  /// Files and members that these masks fit are left out (`excluded_by`).
  std::vector<std::string> exclude;
  /// -l, -L, -e and -E read a damaged archive for the members it holds whole.
  bool salvage = false;
  /// --stack compares names without ASCII case.
  bool ignore_case = false;
  /// --stack writes the merged view as one archive here; empty: it does not.
  std::string into;
};

/// One run of the command line: made at its start, and handed to every part
/// that works for it. Only the process's console sinks stay outside it,
/// as the exit flushes them after the run has ended.
struct RunState {
  explicit RunState(ConsoleLog& log) : console(log) {}
  RunState(const RunState&) = delete;
  RunState& operator=(const RunState&) = delete;

  /// Opens the run's archive, remembering the path as typed: the listings
  /// show it, and -r names its folder after it. What went wrong is told.
  Error open_archive(const std::string& path);

  ConsoleLog& console;
  /// What the long options before the command word asked for.
  LongOptions options;
  /// Where extraction writes, as the prefix options -r and +r chose.
  ExtractMode extract_mode = ExtractFlat;
  /// The run's one archive; it prints nothing itself.
  Archive archive;
  /// The path of the last `open_archive`.
  std::string archive_path;
  /// --salvage left members of the archive out: the run ends with ERR_FORMAT
  /// unless it fails otherwise.
  bool left_out = false;
  /// The staged file in the way that the user has been told about: a second
  /// save in the same run (a list's, then the command's own) does not repeat it.
  std::string told_in_the_way;
  /// Told that members are named without their folders: once a run is enough.
  bool told_folders_dropped = false;
};

}  // namespace korva
