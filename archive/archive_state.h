#pragma once
// The in-memory archive: header values, form switches and the table of entries.

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/console_log.h"
#include "korva/archive.h"
#include "korva/errors.h"
#include "korva/refpack.h"
#include "platform/platform.h"

namespace korva {

struct VariantRow;
struct HeaderFields;

enum EntryFlags : uint16_t {
  FromArchive = 1,  ///< the bytes are read from the open archive at offset, size
  KeepAsIs = 2,     ///< the bytes are written as loaded, never compressed
  Doomed = 4,       ///< deleted by a batch; leaves the table when the batch ends
  Held = 8,         ///< the bytes are held by the table (`offset` numbers them), given by a program
  LevelBest = 16,   ///< compressed at the best level (without KeepAsIs)
  LevelFast = 32,   ///< compressed at the fast level (without KeepAsIs)
};

/// The flags that tell how an added member is written.
inline uint16_t storage_flags(bool compress, CompressionLevel level) {
  if (!compress) return KeepAsIs;
  return level == CompressionLevel::Best ? LevelBest : level == CompressionLevel::Fast ? LevelFast : 0;
}

/// The level at which an entry's bytes are compressed.
inline CompressionLevel entry_level(uint16_t flags) {
  return (flags & LevelBest)   ? CompressionLevel::Best
         : (flags & LevelFast) ? CompressionLevel::Fast
                               : CompressionLevel::Standard;
}

/// A member's name as the table holds it: a view of bytes that live as long as
/// the table does (in the directory read from the archive, or in the table's
/// own store for names added since). Names may hold any byte but NUL; a name
/// cut short by the end of the file is simply shorter.
class EntryName {
 public:
  EntryName() = default;
  /// A name that lives for the whole run, such as a literal.
  template <size_t N>
  EntryName(const char (&literal)[N]) : data_(literal), size_(static_cast<uint32_t>(N - 1)) {}
  static EntryName at(const char* data, uint32_t size) {
    EntryName name;
    name.data_ = data;
    name.size_ = size;
    return name;
  }

  const char* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {data_, size_}; }
  operator std::string_view() const { return view(); }
  operator std::string() const { return std::string(data_, size_); }
  friend bool operator==(EntryName a, std::string_view b) { return a.view() == b; }

 private:
  const char* data_ = "";
  uint32_t size_ = 0;
};

inline platform::PathForm platform_form(PathForm form) {
  return form == PathForm::Listed ? platform::PathForm::Listed : platform::PathForm::Typed;
}

/// The loose file that supplies an added member's bytes: rare, so the entry
/// holds only a pointer to the look at it, kept beside the table.
/// The first file or folder an extraction could not make, and why.
struct ExtractFailure {
  int system_error = 0;  ///< an errno value; 0 when none stands for the reason
  std::string path;
};

class LoosePath {
 public:
  LoosePath() = default;
  explicit LoosePath(const LooseFile* file) : file_(file) {}
  const std::string& str() const { return file_ ? file_->path : empty_path(); }
  PathForm form() const { return file_ ? file_->form : PathForm::Typed; }
  operator const std::string&() const { return str(); }
  operator std::string_view() const { return str(); }
  bool empty() const { return str().empty(); }
  friend bool operator==(const LoosePath& a, std::string_view b) { return std::string_view(a.str()) == b; }

 private:
  static const std::string& empty_path();
  const LooseFile* file_ = nullptr;
};

std::ostream& operator<<(std::ostream& out, EntryName name);
std::ostream& operator<<(std::ostream& out, const LoosePath& path);

/// One directory entry: where its bytes lie, or for a member added since the
/// archive was read, the loose file that supplies them. Small on purpose: an
/// archive may have millions.
class TableEntry {
 public:
  EntryName name;
  LoosePath path;  ///< the loose file that supplies the bytes (without FromArchive)
  uint32_t offset = 0;
  uint32_t size = 0;
  uint16_t flags = 0;

};

/// Where a writer put every member, and the data offset behind the directory.
struct WrittenLayout {
  struct Place {
    uint32_t offset = 0, size = 0;
  };
  std::vector<Place> places;  ///< one per entry, in table order
  uint32_t dataoff = 0;
};

