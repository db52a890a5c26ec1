// The three listings. Numbers print as a 32-bit program prints them: "%d" and
// "%ld" show the signed reading of a 32-bit value, "%u" and "%lu" the unsigned one.
#include <cstdio>
#include <string>
#include <string_view>

#include "archive/format.h"
#include "archive/viv_archive.h"
#include "base/console_log.h"
#include "base/printable.h"
#include "platform/platform.h"
#include "refpack/refpack.h"

namespace korva {

namespace {

inline long s32(uint32_t v) { return static_cast<long>(static_cast<int32_t>(v)); }
inline unsigned long u32(uint32_t v) { return static_cast<unsigned long>(v); }
inline uint32_t end_of(const VivEntry& e) { return e.offset + e.size; }

/// Whether members begin with a RefPack header, read through one window of
/// the file: members mostly lie in order, so one read answers for many small
/// ones instead of a seek and a read for each.
class HeadProbe {
 public:
  explicit HeadProbe(FILE* file) : file_(file) {}

  bool is_refpack_member(const VivEntry& e) {
    if (!(e.flags & FromArchive) || !file_ || e.size < 2) return false;
    if (e.offset < start_ || uint64_t{e.offset} + 2 > start_ + have_) {
      // The stream's own buffer would only be copied from: read past it.
      if (!platform::seek_to(file_, e.offset)) return false;
      start_ = e.offset;
      have_ = std::fread(window_, 1, sizeof window_, file_);
      if (have_ < 2) {
        have_ = 0;
        return false;
      }
    }
    return is_refpack(window_ + (e.offset - start_), 2);
  }

 private:
  FILE* file_;
  uint64_t start_ = 0;
  size_t have_ = 0;
  uint8_t window_[16 * 1024];
};

/// The name as the listings show it: as it is, or through printable() when it
/// holds bytes a terminal would obey.
class ShownName {
 public:
  explicit ShownName(EntryName name) {
    for (char c : name.view()) {
      const unsigned char byte = static_cast<unsigned char>(c);
      // Bytes from 0x80 on may be, or begin, a control: printable() tells.
      if (byte < 0x20 || byte >= 0x7F) {
        escaped_ = printable(name);
        view_ = escaped_;
        return;
      }
    }
    view_ = name.view();
  }
  int length() const { return static_cast<int>(view_.size()); }
  const char* data() const { return view_.data(); }

