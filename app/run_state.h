#pragma once
// What one run of the command line shares between its parts: the console it
// prints through, the switches of its prefix options, and its one archive.

#include "archive/viv_archive.h"
#include "base/console_log.h"

namespace korva {

/// The process console: standard output (flushed after every text, so that it
/// interleaves with standard error as written) until the run is silenced;
/// warnings on standard error, silenced or not.
ConsoleLog& console();

/// Nothing more reaches standard output for the rest of the run; once set, it
/// is never cleared.
void set_silent();

/// Where extraction writes, as the prefix options -r and +r chose.
ExtractMode& extract_mode();

/// The run's one archive, printing through the process console.
VivArchive& archive();

}  // namespace korva