/// A failure's detail with its code, step and path; the rest to fill in.
inline ErrorDetail detail_of(Error code, const char* step, const std::string& path) {
  ErrorDetail detail;
  detail.code = code;
  detail.step = step;
  detail.path = path;
  return detail;
}

/// The one archive object behind `korva::Archive`: it owns the open file,
/// the header as read, the table of members and what a write keeps, and the
/// threading contract (calls that only read take turns on `reading`; while
/// a callback of the caller's runs, `callouts` holds the table still).
class ArchiveState {
 public:
  /// It prints nothing: a failure is kept for `last_error`. A `log` is not
  /// used; the parameter stays for callers that still pass one.
  explicit ArchiveState(ConsoleLog* log = nullptr);
  ~ArchiveState();
  ArchiveState(const ArchiveState&) = delete;
  ArchiveState& operator=(const ArchiveState&) = delete;

  /// The members in table order.
  const std::vector<TableEntry>& entries() const { return entries_; }
  /// The open file; null when none is open.
  FILE* file() const { return file_; }
  /// The archive's path as the caller gave it: what messages and listings show.
  const std::string& path() const { return path_; }
  /// Where the file is: `path` made absolute when it was opened, so that the
  /// archive stays the same file when the current directory changes.
  const std::string& location() const { return location_; }

  // Calls that only read may settle the table and move the file's position:
  // they take turns.
  std::mutex& reading() const { return reading_; }
  /// Above 0 while a callback of the caller's runs: the table must hold still.
  int& callouts() { return callouts_; }
  int callouts() const { return callouts_; }
  /// The level of added members that name none.
  CompressionLevel level() const { return level_; }
  void set_level(CompressionLevel level) { level_ = level; }
  /// Keeps what a failed call was about and hands its code back; `Ok` and
  /// `True` are no failures and leave the detail as it was.
  /// `reason`: the library's own words when the code's sentence says too little.
  Error note(Error code, const char* step, const std::string& path = std::string(), int system_error = 0,
             const char* reason = nullptr) const;
  /// The same with everything the step tells (`detail.reason` is filled in
  /// when empty).
  Error note(ErrorDetail detail) const;
  /// How many failures were noted so far: a public call compares it before
  /// and after the work below it, and notes a failure of its own only when
  /// that work noted none.
  uint64_t notes() const;
  /// `code` noted as `step` unless a failure was noted since `notes()` was
  /// `since`; hands `code` back.
  Error note_unless_noted(uint64_t since, Error code, const char* step, const std::string& path) const;
  ErrorDetail last_error() const;

  /// The form the archive was read in, or that the next write gives it.
  ArchiveForm form() const { return form_; }
  /// False, and nothing changes, for a form the variant does not have.
  bool set_form(ArchiveForm form);
  /// The header as read, with what a write keeps of it (the variant, the
  /// size field's byte order, the trailer); its form is `form()`.
  ArchiveHeader header() const;
  ArchiveVariant variant() const { return read_.variant; }
  /// Another variant starts with its own defaults for what a write keeps
  /// (the size field's byte order, the tag, C0FB's two bytes).
  void set_variant(ArchiveVariant variant);

  /// True from the table's creation until `release_entries`; an archive without
  /// members has a table, just an empty one.
  bool has_table() const { return has_table_; }
  bool is_open() const { return is_open_; }
  /// Opened to salvage it: nothing may change it.
  bool salvaged() const { return salvaged_; }
  /// What that open left out, in directory order.
  const std::vector<LeftOutMember>& left_out() const { return left_out_; }

  // Loading.
  /// `salvage`: a damaged archive is read for what it still holds, and is
  /// read-only (see `OpenOptions::salvage`).
  Error open(const std::string& archive_path, bool salvage = false);
  void close();
  void release_entries();

