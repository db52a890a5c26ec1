#pragma once
// The three listings of an open archive: -l (every member with its place),
// -L (the names alone) and +l (the layout: padding, gaps and the sums that
// check the size field), printed from what the library tells of the archive.

#include <string>

#include "base/console_log.h"
#include "korva/archive.h"

namespace korva {

/// -l, or with `names_only` -L. `shown_path` is the archive's path as typed.
void list_contents(const Archive& archive, const std::string& shown_path, ConsoleLog& log, bool names_only);

/// +l. The file's length is asked again by `shown_path`, as it is now.
void list_layout(const Archive& archive, const std::string& shown_path, ConsoleLog& log);

}  // namespace korva
