#pragma once
// The three listings of an open archive: -l (every member with its place),
// -L (the names alone) and +l (the layout: padding, gaps and the sums that
// check the size field), printed from what the library tells of the archive.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/member_stream.h"
#include "base/console_log.h"
#include "korva/archive.h"

namespace korva {

/// What a listing is printed from: an archive's header and members as the
/// library tells them (the calls of `Archive` of the same names).
class ListingSource {
 public:
  virtual ~ListingSource() = default;
  virtual bool is_open() const = 0;
  virtual ArchiveHeader header() const = 0;
  virtual size_t member_count() const = 0;
  virtual std::vector<ArchiveMember> members(size_t first, size_t count) const = 0;
  virtual std::string member_name(size_t index) const = 0;
};


/// -l, or with `names_only` -L. `shown_path` is the archive's path as typed.
void list_contents(const ListingSource& source, const std::string& shown_path, ConsoleLog& log, bool names_only);
void list_contents(const Archive& archive, const std::string& shown_path, ConsoleLog& log, bool names_only);

/// +l. The file's length is asked again by `shown_path`, as it is now.
void list_layout(const ListingSource& source, const std::string& shown_path, ConsoleLog& log);
void list_layout(const Archive& archive, const std::string& shown_path, ConsoleLog& log);

}  // namespace korva
