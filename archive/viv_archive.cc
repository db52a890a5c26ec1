#include "archive/viv_archive.h"

#include <cstring>
#include <new>
#include <ostream>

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

const std::string& LoosePath::empty_path() {
  static const std::string none;
  return none;
}

std::ostream& operator<<(std::ostream& out, EntryName name) { return out << name.view(); }
std::ostream& operator<<(std::ostream& out, const LoosePath& path) { return out << path.str(); }

EntryName VivArchive::store_name(std::string_view name) {
  constexpr size_t kBlock = 64 * 1024;
  if (name.size() > name_block_left_) {
    // A long name gets a block of its own; the current one stays in use.
    const size_t size = name.size() > kBlock / 4 ? name.size() : kBlock;
    name_blocks_.push_back(std::unique_ptr<char[]>(new char[size == 0 ? 1 : size]));
    if (size != kBlock) {
      if (!name.empty()) std::memcpy(name_blocks_.back().get(), name.data(), name.size());
      return EntryName::at(name_blocks_.back().get(), static_cast<uint32_t>(name.size()));
    }
    name_block_next_ = name_blocks_.back().get();
    name_block_left_ = size;
  }
  char* at = name_block_next_;
  if (!name.empty()) std::memcpy(at, name.data(), name.size());
  name_block_next_ += name.size();
  name_block_left_ -= name.size();
  return EntryName::at(at, static_cast<uint32_t>(name.size()));
}

// ---- loading ---------------------------------------------------------------------

namespace {

uint32_t be32_at(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return (uint32_t{u[0]} << 24) | (uint32_t{u[1]} << 16) | (uint32_t{u[2]} << 8) | uint32_t{u[3]};
}

}  // namespace

ErrorCode VivArchive::read_directory(FILE* stream, uint64_t file_length) {
  ConsoleLog& log = *log_;
  // The records run from the header to the end of the nfiles-th name. The
  // data offset normally says where that is, but it comes from the file
  // unchecked, as does the count: read what the data offset promises (within
  // reason), and more, growing, only when a record runs past it.
  const uint64_t available = file_length > kHeaderSize ? file_length - kHeaderSize : 0;
  const uint64_t plausible = static_cast<uint64_t>(nfiles) * 512 + 65536;
  uint64_t want = dataoff > kHeaderSize ? dataoff - kHeaderSize : 65536;
  if (want > plausible) want = plausible;
  if (want > available) want = available;
  size_t capacity = static_cast<size_t>(want);
  // One byte more than the bytes read: a name cut short by the end of the
  // file gets a NUL there, and a buffer is never empty.
  std::unique_ptr<char[]> buffer(new char[capacity + 1]);
  size_t have = std::fread(buffer.get(), 1, capacity, stream);
  bool at_end = have < capacity || have >= available;
  auto read_more = [&]() {
    if (at_end) return false;
    const uint64_t left = available - have;
    uint64_t grow = capacity < 65536 ? 65536 : capacity;
    if (grow > left) grow = left;
    const size_t bigger = capacity + static_cast<size_t>(grow);
    std::unique_ptr<char[]> larger(new char[bigger + 1]);
    std::memcpy(larger.get(), buffer.get(), have);
    // The names read so far move with their bytes.
    for (VivEntry& e : entries) {
      e.name = EntryName::at(larger.get() + (e.name.data() - buffer.get()), static_cast<uint32_t>(e.name.size()));
    }
    buffer = std::move(larger);
    capacity = bigger;
    const size_t got = std::fread(buffer.get() + have, 1, capacity - have, stream);
    have += got;
    at_end = have < capacity || have >= available;
    return got > 0;
  };

  // Each record takes at least 9 bytes: a huge count in a short file reserves
  // no more than the bytes read could hold.
  const uint64_t most = have / 9 + 1;
  entries.reserve(static_cast<size_t>(nfiles < most ? nfiles : most));
  size_t pos = 0;
  ErrorCode failure = 0;
  for (uint32_t i = 0; i < nfiles; ++i) {
    while (have - pos < 4 && read_more()) {
    }
    if (have - pos < 4) {
      log.message("read_hdr:%s", ConsoleLog::error_name(ERR_FILE_DOFF));
      failure = ERR_FILE_DOFF;
    } else {
      while (have - pos < 8 && read_more()) {
      }
      if (have - pos < 8) {
        log.message("read_hdr:%s", ConsoleLog::error_name(ERR_FILE_SIZE));
        failure = ERR_FILE_SIZE;
      }
    }
    if (failure != 0) {
      log.message("read_hdr %d\n", static_cast<int>(static_cast<int32_t>(i)));
      break;
    }
    VivEntry entry;
    entry.offset = be32_at(buffer.get() + pos);
    entry.size = be32_at(buffer.get() + pos + 4);
    entry.flags = FromArchive | KeepAsIs;
    // The name runs to its NUL, or to the end of the file.
    const size_t name_start = pos + 8;
    size_t searched = name_start;
    const char* nul = nullptr;
    for (;;) {
      nul = static_cast<const char*>(std::memchr(buffer.get() + searched, 0, have - searched));
      if (nul) break;
      // The bytes already searched hold no NUL.
      searched = have;
      if (!read_more()) break;
    }
    const size_t name_end = nul ? static_cast<size_t>(nul - buffer.get()) : have;
    entry.name = EntryName::at(buffer.get() + name_start, static_cast<uint32_t>(name_end - name_start));
    entries.push_back(entry);
    pos = nul ? name_end + 1 : have;
  }
  // A name cut short by the end of the file ends there like any other.
  buffer[have] = '\0';
  directory_ = std::move(buffer);
  return failure;
}

