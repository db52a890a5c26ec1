#pragma once
// BIG archives for other programs: create or open one (BIGF, BIG4, BIGH or
// C0FB), list, read, add, replace and delete members, extract them safely
// into a folder, convert between the forms, and write the result atomically. Changes are made
// to the open archive in memory and reach the disk at `save` or `write`.
// Nothing is printed: a failed call leaves its detail (`last_error`), and
// long calls tell what happens along the way through callbacks.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korva/api.h"
#include "korva/errors.h"
#include "korva/refpack.h"

namespace korva {

class ConsoleLog;
class ArchiveState;

/// The kinds of BIG archive: one directory of offsets, sizes and names behind
/// different magics and field widths.
enum class ArchiveVariant {
  Bigf,  ///< "BIGF": a 16-byte header and 32-bit fields, in the three forms
  Big4,  ///< "BIG4": the BIGF layout; its size field in either byte order, a tag may follow the directory
  Bigh,  ///< "BIGH": as BIG4
  C0fb,  ///< C0 FB: a 6-byte header, 24-bit offsets and sizes; below 16 MiB and 65,536 members, plain form only
};

/// The variant's magic as the listings show it: "BIGF", "BIG4", "BIGH", "C0FB".
KORVA_API const char* variant_name(ArchiveVariant variant);

enum class ArchiveForm {
  Plain,    ///< members back to back; the size field is the file length
  Aligned,  ///< members at multiples of 16; in BIGF the size field leaves the padding out
  Bigviv,   ///< BIGF only: aligned, an "L222" record behind the directory, the size little-endian
};

/// Every variant, in the order the listings and menus offer them.
KORVA_API std::vector<ArchiveVariant> archive_variants();
/// The variant of that name, in any case ("big4", "BIG4"); none for any other text.
KORVA_API std::optional<ArchiveVariant> parse_variant(std::string_view name);
/// Every form, in the order of the enumeration.
KORVA_API std::vector<ArchiveForm> archive_forms();
/// The form's name: "plain", "aligned", "bigviv".
KORVA_API const char* form_name(ArchiveForm form);
/// The form of that name, in any case; none for any other text.
KORVA_API std::optional<ArchiveForm> parse_form(std::string_view name);
/// Whether archives of the variant can be written in the form (C0FB is only
/// plain; only BIGF has the BIGVIV form).
KORVA_API bool variant_has_form(ArchiveVariant variant, ArchiveForm form);

/// The archive's header as it was read (after `create`: as the next `save`
/// writes it, but for the sizes, which only a write knows).
struct ArchiveHeader {
  ArchiveVariant variant = ArchiveVariant::Bigf;
  ArchiveForm form = ArchiveForm::Plain;
  uint32_t size_field = 0;          ///< the size field's four bytes read big-endian (C0FB has none: 0)
  bool size_little_endian = false;  ///< the field holds the archive's size little-endian
  uint32_t archive_size = 0;        ///< the size the field says, in its byte order
  bool size_ok = true;              ///< false: the size field fits no reading of the file's length
  uint32_t data_offset = 0;         ///< the header's data offset (C0FB: the end of the directory)
  uint32_t count = 0;               ///< the members the header declares
  uint64_t file_length = 0;         ///< the file's length when it was read
  uint32_t directory_end = 0;       ///< just behind the last directory record
  /// Bytes that a write keeps between the directory and the data: the L222
  /// record of a BIGVIV archive, the tag of a BIG4 or BIGH archive ("L253", ...).
  std::vector<uint8_t> trailer;
  uint16_t c0fb_flags = 0;  ///< C0FB: the two bytes behind the magic, kept as found
};

struct ArchiveMember {
  std::string name;
  uint32_t offset = 0;        ///< where its bytes lie in the file (0 for a member not yet written)
  uint32_t size = 0;          ///< bytes stored (the compressed size for a RefPack member)
  bool compressed = false;    ///< its stored bytes are a RefPack stream
  uint32_t decoded_size = 0;  ///< the size a RefPack stream declares; 0 when not compressed
  /// Its bytes lie in the archive's file; false for a member added or
  /// replaced since the archive was last read or saved (its bytes are a
  /// file's or the caller's until the next save).
  bool in_file = false;
};

/// How an added member is written: as given, or as a RefPack stream (bytes
/// that already are one, or cannot be compressed, are stored as they are).
/// A compressed member is encoded when the archive is saved or written, at the
/// level it was added with (`CompressionLevel`, korva/refpack.h).
enum class Storage { Stored, Compressed };

/// How the path of a loose file is read. `Typed`: as a user types it, "\\"
/// and "/" both separate folders. `Listed`: built from the names that folder
/// listings gave, so only "/" separates, and on POSIX a "\\" is part of a
/// name (a file name there may hold one). Either is read however deep the
/// file lies.
enum class PathForm { Typed, Listed };

/// One look at a loose file: whether something is there, what it is and which
/// file it is. A caller that asks its own questions of a file before adding it
/// passes its look on, and the file is looked at once.
struct LooseFile {
  std::string path;
  PathForm form = PathForm::Typed;
  bool exists = false;   ///< something is at the path
  bool reached = false;  ///< its identity is known (links followed)
  bool regular = false;  ///< a regular file, whose length is known
  uint64_t length = 0;
  uint64_t volume = 0;  ///< with `index`, the file's identity when `reached`
  uint64_t index = 0;

