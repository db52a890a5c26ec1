// Writes members out of the archive, flat or into a folder, never over the
// archive itself, through a link, or where the image tool would be taken from.
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "archive/member_stream.h"
#include "archive/archive_state.h"
#include "base/ascii.h"
#include "base/byte_block.h"
#include "base/console_log.h"
#include "base/printable.h"
#include "fileset/name_patterns.h"
#include "platform/folder.h"
#include "platform/platform.h"
#include "refpack/big_blocks.h"
#include "refpack/refpack.h"

namespace korva {

namespace {

constexpr char kToolName[] = "pixmill.exe";

std::vector<std::string> components(const std::string& name) {
  std::vector<std::string> parts;
  std::string current;
  for (char c : name) {
    if (c == '/' || c == '\\') {
      parts.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  parts.push_back(current);
  return parts;
}

#ifdef _WIN32
bool is_reserved_device(std::string part) {
  size_t dot = part.find('.');
  if (dot != std::string::npos) part.resize(dot);
  // Windows ignores spaces before the extension: "CON .txt" is the console too.
  while (!part.empty() && part.back() == ' ') part.pop_back();
  for (char& c : part) c = ascii_upper(c);
  if (part == "CON" || part == "PRN" || part == "AUX" || part == "NUL") return true;
  if (part.size() == 4 && (part.compare(0, 3, "COM") == 0 || part.compare(0, 3, "LPT") == 0) && part[3] >= '1' &&
      part[3] <= '9')
    return true;
  return false;
}
#endif

/// Names that would write outside the extraction folder are never written.
bool is_unsafe_member_name(const std::string& name) {
  if (!name.empty() && (name[0] == '/' || name[0] == '\\')) return true;
  if (name.size() >= 2 && name[1] == ':' && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
    return true;
  for (const std::string& part : components(name)) {
    if (part == "..") return true;
#ifdef _WIN32
    // Harmless elsewhere, these reach devices or alternate streams on Windows.
    if (part.find(':') != std::string::npos || is_reserved_device(part)) return true;
    if (!part.empty() && (part.back() == '.' || part.back() == ' ') && part != ".") return true;
#endif
  }
  return false;
}

}  // namespace

const char* refused_member_name(std::string_view name) {
  const std::string whole(name);
  if (is_unsafe_member_name(whole)) return "unsafe name";
  const std::string last = components(whole).back();
  // "d/" or "d/." names a folder, not a file.
  if (last.empty() || last == ".") return "its name names no file";
  return nullptr;
}

namespace {

/// The identities a destination must not have: the archive being read and, in
/// the mode that starts it, the image tool (the link found and the file it
/// leads to).
struct Protected {
  std::vector<platform::FileId> archive;
  std::vector<platform::FileId> tool;
};

bool is_one_of(const platform::FileId& id, const std::vector<platform::FileId>& ids) {
  for (const platform::FileId& other : ids) {
    if (other == id) return true;
  }
  return false;
}

/// The folders from the extraction folder down to the last member's, held
/// open: the next member below the same folders goes on from them, and no
/// name on the way is looked up through a path a second time.
class FolderChain {
 public:
  explicit FolderChain(platform::Folder base) : base_(std::move(base)) {}

  /// Opens (making where missing) each of `folders` below the base, in order.
  platform::FolderError walk(const std::vector<std::string>& folders) {
    size_t same = 0;
    while (same < steps_.size() && same < folders.size() && steps_[same].name == folders[same]) ++same;
    steps_.resize(same);
    for (size_t i = same; i < folders.size(); ++i) {
      Step step;
      step.name = folders[i];
      const platform::Folder& parent = steps_.empty() ? base_ : steps_.back().folder;
      const platform::FolderError error = parent.open_child(step.name, true, &step.folder, &step.made);
      if (error != platform::FolderError::None) return error;
      steps_.push_back(std::move(step));
    }
    return platform::FolderError::None;
  }

  const platform::Folder& last() const { return steps_.empty() ? base_ : steps_.back().folder; }

  /// The folders made since the last `keep` go again, deepest first (only
  /// while empty): a member that is not written leaves nothing made for it.
  void undo() {
    // A folder made now is empty, so all that follows it on the way was made
    // now too: the made ones are the last.
    while (!steps_.empty() && steps_.back().made) {
      const std::string name = steps_.back().name;
      steps_.pop_back();
      last().remove_child_folder(name);
    }
  }

  /// What was made so far stays.
  void keep() {
    for (Step& step : steps_) step.made = false;
  }

 private:
  struct Step {
    std::string name;
    platform::Folder folder;
    bool made = false;
  };
  platform::Folder base_;
  std::vector<Step> steps_;
};

/// The folders on a member's path, without the empty and "." parts, which
/// stand for no folder of their own.
std::vector<std::string> folders_of(const std::vector<std::string>& parts) {
  std::vector<std::string> folders;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (!parts[i].empty() && parts[i] != ".") folders.push_back(parts[i]);
  }
  return folders;
}

/// A member's path as the folders and the file it names, "\\" or "/", "//"
/// and "./" aside: spellings of one path give one key.
std::string path_key(const std::vector<std::string>& folders, const std::string& file_name) {
  std::string key;
  for (const std::string& folder : folders) key.append(folder).push_back('/');
  return key + file_name;
}

/// Files this run has written, so that a name the file system takes for
/// another's (another case of it, where case is folded) does not silently
/// overwrite that member's file.
struct WrittenFiles {
  std::map<std::pair<uint64_t, uint64_t>, std::string> by_id;

  static std::pair<uint64_t, uint64_t> key(const platform::FileId& id) { return {id.volume, id.index}; }
  /// The member that this run wrote to the file, or null.
  const std::string* writer(const platform::FileId& id) const {
    const auto found = by_id.find(key(id));
    return found == by_id.end() ? nullptr : &found->second;
  }
};

enum class Written { Ok, ReadFailed, NoMemory, Failed, Undecodable };

/// Fills the new file; a failure to write sets the error itself.
using Fill = std::function<Written(FILE* file, platform::FolderError* error)>;

/// Writes a new file below `dir` that then takes the place of `name`.
Written write_member(const platform::Folder& dir, const std::string& name, const Fill& fill, bool keep_existing,
                     platform::FolderError* error, platform::FileId* id) {
  *error = platform::FolderError::None;
  std::string temp;
  FILE* file = dir.create_temp(&temp, error);
  if (file == nullptr) return Written::Failed;
  // The bytes come in whole members or large pieces: a stream's buffer would
  // only split each write in two and ask the file system for its block size.
  std::setvbuf(file, nullptr, _IONBF, 0);
  Written result = fill(file, error);
  if (result == Written::Ok && !platform::stream_id(file, id)) {
    *error = platform::FolderError::Other;
    result = Written::Failed;
  }
  if (std::fclose(file) != 0 && result == Written::Ok) {
    *error = platform::last_write_error();
    result = Written::Failed;
  }
  if (result != Written::Ok) {
    dir.discard(temp);
    return result;
  }
  *error = keep_existing ? dir.place_new(temp, name) : dir.replace(temp, name);
  if (*error != platform::FolderError::None) return Written::Failed;
  // Asked again where the file now is: some file systems (FAT) number a file
  // by its place in the folder.
  dir.entry_id(name, id);
  return Written::Ok;
}

/// Copies n bytes of the archive, a piece at a time.
Written copy_stored(FILE* file, RangeReader& source, uint64_t offset, uint64_t n, ByteBlock* chunk,
                    platform::FolderError* error) {
  if (n != 0 && !chunk->reserve(kMemberChunk)) return Written::NoMemory;
  for (uint64_t done = 0; done < n;) {
    const size_t piece = n - done < kMemberChunk ? static_cast<size_t>(n - done) : kMemberChunk;
    if (!source.read(offset + done, chunk->data(), piece)) return Written::ReadFailed;
    if (std::fwrite(chunk->data(), 1, piece, file) != piece) {
      *error = platform::last_write_error();
      return Written::Failed;
    }
    done += piece;
  }
  return Written::Ok;
}

/// Decodes a stream into the file through a window: memory stays bounded
/// whatever size the stream declares. `decoded` tells how it ended.
Written decode_into(FILE* file, const uint8_t* stream, size_t n, RefpackResult* decoded,
                    platform::FolderError* error) {
  *decoded = refpack_decode_whole(stream, n, writer_into(file));
  switch (decoded->end) {
    case RefpackEnd::Complete:
    case RefpackEnd::Short:
      return Written::Ok;
    case RefpackEnd::NoMemory:
      return Written::NoMemory;
    case RefpackEnd::WriteFailed:
      *error = platform::last_write_error();
      return Written::Failed;
    default:
      return Written::Undecodable;
  }
}

}  // namespace

const char* image_tool_name() { return kToolName; }

Error ArchiveState::extract(const std::string& pattern_list, const std::string& target_folder,
                          const ExtractOptions& options, const SkipReport& skipped) {
  ConsoleLog& log = *log_;
  const bool decode = options.decode;
  const bool own_folder = options.own_folder;
  const bool run_tool = options.for_image_tool;
  const std::string& tool = options.image_tool;
  Protected guarded;
  platform::FileId id;
  if (file_ && platform::stream_id(file_, &id)) guarded.archive.push_back(id);
  if (run_tool && !tool.empty()) {
    if (platform::file_id(tool, false, &id)) guarded.tool.push_back(id);
    if (platform::file_id(tool, true, &id)) guarded.tool.push_back(id);
  }
  bool read_failed = false;
  bool write_failed = false;
  bool memory_failed = false;
  auto not_written = [&](const TableEntry& entry, const char* reason) {
    if (skipped) skipped(entry.name, reason);
    write_failed = true;
  };
  // The image tool is looked for in the current folder first: no member may
  // land there under its name, whatever the mode.
  platform::Folder current;
  platform::FileId current_id;
  const bool current_known = current.open(std::string(), true) == platform::FolderError::None &&
                             current.id(&current_id);
  // Where members go, opened once the first member needs it.
  std::unique_ptr<FolderChain> chain;
  std::string folder;  // as printed
  bool folder_failed = false;
  auto open_base = [&]() {
    platform::Folder base;
    folder = target_folder;
    if (folder.empty() && !own_folder) {
      base.open(std::string(), true);
    } else if (own_folder) {
      // A folder of the extraction's own (the one named after the archive)
      // is ours to make, and a link by that name could lead anywhere; when
      // it cannot be had, the current folder takes the members.
      platform::FolderError error = folder.empty() ? platform::FolderError::Missing : base.open(folder, false);
      if (error == platform::FolderError::Missing && !folder.empty() && platform::make_directory(folder)) {
        error = base.open(folder, false);
      }
      if (error == platform::FolderError::Link) return platform::FolderError::Link;
      if (error != platform::FolderError::None) {
        folder.assign(1, '.');
        base.open(folder, true);
      }
    } else {
      // A folder the caller names is theirs: a link there is followed.
      platform::FolderError error = base.open(folder, true);
      if (error == platform::FolderError::Missing && platform::make_directory(folder)) error = base.open(folder, true);
      if (error != platform::FolderError::None) return error;
    }
    if (!base.is_open()) return platform::FolderError::Other;
    chain = std::make_unique<FolderChain>(std::move(base));
    return platform::FolderError::None;
  };
  WrittenFiles written;
  // Reused by every member: a window on the archive, a piece of a copy, and
  // the stream to decode.
  RangeReader source(file_);
  // A whole stream may be megabytes: it comes in huge pages.
  ByteBlock chunk, held(huge_page_block);
  const char sep = platform::path_separator();
  for (size_t i : find(pattern_list)) {
    const TableEntry& entry = entries_[i];
    if (is_unsafe_member_name(entry.name)) {
      not_written(entry, "unsafe name");
      continue;
    }
    // Its bytes are a loose file's or the caller's until the archive is
    // saved: its offset names no place in the file, whose first bytes would
    // be written instead.
    if (!(entry.flags & FromArchive)) {
      not_written(entry, "it is not in the archive's file until the archive is saved");
      continue;
    }
    const std::vector<std::string> parts = components(entry.name);
    const std::string& file_name = parts.back();
    const std::vector<std::string> folders = folders_of(parts);
    // "d/" or "d/." names a folder, not a file.
    if (file_name.empty() || file_name == ".") {
      not_written(entry, "its name names no file");
      continue;
    }
    const bool tool_name = equal_ignoring_ascii_case(file_name, kToolName);
    // An archive could otherwise bring its own image tool and have it started.
    if (run_tool && tool_name) {
      not_written(entry, "it is the image tool");
      continue;
    }
    auto unreadable = [&] {
      if (chain) chain->undo();
      log.message("error: unable to read '%s'\n", printable(entry.name).c_str());
      if (skipped) skipped(entry.name, "its bytes could not be read from the archive");
      read_failed = true;
    };
    auto out_of_memory = [&] {
      if (chain) chain->undo();
      log.message("error: not enough memory for '%s'\n", printable(entry.name).c_str());
      if (skipped) skipped(entry.name, "not enough memory");
      memory_failed = true;
    };
    // A claim the file cannot hold is a short read before anything is made.
    uint64_t length = 0;
    if (!file_ || (source.length(&length) && (entry.offset > length || entry.size > length - entry.offset))) {
      unreadable();
      continue;
    }
    // Members are copied as they are, a piece at a time, unless a RefPack
    // stream is to be decoded: that one is read whole and decoded through a
    // window into the file. A member longer than any stream of the size it
    // declares is no stream, and is copied too.
    const uint8_t* stream = nullptr;
    if (decode && entry.size >= 2) {
      // Through the window that the copy reads from, not a probe of its own.
      uint8_t head[kMemberHeadBytes] = {};
      const size_t head_size = entry.size < sizeof head ? entry.size : sizeof head;
      if (!source.read(entry.offset, head, head_size)) {
        unreadable();
        continue;
      }
      if (member_head(head, head_size, entry.size).decodable()) {
        if (!held.reserve(entry.size)) {
          out_of_memory();
          continue;
        }
        if (!source.read(entry.offset, held.data(), entry.size)) {
          unreadable();
          continue;
        }
        stream = held.data();
      }
    }
    if (!chain && !folder_failed) {
      const platform::FolderError error = open_base();
      if (error == platform::FolderError::Link) {
        // Asked again for each member, as the folder may go meanwhile.
        not_written(entry, "a folder on its path is a link");
        continue;
      }
      folder_failed = error != platform::FolderError::None;
    }
    if (folder_failed) {
      log.message("error: unable to make '%s'\n", printable(folder).c_str());
      if (skipped) skipped(entry.name, "its folder could not be made");
      write_failed = true;
      continue;
    }
    const std::string out_path = folder.empty() && !own_folder ? std::string(entry.name)
                                                               : folder + sep + std::string(entry.name);
    auto unwritable = [&](platform::FolderError error) {
      chain->undo();
      log.message("error: unable to write '%s'\n", printable(out_path).c_str());
      if (skipped) skipped(entry.name, platform::folder_error_text(error));
      write_failed = true;
    };
    const platform::FolderError walked = chain->walk(folders);
    if (walked == platform::FolderError::Link) {
      chain->undo();
      not_written(entry, "a folder on its path is a link");
      continue;
    }
    if (walked != platform::FolderError::None) {
      unwritable(walked);
      continue;
    }
    const platform::Folder& dir = chain->last();
    platform::FileId dir_id;
    if (tool_name && (!current_known || !dir.id(&dir_id) || dir_id == current_id)) {
      chain->undo();
      not_written(entry, "it would be taken for the image tool");
      continue;
    }
    // Compared as the destination is, a link there unfollowed: a link is
    // replaced, but another name of the archive's own file must not be.
    auto kept = [&] {
      chain->undo();
      if (skipped) skipped(entry.name, platform::folder_error_text(platform::FolderError::Exists));
    };
    if (dir.entry_id(file_name, &id)) {
      if (options.keep_existing) {
        kept();
        continue;
      }
      const char* refused = nullptr;
      const std::string* writer = written.writer(id);
      if (is_one_of(id, guarded.archive)) {
        refused = "it is the archive being read";
      } else if (is_one_of(id, guarded.tool)) {
        refused = "it is the image tool";
      } else if (writer != nullptr && *writer != path_key(folders, file_name)) {
        // Two names of one file: a file system that folds case.
        refused = "it would replace a file this run wrote";
      }
      if (refused != nullptr) {
        chain->undo();
        not_written(entry, refused);
        continue;
      }
      if (writer != nullptr) written.by_id.erase(WrittenFiles::key(id));
    }
    platform::FolderError error;
    const Fill stored = [&](FILE* to, platform::FolderError* e) {
      return copy_stored(to, source, entry.offset, entry.size, &chunk, e);
    };
    RefpackResult decoded;
    Written result = Written::Undecodable;
    if (stream != nullptr) {
      result = write_member(
          dir, file_name, [&](FILE* to, platform::FolderError* e) { return decode_into(to, stream, entry.size, &decoded, e); },
          options.keep_existing, &error, &id);
      if (result == Written::Undecodable && options.on_undecoded) options.on_undecoded(std::string(entry.name));
      if (result == Written::Ok && decoded.end == RefpackEnd::Short && options.on_short) {
        options.on_short(std::string(entry.name), decoded);
      }
    }
    // A stream that does not decode is written as it is.
    if (result == Written::Undecodable) result = write_member(dir, file_name, stored, options.keep_existing, &error, &id);
    if (result == Written::NoMemory) {
      out_of_memory();
      continue;
    }
    if (result == Written::ReadFailed) {
      unreadable();
      continue;
    }
    if (result != Written::Ok && error == platform::FolderError::Exists) {
      kept();  // made by someone else meanwhile
      continue;
    }
    if (result != Written::Ok) {
      unwritable(error);
      continue;
    }
    chain->keep();
    written.by_id[WrittenFiles::key(id)] = path_key(folders, file_name);
    log.output("%s\n", printable(out_path).c_str());
    if (options.on_written) options.on_written(out_path);
  }
  if (read_failed) return Error::Read;
  if (memory_failed) return Error::Failure;
  if (write_failed) return Error::Write;
  return Error::Ok;
}

}  // namespace korva
