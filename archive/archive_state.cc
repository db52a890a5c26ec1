#include "archive/archive_state.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <ostream>

#include "archive/format.h"
#include "platform/platform.h"
#include "refpack/refpack.h"

namespace korva {

ArchiveState::ArchiveState(ConsoleLog*) {}

ArchiveState::~ArchiveState() {
  close();
  release_entries();
}

Error ArchiveState::note(Error code, const char* step, const std::string& path, int system_error,
                         const char* reason) const {
  ErrorDetail detail = detail_of(code, step, path);
  detail.system_error = system_error;
  if (reason != nullptr) detail.reason = reason;
  return note(std::move(detail));
}

Error ArchiveState::note(ErrorDetail detail) const {
  const Error code = detail.code;
  if (code == Error::Ok || code == Error::True) return code;
  // The library's own words stand when given; else the system's, else the code's.
  if (detail.reason.empty()) {
    detail.reason = detail.system_error != 0 ? std::strerror(detail.system_error) : error_message(code);
  }
  const std::lock_guard<std::mutex> lock(detail_lock_);
  detail_ = std::move(detail);
  ++notes_;
  return code;
}

uint64_t ArchiveState::notes() const {
  const std::lock_guard<std::mutex> lock(detail_lock_);
  return notes_;
}

Error ArchiveState::note_unless_noted(uint64_t since, Error code, const char* step, const std::string& path) const {
  if (notes() != since) return code;
  return note(code, step, path);
}

namespace {

/// A failure of opening the archive at `path`, as data.
ErrorDetail open_failure(Error code, const char* step, const std::string& path, uint64_t number = 0,
                         int system_error = 0) {
  ErrorDetail detail = detail_of(code, step, path);
  detail.system_error = system_error;
  detail.number = number;
  return detail;
}

}  // namespace

ErrorDetail ArchiveState::last_error() const {
  const std::lock_guard<std::mutex> lock(detail_lock_);
  return detail_;
}

// ---- entries ---------------------------------------------------------------------

const std::string& LoosePath::empty_path() {
  static const std::string none;
  return none;
}

std::ostream& operator<<(std::ostream& out, EntryName name) { return out << name.view(); }
std::ostream& operator<<(std::ostream& out, const LoosePath& path) { return out << path.str(); }

EntryName ArchiveState::store_name(std::string_view name) {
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

Error ArchiveState::read_directory(FILE* stream, uint64_t file_length, const VariantRow& row,
                                   const HeaderFields& fields) {
  const uint32_t nfiles = fields.count;
  const uint32_t dataoff = fields.data_offset;
  // The records run from the header to the end of the nfiles-th name. The
  // data offset normally says where that is, but it comes from the file
  // unchecked, as does the count: read what the data offset promises (within
  // reason), and more, growing, only when a record runs past it.
  const uint64_t header_size = row.header_size;
  const uint64_t available = file_length > header_size ? file_length - header_size : 0;
  const uint64_t plausible = static_cast<uint64_t>(nfiles) * 512 + 65536;
  uint64_t want = dataoff > header_size ? dataoff - header_size : 65536;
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
    for (TableEntry& e : entries_) {
      e.name = EntryName::at(larger.get() + (e.name.data() - buffer.get()), static_cast<uint32_t>(e.name.size()));
    }
    buffer = std::move(larger);
    capacity = bigger;
    const size_t got = std::fread(buffer.get() + have, 1, capacity - have, stream);
    have += got;
    at_end = have < capacity || have >= available;
    return true;
  };

  // Each record takes at least two fields and a NUL: a huge count in a short
  // file reserves no more than the bytes read could hold.
  const uint64_t most = have / (2 * uint64_t{row.field_width} + 1) + 1;
  entries_.reserve(static_cast<size_t>(nfiles < most ? nfiles : most));
  size_t pos = 0;
  uint32_t parsed = 0;
  DirectoryCut cut;
  for (;;) {
    cut = parse_directory(row, buffer.get(), have, at_end, nfiles, &pos, &parsed, [this](const Record& record) {
      TableEntry entry;
      entry.offset = record.offset;
      entry.size = record.size;
      entry.flags = FromArchive | KeepAsIs;
      entry.name = EntryName::at(record.name, static_cast<uint32_t>(record.name_size));
      entries_.push_back(entry);
    });
    if (cut != DirectoryCut::NeedMore) break;
    // Nothing more to read: whatever is cut short is cut by the file's end.
    if (!read_more()) at_end = true;
  }
  // A name cut short by the end of the file ends there like any other.
  buffer[have] = '\0';
  if (salvaged_) {
    // Only a NUL shows that a name is whole: one that runs into the file's
    // end may have lost its tail, and its record with it.
    if (!entries_.empty()) {
      const EntryName last = entries_.back().name;
      if (last.data() + last.size() == buffer.get() + have) {
        entries_.pop_back();
        --parsed;
        cut = DirectoryCut::Offset;
      }
    }
    if (cut != DirectoryCut::None) {
      LeftOutMember missing;
      missing.kind = LeftOutMember::Kind::Cut;
      missing.record = parsed;
      missing.last = nfiles - 1;
      missing.reason = "the file ends before its directory record is whole";
      left_out_.push_back(std::move(missing));
    }
    directory_ = std::move(buffer);
    return Error::Ok;
  }
  directory_ = std::move(buffer);
  if (cut == DirectoryCut::None) return Error::Ok;
  const Error failure = cut == DirectoryCut::Offset ? Error::FileDoff : Error::FileSize;
  return note(open_failure(failure, "directory", path_, parsed));
}

Error ArchiveState::open(const std::string& archive_path, bool salvage) {
  return open_at(platform::absolute_path(archive_path), archive_path, salvage);
}

void ArchiveState::leave_out_unsound(uint64_t file_length) {
  // The cut records, if any, come last in the directory: the members told
  // here go before them.
  std::vector<LeftOutMember> cut = std::move(left_out_);
  left_out_.clear();
  size_t kept = 0;
  for (size_t i = 0; i < entries_.size(); ++i) {
    const TableEntry& entry = entries_[i];
    LeftOutMember out;
    out.record = out.last = i;
    if (uint64_t{entry.offset} + entry.size > file_length) {
      out.kind = LeftOutMember::Kind::OutOfFile;
      out.reason = "its bytes run past the end of the file";
    } else if (const char* refused = refused_member_name(entry.name.view())) {
      out.kind = LeftOutMember::Kind::Refused;
      out.reason = refused;
    } else {
      entries_[kept++] = entry;
      continue;
    }
    out.name = std::string(entry.name);
    left_out_.push_back(std::move(out));
  }
  entries_.resize(kept);
  for (LeftOutMember& c : cut) left_out_.push_back(std::move(c));
}

void ArchiveState::guess_damaged_form(FILE* stream, uint64_t length) {
  // The size field of a cut file no longer tells its form; the record behind
  // the directory and the members' places still do.
  const uint32_t end = read_.directory_end;
  unsigned char bytes[kL222Size] = {};
  const bool l222 = uint64_t{end} + kL222Size <= length && platform::seek_to(stream, end) &&
                    std::fread(bytes, 1, sizeof bytes, stream) == sizeof bytes &&
                    std::memcmp(bytes, kL222Record, kL222Size) == 0;
  read_.trailer.clear();
  if (l222) {
    form_ = ArchiveForm::Bigviv;
    read_.size_little_endian = true;
    read_.archive_size = swap32(read_.size_field);
    read_.trailer.assign(kL222Record, kL222Record + kL222Size);
    return;
  }
  bool aligned = !entries_.empty();
  for (const TableEntry& entry : entries_) aligned = aligned && entry.offset % kAlignment == 0;
  form_ = aligned ? ArchiveForm::Aligned : ArchiveForm::Plain;
  read_.size_little_endian = false;
  read_.archive_size = read_.size_field;
}

Error ArchiveState::open_at(const std::string& file_path, const std::string& archive_path, bool salvage) {
  system_error_ = 0;
  salvaged_ = false;
  left_out_.clear();
  FILE* stream = platform::open_file(file_path, "rb");
  if (!stream) {
    system_error_ = errno;
    return note(open_failure(Error::Open, "open", archive_path, 0, system_error_));
  }
  // The directory comes in one large read of its own; later reads are two
  // bytes at a time (is a member a RefPack stream?): keep the buffer small.
  std::setvbuf(stream, nullptr, _IOFBF, 4096);
  file_ = stream;
  is_open_ = true;
  path_ = archive_path;
  location_ = file_path;

  const uint64_t length = stream_size(stream);
  const VariantRow* row = nullptr;
  HeaderFields fields;
  if (const Error e = read_header(stream, length, &row, &fields); e != Error::Ok) {
    close();
    return e;
  }
  // The directory starts right behind the header.
  if (!platform::seek_to(stream, row->header_size)) {
    close();
    return note(open_failure(Error::Open, "open", archive_path));
  }
  release_entries();
  has_table_ = true;
  salvaged_ = salvage;
  Error e = Error::Ok;
  try {
    e = read_directory(stream, length, *row, fields);
  } catch (const std::bad_alloc&) {
    // The records read so far name bytes that are gone with the buffer.
    entries_.clear();
    return note(open_failure(Error::Nfiles, "header", archive_path));
  }
  keep_header(*row, fields, length);
  if (e != Error::Ok) return e;
  const bool size_ok = read_size_field(stream, *row, length);
  if (salvaged_) {
    // The size field only tells of damage that the members below show.
    if (!size_ok && row->size_rule == SizeRule::BigfForms) guess_damaged_form(stream, length);
    leave_out_unsound(length);
    return Error::Ok;
  }
  return size_ok ? Error::Ok : Error::Viv;
}

Error ArchiveState::read_header(FILE* stream, uint64_t length, const VariantRow** row, HeaderFields* fields) {
  // Enough for any variant's header; a shorter file leaves the rest unread.
  unsigned char head[16] = {};
  const size_t got = std::fread(head, 1, sizeof head, stream);
  *row = detect(head, got, length);
  if (!*row) return note(open_failure(Error::Viv, "detect", path_));
  // Each missing field has its own code.
  switch (parse_header(**row, head, got, fields)) {
    case HeaderCut::Size:
      return note(open_failure(Error::Viv, "header", path_));
    case HeaderCut::Count:
      return note(open_failure(Error::Nfiles, "header", path_));
    case HeaderCut::DataOffset:
      return note(open_failure(Error::Doff, "header", path_));
    case HeaderCut::None:
      break;
  }
  return Error::Ok;
}

void ArchiveState::keep_header(const VariantRow& row, const HeaderFields& fields, uint64_t length) {
  read_ = ArchiveHeader{};
  read_.variant = row.variant;
  read_.size_field = fields.size_field;
  read_.count = fields.count;
  read_.file_length = length;
  read_.c0fb_flags = fields.flags;
  uint64_t directory_end = row.header_size;
  for (const TableEntry& entry : entries_) directory_end += record_size(row, entry.name.size());
  read_.directory_end = static_cast<uint32_t>(directory_end);
  read_.data_offset = row.has_data_offset ? fields.data_offset : read_.directory_end;
}

bool ArchiveState::read_size_field(FILE* stream, const VariantRow& row, uint64_t length) {
  const uint32_t file_length = static_cast<uint32_t>(length);
  uint32_t vivsize = read_.size_field;
  bool size_ok = true;
  switch (row.size_rule) {
    case SizeRule::BigfForms: {
      FormReading reading = detect_form(vivsize, file_length, read_.count);
      if (read_.count == 0 && holds_empty_bigviv(stream, length)) {
        reading.form = ArchiveForm::Bigviv;
        reading.vivsize = file_length;
      }
      form_ = reading.form;
      vivsize = reading.vivsize;
      size_ok = reading.size_ok;
      read_.size_little_endian = form_ == ArchiveForm::Bigviv;
      if (has_l222(form_)) read_.trailer.assign(kL222Record, kL222Record + kL222Size);
      break;
    }
    case SizeRule::FileLength: {
      const SizeReading reading = read_length_field(row, vivsize, length);
      vivsize = reading.size;
      read_.size_little_endian = reading.little_endian;
      // Readers of these variants go by the directory: a size that fits no
      // reading is shown, not refused.
      read_.size_ok = reading.size_ok;
      form_ = detect_alignment(
          entries_, [](const TableEntry& e) { return e.offset; }, length);
      keep_trailer(stream, length);
      break;
    }
    case SizeRule::None:
      vivsize = file_length;
      form_ = ArchiveForm::Plain;
      break;
  }
  read_.archive_size = vivsize;
  if (size_ok) return true;
  read_.size_ok = false;
  if (salvaged_) return false;
  note(open_failure(Error::Viv, "size", path_, static_cast<uint32_t>(vivsize - file_length)));
  return false;
}

bool ArchiveState::holds_empty_bigviv(FILE* stream, uint64_t length) {
  // Only the L222 record may lie between the header and the data offset.
  const uint32_t end = read_.directory_end;
  const uint32_t dataoff = read_.data_offset;
  if (dataoff != end + kL222Size || dataoff > length) return false;
  unsigned char bytes[kL222Size];
  const size_t n = platform::seek_to(stream, end) ? std::fread(bytes, 1, sizeof bytes, stream) : 0;
  return is_empty_bigviv(read_.size_field, length, bytes, n);
}

void ArchiveState::keep_trailer(FILE* stream, uint64_t length) {
  // A tag behind the directory lies below the data offset; a longer stretch
  // there is padding, not a tag, and a write lays it out anew.
  constexpr uint32_t kLongestTrailer = 64;
  const uint32_t end = read_.directory_end;
  const uint32_t dataoff = read_.data_offset;
  if (dataoff <= end || dataoff - end > kLongestTrailer || dataoff > length) return;
  unsigned char bytes[kLongestTrailer];
  const size_t n = dataoff - end;
  if (!platform::seek_to(stream, end) || std::fread(bytes, 1, n, stream) != n) return;
  read_.trailer.assign(bytes, bytes + n);
}

void ArchiveState::close() {
  if (!is_open_) return;
  is_open_ = false;
  if (file_) std::fclose(file_);
  file_ = nullptr;
  path_.clear();
  location_.clear();
}

void ArchiveState::release_entries() {
  entries_.clear();
  entries_.shrink_to_fit();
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
  salvaged_ = false;
  left_out_.clear();
}

ArchiveHeader ArchiveState::header() const {
  ArchiveHeader header = read_;
  header.form = form_;
  return header;
}

bool ArchiveState::set_form(ArchiveForm form) {
  if (!variant_has_form(read_.variant, form)) return false;
  form_ = form;
  return true;
}

void ArchiveState::set_variant(ArchiveVariant variant) {
  if (variant == read_.variant) return;
  const VariantRow& row = variant_row(variant);
  read_.variant = variant;
  read_.size_little_endian = row.size_little_endian_default;
  read_.trailer.clear();
  read_.c0fb_flags = row.size_rule == SizeRule::None ? kC0fbFlags : 0;
}

}  // namespace korva