  /// Both name one file (two paths, or a link and its target).
  bool same_file(const LooseFile& other) const {
    return reached && other.reached && volume == other.volume && index == other.index;
  }
};

/// Looks at the file at `path`, read in the form `form`.
KORVA_API LooseFile look_at_file(const std::string& path, PathForm form = PathForm::Typed);

/// Where the archive's bytes lie in its file, as a listing of its layout shows
/// them: the header, the members in table order, and what lies between.
struct ArchiveLayout {
  ArchiveHeader header;
  /// The file's length as it is now, asked again (0 when it cannot be
  /// opened): a layout tells the file, not what was read of it.
  uint64_t file_length = 0;
  /// In table order; empty when asked for the sums alone.
  std::vector<ArchiveMember> members;
  /// The first member's offset; 0 without members.
  uint32_t start = 0;
  /// Bytes between the data offset and the first member.
  uint32_t header_pad = 0;
  /// The members' sizes added up.
  uint32_t data_bytes = 0;
  /// Bytes between members, and behind the last one up to the file's end.
  uint32_t data_pad = 0;
  /// Header, directory, trailer, padding and members added up: equal to the
  /// size field's archive size in a sound archive. All sums wrap at 32 bits,
  /// as the fields that hold them.
  uint32_t sum = 0;
};

/// The layout of an archive whose header and members are `header` and
/// `members`, in a file of `file_length` bytes: the sums worked out.
KORVA_API ArchiveLayout layout_of(const ArchiveHeader& header, std::vector<ArchiveMember> members,
                                  uint64_t file_length);

/// What a failed call was about, beyond its code: enough for a caller to
/// word it as it likes, as data.
struct ErrorDetail {
  Error code = Error::Ok;
  /// What was being done: "open", "create", "read", "write", "rename",
  /// "backup", "stage", "extract"...; empty when the code says it all. A call
  /// that opens, creates, saves or writes tells the step that failed:
  ///  - opening: "open" (the file could not be opened: `system_error`),
  ///    "detect" (it is no archive of a known variant), "header" (the header
  ///    is cut short, or its directory does not fit in memory: the code tells
  ///    which field, ERR_VIV, ERR_NFILES or ERR_DOFF), "directory" (a
  ///    directory record is cut short: ERR_FILE_DOFF or ERR_FILE_SIZE;
  ///    `number`: the records read whole), "size" (the size field fits no
  ///    reading of the file's length; the archive stays open; `number`: the
  ///    size it says less the file's length, modulo 2^32);
  ///  - creating: "create" (ERR_EXISTS: something is at the path; ERR_WRITE:
  ///    the file could not be made or written), then those of opening it;
  ///  - writing the new file: "count" (more members than the variant holds;
  ///    `number`: the most), "name" (the member at `member` has an empty
  ///    name), "write" (a write failed: of the member at `member`, or of the
  ///    file as a whole with `kNoMember`), "limit" (the archive would pass
  ///    the variant's bound; `number`: the bound in bytes), "compress" (no
  ///    memory to compress the member), "load" (the member's bytes could not
  ///    be read): for these two `member` is its index and `other_path` the
  ///    loose file that supplies its bytes (empty when they lie in the
  ///    archive's file or were given as bytes); "finish" (the new file,
  ///    `other_path`, could not be flushed to the disk);
  ///  - saving, besides: "stage" (the staged file `other_path` could not be
  ///    made), "staging-is-archive", "staging-complete", "staging-incomplete"
  ///    (a file is in the staged file's way, `other_path`: the archive
  ///    itself, a complete archive, or anything else), "beside" (no new file
  ///    could be made beside the archive), "backup" (the backup `other_path`
  ///    could not be made), "rename" (the new file `other_path` could not
  ///    take the archive's place); `path` is then the archive as the caller
  ///    named it, or through a link, the file the link names, as it reads;
  ///  - extracting into a folder: "extract" (ERR_WRITE: `other_path` is the
  ///    first file or folder that could not be made, `system_error` why).
  /// A step that failed for a reason of the system's ("write", "beside",
  /// "finish", "backup", "rename", "stage", "extract") carries it in
  /// `system_error` where the system told it.
  std::string step;
  /// The file it concerns, as the caller named it; empty when none.
  std::string path;
  /// The system's error number (an errno value: ENOENT, EACCES, EEXIST,
  /// EISDIR...); 0 when the system gave none.
  int system_error = 0;
  /// The system's own text for it ("No such file or directory"), else the
  /// library's sentence for the code.
  std::string reason;
  /// The member it concerns, by its index in the table; `kNoMember` for none.
  size_t member = kNoMember;
  /// A count, bound or difference that the step tells (see `step`); else 0.
  uint64_t number = 0;
  /// A second file it concerns (see `step`); empty when none.
  std::string other_path;
  static constexpr size_t kNoMember = static_cast<size_t>(-1);
};

/// Receives the members an extraction hands out, in table order: `start`
/// with each member's index and name (false passes it over), then its bytes
/// in pieces through `write` (false stops the extraction with `Error::Write`).
struct ExtractSink {
  std::function<bool(size_t index, std::string_view name)> start;
  RefpackWriter write;
};

/// Why extraction into a folder never writes a member of this name, or null
/// when it may: "unsafe name" (absolute, a drive, "..", and on Windows a
/// device or a stream) or "its name names no file" ("d/", "d/."). For a
/// caller that puts members handed to an `ExtractSink` into files or a
/// container of its own.
KORVA_API const char* refused_member_name(std::string_view name);

/// A member that extraction did not write, and why.
struct SkippedMember {
  std::string name;
  std::string reason;
};

/// A member that extraction could not write for a fault of the archive's
/// file, the memory or the disk, rather than by a rule; it is then passed
/// over too (`on_skipped`, with the reason).
struct FailedMember {
  enum class Kind {
    Unreadable,     ///< its bytes could not be read from the archive
    NoMemory,       ///< memory for its bytes could not be had
    FolderNotMade,  ///< the folder the members go to could not be made or opened: `path`
    NotWritten,     ///< its file, `path`, or a folder on its way could not be made or written
  };
  Kind kind = Kind::Unreadable;
  std::string name;  ///< the member's name
  /// The folder or file it concerns, as `on_written` would give the file's
  /// path; empty for `Unreadable` and `NoMemory`.
  std::string path;
};

/// Called during long work with the bytes done and the bytes in all (the
/// members' sizes in the table); return false to cancel: the work stops with
/// `Error::Cancelled` and nothing on the disk is changed.
using Progress = std::function<bool(uint64_t done, uint64_t total)>;

/// The image tool's file name ("pixmill.exe"). Extraction never writes a
/// file of that name into the current folder, where the tool is looked for
/// first, and with `ExtractOptions::for_image_tool` writes none at all.
KORVA_API const char* image_tool_name();

/// How a call that takes masks reads its text.
enum class MaskReading {
  /// Masks separated by spaces, "*" and "?" their wildcards, case counting.
  Masks,
  /// A text that is exactly the name of a member picks the members of that
  /// name, spaces and wildcards and all; any other text is read as masks.
  /// A user who types a name that a listing shows means that name, even
  /// when it holds a space.
  NameFirst,
};

/// How `extract` decodes, where it writes, and whom it tells as it goes.
struct ExtractOptions {
  bool decode = true;  ///< RefPack members are written decoded
  /// How the mask given to `extract` picks its members.
  MaskReading reading = MaskReading::Masks;
  /// Told of each member that is not written, as it is passed over.
  std::function<void(const SkippedMember&)> on_skipped;
  /// Told of each file once it is written, by its path: the folder, the
  /// platform's separator and the member's name (flat: the name alone).
  std::function<void(const std::string& path)> on_written;
  /// Told of each member that could not be written for a fault (see
  /// `FailedMember`), before `on_skipped` hears of it.
  std::function<void(const FailedMember&)> on_failed;
  /// Told of each member that begins as a RefPack stream but does not decode:
  /// it is written as stored.
  std::function<void(const std::string& name)> on_undecoded;
  /// Told of each member whose RefPack stream stops short of the size it
  /// declares (`decoded.produced` of `decoded.declared`): it is written at
  /// the declared size, the rest zeros, as any decoder makes it.
  std::function<void(const std::string& name, const RefpackResult& decoded)> on_short;
  /// The folder is the extraction's own, not one its caller already has:
  /// it is made when the first member needs it, a symbolic link of its name
  /// is not followed (the members are not written then), and when it cannot
  /// be made (or its name is empty) the members go to the current folder,
  /// as "." (paths "./name").
  bool own_folder = false;
  /// A file (or anything else) already at a member's destination is left as
  /// it is: the member is passed over (`on_skipped`, "a file of its name
  /// exists"), which is no failure.
  bool keep_existing = false;
  /// The image tool will be started on files written (from `on_written`):
  /// no member of its name is written, nor any over `image_tool`, the tool's
  /// file as found (empty when it was not), or over a link to it.
  bool for_image_tool = false;
  std::string image_tool;
  /// Members these masks fit are left out, as if the masks had not fitted
  /// them (see `excluded_by`); when no member is left, `Error::FileName`.
  std::vector<std::string> exclude;
};

/// Whether an exclusion mask of `masks` fits the name (a member's, or a file's
/// path): a mask with no "/" or "\\" meets the name's last part, so "*.ini"
/// fits such names in every folder; one with a separator meets the whole
/// name, its "*" reaching across folders. "\\" and "/" are alike, and ASCII
/// letters compare without case.
KORVA_API bool excluded_by(const std::vector<std::string>& masks, std::string_view name);

/// A fault that `check` finds in an archive.
struct ArchiveProblem {
  enum class Kind {
    SizeField,      ///< the header's size field fits no reading of the file's length
    OutOfFile,      ///< a member's bytes lie (partly) past the file's end, or over the header and directory
    Overlap,        ///< two members share bytes
    DuplicateName,  ///< a second member of a name
    DamagedStream,  ///< a member that begins as a RefPack stream does not decode to its declared size
    Unreadable,     ///< a member's bytes could not be read
  };
  Kind kind = Kind::SizeField;
  /// The member it is about (for an overlap or a repeated name, the later
  /// one); `kNoMember` for the header.
  size_t member = kNoMember;
  std::string name;  ///< that member's name
  /// For an overlap and a repeated name, the earlier member; else `kNoMember`.
  size_t other = kNoMember;
  std::string text;  ///< what is wrong, in a sentence without the member's name
  static constexpr size_t kNoMember = static_cast<size_t>(-1);
};

/// Its name in listings for programs: "size-field", "out-of-file", "overlap",
/// "duplicate-name", "damaged-stream", "unreadable".
KORVA_API const char* problem_kind_name(ArchiveProblem::Kind kind);

/// How `check` goes about it.
struct CheckOptions {
  /// Threads that decode the streams: 0 for the run's setting (KORVA_THREADS,
  /// else every core), 1 for none beside the caller's.
  unsigned threads = 0;
  /// Told of each problem as it is found, in the members' order.
  std::function<void(const ArchiveProblem&)> on_problem;
  /// Problems of members these masks fit are not told (see `excluded_by`).
  std::vector<std::string> exclude;
  /// False: no stream is read or decoded, and only the places and names are
  /// checked (the size field, members inside the file, overlaps, names
  /// twice), in a moment whatever the members hold.
  bool streams = true;
};

/// How `save` replaces the archive's file.
struct SaveOptions {
  bool keep_backup = false;  ///< keep the old file as "<file>.bak" unless one exists
  Progress progress;
  /// Empty: the new archive is written to a file of its own name beside the
  /// archive. Else it is first written to this file, which must not exist
  /// (it is made anew, never written through a link). Once complete, the
  /// archive is closed; when the staged file then cannot take the archive's
  /// place (the backup or the rename fails) it is kept, as it holds the only
  /// copy of the changes. On another file system it is copied beside the
  /// archive first.
  std::string staging;
  /// Told as the encoder works through a member that is compressed:
  /// `steps` more steps of its progress (the command line shows a dot for
  /// each). Members are told in table order, each once the members before it
  /// are written; with one thread, as the encoder goes.
  std::function<void(size_t member, size_t steps)> on_encoding;
  /// The new file is read back once it is in place, and the archive stays
  /// open on it. False: a caller that is done with the archive has it
  /// closed after a successful save instead, sparing the read of a
  /// directory that nothing would use.
  bool read_back = true;
};

/// A member that an open which salvages left out of the table, and why.
struct LeftOutMember {
  enum class Kind {
    Cut,        ///< the file ends before its directory record is whole: records `record` to `last` alike
    OutOfFile,  ///< its bytes run past the end of the file
    Refused,    ///< its name is one extraction never writes (`refused_member_name`)
  };
  Kind kind = Kind::Cut;
  /// Its record's place in the directory (counted from 0, as the header's
  /// count counts them); for `Cut`, the first record the file does not hold whole.
  size_t record = 0;
  /// For `Cut`, the last such record (the header's count less one); else `record`.
  size_t last = 0;
  std::string name;    ///< its name; empty for `Cut`, whose names are not in the file
  std::string reason;  ///< why, in a sentence without the name
};

/// Its name in listings for programs: "cut", "out-of-file", "refused-name".
KORVA_API const char* left_out_kind_name(LeftOutMember::Kind kind);

/// How `open` reads an archive.
struct OpenOptions {
  /// Read a damaged archive for what it still holds: the directory as far as
  /// the file holds its records whole, and of those only the members whose
  /// bytes lie whole inside the file and whose names extraction may write.
  /// The others are left out of the table (`left_out` tells them), and a
  /// size field that fits no reading of the file is no failure. Such an
  /// archive is read-only: every edit, `save` and `write` fail with
  /// `Error::Failure`. The header itself must be whole.
  bool salvage = false;
};

/// One copy of a name in a stack of archives: the archive by its place in
/// the load order (from 0) and the member by its index there.
struct StackCopy {
  size_t archive = 0;
  size_t member = 0;
};

/// A name of a stack's merged view: the copy that wins, and those it overrides.
struct StackEntry {
  std::string name;  ///< the winning copy's name
  StackCopy winner;  ///< the last copy in load order
  /// Every other copy of the name, in load order (within one archive, in
  /// directory order): what a loader reading the archives in turn replaces.
  std::vector<StackCopy> overridden;
};

/// How `merge_stack` compares names.
struct StackOptions {
  /// Names that differ only in ASCII case are one name, as for a loader on a
  /// file system that ignores case.
  bool ignore_case = false;
};

/// One archive, open or not. Calls that only read it (`const`) may run from
/// several threads at once; a call that changes it must run alone. An index
/// stands for its member until members are removed (`remove`,
/// `remove_matching`) or another archive is opened.
/// While a callback of the archive's own runs (`each`, `on_skipped`, a
/// progress), every member stays at its index (members being removed may
/// still be listed), and calls that would change it return `Error::Failure`.
class KORVA_API Archive {
 public:
  /// The archive prints nothing: what a failed call was about is left for
  /// `last_error`, and what happens along the way reaches the callbacks of
  /// the options a call takes. A `log` given here is not used; the parameter
  /// stays for programs written when the archive printed through one.
  explicit Archive(ConsoleLog* log = nullptr);
  ~Archive();
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  /// Makes a new, empty archive file at `path` (which must not exist) and
  /// opens it; `form` is the form its next `save` writes.
  Error create(const std::string& path, ArchiveForm form = ArchiveForm::Plain);
  /// The same in another variant; `Error::Viv` for a form the variant does not have.
  Error create(const std::string& path, ArchiveVariant variant, ArchiveForm form = ArchiveForm::Plain);
  Error open(const std::string& path);
  /// The same as `options` say (see `OpenOptions::salvage`).
  Error open(const std::string& path, const OpenOptions& options);
  /// What the last open that salvaged left out, in directory order; empty
  /// after an ordinary open and once the archive is closed.
  std::vector<LeftOutMember> left_out() const;
  /// The archive was opened to salvage it, and is read-only.
  bool salvaged() const;
  /// Closes the archive; changes not saved are dropped. `Error::Failure`
  /// from inside a callback of the archive's own, and it stays open then.
  Error close();
  /// An archive is open and its members are known: after `open` or `create`,
  /// and after an `open` whose only fault was the size in the header. Any
  /// other failure of `open` leaves no archive open.
  bool is_open() const;

