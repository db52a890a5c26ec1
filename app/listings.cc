// Numbers print as a 32-bit program prints them: "%d" and "%ld" show the
// signed reading of a 32-bit value, "%u" and "%lu" the unsigned one.
#include "app/listings.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/printable.h"
#include "platform/platform.h"

namespace korva {

namespace {

inline long s32(uint32_t v) { return static_cast<long>(static_cast<int32_t>(v)); }
inline int i32(uint32_t v) { return static_cast<int>(static_cast<int32_t>(v)); }
inline unsigned long u32(uint32_t v) { return static_cast<unsigned long>(v); }
inline uint32_t end_of(const ArchiveMember& m) { return m.offset + m.size; }

/// The aligned forms put members at multiples of this: others get a caret.
constexpr uint32_t kAlignment = 16;

/// Members are asked for this many at a time: a listing of millions holds
/// one piece of them beside the archive's own table, not a second table,
/// and a piece small enough for the heap to hand back the same block each time.
constexpr size_t kPiece = 1024;

/// The archive's members in order, a piece at a time, with a look at the
/// next one (whose offset ends a gap).
class MemberWalk {
 public:
  explicit MemberWalk(const ListingSource& archive) : archive_(archive), count_(archive.member_count()) {}
  size_t count() const { return count_; }
  /// The member at `index`; valid until the next call. Asked in order, with
  /// a look one ahead, each member is read once.
  const ArchiveMember& at(size_t index) {
    if (index < first_ || index >= first_ + piece_.size()) {
      // One past the piece: the member before stays at hand in the next.
      first_ = index > 0 && index == first_ + piece_.size() ? index - 1 : index;
      piece_ = archive_.members(first_, kPiece);
    }
    return piece_[index - first_];
  }

 private:
  const ListingSource& archive_;
  size_t count_;
  size_t first_ = 0;
  std::vector<ArchiveMember> piece_;
};

/// The name as the listings show it: as it is, or through printable() when it
/// holds bytes a terminal would obey.
class ShownName {
 public:
  explicit ShownName(std::string_view name) {
    for (char c : name) {
      const unsigned char byte = static_cast<unsigned char>(c);
      // Bytes from 0x80 on may be, or begin, a control: printable() tells.
      if (byte < 0x20 || byte >= 0x7F) {
        escaped_ = printable(name);
        view_ = escaped_;
        return;
      }
    }
    view_ = name;
  }
  int length() const { return static_cast<int>(view_.size()); }
  const char* data() const { return view_.data(); }

 private:
  std::string escaped_;
  std::string_view view_;
};

const char* star(const ArchiveMember& m) { return m.compressed ? "*" : " "; }

class ArchiveSource : public ListingSource {
 public:
  explicit ArchiveSource(const Archive& archive) : archive_(archive) {}
  bool is_open() const override { return archive_.is_open(); }
  ArchiveHeader header() const override { return archive_.header(); }
  size_t member_count() const override { return archive_.member_count(); }
  std::vector<ArchiveMember> members(size_t first, size_t count) const override {
    return archive_.members(first, count);
  }
  std::string member_name(size_t index) const override { return archive_.member_name(index); }

