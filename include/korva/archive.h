#pragma once
// BIGF archives for other programs: open one, list its members, read a member's
// bytes, and write the archive in any of its three forms to a path of your
// choice. Nothing is printed unless you give a log (korva/log.h).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "korva/api.h"

namespace korva {

class ConsoleLog;
class VivArchive;

enum class ArchiveForm {
  Plain,    ///< members back to back; the size field is the file length
  Aligned,  ///< members at multiples of 16; the size field leaves the padding out
  Bigviv,   ///< aligned, an "L222" record behind the directory, the size little-endian
};

struct ArchiveMember {
  std::string name;
  uint32_t offset = 0;
  uint32_t size = 0;  ///< bytes stored (compressed size for a RefPack member)
  bool compressed = false;
};

/// Results are the tool's exit codes: 0 for success, else an error code
/// (3 cannot open, 4 cannot read, 5 not an archive or a wrong size, 6..9 cut
/// short, 12 cannot write).
class KORVA_API Archive {
 public:
  /// Failure texts go to `log` when given.
  explicit Archive(ConsoleLog* log = nullptr);
  ~Archive();
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  int open(const std::string& path);
  void close();

  ArchiveForm form() const;
  std::vector<ArchiveMember> members() const;

  /// The member's bytes as stored, or decoded when `decompress` is set and they
  /// are a RefPack stream.
  int read_member(size_t index, std::vector<uint8_t>* bytes, bool decompress = false) const;

  /// Writes a complete archive with the same members in `form` to `path`. The
  /// file appears whole or not at all: it is written beside its final place
  /// and renamed over it. The open archive itself is not changed.
  int write(const std::string& path, ArchiveForm form);

 private:
  std::unique_ptr<VivArchive> archive_;
};

}  // namespace korva
