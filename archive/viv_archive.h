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
#include "refpack/data_buffer.h"

namespace korva {

enum EntryFlags : uint16_t {
  FromArchive = 1,  ///< the bytes are read from the open archive at offset, size
  KeepAsIs = 2,     ///< the bytes are written as loaded, never compressed
};

/// One directory entry.
class VivEntry {
 public:
  uint32_t offset = 0;
  uint32_t size = 0;
  std::string name;
  FILE* src_file = nullptr;             ///< not owned
  std::unique_ptr<DataBuffer> buffer;   ///< the bytes while a rebuild holds them
  uint64_t dir_pos = 0;                 ///< where the record was written in the output
  uint16_t flags = 0;
  std::string path;                     ///< the loose file that supplies the bytes

  size_t name_len() const { return name.size(); }

  /// Reads one directory record: offset, size, name.
  ErrorCode read_record(FILE* stream, ConsoleLog& log = quiet_log());
  /// 1 when the bytes begin with a RefPack header, 0 when not, -1 for a held
  /// buffer without bytes.
  int is_compressed() const;
  /// Makes this entry a deep copy of another.
  void copy_from(const VivEntry& other);
  void release_buffer() { buffer.reset(); }

  // The write side, used by the rebuild.
  ErrorCode write_record(FILE* out, ConsoleLog& log = quiet_log());
  void put_record(FILE* out) const;
  bool seek_record(FILE* out) const;
  /// Fills a new buffer: from the archive when `loose_path` is null, else the whole loose file.
  ErrorCode load_data(const std::string* loose_path);
  /// Writes the bytes at the output's end, pads when asked, patches the record.
  ErrorCode write_data(FILE* out, bool align);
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
  int bigviv = 0;
  int align_data = 0;
  int hdr_pad = 0;
  std::string base_name;
  FILE* file = nullptr;
  int as_is = 0;
  std::string path;

  /// True from the table's creation until `release_entries`; an archive without
  /// members has a table, just an empty one.
  bool has_table() const { return has_table_; }
  bool is_open() const { return is_open_; }

  // Loading.
  ErrorCode open(const std::string& archive_path);
  void close();
  void release_entries();
  uint32_t padding_total(uint32_t end) const;

  // Listings (print through the console; never fail).
  void list_contents(bool names_only);
  void list_layout();

  // Editing.
  ErrorCode create(const std::string& archive_path);
  /// Index of the first member at or after `start` that fits the pattern list, or -1.
  int64_t find(const std::string& pattern_list, size_t start) const;
  ErrorCode add_or_replace(const std::string& loose_path);
  ErrorCode delete_matching(const std::string& pattern_list);
  ErrorCode delete_at(size_t index);

  /// Writes every member that fits the pattern list to a file of its own.
  ErrorCode extract(const std::string& pattern_list);

  /// Writes the whole archive anew through tmp.viv and opens it again.
  ErrorCode rebuild();

  /// Writes the archive as the switches describe into `out` (from its start):
  /// the first half of a rebuild. Offsets, sizes, dataoff and vivsize then
  /// describe the new file.
  ErrorCode write_new(FILE* out);

  ConsoleLog& log() const { return *log_; }

  /// Where every member lies in the open file, with the header values and
  /// switches that describe it. Writing a new file moves all of these.
  struct Layout {
    struct Place {
      uint32_t offset, size;
    };
    std::vector<Place> places;
    uint32_t vivsize = 0, dataoff = 0;
    int bigviv = 0, align_data = 0, hdr_pad = 0;
  };
  Layout save_layout() const;
  void restore_layout(const Layout& layout);

 private:
  void set_form(int is_bigviv, int aligned);
  int64_t find_exact(const std::string& name) const;
  void index_append(size_t index);

  ConsoleLog* log_;
  bool has_table_ = false;
  bool is_open_ = false;
  // Lowest index of each name, for replacing by plain name without a scan.
  mutable std::unordered_map<std::string, size_t> name_index_;
  mutable bool name_index_valid_ = false;
};

/// The process-wide archive.
VivArchive& archive();

}  // namespace korva
