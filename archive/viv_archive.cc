#include "archive/viv_archive.h"

#include <new>

#include "archive/format.h"
#include "base/console_log.h"
#include "platform/platform.h"
#include "refpack/refpack.h"

namespace korva {

VivArchive& archive() {
  static VivArchive the_archive(&console());
  return the_archive;
}

VivArchive::VivArchive(ConsoleLog* log) : log_(log ? log : &quiet_log()) {}

VivArchive::~VivArchive() {
  close();
  release_entries();
}

// ---- entries ---------------------------------------------------------------------

ErrorCode VivEntry::read_record(FILE* stream, ConsoleLog& log) {
  src_file = stream;
  offset = read_be32(stream);
  if (std::feof(stream)) {
    log.message("read_hdr:%s", ConsoleLog::error_name(ERR_FILE_DOFF));
    return ERR_FILE_DOFF;
  }
  size = read_be32(stream);
  if (std::feof(stream)) {
    log.message("read_hdr:%s", ConsoleLog::error_name(ERR_FILE_SIZE));
    return ERR_FILE_SIZE;
  }
  if (!read_name(stream, &name)) return ERR_NFILES;
  path = name;
  return 0;
}

int VivEntry::is_compressed() const {
  if (buffer) {
    if (!buffer->bytes || buffer->size == 0) return -1;
    return is_refpack(buffer->bytes, buffer->size) ? 1 : 0;
  }
  if (!src_file || size == 0) return 0;
  uint8_t head[2];
  if (!platform::seek_to(src_file, offset)) return 0;
  if (std::fread(head, 1, 2, src_file) != 2) return 0;
  return is_refpack(head, 2) ? 1 : 0;
}

void VivEntry::copy_from(const VivEntry& other) {
  offset = other.offset;
  size = other.size;
  name = other.name;
  src_file = other.src_file;
  buffer.reset();
  if (other.buffer) {
    buffer = std::make_unique<DataBuffer>();
    buffer->assign_from(*other.buffer);
  }
  dir_pos = other.dir_pos;
  flags = other.flags;
  path = other.path;
}

// ---- loading ---------------------------------------------------------------------

void VivArchive::set_form(int is_bigviv, int aligned) {
  bigviv = is_bigviv;
  align_data = aligned;
  hdr_pad = aligned;
}

ErrorCode VivArchive::open(const std::string& archive_path) {
  ConsoleLog& log = *log_;
  FILE* stream = platform::open_file(archive_path, "rb");
  if (!stream) {
    log.message("ERR_OPEN");
    return ERR_OPEN;
  }
  // Directory reads go byte by byte through the buffer, but every later seek
  // (the listings test two bytes of each member) refills it: keep it small.
  std::setvbuf(stream, nullptr, _IOFBF, 4096);
  file = stream;
  is_open_ = true;
  path = archive_path;
  base_name = base_name_of(archive_path);

  const uint64_t length = stream_size(stream);
  magic = read_be32(stream);
  // The format's offsets are 32 bits: a longer file cannot be one of its archives.
  if (magic != kBigfMagic || length > 0xFFFFFFFFull) {
    close();
    log.message("error open %s\n", archive_path.c_str());
    return ERR_VIV;
  }
  vivsize = read_be32(stream);
  if (std::feof(stream)) {
    log.message("ERR_VIV");
    close();
    return ERR_VIV;
  }
  nfiles = read_be32(stream);
  if (std::feof(stream)) {
    log.message("ERR_NFILES");
    close();
    return ERR_NFILES;
  }
  dataoff = read_be32(stream);
  if (std::feof(stream)) {
    log.message("ERR_DOFF");
    close();
    return ERR_DOFF;
  }

  // The count comes from the file unchecked: the table grows with the records
  // actually read, so a huge count in a short file ends at the first missing one.
  entries.clear();
  name_index_valid_ = false;
  has_table_ = true;
  try {
    for (uint32_t i = 0; i < nfiles; ++i) {
      VivEntry entry;
      ErrorCode e = entry.read_record(stream, log);
      if (e != 0) {
        if (e == ERR_NFILES) {
          log.message("ERR_NFILES");
          return e;
        }
        log.message("read_hdr %d\n", static_cast<int>(static_cast<int32_t>(i)));
        return e;
      }
      entry.flags = FromArchive | KeepAsIs;
      entries.push_back(std::move(entry));
    }
  } catch (const std::bad_alloc&) {
    log.message("ERR_NFILES");
    return ERR_NFILES;
  }

  if (nfiles == 0) {
    set_form(0, 0);
    return 0;
  }
  const uint32_t file_length = static_cast<uint32_t>(length);
  if (vivsize == file_length) {
    set_form(0, 0);
    return 0;
  }
  if (vivsize > file_length) {
    vivsize = swap32(vivsize);
    set_form(1, 1);
    if (vivsize == file_length) return 0;
    log.message("Warning viv size %s %lu\n", archive_path.c_str(),
                static_cast<unsigned long>(static_cast<uint32_t>(vivsize - file_length)));
    return ERR_VIV;
  }
  // A little-endian size can read smaller than the file when taken big-endian:
  // only a size that fits no other reading is the aligned form's.
  if (swap32(vivsize) == file_length) {
    vivsize = file_length;
    set_form(1, 1);
    return 0;
  }
  set_form(0, 1);
  return 0;
}

void VivArchive::close() {
  if (!is_open_) return;
  is_open_ = false;
  base_name.clear();
  if (file) std::fclose(file);
  file = nullptr;
  path.clear();
}

void VivArchive::release_entries() {
  entries.clear();
  entries.shrink_to_fit();
  has_table_ = false;
  name_index_.clear();
  name_index_valid_ = false;
}

VivArchive::Layout VivArchive::save_layout() const {
  Layout layout;
  layout.places.reserve(entries.size());
  for (const VivEntry& entry : entries) layout.places.push_back({entry.offset, entry.size});
  layout.vivsize = vivsize;
  layout.dataoff = dataoff;
  layout.bigviv = bigviv;
  layout.align_data = align_data;
  layout.hdr_pad = hdr_pad;
  return layout;
}

void VivArchive::restore_layout(const Layout& layout) {
  for (size_t i = 0; i < entries.size() && i < layout.places.size(); ++i) {
    entries[i].offset = layout.places[i].offset;
    entries[i].size = layout.places[i].size;
  }
  vivsize = layout.vivsize;
  dataoff = layout.dataoff;
  bigviv = layout.bigviv;
  align_data = layout.align_data;
  hdr_pad = layout.hdr_pad;
}

uint32_t VivArchive::padding_total(uint32_t end) const {
  if (entries.empty()) return 0;
  uint32_t total = entries.front().offset - dataoff;
  for (size_t i = 0; i + 1 < entries.size(); ++i) {
    total += entries[i + 1].offset - (entries[i].offset + entries[i].size);
  }
  total += end - (entries.back().offset + entries.back().size);
  return total;
}

}  // namespace korva
