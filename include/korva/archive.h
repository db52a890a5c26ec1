#pragma once
// BIGF archives for other programs: create or open one, list, read, add,
// replace and delete members, extract them safely into a folder, convert
// between the three forms, and write the result atomically. Changes are made
// to the open archive in memory and reach the disk at `save` or `write`.
// Nothing is printed unless you give a log (korva/log.h).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "korva/api.h"
#include "korva/errors.h"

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
  uint32_t offset = 0;        ///< where its bytes lie in the file (0 for a member not yet written)
  uint32_t size = 0;          ///< bytes stored (the compressed size for a RefPack member)
  bool compressed = false;    ///< its stored bytes are a RefPack stream
  uint32_t decoded_size = 0;  ///< the size a RefPack stream declares; 0 when not compressed
};

/// How an added member is written: as given, or as a RefPack stream (bytes
/// that already are one, or cannot be compressed, are stored as they are).
enum class Storage { Stored, Compressed };

/// A member that extraction did not write, and why.
struct SkippedMember {
  std::string name;
  std::string reason;
};

/// Called during long work with the bytes done and the bytes in all (the
/// members' sizes in the table); return false to cancel: the work stops with
/// `Error::Cancelled` and nothing on the disk is changed.
using Progress = std::function<bool(uint64_t done, uint64_t total)>;

class KORVA_API Archive {
 public:
  /// Failure texts go to `log` when given.
  explicit Archive(ConsoleLog* log = nullptr);
  ~Archive();
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  /// Makes a new, empty archive file at `path` (which must not exist) and
  /// opens it; `form` is the form its next `save` writes.
  Error create(const std::string& path, ArchiveForm form = ArchiveForm::Plain);
  Error open(const std::string& path);
  void close();

  /// The form the archive was read in, or that the next `save` or `write` gives it.
  ArchiveForm form() const;
  void set_form(ArchiveForm form);

  std::vector<ArchiveMember> members() const;

  /// The member's bytes as stored, or decoded when `decompress` is set and they
  /// are a RefPack stream. Only members read from the file have bytes here.
  Error read_member(size_t index, std::vector<uint8_t>* bytes, bool decompress = false) const;

  /// Adds a member, or replaces the first of the same name. Names are kept as
  /// given, folders included ("art/cars/b.fsh"); any byte but NUL.
  Error add(const std::string& name, std::vector<uint8_t> bytes, Storage storage = Storage::Stored);
  /// The same from a file, read when the archive is saved or written.
  Error add_file(const std::string& name, const std::string& path, Storage storage = Storage::Stored);

  /// Deletes every member of exactly this name; `Error::FileName` when none has it.
  Error remove(const std::string& name);
  /// Deletes every member that fits the masks (one or more, separated by
  /// spaces, as on the command line; `*` and `?`, case counts); `removed`
  /// gets how many. `Error::FileName` when none fits.
  Error remove_matching(const std::string& mask, size_t* removed = nullptr);

  /// Writes each member that fits the masks (as for `remove_matching`; none
  /// fits: `Error::FileName`) to a file of its own below
  /// `folder` (made when missing), decoded when `decode` is set and it is a
  /// RefPack stream. A member is not written when its name is absolute or
  /// holds "..", when a folder on its way is a symbolic link, or when its
  /// destination is the archive itself: each goes to `skipped` with the
  /// reason, and the result is then `Error::Write`.
  Error extract(const std::string& mask, const std::string& folder, bool decode = true,
                std::vector<SkippedMember>* skipped = nullptr);

  /// Writes the archive anew, in `form()`, in its own file's place: the new
  /// file is complete before it replaces the old one (through a link, the file
  /// the link names), with the old one's owner and mode; `keep_backup` keeps
  /// the old file as "<file>.bak" unless one exists. Then reads it back.
  Error save(bool keep_backup = false, const Progress& progress = nullptr);

  /// Writes a complete archive with the same members in `form` to `path`. The
  /// file appears whole or not at all: it is written beside its final place
  /// and renamed over it. The open archive itself is not changed.
  Error write(const std::string& path, ArchiveForm form, const Progress& progress = nullptr);

 private:
  std::unique_ptr<VivArchive> archive_;
};

}  // namespace korva
