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

namespace korva {

namespace {

constexpr char kTmpName[] = "tmp.viv";
constexpr uint64_t kMaxArchive = 0xFFFFFFFFull;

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

/// Copies a file into a new file `to` (created exclusively) and flushes it to disk.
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

// ---- the write side of an entry ------------------------------------------------------

ErrorCode VivEntry::write_record(FILE* out, ConsoleLog& log) {
  if (name.empty() || size == 0) {
    log.message("write_hdr: err_read\n");
    return ERR_READ;
  }
  if (!platform::tell(out, &dir_pos)) return ERR_WRITE;
  put_record(out);
  return 0;
}

void VivEntry::put_record(FILE* out) const {
  write_be32(out, offset);
  write_be32(out, size);
  write_name(out, name);
}

bool VivEntry::seek_record(FILE* out) const { return platform::seek_to(out, dir_pos); }

ErrorCode VivEntry::load_data(const std::string* loose_path) {
  buffer = std::make_unique<DataBuffer>();
  if (!loose_path) return buffer->load(src_file, offset, size);
  if (!read_whole_file(*loose_path, buffer.get())) return ERR_READ;
  return 0;
}

ErrorCode VivEntry::write_data(FILE* out, bool align) {
  uint64_t at = 0;
  if (!position_of(out, &at)) return ERR_WRITE;
  const uint32_t pad = align ? padding_to_16(at + buffer->size) : 0;
  // Offsets and sizes are 32 bits: the archive must end below 4 GiB.
  if (at + buffer->size + pad > kMaxArchive) return ERR_WRITE;
  offset = static_cast<uint32_t>(at);
  if (buffer->write_to(out) != 0) return ERR_WRITE;
  size = buffer->size;
  if (!write_zeros(out, pad)) return ERR_WRITE;
  uint64_t end = 0;
  if (!position_of(out, &end) || !seek_record(out)) return ERR_WRITE;
  put_record(out);
  if (!platform::seek_to(out, end) || std::ferror(out)) return ERR_WRITE;
  return 0;
}

// ---- the rebuild ---------------------------------------------------------------------

ErrorCode VivArchive::write_new(FILE* o) {
  ConsoleLog& log = *log_;
  auto write_failed = [&log]() {
    log.message("error: write tmp.viv\n");
    return ERR_WRITE;
  };

  nfiles = static_cast<uint32_t>(entries.size());
  write_be32(o, magic);
  write_be32(o, vivsize);
  write_be32(o, nfiles);
  write_be32(o, dataoff);
  for (size_t i = 0; i < entries.size(); ++i) {
    ErrorCode e = entries[i].write_record(o, log);
    if (e == ERR_WRITE) return write_failed();
    if (e != 0) {
      log.message("error write_hdr %d\n", static_cast<int>(static_cast<int32_t>(i)));
      return e;
    }
  }
  if (std::ferror(o)) return write_failed();

  uint64_t at = 0;
  if (bigviv) {
    if (std::fwrite(kL222Record, 1, sizeof kL222Record, o) != sizeof kL222Record) {
      log.message("L222 record write error");
      return ERR_WRITE;
    }
  }
  if (!position_of(o, &at) || at > kMaxArchive) return write_failed();
  dataoff = static_cast<uint32_t>(at);
  if ((bigviv || hdr_pad) && !write_zeros(o, padding_to_16(at))) return write_failed();
  if (std::ferror(o)) return write_failed();

  for (size_t i = 0; i < entries.size(); ++i) {
    VivEntry& entry = entries[i];
    if (entry.flags & FromArchive) {
      ErrorCode e = entry.load_data(nullptr);
      if (e != 0) {
        entry.release_buffer();
        log.message("error: load_data %d\n", static_cast<int>(static_cast<int32_t>(i)));
        return e;
      }
    } else {
      ErrorCode e = entry.load_data(&entry.path);
      if (e != 0) {
        entry.release_buffer();
        log.message("error: load_data %s\n", printable(entry.path).c_str());
        return e;
      }
    }
    if (entry.is_compressed() == 0 && !(entry.flags & KeepAsIs)) entry.buffer->compress();
    ErrorCode e = entry.write_data(o, align_data != 0);
    entry.release_buffer();
    if (e != 0) {
      log.message("error: write_data %d\n", static_cast<int>(static_cast<int32_t>(i)));
      return e;
    }
  }

  uint64_t length = 0;
  if (!position_of(o, &length) || length > kMaxArchive) return write_failed();
  vivsize = static_cast<uint32_t>(length);
  uint32_t size_field = vivsize;
  if (bigviv) {
    size_field = swap32(vivsize);
  } else if (hdr_pad) {
    vivsize -= padding_total(vivsize);
    size_field = vivsize;
  }
  if (!platform::seek_to(o, 0)) return write_failed();
  write_be32(o, magic);
  write_be32(o, size_field);
  write_be32(o, nfiles);
  write_be32(o, dataoff);
  if (std::ferror(o) || !platform::flush_to_disk(o)) return write_failed();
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
  // Writing moves every entry's offset and size to the new file. A failed
  // rebuild must give them back: the command may rebuild again from the same
  // table (after a list batch whose own rebuild failed), and members read from
  // the archive must be read from where they lie in it.
  const Layout before = save_layout();
  ErrorCode written = write_new(out.get());
  if (std::fclose(out.release()) != 0 && written == 0) {
    log.message("error: write tmp.viv\n");
    written = ERR_WRITE;
  }
  if (written != 0) {
    // Incomplete, and ours: nothing else can use it.
    platform::remove_file(kTmpName);
    platform::keep_on_interrupt(kTmpName);
    restore_layout(before);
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
