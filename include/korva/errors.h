#pragma once
// The results of the library's operations. Their numbers are the command
// line's exit codes, and stay as they are.

#include <cstdint>

#include "korva/api.h"

namespace korva {

enum class Error : int32_t {
  Ok = 0,
  True = 1,        ///< a test whose answer is yes (not a failure)
  Failure = 2,     ///< no archive open, no memory, the temporary file could not be made
  Open = 3,        ///< a file could not be opened
  Read = 4,        ///< a file or member could not be read whole; a file that must be new exists
  Viv = 5,         ///< not an archive of a known variant, its size field is wrong, or a form its variant lacks
  Nfiles = 6,      ///< the header is cut short before its member count
  Doff = 7,        ///< the header is cut short before its data offset
  FileDoff = 8,    ///< a directory record is cut short before its offset
  FileSize = 9,    ///< a directory record is cut short before its size
  FileName = 10,   ///< nothing fits: a missing file, a mask or name that fits no member
  Bounds = 11,     ///< an index outside the table
  Write = 12,      ///< a write, create or rename failed; a member was not extracted
  Help = 13,       ///< the usage text was shown
  Size = 14,       ///< a size outside what the format holds
  Format = 15,     ///< a stream that is not RefPack, or corrupt
  Cancelled = 17,  ///< the progress callback asked to stop; nothing was changed
  NotFound = -1,   ///< the name to extract fits no member
};

/// The code's constant name as the command line prints it ("ERR_OPEN"), also
/// for success ("ERR_OK") and a cancelled call ("ERR_CANCELLED"); "UNKNOWN_ERROR"
/// for NotFound and any value outside the named codes.
KORVA_API const char* error_name(Error code);

/// A sentence for people: "the file could not be opened".
KORVA_API const char* error_message(Error code);

}  // namespace korva