  /// The header as read: what the listings show and check.
  ArchiveHeader header() const;

  /// The variant and form the archive was read in, or that the next `save`
  /// or `write` gives it. An edit keeps them, with the size field's byte
  /// order and any tag. `Error::Viv` for a form that the variant does not
  /// have (C0FB is only plain; only BIGF has the BIGVIV form), and nothing
  /// changes then; `Error::Failure` from inside a callback of the archive's own.
  ArchiveVariant variant() const;
  ArchiveForm form() const;
  Error set_form(ArchiveForm form);
  Error set_variant(ArchiveVariant variant);

  std::vector<ArchiveMember> members() const;
  /// The members from `first` on, at most `count` of them: a large archive
  /// listed a piece at a time, in bounded memory.
  std::vector<ArchiveMember> members(size_t first, size_t count) const;
  size_t member_count() const;
  /// The indices of the members that fit the masks (as for `remove_matching`),
  /// in table order; a plain name is looked up without a scan.
  std::vector<size_t> find(const std::string& mask) const;
  /// The same, the text read as `reading` says.
  std::vector<size_t> find(const std::string& mask, MaskReading reading) const;
  /// Every index of a member named exactly `name` (any byte may be part of
  /// it: spaces, "*" and "?" are not masks here), in table order.
  std::vector<size_t> find_exact(std::string_view name) const;
  /// The first of them; none when no member has the name.
  std::optional<size_t> find_first(std::string_view name) const;
  /// The member's name; empty for an index past the end.
  std::string member_name(size_t index) const;

