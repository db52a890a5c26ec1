// Changes to the in-memory table; nothing reaches the disk until the rebuild,
// except the small file that `create` writes.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "archive/archive_state.h"
#include "archive/format.h"
#include "fileset/name_patterns.h"
#include "platform/platform.h"

namespace korva {

Error ArchiveState::create(const std::string& archive_path, ArchiveVariant variant) {
  close();
  release_entries();
  const VariantRow& row = variant_row(variant);
  read_ = ArchiveHeader{};
  read_.variant = variant;
  read_.size_little_endian = row.size_little_endian_default;
  read_.c0fb_flags = row.size_rule == SizeRule::None ? kC0fbFlags : 0;
  system_error_ = 0;
  if (platform::exists(archive_path)) {
    system_error_ = EEXIST;
    return note(Error::Exists, "create", archive_path, system_error_);
  }
  // Exclusive: a file that appears meanwhile is never truncated.
  FILE* out = platform::create_exclusive(archive_path);
  if (!out) {
    system_error_ = errno;
    if (platform::exists(archive_path)) {
      system_error_ = EEXIST;
      return note(Error::Exists, "create", archive_path, system_error_);
    }
    return note(Error::Write, "create", archive_path, system_error_);
  }
  HeaderFields fields;
  fields.size_field = size_field_for(row, ArchiveForm::Plain, read_.size_little_endian, row.header_size, 0);
  fields.data_offset = row.header_size;
  fields.flags = read_.c0fb_flags;
  unsigned char head[16];
  const size_t n = encode_header(row, fields, head);
  bool written = std::fwrite(head, 1, n, out) == n && std::fflush(out) == 0;
  written = (std::fclose(out) == 0) && written;
  if (!written) {
    system_error_ = errno;
    platform::remove_file(archive_path);
    return note(Error::Write, "create", archive_path, system_error_);
  }
  return Error::Ok;
}

namespace {

// "sub/" is a folder whatever lies there: its bytes are never a member's.
// In a listed path a "\\" at the end belongs to the file's name.
bool names_a_folder(const std::string& path, PathForm form) {
  return !path.empty() && (path.back() == '/' || (form == PathForm::Typed && path.back() == '\\'));
}

// A name without wildcards or spaces fits exactly the members of that name.
bool is_plain_name(const std::string& pattern) {
  return pattern.find_first_of("*? ") == std::string::npos && pattern.find('\0') == std::string::npos;
}

}  // namespace

namespace {

constexpr uint32_t kNoEntry = 0xFFFFFFFFu;

size_t hash_of(std::string_view name) { return std::hash<std::string_view>{}(name); }

}  // namespace

size_t ArchiveState::name_slot(std::string_view name) const {
  const size_t mask = name_slots_.size() - 1;
  for (size_t s = hash_of(name) & mask;; s = (s + 1) & mask) {
    const uint32_t held = name_slots_[s];
    if (held == 0 || entries_[held - 1].name == name) return s;
  }
}

void ArchiveState::build_name_index() const {
  const size_t n = entries_.size();
  size_t slots = 16;
  while (slots < 2 * n) slots *= 2;
  name_slots_.assign(slots, 0);
  next_same_name_.assign(n, kNoEntry);
  // From the last entry to the first: each name's slot ends at its lowest
  // index, and every later one of the same name is chained behind it in order.
  for (size_t i = n; i-- > 0;) {
    uint32_t& slot = name_slots_[name_slot(entries_[i].name)];
    if (slot != 0) next_same_name_[i] = slot - 1;
    slot = static_cast<uint32_t>(i + 1);
  }
  name_index_valid_ = true;
}

int64_t ArchiveState::find_exact(std::string_view name) const {
  if (!name_index_valid_) build_name_index();
  const uint32_t held = name_slots_[name_slot(name)];
  return held == 0 ? -1 : static_cast<int64_t>(held - 1);
}

void ArchiveState::index_append(size_t index) {
  if (!name_index_valid_) return;
  // Past half full, the next lookup builds a larger index.
  if (2 * entries_.size() > name_slots_.size()) {
    name_index_valid_ = false;
    return;
  }
  next_same_name_.resize(entries_.size(), kNoEntry);
  uint32_t& slot = name_slots_[name_slot(entries_[index].name)];
  if (slot == 0) {
    slot = static_cast<uint32_t>(index + 1);
    return;
  }
  // The lowest index of a name stays first; the new one goes to the end.
  uint32_t last = slot - 1;
  while (next_same_name_[last] != kNoEntry) last = next_same_name_[last];
  next_same_name_[last] = static_cast<uint32_t>(index);
}

std::vector<size_t> ArchiveState::find_named(std::string_view name) const {
  std::vector<size_t> found;
  const int64_t first = find_exact(name);
  for (uint32_t i = first < 0 ? kNoEntry : static_cast<uint32_t>(first); i != kNoEntry; i = next_same_name_[i]) {
    found.push_back(i);
  }
  return found;
}

std::optional<size_t> ArchiveState::find_first_named(std::string_view name) const {
  const int64_t first = find_exact(name);
  if (first < 0) return std::nullopt;
  return static_cast<size_t>(first);
}

bool ArchiveState::picks_by_name(const std::string& pattern_list, MaskReading reading) const {
  return is_plain_name(pattern_list) || (reading == MaskReading::NameFirst && find_exact(pattern_list) >= 0);
}

std::vector<size_t> ArchiveState::find(const std::string& pattern_list, MaskReading reading) const {
  if (picks_by_name(pattern_list, reading)) return find_named(pattern_list);
  std::vector<size_t> found;
  // Room for every member at once: a mask may fit them all, and pages that
  // no index reaches are never touched.
  found.reserve(entries_.size());
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (pattern_list_match(pattern_list, entries_[i].name)) found.push_back(i);
  }
  return found;
}

