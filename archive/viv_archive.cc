#include "archive/viv_archive.h"

#include <new>

#include "archive/format.h"
#include "base/console_log.h"
#include "platform/platform.h"
#include "refpack/refpack.h"

namespace korva {

VivArchive::VivArchive(ConsoleLog* log) : log_(log ? log : &quiet_log()) {}

VivArchive::~VivArchive() {
  close();
  release_entries();
}

// ---- entries ---------------------------------------------------------------------

ErrorCode VivEntry::read_record(FILE* stream, ConsoleLog& log) {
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

bool VivArchive::is_refpack_member(const VivEntry& entry) const {
  if (!(entry.flags & FromArchive) || !file || entry.size < 2) return false;
  uint8_t head[2];
  if (!platform::seek_to(file, entry.offset)) return false;
  if (std::fread(head, 1, 2, file) != 2) return false;
  return is_refpack(head, 2);
}

// ---- loading ---------------------------------------------------------------------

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
  Header header;
  const int fields = read_header(stream, &header);
  magic = header.magic;
  // The format's offsets are 32 bits: a longer file cannot be one of its archives.
  if (fields < 1 || magic != kBigfMagic || length > kMaxArchiveSize) {
    close();
    log.message("error open %s\n", archive_path.c_str());
    return ERR_VIV;
  }
  // Each missing field has its own code and text.
  static constexpr struct {
    const char* text;
    ErrorCode code;
  } kCutShort[] = {{"ERR_VIV", ERR_VIV}, {"ERR_NFILES", ERR_NFILES}, {"ERR_DOFF", ERR_DOFF}};
  if (fields < 4) {
    log.message("%s", kCutShort[fields - 1].text);
    close();
    return kCutShort[fields - 1].code;
  }
  vivsize = header.size_field;
  nfiles = header.nfiles;
  dataoff = header.dataoff;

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

  const uint32_t file_length = static_cast<uint32_t>(length);
  const FormReading reading = detect_form(vivsize, file_length, nfiles);
  form_ = reading.form;
  vivsize = reading.vivsize;
  if (!reading.size_ok) {
    log.message("Warning viv size %s %lu\n", archive_path.c_str(),
                static_cast<unsigned long>(static_cast<uint32_t>(vivsize - file_length)));
    return ERR_VIV;
  }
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
