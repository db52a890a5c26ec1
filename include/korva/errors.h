#pragma once
// The results of the library's operations. Their numbers are the command
// line's exit codes, and stay as they are.

#include <cstddef>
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
  Exists = 18,     ///< a file that must be new exists already
  NotFound = -1,   ///< the name to extract fits no member
};

/// The code's constant name ("ERR_OPEN"), the one the command line prints
/// after "err = ": also for success ("ERR_OK"), a cancelled call
/// ("ERR_CANCELLED") and a file that exists already ("ERR_EXISTS");
/// "UNKNOWN_ERROR" for NotFound, which is no failure of an archive, and for
/// any value that is not an enumerator of Error.
KORVA_API const char* error_name(Error code);

/// A sentence for people: "the file could not be opened"; "unknown error" for
/// a value that is not an enumerator of Error.
KORVA_API const char* error_message(Error code);

/// Every enumerator of Error, each once: Ok first, then the failures in the
/// order of their numbers, NotFound last. Returns the first of `*count` codes
/// (`count` may be null); the list lives as long as the library and is never
/// empty. For bindings that give each code a name or a class of their own
/// without copying the list.
KORVA_API const Error* error_codes(size_t* count);

}  // namespace korva