  /// The member's bytes as stored, or decoded when `decompress` is set and they
  /// are a RefPack stream. Only members read from the file have bytes here
  /// (`Error::Failure` for the others, and when memory runs out); `Error::Read`
  /// for bytes that cannot be read or decoded; `Error::Bounds` for an index
  /// past the end.
  Error read_member(size_t index, std::vector<uint8_t>* bytes, bool decompress = false) const;

  /// The member's bytes handed to `write` in pieces of at most a few MB, as
  /// `read_member` would give them, in memory bounded whatever the member's
  /// size or the size its stream declares. A RefPack member whose stream does
  /// not decode goes out as stored; one that stops short goes out at its
  /// declared size, the rest zeros. `decoded` (when given) tells how its
  /// stream's decode ended, and stays empty for a member that was not handed
  /// to the decoder (stored, or no stream). `Error::Write` when `write` refused
  /// a piece, and as `read_member` otherwise. `write` must not call back into
  /// this archive.
  Error stream_member(size_t index, bool decompress, const RefpackWriter& write,
                      std::optional<RefpackResult>* decoded = nullptr) const;

  /// Adds a member, or replaces the first of the same name. Names are kept as
  /// given, folders included ("art/cars/b.fsh"); any byte but NUL.
  Error add(const std::string& name, std::vector<uint8_t> bytes, Storage storage = Storage::Stored);
  /// The same from a file, read when the archive is saved or written.
  Error add_file(const std::string& name, const std::string& path, Storage storage = Storage::Stored);
  /// A new member at the end from a file, even when one of that name exists
  /// (an archive may hold several).
  Error append_file(const std::string& name, const std::string& path, Storage storage = Storage::Stored);
  /// Gives the member at `index` the file's bytes, keeping its name and place
  /// (of several members of one name, the one you choose); `Error::Bounds`
  /// for an index past the end.
  Error replace_file(size_t index, const std::string& path, Storage storage = Storage::Stored);