bool ArchiveState::put_entry(std::string_view name, const TableEntry& source, int64_t k) {
  if (k < 0) {
    TableEntry entry = source;
    entry.name = store_name(name);
    entries_.push_back(entry);
    has_table_ = true;
    index_append(entries_.size() - 1);
    return false;
  }
  TableEntry& existing = entries_[static_cast<size_t>(k)];
  existing.path = source.path;
  existing.offset = source.offset;
  existing.size = source.size;
  existing.flags = source.flags;
  return true;
}

namespace {

/// The file is opened once, when the rebuild reads it: until then its length
/// is what the file system says, and anything but a regular file counts as
/// empty (the rebuild refuses it).
TableEntry loose_entry(const LoosePath& path, const LooseFile& file, uint16_t storage) {
  const uint64_t length = file.regular ? file.length : 0;
  TableEntry entry;
  entry.path = path;
  // Larger files fail when the rebuild reads them; the placeholder just must not wrap to a small size.
  entry.size = length > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(length);
  entry.flags = storage;
  return entry;
}

}  // namespace

Error ArchiveState::add_file(const std::string& name, const std::string& loose_path, bool compress,
                           CompressionLevel level) {
  return put_file(name, look_at_file(loose_path), storage_flags(compress, level), false);
}

Error ArchiveState::append_file(const std::string& name, const LooseFile& file, bool compress,
                              CompressionLevel level) {
  return put_file(name, file, storage_flags(compress, level), true);
}

Error ArchiveState::put_file(const std::string& name, const LooseFile& file, uint16_t storage, bool append) {
  if (!has_table_) return Error::Failure;
  if (name.empty() || name.find('\0') != std::string::npos) return Error::FileName;
  if (names_a_folder(file.path, file.form) || !file.exists) return Error::FileName;
  loose_paths_.push_back(file);
  put_entry(name, loose_entry(LoosePath(&loose_paths_.back()), file, storage), append ? -1 : find_exact(name));
  return Error::Ok;
}