  // Editing.
  Error create(const std::string& archive_path, ArchiveVariant variant = ArchiveVariant::Bigf);
  /// Adds the loose file under the member name `name`, which may hold
  /// folders, or replaces the first member of that name. `compress`: the
  /// write compresses its bytes unless they already are a RefPack stream;
  /// otherwise they are stored as they are.
  /// `level`: how hard that compression works.
  Error add_file(const std::string& name, const std::string& loose_path, bool compress,
                 CompressionLevel level = CompressionLevel::Standard);
  /// The same for a file already looked at, as a new member at the end, even
  /// when one of that name exists.
  Error append_file(const std::string& name, const LooseFile& file, bool compress,
                    CompressionLevel level = CompressionLevel::Standard);
  /// Gives the member at `index` the bytes of a file already looked at,
  /// keeping its name.
  Error replace_file(size_t index, const LooseFile& file, bool compress,
                     CompressionLevel level = CompressionLevel::Standard);
  /// The same from bytes the table keeps until it is written.
  Error add(const std::string& name, std::vector<uint8_t> bytes, bool compress,
            CompressionLevel level = CompressionLevel::Standard);
  /// Deletes every member of exactly this name. ERR_FILE_NAME when none has it.
  Error remove(std::string_view name);
  /// Deletes, quietly and keeping the others' order, every member whose name
  /// `doomed` picks; how many.
  size_t remove_where(const std::function<bool(std::string_view name)>& doomed);
  /// Picks every member that fits the pattern list and is not picked yet,
  /// telling `each` of it; ERR_FILE_NAME when none. The members only leave the
  /// table at `settle`: a batch of many names deletes in one pass.
  Error remove_matching(const std::string& pattern_list,
                        const std::function<void(std::string_view name)>& each = nullptr,
                        MaskReading reading = MaskReading::Masks, const std::vector<std::string>& exclude = {});
  /// Deletes the member at `index` alone; ERR_BOUNDS past the end.
  Error remove_at(size_t index);
  /// Removes the members that remove_matching picked, keeping the others' order.
  void settle();
  /// The indices of every member that fits the pattern list, in table order;
  /// a plain name is looked up, not matched against every member.
  std::vector<size_t> find(const std::string& pattern_list, MaskReading reading = MaskReading::Masks) const;
  /// The same, leaving out the members that an exclusion mask fits.
  std::vector<size_t> find(const std::string& pattern_list, MaskReading reading,
                           const std::vector<std::string>& exclude) const;
  /// Every index of a member of exactly this name, in table order; the first.
  std::vector<size_t> find_named(std::string_view name) const;
  std::optional<size_t> find_first_named(std::string_view name) const;

  /// Told of each member that extraction did not write, and why.
  using SkipReport = std::function<void(std::string_view name, const char* reason)>;

  /// Writes every member that fits the pattern list to a file of its own
  /// below `folder` (empty: the current one), as `options` say (its
  /// `on_skipped` aside: `skipped` hears of each member not written, and the
  /// result is ERR_WRITE then). A folder the caller names is made when
  /// missing, and a link there is followed, as the caller chose it.
  /// `failure` (when given) hears the system's reason for the first file or
  /// folder that could not be made, and its path.
  Error extract(const std::string& pattern_list, const std::string& folder, const ExtractOptions& options,
                const SkipReport& skipped, ExtractFailure* failure = nullptr);
  /// The same for the members at `indices`, each below the table's end.
  Error extract_at(const std::vector<size_t>& indices, const std::string& folder, const ExtractOptions& options,
                   const SkipReport& skipped, ExtractFailure* failure = nullptr);

  /// Writes the archive in `form` into `out` (from its start) and says where
  /// everything went. The model is not changed: members still lie where they
  /// lie in the open file. A failure is noted as about `about`.
  Error write_new(FILE* out, ArchiveForm form, WrittenLayout* layout, const std::string& about = std::string()) const;

  /// Told after each member a write has put, with the bytes of the table's
  /// members done and in all; the write stops with ERR_CANCELLED when it
  /// returns false.
  using Progress = std::function<bool(uint64_t done, uint64_t total)>;
  void set_progress(Progress progress) { progress_ = std::move(progress); }
  /// Told of the encoder's progress through a member a write compresses.
  using Encoding = std::function<void(size_t member, size_t steps)>;
  void set_encoding(Encoding encoding) { encoding_ = std::move(encoding); }

  /// Writes the whole archive anew and puts it in its file's place (through a
  /// link, the file the link names), with that file's owner and mode;
  /// `backup`: the old file is kept as `<file>.bak` unless one exists. Then
  /// opens the new one. The new file is written beside the old one, or when
  /// `staging` names a file, there first (made anew; it must not exist). The
  /// archive stays as it was after any failure, except that once a staged
  /// file is complete the table is released, and the staged file is kept when
  /// it cannot take the archive's place: it holds the only copy of the changes.
  /// `read_back` false: closed after a successful save instead of read again.
  Error save_in_place(bool backup, const std::string& staging = std::string(), bool read_back = true);

