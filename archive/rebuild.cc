// Writes the whole archive anew through tmp.viv. The archive's path holds a
// complete archive at every moment: the new file is written, checked and flushed
// before it takes the old one's place in a single rename.
#include <cstdio>
#include <memory>
#include <vector>

#include "archive/format.h"
#include "archive/viv_archive.h"
#include "base/console_log.h"
#include "base/printable.h"
#include "platform/platform.h"
#include "refpack/whole_file.h"

namespace korva {

namespace {

constexpr char kTmpName[] = "tmp.viv";

struct FileCloser {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};
using UniqueFile = std::unique_ptr<FILE, FileCloser>;

bool position_of(FILE* out, uint64_t* at) { return platform::tell(out, at); }

bool write_zeros(FILE* out, uint32_t count) {
  static const unsigned char zeros[16] = {};
  return count == 0 || std::fwrite(zeros, 1, count, out) == count;
}

/// Appends the whole file at `from` to `out` and flushes `out` to the disk.
bool copy_file_to_new(const std::string& from, FILE* out) {
  UniqueFile in(platform::open_file(from, "rb"));
  if (!in) return false;
  std::vector<char> chunk(1 << 20);
  for (;;) {
    size_t n = std::fread(chunk.data(), 1, chunk.size(), in.get());
    if (n > 0 && std::fwrite(chunk.data(), 1, n, out) != n) return false;
    if (n < chunk.size()) break;
  }
  if (std::ferror(in.get())) return false;
  return platform::flush_to_disk(out);
}

/// A second name for the archive: a hard link where the file system allows,
/// else a copy with the archive's owner and mode.
bool make_backup(const std::string& archive_path, const std::string& backup) {
  if (platform::hard_link(archive_path, backup)) return true;
  FILE* out = nullptr;
  {
    const platform::InterruptsDeferred deferred;
    out = platform::create_exclusive(backup);
    if (out) platform::remove_on_interrupt(backup);
  }
  if (!out) return false;
  bool ok = copy_file_to_new(archive_path, out);
  ok = (std::fclose(out) == 0) && ok;
  ok = ok && platform::copy_owner_and_mode(archive_path, backup);
  if (!ok) platform::remove_file(backup);
  platform::keep_on_interrupt(backup);
  return ok;
}

/// tmp.viv cannot be renamed onto another file system: copy it into the archive's
/// folder and rename that copy instead.
bool replace_across_devices(const std::string& archive_path) {
  std::string temp;
  FILE* out = nullptr;
  {
    const platform::InterruptsDeferred deferred;
    out = platform::create_temp_beside(archive_path, &temp);
    if (out) platform::remove_on_interrupt(temp);
  }
  if (!out) return false;
  bool ok = platform::copy_owner_and_mode(archive_path, temp);
  ok = ok && copy_file_to_new(kTmpName, out);
  ok = (std::fclose(out) == 0) && ok;
  if (ok) ok = platform::rename_replace(temp, archive_path) == platform::RenameResult::Ok;
  if (!ok) platform::remove_file(temp);
  platform::keep_on_interrupt(temp);
  if (!ok) return false;
  platform::remove_file(kTmpName);
  return true;
}

}  // namespace

// ---- writing a new archive ---------------------------------------------------------------

namespace {

void put_record(FILE* out, uint32_t offset, uint32_t size, const std::string& name) {
  write_be32(out, offset);
  write_be32(out, size);
  write_name(out, name);
}

}  // namespace

ErrorCode VivArchive::load_member(const VivEntry& entry, DataBuffer* buffer) const {
  if (entry.flags & FromArchive) return buffer->load(file, entry.offset, entry.size);
  return read_whole_file(entry.path, buffer) ? ERR_OK : ERR_READ;
}

ErrorCode VivArchive::write_new(FILE* o, ArchiveForm form, ArchiveLayout* layout) const {
  ConsoleLog& log = *log_;
  auto write_failed = [&log]() {
    log.message("error: write tmp.viv\n");
    return ERR_WRITE;
  };
  layout->places.assign(entries.size(), {});

  // The header and the directory hold placeholders until the members are
  // written: the directory's length, and so the data offset, is known now.
  Header header;
  header.magic = magic;
  header.size_field = vivsize;
  header.nfiles = static_cast<uint32_t>(entries.size());
  header.dataoff = dataoff;
  write_header(o, header);
  std::vector<uint64_t> record_at(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const VivEntry& entry = entries[i];
    if (entry.name.empty() || entry.size == 0) {
      log.message("write_hdr: err_read\n");
      log.message("error write_hdr %d\n", static_cast<int>(static_cast<int32_t>(i)));
      return ERR_READ;
    }
    if (!position_of(o, &record_at[i])) return write_failed();
    put_record(o, entry.offset, entry.size, entry.name);
  }
  if (std::ferror(o)) return write_failed();

  if (has_l222(form) && std::fwrite(kL222Record, 1, kL222Size, o) != kL222Size) {
    log.message("L222 record write error");
    return ERR_WRITE;
  }
  uint64_t at = 0;
  if (!position_of(o, &at) || at > kMaxArchiveSize) return write_failed();
  layout->dataoff = static_cast<uint32_t>(at);
  const bool aligned = is_aligned(form);
  uint32_t padding = aligned ? padding_to_16(at) : 0;
  if (!write_zeros(o, padding) || std::ferror(o)) return write_failed();
  if (entries.empty()) padding = 0;

  DataBuffer buffer;
  for (size_t i = 0; i < entries.size(); ++i) {
    const VivEntry& entry = entries[i];
    ErrorCode e = load_member(entry, &buffer);
    if (e != 0) {
      if (entry.flags & FromArchive) {
        log.message("error: load_data %d\n", static_cast<int>(static_cast<int32_t>(i)));
      } else {
        log.message("error: load_data %s\n", printable(entry.path).c_str());
      }
      return e;
    }
    // Bytes that already are a RefPack stream stay as they are, as do those
    // that cannot be compressed.
    if (!(entry.flags & KeepAsIs)) buffer.compress(&log);

    // The bytes at the output's end, their padding, then the record patched.
    e = ERR_WRITE;
    uint64_t start = 0, end = 0;
    if (position_of(o, &start)) {
      const uint32_t pad = aligned ? padding_to_16(start + buffer.size) : 0;
      // Offsets and sizes are 32 bits: the archive must end below 4 GiB.
      if (start + buffer.size + pad <= kMaxArchiveSize && buffer.write_to(o) == ERR_OK && write_zeros(o, pad) &&
          position_of(o, &end) && platform::seek_to(o, record_at[i])) {
        ArchiveLayout::Place& place = layout->places[i];
        place.offset = static_cast<uint32_t>(start);
        place.size = buffer.size;
        put_record(o, place.offset, place.size, entry.name);
        if (platform::seek_to(o, end) && !std::ferror(o)) e = 0;
        padding += pad;
      }
    }
    buffer.release();
    if (e != 0) {
      log.message("error: write_data %d\n", static_cast<int>(static_cast<int32_t>(i)));
      return e;
    }
  }

  uint64_t length = 0;
  if (!position_of(o, &length) || length > kMaxArchiveSize) return write_failed();
  const uint32_t file_length = static_cast<uint32_t>(length);
  layout->vivsize = recorded_size(form, file_length, padding);
  header.size_field = encode_size_field(form, file_length, padding);
  header.dataoff = layout->dataoff;
  if (!platform::seek_to(o, 0) || !write_header(o, header) || !platform::flush_to_disk(o)) return write_failed();
  return 0;
}

ErrorCode VivArchive::rebuild() {
  ConsoleLog& log = *log_;
  // The command that called us normally holds the lock already, from before
  // it opened the archive; this covers any other caller.
  const platform::CurrentDirectoryLock lock;
  // Through a link, the file it names is the archive that is replaced; the
  // link stays, and the backup lies beside that file.
  const std::string resolved = platform::resolve_links(path);
  const std::string target = resolved == platform::native_path(path) ? path : resolved;
  // With the lock held, no other run is using tmp.viv: one that exists was
  // left by a run that failed, or is the user's own. It may hold the only
  // complete copy of an archive, so it is never truncated, removed or renamed.
  if (platform::exists(kTmpName)) {
    log.message("Unable to open tmp file\n");
    if (platform::same_file(path, kTmpName)) {
      log.warning("The archive is itself 'tmp.viv', the file through which every edit is written: "
                  "give it another name, then run the command again.\n");
    } else {
      log.warning("'tmp.viv' is in the way: it may be a file of yours, or the only complete copy of an archive "
                  "from an earlier run that failed. Move it away, then run the command again.\n");
    }
    return ERR_FAILURE;
  }
  // Exclusive: a link by that name, planted since the test above, is never
  // written through.
  UniqueFile out;
  {
    const platform::InterruptsDeferred deferred;
    out.reset(platform::create_exclusive(kTmpName));
    if (out) platform::remove_on_interrupt(kTmpName);
  }
  if (!out) {
    log.message("Unable to open tmp file\n");
    return ERR_FAILURE;
  }
  // The new archive takes the old one's place with its owner and mode.
  platform::copy_owner_and_mode(target, kTmpName);
  std::setvbuf(out.get(), nullptr, _IOFBF, 1 << 20);
  // The writer leaves the table as it is: after a failure the command may
  // rebuild again from it (after a list batch whose own rebuild failed), and
  // its members are still read from where they lie in the archive. After
  // success the new archive is read back instead.
  ArchiveLayout layout;
  ErrorCode written = write_new(out.get(), form_, &layout);
  if (std::fclose(out.release()) != 0 && written == 0) {
    log.message("error: write tmp.viv\n");
    written = ERR_WRITE;
  }
  if (written != 0) {
    // Incomplete, and ours: nothing else can use it.
    platform::remove_file(kTmpName);
    platform::keep_on_interrupt(kTmpName);
    return written;
  }

  // From here on the table is gone: the new archive is read back at the end.
  const std::string backup = target + ".bak";
  close();
  release_entries();

  if (!platform::exists(backup) && !make_backup(target, backup)) {
    // The archive is untouched; the new one waits complete in tmp.viv.
    platform::keep_on_interrupt(kTmpName);
    log.message("Backup '%s' -> '%s' failed.\n", target.c_str(), backup.c_str());
    return ERR_WRITE;
  }
  platform::RenameResult moved = platform::rename_replace(kTmpName, target);
  if (moved == platform::RenameResult::CrossDevice && replace_across_devices(target)) {
    moved = platform::RenameResult::Ok;
  }
  platform::keep_on_interrupt(kTmpName);
  if (moved != platform::RenameResult::Ok) {
    log.message("Rename '%s' -> '%s' failed.\n", kTmpName, target.c_str());
    return ERR_WRITE;
  }
  // Read back what was written, where it was written.
  return open(target);
}

}  // namespace korva