ErrorCode VivArchive::open(const std::string& archive_path) {
  return open_at(platform::absolute_path(archive_path), archive_path);
}

ErrorCode VivArchive::open_at(const std::string& file_path, const std::string& archive_path) {
  ConsoleLog& log = *log_;
  FILE* stream = platform::open_file(file_path, "rb");
  if (!stream) {
    log.message("ERR_OPEN");
    return ERR_OPEN;
  }
  // The directory comes in one large read of its own; later reads are two
  // bytes at a time (is a member a RefPack stream?): keep the buffer small.
  std::setvbuf(stream, nullptr, _IOFBF, 4096);
  file = stream;
  is_open_ = true;
  path = archive_path;
  location = file_path;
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

  release_entries();
  has_table_ = true;
  ErrorCode e = 0;
  try {
    e = read_directory(stream, length);
  } catch (const std::bad_alloc&) {
    // The records read so far name bytes that are gone with the buffer.
    entries.clear();
    log.message("ERR_NFILES");
    return ERR_NFILES;
  }
  if (e != 0) return e;

  const uint32_t file_length = static_cast<uint32_t>(length);
  const FormReading reading = detect_form(vivsize, file_length, nfiles);
  form_ = reading.form;
  vivsize = reading.vivsize;
  read_ = ArchiveHeader{};
  read_.variant = ArchiveVariant::Bigf;
  read_.size_field = header.size_field;
  read_.size_little_endian = form_ == ArchiveForm::Bigviv;
  read_.archive_size = vivsize;
  read_.size_ok = reading.size_ok;
  read_.data_offset = dataoff;
  read_.count = nfiles;
  read_.file_length = length;
  uint64_t directory_end = kHeaderSize;
  for (const VivEntry& entry : entries) directory_end += kRecordFixedSize + entry.name.size() + 1;
  read_.directory_end = static_cast<uint32_t>(directory_end);
  if (has_l222(form_)) read_.trailer.assign(kL222Record, kL222Record + kL222Size);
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
  location.clear();
}

void VivArchive::release_entries() {
  entries.clear();
  entries.shrink_to_fit();
  has_table_ = false;
  name_slots_.clear();
  name_slots_.shrink_to_fit();
  next_same_name_.clear();
  next_same_name_.shrink_to_fit();
  name_index_valid_ = false;
  doomed_ = 0;
  directory_.reset();
  name_blocks_.clear();
  name_block_left_ = 0;
  name_block_next_ = nullptr;
  loose_paths_.clear();
  held_bytes_.clear();
}

ArchiveHeader VivArchive::header() const {
  ArchiveHeader header = read_;
  header.form = form_;
  return header;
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