 private:
  /// Opens the file at `file_path`, which messages and listings call `shown`.
  Error open_at(const std::string& file_path, const std::string& shown, bool salvage = false);
  /// After a salvaging read of the directory: the members whose bytes run
  /// past the file's end or whose names extraction refuses leave the table,
  /// each told in `left_out_`.
  void leave_out_unsound(uint64_t file_length);
  /// The form of a BIGF archive whose size field fits no reading of its
  /// length, as the bytes behind its directory and its members' places show.
  void guess_damaged_form(FILE* stream, uint64_t length);
  int64_t find_exact(std::string_view name) const;
  /// The text picks the members of its exact name rather than those its
  /// masks fit: it has no wildcard or space, or it is read name first and
  /// names a member.
  bool picks_by_name(const std::string& pattern_list, MaskReading reading) const;
  /// The index slot that holds the name, or the empty one where it would go.
  size_t name_slot(std::string_view name) const;
  void build_name_index() const;
  void index_append(size_t index);
  /// Reads the directory records after the header, all from one read when
  /// the data offset tells where they end.
  Error read_directory(FILE* stream, uint64_t file_length, const VariantRow& row, const HeaderFields& fields);
  /// Reads the header: the variant its magic tells and its fields, each
  /// missing one with its own code.
  Error read_header(FILE* stream, uint64_t length, const VariantRow** row, HeaderFields* fields);
  /// The header as read, but for what the size field says.
  void keep_header(const VariantRow& row, const HeaderFields& fields, uint64_t length);
  /// Reads the size field as the variant's rule says, and from it the form;
  /// false when it fits no reading of the file's length.
  bool read_size_field(FILE* stream, const VariantRow& row, uint64_t length);
  /// Keeps the bytes between the directory and the data offset of a variant
  /// that keeps them.
  void keep_trailer(FILE* stream, uint64_t length);
  /// Whether this BIGF archive without members is laid out in the BIGVIV
  /// form (`is_empty_bigviv`); reads the bytes behind the header.
  bool holds_empty_bigviv(FILE* stream, uint64_t length);
  /// Puts the loose file's entry at the end, or in the place of `existing`.
  Error put_file(const std::string& name, const LooseFile& file, uint16_t storage, bool append);
  /// A copy of the name that lives as long as the table.
  EntryName store_name(std::string_view name);

  std::vector<TableEntry> entries_;
  FILE* file_ = nullptr;
  std::string path_;
  std::string location_;
  mutable std::mutex reading_;
  int callouts_ = 0;
  CompressionLevel level_ = CompressionLevel::Standard;
  mutable std::mutex detail_lock_;
  mutable ErrorDetail detail_;
  mutable uint64_t notes_ = 0;
  int system_error_ = 0;
  ArchiveForm form_ = ArchiveForm::Plain;
  // What the header said beyond the public fields above, and what a write keeps.
  ArchiveHeader read_;
  bool has_table_ = false;
  bool is_open_ = false;
  bool salvaged_ = false;
  std::vector<LeftOutMember> left_out_;
  // The directory as read: the names of the members read from the archive
  // point into it.
  std::unique_ptr<char[]> directory_;
  // Names added since the archive was read, in blocks that never move.
  std::vector<std::unique_ptr<char[]>> name_blocks_;
  size_t name_block_left_ = 0;
  char* name_block_next_ = nullptr;
  // The loose files of added members; a deque never moves what it holds.
  std::deque<LooseFile> loose_paths_;
  // The bytes of members given as bytes, numbered by their entries' offsets.
  std::vector<std::vector<uint8_t>> held_bytes_;
  Progress progress_;
  Encoding encoding_;
  /// Puts a new entry at the end, or when `existing` is an index, takes that
  /// entry over. True when it replaced one.
  bool put_entry(std::string_view name, const TableEntry& source, int64_t existing);
  // Each name's lowest index, by hash (open addressing; index + 1, 0 empty),
  // and for each entry the next entry of the same name: plain names are found
  // without a scan, duplicates included.
  mutable std::vector<uint32_t> name_slots_;
  mutable std::vector<uint32_t> next_same_name_;
  mutable bool name_index_valid_ = false;
  size_t doomed_ = 0;
};

}  // namespace korva