 private:
  const Archive& archive_;
};

/// +l from the layout's header and sums, the rows from `walk`.
void print_layout(const ArchiveLayout& layout, MemberWalk& walk, bool loaded, const std::string& shown_path,
                  ConsoleLog& log) {
  const ArchiveHeader& header = layout.header;
  const bool bigviv = header.form == ArchiveForm::Bigviv, hdr_pad = header.form != ArchiveForm::Plain;
  const bool bigf = header.variant == ArchiveVariant::Bigf;
  const uint32_t file_length = static_cast<uint32_t>(layout.file_length);
  const uint32_t vivsize = header.archive_size;
  const size_t n = walk.count();
  if (!bigf) log.output("%s format detected.\n", variant_name(header.variant));
  if (!loaded) log.output("Not loaded\n");
  if (bigviv) log.output("BIGVIV format detected.\n");
  if (hdr_pad) log.output("HdrPad detected.\n");
  log.output("%s\nvivsize=%lu, filesize = %lu diff=%d\n", shown_path.c_str(), u32(vivsize), u32(file_length),
             i32(file_length - vivsize));
  log.output("dataoff=%lu, start=%lu, pad=%ld be=%d\n", u32(header.data_offset), u32(layout.start),
             s32(layout.header_pad), header.size_little_endian ? 1 : 0);
  log.output("nfiles=%lu\n", u32(header.count));
  if (!bigf && !header.trailer.empty()) {
    const std::string_view tag(reinterpret_cast<const char*>(header.trailer.data()), header.trailer.size());
    log.output("tag=%s\n", printable(tag).c_str());
  }
  for (size_t i = 0; i < n; ++i) {
    // The next one first: asking for it may move the piece, which keeps the
    // one before at hand.
    const uint32_t next = i + 1 < n ? walk.at(i + 1).offset : 0;
    const ArchiveMember& m = walk.at(i);
    const uint32_t end = m.offset + m.size;
    // Numbers of 32 bits at most: "EOF-" and 11 characters.
    char end_column[32] = "KOK";
    char pad_column[32] = "";
    if (i + 1 < n) {
      if (end != next) {
        std::snprintf(end_column, sizeof end_column, "%9d", i32(end));
        std::snprintf(pad_column, sizeof pad_column, "+%-3lu", u32(next - end));
      }
    } else {
      std::snprintf(end_column, sizeof end_column, "EOF-%9d", i32(end));
      std::snprintf(pad_column, sizeof pad_column, "+%-3lu", u32(vivsize - end));
    }
    const ShownName shown(m.name);
    // "%16s" pads a name to 16 bytes: the same width from "%*.*s".
    log.output("%s %3d) %9lu Bytes %*.*s %9lu %sOffset %9s %3s\n", m.compressed ? "*" : " ",
               i32(static_cast<uint32_t>(i)), u32(m.size), 16, shown.length(), shown.data(), u32(m.offset),
               (m.offset % kAlignment) ? "^" : " ", end_column, pad_column);
  }
  if (n == 0) return;
  // Every byte that belongs to no member: before the first, between them and
  // behind the last, up to the file's end.
  const uint32_t padding = layout.header_pad + layout.data_pad;
  log.output("       %9lu Data Bytes %9lu Data Pad %3u Hdr Pad %u calc\n", u32(layout.data_bytes),
             u32(layout.data_pad), static_cast<unsigned>(layout.header_pad), static_cast<unsigned>(padding));
  log.output("Sum %ld, Diff %ld, vsize %ld, fsize %ld\n", s32(layout.sum), s32(vivsize - layout.sum), s32(vivsize),
             s32(file_length));
}

}  // namespace

void list_contents(const Archive& archive, const std::string& shown_path, ConsoleLog& log, bool names_only) {
  list_contents(ArchiveSource(archive), shown_path, log, names_only);
}

void list_layout(const Archive& archive, const std::string& shown_path, ConsoleLog& log) {
  // The sums from the library, the rows a piece at a time: a listing of
  // millions holds no second table.
  ArchiveLayout layout;
  if (archive.layout(&layout, false) != Error::Ok) {
    layout = layout_of(archive.header(), archive.members(), file_length_now(shown_path));
  }
  const ArchiveSource source(archive);
  MemberWalk walk(source);
  print_layout(layout, walk, archive.is_open(), shown_path, log);
}void list_contents(const ListingSource& archive, const std::string& shown_path, ConsoleLog& log, bool names_only) {
  if (!archive.is_open()) log.output("Not loaded\n");
  if (names_only) {
    // Names alone: nothing of the members' bytes is read.
    const size_t n = archive.member_count();
    for (size_t i = 0; i < n; ++i) {
      const std::string name = archive.member_name(i);
      const ShownName shown(name);
      log.output("%.*s\n", shown.length(), shown.data());
    }
    return;
  }
  const ArchiveHeader header = archive.header();
  const bool bigviv = header.form == ArchiveForm::Bigviv, hdr_pad = header.form != ArchiveForm::Plain;
  MemberWalk walk(archive);
  const size_t n = walk.count();
  log.output("%s\nvivsize=%lu\n", shown_path.c_str(), u32(header.archive_size));
  if (header.variant != ArchiveVariant::Bigf) log.output("variant=%s\n", variant_name(header.variant));
  if (bigviv) log.output("BIGVIV format detected.\n");
  if (hdr_pad) log.output("hidden=%ld\n", n ? s32(walk.at(0).offset - header.data_offset) : 0L);
  log.output("nfiles=%lu\n", u32(header.count));
  uint32_t total_size = 0;
  for (size_t i = 0; i < n; ++i) {
    const bool last = i + 1 == n;
    const uint32_t next = last ? 0 : walk.at(i + 1).offset;
    const ArchiveMember& m = walk.at(i);
    total_size += m.size;
    const ShownName shown(m.name);
    const uint32_t end = end_of(m);
    if (last || end == next) {
      log.output("%s %3d) %9lu Bytes %9s %.*s \n", star(m), i32(static_cast<uint32_t>(i)), u32(m.size),
                 last ? "EOF" : "KOK", shown.length(), shown.data());
    } else {
      log.output("%s %3d) %9lu Bytes %9d %.*s \n", star(m), i32(static_cast<uint32_t>(i)), u32(m.size), i32(end),
                 shown.length(), shown.data());
    }
  }
  if (n > 0) {
    const uint32_t hidden = header.archive_size - header.directory_end - total_size;
    log.output("       %9lu Bytes %9lu hidden bytes\n", u32(total_size), u32(hidden));
  }
}

void list_layout(const ListingSource& archive, const std::string& shown_path, ConsoleLog& log) {
  // Asked again, not taken from the open: the listing tells the file as it is.
  const ArchiveLayout layout =
      layout_of(archive.header(), archive.members(0, archive.member_count()), file_length_now(shown_path));
  MemberWalk walk(archive);
  print_layout(layout, walk, archive.is_open(), shown_path, log);
}

}  // namespace korva