  /// The level at which the calls above, which name none, have members
  /// compressed: `CompressionLevel::Standard` until set. It is the archive
  /// object's setting, kept across `open` and `close`; members added before
  /// a change keep the level they were added with.
  void set_compression_level(CompressionLevel level);
  CompressionLevel compression_level() const;
  /// The four calls above at a level of their own (used with
  /// `Storage::Compressed`; stored members are written as they are).
  Error add(const std::string& name, std::vector<uint8_t> bytes, Storage storage, CompressionLevel level);
  Error add_file(const std::string& name, const std::string& path, Storage storage, CompressionLevel level);
  Error append_file(const std::string& name, const std::string& path, Storage storage, CompressionLevel level);
  Error replace_file(size_t index, const std::string& path, Storage storage, CompressionLevel level);
  /// The two calls above for a path in the form `form`.
  Error append_file(const std::string& name, const std::string& path, Storage storage, CompressionLevel level,
                    PathForm form);
  Error replace_file(size_t index, const std::string& path, Storage storage, CompressionLevel level, PathForm form);
  /// The two calls above for a file already looked at: it is not looked at
  /// again until the archive is written.
  Error append_file(const std::string& name, const LooseFile& file, Storage storage, CompressionLevel level);
  Error replace_file(size_t index, const LooseFile& file, Storage storage, CompressionLevel level);