Error ArchiveState::replace_file(size_t index, const LooseFile& file, bool compress, CompressionLevel level) {
  if (!has_table_ || index >= entries_.size()) return Error::Failure;
  if (names_a_folder(file.path, file.form) || !file.exists) return Error::FileName;
  loose_paths_.push_back(file);
  put_entry(entries_[index].name, loose_entry(LoosePath(&loose_paths_.back()), file, storage_flags(compress, level)),
            static_cast<int64_t>(index));
  return Error::Ok;
}

Error ArchiveState::add(const std::string& name, std::vector<uint8_t> bytes, bool compress, CompressionLevel level) {
  if (!has_table_) return Error::Failure;
  if (name.empty() || name.find('\0') != std::string::npos) return Error::FileName;
  if ((uint64_t{bytes.size()} >> 32) != 0 || held_bytes_.size() >= 0xFFFFFFFFu) return Error::Size;
  TableEntry source;
  source.offset = static_cast<uint32_t>(held_bytes_.size());
  source.size = static_cast<uint32_t>(bytes.size());
  source.flags = static_cast<uint16_t>(Held | storage_flags(compress, level));
  held_bytes_.push_back(std::move(bytes));
  put_entry(name, source, find_exact(name));
  return Error::Ok;
}

size_t ArchiveState::remove_where(const std::function<bool(std::string_view name)>& doomed) {
  size_t count = 0;
  for (TableEntry& entry : entries_) {
    if (!(entry.flags & Doomed) && doomed(entry.name)) {
      entry.flags |= Doomed;
      ++doomed_;
      ++count;
    }
  }
  settle();
  return count;
}

Error ArchiveState::remove(std::string_view name) {
  if (!has_table_) return Error::Failure;
  return remove_where([name](std::string_view n) { return n == name; }) != 0 ? Error::Ok : Error::FileName;
}

Error ArchiveState::remove_at(size_t index) {
  if (!has_table_) return Error::Failure;
  if (index >= entries_.size()) return Error::Bounds;
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
  name_index_valid_ = false;
  return Error::Ok;
}

std::vector<size_t> ArchiveState::find(const std::string& pattern_list, MaskReading reading,
                                       const std::vector<std::string>& exclude) const {
  std::vector<size_t> found = find(pattern_list, reading);
  if (exclude.empty()) return found;
  found.erase(std::remove_if(found.begin(), found.end(),
                             [&](size_t i) { return any_exclusion_fits(exclude, entries_[i].name); }),
              found.end());
  return found;
}

Error ArchiveState::remove_matching(const std::string& pattern_list,
                                  const std::function<void(std::string_view name)>& each, MaskReading reading,
                                  const std::vector<std::string>& exclude) {
  if (!has_table_) return Error::Failure;
  if (entries_.size() == doomed_) return Error::FileName;
  bool deleted = false;
  auto doom = [&](TableEntry& entry) {
    if (any_exclusion_fits(exclude, entry.name)) return;
    if (each) each(entry.name);
    entry.flags |= Doomed;
    ++doomed_;
    deleted = true;
  };
  // A name picked by an earlier call still counts as a name here: it
  // fits nothing more, as a plain name picked twice does.
  if (picks_by_name(pattern_list, reading)) {
    // Only doomed members lie between, and the index still holds: the table
    // has not moved since the batch began.
    const int64_t first = find_exact(pattern_list);
    for (uint32_t i = first < 0 ? kNoEntry : static_cast<uint32_t>(first); i != kNoEntry; i = next_same_name_[i]) {
      if (!(entries_[i].flags & Doomed)) doom(entries_[i]);
    }
  } else {
    for (TableEntry& entry : entries_) {
      if (!(entry.flags & Doomed) && pattern_list_match(pattern_list, entry.name)) doom(entry);
    }
  }
  return deleted ? Error::Ok : Error::FileName;
}

void ArchiveState::settle() {
  if (doomed_ == 0) return;
  // One pass that keeps the order: every member that stays moves up once.
  size_t kept = 0;
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].flags & Doomed) continue;
    if (kept != i) entries_[kept] = entries_[i];
    ++kept;
  }
  entries_.resize(kept);
  doomed_ = 0;
  name_index_valid_ = false;
}

}  // namespace korva
