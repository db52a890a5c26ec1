#pragma once
// What one run of the command line shares between its parts: the console it
// prints through, the switches of its prefix options, and its one archive.

#include <string>

#include "base/console_log.h"
#include "korva/archive.h"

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

/// Nothing more reaches standard output for the rest of the run; once set, it
/// is never cleared.
void set_silent();

/// Where extraction writes, as the prefix options -r and +r chose.
ExtractMode& extract_mode();

/// The run's one archive, printing through the process console.
Archive& archive();

/// Opens the run's archive, remembering the path as typed: the listings
/// show it, and -r names its folder after it.
Error open_archive(const std::string& path);
/// The path of the last `open_archive`.
const std::string& archive_path();

}  // namespace korva