 private:
  std::string escaped_;
  std::string_view view_;
};

}  // namespace

void VivArchive::list_contents(bool names_only) {
  ConsoleLog& log = *log_;
  HeadProbe probe(file);
  auto star = [&probe](const VivEntry& e) { return probe.is_refpack_member(e) ? "*" : " "; };
  const bool bigviv = has_l222(form_), hdr_pad = is_aligned(form_);
  if (!has_table_) log.output("Not loaded\n");
  const size_t n = entries.size();
  if (!names_only) {
    log.output("%s\nvivsize=%lu\n", path.c_str(), u32(vivsize));
    if (bigviv) log.output("BIGVIV format detected.\n");
    if (hdr_pad) log.output("hidden=%ld\n", n ? s32(entries[0].offset - dataoff) : 0L);
    log.output("nfiles=%lu\n", u32(nfiles));
  }
  uint32_t total_size = 0;
  uint32_t total_names = 0;
  for (size_t i = 0; i < n; ++i) {
    const VivEntry& e = entries[i];
    total_size += e.size;
    total_names += static_cast<uint32_t>(e.name_len() + 1);
    const ShownName shown(e.name);
    if (names_only) {
      log.output("%.*s\n", shown.length(), shown.data());
      continue;
    }
    if (i + 1 == n || end_of(e) == entries[i + 1].offset) {
      log.output("%s %3d) %9lu Bytes %9s %.*s \n", star(e), static_cast<int>(static_cast<int32_t>(i)), u32(e.size),
                 i + 1 == n ? "EOF" : "KOK", shown.length(), shown.data());
    } else {
      log.output("%s %3d) %9lu Bytes %9d %.*s \n", star(e), static_cast<int>(static_cast<int32_t>(i)), u32(e.size),
                 static_cast<int>(static_cast<int32_t>(end_of(e))), shown.length(), shown.data());
    }
  }
  if (!names_only && n > 0) {
    const uint32_t hidden = vivsize - kHeaderSize - kRecordFixedSize * static_cast<uint32_t>(n) - total_names - total_size;
    log.output("       %9lu Bytes %9lu hidden bytes\n", u32(total_size), u32(hidden));
  }
}

void VivArchive::list_layout() {
  ConsoleLog& log = *log_;
  HeadProbe probe(file);
  auto star = [&probe](const VivEntry& e) { return probe.is_refpack_member(e) ? "*" : " "; };
  const bool bigviv = has_l222(form_), hdr_pad = is_aligned(form_);
  const uint32_t file_length = static_cast<uint32_t>(file_size(location));
  const size_t n = entries.size();
  if (!has_table_) log.output("Not loaded\n");
  if (bigviv) log.output("BIGVIV format detected.\n");
  if (hdr_pad) log.output("HdrPad detected.\n");
  log.output("%s\nvivsize=%lu, filesize = %lu diff=%d\n", path.c_str(), u32(vivsize), u32(file_length),
             static_cast<int>(static_cast<int32_t>(file_length - vivsize)));
  const uint32_t start = n ? entries[0].offset : 0;
  const uint32_t header_pad = n ? start - dataoff : 0;
  log.output("dataoff=%lu, start=%lu, pad=%ld be=%d\n", u32(dataoff), u32(start), s32(header_pad), bigviv ? 1 : 0);
  log.output("nfiles=%lu\n", u32(nfiles));
  uint32_t data_bytes = 0;
  uint32_t data_pad = 0;
  uint32_t names = 0;
  for (size_t i = 0; i < n; ++i) {
    const VivEntry& e = entries[i];
    data_bytes += e.size;
    names += static_cast<uint32_t>(e.name_len() + 1);
    // Numbers of 32 bits at most: "EOF-" and 11 characters.
    char end_column[32] = "KOK";
    char pad_column[32] = "";
    if (i + 1 < n) {
      const uint32_t next = entries[i + 1].offset;
      if (end_of(e) != next) {
        std::snprintf(end_column, sizeof end_column, "%9d", static_cast<int>(static_cast<int32_t>(end_of(e))));
        std::snprintf(pad_column, sizeof pad_column, "+%-3lu", u32(next - end_of(e)));
        data_pad += next - end_of(e);
      }
    } else {
      std::snprintf(end_column, sizeof end_column, "EOF-%9d", static_cast<int>(static_cast<int32_t>(end_of(e))));
      std::snprintf(pad_column, sizeof pad_column, "+%-3lu", u32(vivsize - end_of(e)));
      data_pad += file_length - end_of(e);
    }
    const ShownName shown(e.name);
    // "%16s" pads a name to 16 bytes: the same width from "%*.*s".
    log.output("%s %3d) %9lu Bytes %*.*s %9lu %sOffset %9s %3s\n", star(e), static_cast<int>(static_cast<int32_t>(i)),
               u32(e.size), 16, shown.length(), shown.data(), u32(e.offset), (e.offset % kAlignment) ? "^" : " ",
               end_column, pad_column);
  }
  if (n == 0) return;
  const uint32_t calc = padding_total(file_length);
  const uint32_t sum = kHeaderSize + kRecordFixedSize * static_cast<uint32_t>(n) + names + (bigviv ? kL222Size : 0) +
                       header_pad + data_bytes + data_pad;
  log.output("       %9lu Data Bytes %9lu Data Pad %3u Hdr Pad %u calc\n", u32(data_bytes), u32(data_pad),
             static_cast<unsigned>(header_pad), static_cast<unsigned>(calc));
  log.output("Sum %ld, Diff %ld, vsize %ld, fsize %ld\n", s32(sum), s32(vivsize - sum), s32(vivsize), s32(file_length));
}

}  // namespace korva