  /// Deletes the member at `index` (of several of one name, only that one);
  /// the members behind it move up one place. `Error::Bounds` past the end.
  Error remove_at(size_t index);
  /// Deletes every member of exactly this name; `Error::FileName` when none has it.
  Error remove(const std::string& name);
  /// Deletes every member that fits the masks (one or more, separated by
  /// spaces, as on the command line; `*` and `?`, case counts); `removed`
  /// gets how many, and `each` each one's name as it is picked. `Error::FileName`
  /// when none fits. Many calls in a row cost one pass over the table in all.
  Error remove_matching(const std::string& mask, size_t* removed = nullptr,
                        const std::function<void(std::string_view name)>& each = nullptr);
  /// The same, the text read as `reading` says, leaving out the members that
  /// a mask of `exclude` fits (see `excluded_by`); `Error::FileName` when
  /// none is left.
  Error remove_matching(const std::string& mask, MaskReading reading, const std::vector<std::string>& exclude = {},
                        size_t* removed = nullptr,
                        const std::function<void(std::string_view name)>& each = nullptr);

  /// Writes each member that fits the masks (as for `remove_matching`; none
  /// fits: `Error::FileName`) to a file of its own below
  /// `folder` (made when missing), decoded when `decode` is set and it is a
  /// RefPack stream. A member is not written when its name is absolute or
  /// holds "..", when a folder on its way is a symbolic link, when its
  /// destination is the archive itself, or when it was added since the
  /// archive was last read or saved (its bytes are not in the file yet): each
  /// goes to `skipped` with the reason, and the result is then `Error::Write`.
  Error extract(const std::string& mask, const std::string& folder, bool decode = true,
                std::vector<SkippedMember>* skipped = nullptr);
  /// The same as `options` say: an empty `folder` is the current one.
  Error extract(const std::string& mask, const std::string& folder, const ExtractOptions& options);

