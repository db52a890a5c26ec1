#pragma once
// -c and -u of one loose file as the program runs them, for tests that look at
// the file a conversion leaves and at the result it tells.

#include <string>

#include "korva/errors.h"
#include "korva/refpack.h"

namespace korva {
class ConsoleLog;
}

namespace korva::test {

/// Converts the file at `path` in place, through the same steps as the
/// command line: read whole, encoded (or decoded), put in its place. The
/// encoder's dots go to `dots` (nowhere without one). The file's outcome: 0,
/// or why it was not converted (ERR_READ, ERR_OPEN, ERR_WRITE, ERR_FAILURE).
/// `decoded`, when given, receives how a stream's decode ended where it did not
/// make the declared size whole (short, or no decode); it is left as it was
/// otherwise.
Error convert_in_place(const std::string& path, bool uncompress, ConsoleLog* dots = nullptr,
                       CompressionLevel level = CompressionLevel::Standard, RefpackResult* decoded = nullptr);

inline Error compress_in_place(const std::string& path, ConsoleLog* dots = nullptr,
                               CompressionLevel level = CompressionLevel::Standard) {
  return convert_in_place(path, false, dots, level);
}

inline Error uncompress_in_place(const std::string& path, RefpackResult* decoded = nullptr) {
  return convert_in_place(path, true, nullptr, CompressionLevel::Standard, decoded);
}

}  // namespace korva::test
