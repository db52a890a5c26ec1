// Changes to the in-memory table; nothing reaches the disk until the rebuild,
// except the small file that `create` writes.
#include <cstdio>

#include "archive/format.h"
#include "archive/viv_archive.h"
#include "base/console_log.h"
#include "base/printable.h"
#include "fileset/name_patterns.h"
#include "platform/platform.h"

namespace korva {

ErrorCode VivArchive::create(const std::string& archive_path) {
  ConsoleLog& log = *log_;
  close();
  release_entries();
  magic = kBigfMagic;
  nfiles = 0;
  vivsize = kHeaderSize;
  dataoff = kHeaderSize;
  if (platform::exists(archive_path)) {
    log.message("'%s' already exists\n", archive_path.c_str());
    return ERR_READ;
  }
  // Exclusive: a file that appears meanwhile is never truncated.
  FILE* out = platform::create_exclusive(archive_path);
  if (!out) {
    if (platform::exists(archive_path)) {
      log.message("'%s' already exists\n", archive_path.c_str());
      return ERR_READ;
    }
    log.message("error create viv %s\n", archive_path.c_str());
    return ERR_WRITE;
  }
  Header header;
  header.size_field = vivsize;
  header.nfiles = nfiles;
  header.dataoff = dataoff;
  bool written = write_header(out, header) && std::fflush(out) == 0;
  written = (std::fclose(out) == 0) && written;
  if (!written) {
    platform::remove_file(archive_path);
    log.message("error create viv %s\n", archive_path.c_str());
    return ERR_WRITE;
  }
  return 0;
}

namespace {

// A name without wildcards or spaces fits exactly the members of that name.
bool is_plain_name(const std::string& pattern) {
  return pattern.find_first_of("*? ") == std::string::npos && pattern.find('\0') == std::string::npos;
}

}  // namespace

int64_t VivArchive::find(const std::string& pattern_list, size_t start) const {
  if (start == 0 && is_plain_name(pattern_list)) return find_exact(pattern_list);
  for (size_t i = start; i < entries.size(); ++i) {
    if (pattern_list_match(pattern_list, entries[i].name)) return static_cast<int64_t>(i);
  }
  return -1;
}

int64_t VivArchive::find_exact(const std::string& name) const {
  if (!name_index_valid_) {
    name_index_.clear();
    name_index_.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) name_index_.emplace(entries[i].name, i);
    name_index_valid_ = true;
  }
  auto it = name_index_.find(name);
  return it == name_index_.end() ? -1 : static_cast<int64_t>(it->second);
}

void VivArchive::index_append(size_t index) {
  // The lowest index of a name stays: emplace keeps an existing one.
  if (name_index_valid_) name_index_.emplace(entries[index].name, index);
}

ErrorCode VivArchive::add_or_replace(const std::string& loose_path, bool compress) {
  if (!platform::exists(loose_path)) {
    log_->message("Error: %s not found\n", printable(loose_path).c_str());
    return ERR_FILE_NAME;
  }
  if (magic == 0) return ERR_FAILURE;
  const std::string name = base_name_of(loose_path);
  const uint64_t length = file_size(loose_path);
  // Larger files fail when the rebuild reads them; the placeholder just must not wrap to a small size.
  const uint32_t size_now = length > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(length);
  const uint16_t new_flags = compress ? 0 : KeepAsIs;
  const int64_t k = find(name, 0);
  if (k < 0) {
    VivEntry entry;
    entry.name = name;
    entry.path = loose_path;
    entry.size = size_now;
    entry.flags = new_flags;
    entries.push_back(std::move(entry));
    has_table_ = true;
    nfiles = static_cast<uint32_t>(entries.size());
    index_append(entries.size() - 1);
    return 0;
  }
  VivEntry& existing = entries[static_cast<size_t>(k)];
  existing.size = size_now;
  existing.flags = new_flags;
  existing.path = loose_path;
  log_->output("- replacing");
  return 0;
}

ErrorCode VivArchive::delete_matching(const std::string& pattern_list) {
  if (magic == 0) return ERR_FAILURE;
  if (entries.empty()) return ERR_FILE_NAME;
  // One pass that keeps the order: every member that stays moves up once.
  size_t kept = 0;
  bool deleted = false;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (pattern_list_match(pattern_list, entries[i].name)) {
      log_->output("Deleting %s\n", printable(entries[i].name).c_str());
      deleted = true;
      continue;
    }
    if (kept != i) entries[kept] = std::move(entries[i]);
    ++kept;
  }
  if (!deleted) return ERR_FILE_NAME;
  entries.resize(kept);
  nfiles = static_cast<uint32_t>(entries.size());
  name_index_valid_ = false;
  return 0;
}

}  // namespace korva