  /// Hands each member that fits the masks (as for `extract` to a folder) to
  /// `sink` instead of a file: nothing is written to the disk. `options`
  /// say whether to decode and whom to tell of streams that do not decode or
  /// stop short; a member whose bytes are not in the file yet is passed over
  /// (`on_skipped`, and the result is `Error::Write` then).
  Error extract(const std::string& mask, const ExtractSink& sink, const ExtractOptions& options) const;

  /// Where everything lies in the file, as read at `open` (the file's length
  /// as it is now). `Error::Failure` with no archive open, and while members
  /// added since the archive was read have no place in the file yet.
  /// `with_members` false: the header and the sums alone, worked out in
  /// bounded memory (the members can then be walked with `members(first, count)`).
  Error layout(ArchiveLayout* layout, bool with_members = true) const;

  /// What the last call that failed was about: its code, step, path and the
  /// system's reason. A call that succeeds leaves it as it was.
  ErrorDetail last_error() const;

  /// Checks the archive as its file holds it (call it on an archive just
  /// opened): the size field, every member's bytes inside the file and clear
  /// of the directory and of each other, no name twice, and every RefPack
  /// member decoded to its declared size. Reads each member once and decodes
  /// on several threads. `problems` (when given) gets what is wrong, in the
  /// members' order; `Error::Ok` even then: the check ran. `Error::Failure`
  /// with no archive open, and when memory to read or decode a member could
  /// not be had: no verdict, never taken for damage. Each stream is decoded
  /// through a window, in a few MB whatever size it declares.
  Error check(std::vector<ArchiveProblem>* problems, const CheckOptions& options = CheckOptions()) const;

