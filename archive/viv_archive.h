#pragma once
// The in-memory archive: header values, form switches and the table of entries.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/console_log.h"
#include "base/error_code.h"
#include "korva/archive.h"
#include "refpack/data_buffer.h"

namespace korva {

/// Where extraction writes its files.
enum ExtractMode : int {
  ExtractFlat = 0,             ///< under the members' own names, in the current directory
  ExtractToFolder = 1,         ///< into a folder named after the archive
  ExtractToFolderRunTool = 2,  ///< the same, handing each .fsh file to the image tool
};

enum EntryFlags : uint16_t {
  FromArchive = 1,  ///< the bytes are read from the open archive at offset, size
  KeepAsIs = 2,     ///< the bytes are written as loaded, never compressed
};

/// One directory entry: where its bytes lie, or for a member added since the
/// archive was read, the loose file that supplies them.
class VivEntry {
 public:
  uint32_t offset = 0;
  uint32_t size = 0;
  std::string name;
  uint16_t flags = 0;
  std::string path;  ///< the loose file that supplies the bytes (without FromArchive)

  size_t name_len() const { return name.size(); }

  /// Reads one directory record: offset, size, name.
  ErrorCode read_record(FILE* stream, ConsoleLog& log = quiet_log());
};

/// Where a writer put every member, and the header values that describe the
/// file it wrote.
struct ArchiveLayout {
  struct Place {
    uint32_t offset = 0, size = 0;
  };
  std::vector<Place> places;  ///< one per entry, in table order
  uint32_t dataoff = 0;
  uint32_t vivsize = 0;
};

class VivArchive {
 public:
  /// Messages and listings go to `log`; by default they go nowhere.
  explicit VivArchive(ConsoleLog* log = nullptr);
  ~VivArchive();
  VivArchive(const VivArchive&) = delete;
  VivArchive& operator=(const VivArchive&) = delete;

  uint32_t magic = 0;
  uint32_t vivsize = 0;
  uint32_t nfiles = 0;
  uint32_t dataoff = 0;
  std::vector<VivEntry> entries;
  std::string base_name;
  FILE* file = nullptr;
  std::string path;

  /// The form the archive was read in, or that the next write gives it.
  ArchiveForm form() const { return form_; }
  void set_form(ArchiveForm form) { form_ = form; }

  /// True from the table's creation until `release_entries`; an archive without
  /// members has a table, just an empty one.
  bool has_table() const { return has_table_; }
  bool is_open() const { return is_open_; }

  // Loading.
  ErrorCode open(const std::string& archive_path);
  void close();
  void release_entries();
  /// Bytes between the data offset and `end` that belong to no member.
  uint32_t padding_total(uint32_t end) const;
  /// Whether the member's stored bytes begin with a RefPack header.
  bool is_refpack_member(const VivEntry& entry) const;

  // Listings (print through the console; never fail).
  void list_contents(bool names_only);
  void list_layout();

  // Editing.
  ErrorCode create(const std::string& archive_path);
  /// Index of the first member at or after `start` that fits the pattern list, or -1.
  int64_t find(const std::string& pattern_list, size_t start) const;
  /// Adds the loose file, or replaces the member of its name. `compress`: the
  /// write compresses its bytes unless they already are a RefPack stream;
  /// otherwise they are stored as they are.
  ErrorCode add_or_replace(const std::string& loose_path, bool compress);
  ErrorCode delete_matching(const std::string& pattern_list);

  /// Writes every member that fits the pattern list to a file of its own;
  /// `decode`: RefPack members are written decoded.
  ErrorCode extract(const std::string& pattern_list, bool decode, ExtractMode mode = ExtractFlat);

  /// Writes the whole archive anew through tmp.viv and opens it again.
  ErrorCode rebuild();

  /// Writes the archive in `form` into `out` (from its start) and says where
  /// everything went. The model is not changed: members still lie where they
  /// lie in the open file.
  ErrorCode write_new(FILE* out, ArchiveForm form, ArchiveLayout* layout) const;

  ConsoleLog& log() const { return *log_; }

 private:
  int64_t find_exact(const std::string& name) const;
  void index_append(size_t index);
  /// The member's bytes: from the open archive, or the whole loose file.
  ErrorCode load_member(const VivEntry& entry, DataBuffer* buffer) const;

  ConsoleLog* log_;
  ArchiveForm form_ = ArchiveForm::Plain;
  bool has_table_ = false;
  bool is_open_ = false;
  // Lowest index of each name, for replacing by plain name without a scan.
  mutable std::unordered_map<std::string, size_t> name_index_;
  mutable bool name_index_valid_ = false;
};

}  // namespace korva