  /// Writes the archive anew, in `form()`, in its own file's place: the new
  /// file is complete before it replaces the old one (through a link, the file
  /// the link names), with the old one's owner and mode; `keep_backup` keeps
  /// the old file as "<file>.bak" unless one exists. Then reads it back (unless `read_back` is false).
  /// When it fails the file is as it was and the changes are still here, to
  /// be saved again, except after a staged file was complete: that file holds
  /// them then, and the archive is closed.
  Error save(bool keep_backup = false, const Progress& progress = nullptr);
  Error save(const SaveOptions& options);

    /// Extraction as `extract` to a folder does it, of the members at `indices`
  /// (in that order) instead of those a mask fits; `Error::Bounds` for an
  /// index past the end, and nothing is written then.
  Error extract_at(const std::vector<size_t>& indices, const std::string& folder, const ExtractOptions& options);

/// Writes a complete archive with the same members, in the same variant, in
  /// `form` to `path` (`Error::Viv` for a form the variant lacks). The
  /// file appears whole or not at all: it is written beside its final place
  /// and renamed over it. The open archive itself is not changed.
  Error write(const std::string& path, ArchiveForm form, const Progress& progress = nullptr);

 private:
  // It starts from the first archive's file, to keep its variant, form and tag.
  friend KORVA_API Error write_stack(const std::vector<const Archive*>& stack, const std::vector<StackEntry>& view,
                                     const std::string& path, ErrorDetail* detail);
  /// The extraction of the members at `indices`, settled and found already.
  Error extract_picked(const std::vector<size_t>& indices, const std::string& folder, const ExtractOptions& options);
  /// The member's stored bytes into the first `*length` bytes of `bytes`,
  /// which only grows: a caller that reads many members touches its pages
  /// once.
  Error read_stored(size_t index, std::vector<uint8_t>* bytes, size_t* length) const;
  /// Deletions take effect in the table here, once for a run of them.
  void settle() const;
  /// An archive is open and no callback of the archive's own is running.
  bool can_change() const;
  std::unique_ptr<ArchiveState> state_;
};

/// The merged view of `stack`, archives in the order they are loaded: each
/// name once, in the order it first appears (the first archive's names in its
/// order, then each later archive's new names), its winner the last copy
/// loaded. A name twice in one archive counts twice, the later copy over
/// the earlier, as a loader reading the directory in order would take it.
/// `Error::Failure` when an archive is not open or memory runs out; `view`
/// is empty then.
KORVA_API Error merge_stack(const std::vector<const Archive*>& stack, std::vector<StackEntry>* view,
                            const StackOptions& options = StackOptions());

/// Writes the merged view (as `merge_stack` gave it for `stack`) as one
/// archive at `path`, in the first archive's variant and form (its size
/// field's byte order and any tag kept), each name's winning copy as stored.
/// The file appears whole or not at all, as `Archive::write` makes it; the
/// archives of the stack are not changed. The bytes of the winning copies
/// are held in memory until the file is written. On failure `detail` (when
/// given) tells why, as `last_error` would.
KORVA_API Error write_stack(const std::vector<const Archive*>& stack, const std::vector<StackEntry>& view,
                            const std::string& path, ErrorDetail* detail = nullptr);

}  // namespace korva
