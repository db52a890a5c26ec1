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
Written copy_stored(FILE* file, MemberReader& source, uint64_t offset, uint64_t n, platform::FolderError* error) {
  switch (source.copy(offset, n, writer_into(file))) {
    case MemberRead::Ok:
      return Written::Ok;
    case MemberRead::NoMemory:
      return Written::NoMemory;
    case MemberRead::ReadFailed:
      return Written::ReadFailed;
    case MemberRead::WriteRefused:
      break;
  }
  *error = platform::last_write_error();
  return Written::Failed;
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

namespace {

/// One extraction into a folder, member by member: each name is vetted, the
/// folders on its way are held open, its bytes are loaded (a stream to decode
/// whole), and the file is placed. What a member that is not written leaves
/// behind is undone, and the result tells the worst that happened.
class Extraction {
 public:
  Extraction(FILE* archive, const std::string& folder, const ExtractOptions& options,
             const ArchiveState::SkipReport& skipped)
      : target_folder_(folder), options_(options), skipped_(skipped), archive_(archive), source_(archive) {
    guard(archive);
    // The image tool is looked for in the current folder first: no member
    // may land there under its name, whatever the mode.
    current_known_ = current_.open(std::string(), true) == platform::FolderError::None && current_.id(&current_id_);
  }

  void member(const TableEntry& entry);

  const ExtractFailure& failure() const { return failure_; }

  Error result() const {
    if (read_failed_) return Error::Read;
    if (memory_failed_) return Error::Failure;
    if (write_failed_) return Error::Write;
    return Error::Ok;
  }

 private:
  /// The member's name and place in the file allow it to be written; else
  /// it is told as not written.
  bool vetted(const TableEntry& entry, const std::string& file_name);
  /// The member's stream when it is to be decoded (null: copied as stored);
  /// false when its bytes could not be had.
  bool load(const TableEntry& entry, const uint8_t** stream);
  /// The folder the member goes to, its folders made and held; null when
  /// the member is not written.
  const platform::Folder* hold_folders(const TableEntry& entry, const std::vector<std::string>& folders,
                                       const std::string& out_path);
  /// Whether a file at the destination may be replaced; false when the
  /// member is passed over.
  bool may_replace(const TableEntry& entry, const platform::Folder& dir, const std::string& key,
                   const std::string& file_name);
  /// Writes the file, decoded or as stored; false when it was not written.
  bool place(const TableEntry& entry, const platform::Folder& dir, const std::string& key,
             const std::string& file_name, const uint8_t* stream, const std::string& out_path);
  platform::FolderError open_base();
  void guard(FILE* archive);

  void not_written(const TableEntry& entry, const char* reason) {
    if (skipped_) skipped_(entry.name, reason);
    write_failed_ = true;
  }
  void unreadable(const TableEntry& entry) {
    if (chain_) chain_->undo();
    failed(FailedMember::Kind::Unreadable, entry, std::string());
    if (skipped_) skipped_(entry.name, "its bytes could not be read from the archive");
    read_failed_ = true;
  }
  void out_of_memory(const TableEntry& entry) {
    if (chain_) chain_->undo();
    failed(FailedMember::Kind::NoMemory, entry, std::string());
    if (skipped_) skipped_(entry.name, "not enough memory");
    memory_failed_ = true;
  }
  void unwritable(const TableEntry& entry, const std::string& out_path, platform::FolderError error) {
    first_failure(out_path, error);
    chain_->undo();
    failed(FailedMember::Kind::NotWritten, entry, out_path);
    if (skipped_) skipped_(entry.name, platform::folder_error_text(error));
    write_failed_ = true;
  }
  /// Keeps the first file or folder that could not be made, and why.
  void first_failure(const std::string& path, platform::FolderError error) {
    if (failure_.path.empty()) failure_ = ExtractFailure{platform::folder_error_number(error), path};
  }
  /// Tells the caller of a member that could not be written, before its
  /// reason goes to the members passed over.
  void failed(FailedMember::Kind kind, const TableEntry& entry, const std::string& path) const {
    if (options_.on_failed) options_.on_failed(FailedMember{kind, std::string(entry.name), path});
  }
  /// A file at the destination is left as it is.
  void kept(const TableEntry& entry) {
    chain_->undo();
    if (skipped_) skipped_(entry.name, platform::folder_error_text(platform::FolderError::Exists));
  }

  const std::string& target_folder_;
  const ExtractOptions& options_;
  const ArchiveState::SkipReport& skipped_;
  Protected guarded_;
  platform::Folder current_;
  platform::FileId current_id_;
  bool current_known_ = false;
  // Where members go, opened once the first member needs it.
  std::unique_ptr<FolderChain> chain_;
  std::string folder_;  // as printed
  bool folder_failed_ = false;
  platform::FolderError folder_error_ = platform::FolderError::None;
  ExtractFailure failure_;
  WrittenFiles written_;
  FILE* archive_;
  // Reused by every member: the reader of the archive, with its window and
  // the piece of a copy, and the stream to decode. A whole stream may be
  // megabytes: it comes in huge pages.
  MemberReader source_;
  ByteBlock held_{huge_page_block};
  bool read_failed_ = false;
  bool write_failed_ = false;
  bool memory_failed_ = false;
};

void Extraction::guard(FILE* archive) {
  platform::FileId id;
  if (archive && platform::stream_id(archive, &id)) guarded_.archive.push_back(id);
  const std::string& tool = options_.image_tool;
  if (options_.for_image_tool && !tool.empty()) {
    if (platform::file_id(tool, false, &id)) guarded_.tool.push_back(id);
    if (platform::file_id(tool, true, &id)) guarded_.tool.push_back(id);
  }
}

platform::FolderError Extraction::open_base() {
  platform::Folder base;
  folder_ = target_folder_;
  if (folder_.empty() && !options_.own_folder) {
    base.open(std::string(), true);
  } else if (options_.own_folder) {
    // A folder of the extraction's own (the one named after the archive)
    // is ours to make, and a link by that name could lead anywhere; when
    // it cannot be had, the current folder takes the members.
    platform::FolderError error = folder_.empty() ? platform::FolderError::Missing : base.open(folder_, false);
    if (error == platform::FolderError::Missing && !folder_.empty() && platform::make_directory(folder_)) {
      error = base.open(folder_, false);
    }
    if (error == platform::FolderError::Link) return platform::FolderError::Link;
    if (error != platform::FolderError::None) {
      folder_.assign(1, '.');
      base.open(folder_, true);
    }
  } else {
    // A folder the caller names is theirs: a link there is followed.
    platform::FolderError error = base.open(folder_, true);
    if (error == platform::FolderError::Missing && platform::make_directory(folder_)) error = base.open(folder_, true);
    if (error != platform::FolderError::None) return error;
  }
  if (!base.is_open()) return platform::FolderError::Other;
  chain_ = std::make_unique<FolderChain>(std::move(base));
  return platform::FolderError::None;
}

bool Extraction::vetted(const TableEntry& entry, const std::string& file_name) {
  if (is_unsafe_member_name(entry.name)) {
    not_written(entry, "unsafe name");
    return false;
  }
  // Its bytes are a loose file's or the caller's until the archive is
  // saved: its offset names no place in the file, whose first bytes would
  // be written instead.
  if (!(entry.flags & FromArchive)) {
    not_written(entry, "it is not in the archive's file until the archive is saved");
    return false;
  }
  // "d/" or "d/." names a folder, not a file.
  if (file_name.empty() || file_name == ".") {
    not_written(entry, "its name names no file");
    return false;
  }
  // An archive could otherwise bring its own image tool and have it started.
  if (options_.for_image_tool && equal_ignoring_ascii_case(file_name, kToolName)) {
    not_written(entry, "it is the image tool");
    return false;
  }
  return true;
}

bool Extraction::load(const TableEntry& entry, const uint8_t** stream) {
  *stream = nullptr;
  // A claim the file cannot hold is a short read before anything is made.
  if (!archive_ || !source_.holds(entry.offset, entry.size)) {
    unreadable(entry);
    return false;
  }
  // Members are copied as they are, a piece at a time, unless a RefPack
  // stream is to be decoded: that one is read whole and decoded through a
  // window into the file. A member longer than any stream of the size it
  // declares is no stream, and is copied too.
  if (!options_.decode || entry.size < 2) return true;
  // Through the window that the copy reads from, not a probe of its own.
  const MemberHead head = source_.head(entry.offset, entry.size);
  if (!head.whole()) {
    unreadable(entry);
    return false;
  }
  if (!head.decodable()) return true;
  if (!held_.reserve(entry.size)) {
    out_of_memory(entry);
    return false;
  }
  if (!source_.read(entry.offset, held_.data(), entry.size)) {
    unreadable(entry);
    return false;
  }
  *stream = held_.data();
  return true;
}

const platform::Folder* Extraction::hold_folders(const TableEntry& entry, const std::vector<std::string>& folders,
                                                 const std::string& out_path) {
  const platform::FolderError walked = chain_->walk(folders);
  if (walked == platform::FolderError::Link) {
    chain_->undo();
    not_written(entry, "a folder on its path is a link");
    return nullptr;
  }
  if (walked != platform::FolderError::None) {
    unwritable(entry, out_path, walked);
    return nullptr;
  }
  return &chain_->last();
}

bool Extraction::may_replace(const TableEntry& entry, const platform::Folder& dir, const std::string& key,
                             const std::string& file_name) {
  platform::FileId dir_id;
  if (equal_ignoring_ascii_case(file_name, kToolName) && (!current_known_ || !dir.id(&dir_id) || dir_id == current_id_)) {
    chain_->undo();
    not_written(entry, "it would be taken for the image tool");
    return false;
  }
  // Compared as the destination is, a link there unfollowed: a link is
  // replaced, but another name of the archive's own file must not be.
  platform::FileId id;
  if (!dir.entry_id(file_name, &id)) return true;
  if (options_.keep_existing) {
    kept(entry);
    return false;
  }
  const char* refused = nullptr;
  const std::string* writer = written_.writer(id);
  if (is_one_of(id, guarded_.archive)) {
    refused = "it is the archive being read";
  } else if (is_one_of(id, guarded_.tool)) {
    refused = "it is the image tool";
  } else if (writer != nullptr && *writer != key) {
    // Two names of one file: a file system that folds case.
    refused = "it would replace a file this run wrote";
  }
  if (refused != nullptr) {
    chain_->undo();
    not_written(entry, refused);
    return false;
  }
  if (writer != nullptr) written_.by_id.erase(WrittenFiles::key(id));
  return true;
}

bool Extraction::place(const TableEntry& entry, const platform::Folder& dir, const std::string& key,
                       const std::string& file_name, const uint8_t* stream, const std::string& out_path) {
  platform::FolderError error;
  platform::FileId id;
  const Fill stored = [&](FILE* to, platform::FolderError* e) {
    return copy_stored(to, source_, entry.offset, entry.size, e);
  };
  RefpackResult decoded;
  Written result = Written::Undecodable;
  if (stream != nullptr) {
    result = write_member(
        dir, file_name, [&](FILE* to, platform::FolderError* e) { return decode_into(to, stream, entry.size, &decoded, e); },
        options_.keep_existing, &error, &id);
    if (result == Written::Undecodable && options_.on_undecoded) options_.on_undecoded(std::string(entry.name));
    if (result == Written::Ok && decoded.end == RefpackEnd::Short && options_.on_short) {
      options_.on_short(std::string(entry.name), decoded);
    }
  }
  // A stream that does not decode is written as it is.
  if (result == Written::Undecodable) result = write_member(dir, file_name, stored, options_.keep_existing, &error, &id);
  if (result == Written::NoMemory) {
    out_of_memory(entry);
  } else if (result == Written::ReadFailed) {
    unreadable(entry);
  } else if (result != Written::Ok && error == platform::FolderError::Exists) {
    kept(entry);  // made by someone else meanwhile
  } else if (result != Written::Ok) {
    unwritable(entry, out_path, error);
  } else {
    written_.by_id[WrittenFiles::key(id)] = key;
    return true;
  }
  return false;
}

void Extraction::member(const TableEntry& entry) {
  const std::vector<std::string> parts = components(entry.name);
  const std::string& file_name = parts.back();
  if (!vetted(entry, file_name)) return;
  const uint8_t* stream = nullptr;
  if (!load(entry, &stream)) return;
  if (!chain_ && !folder_failed_) {
    const platform::FolderError error = open_base();
    if (error == platform::FolderError::Link) {
      // Asked again for each member, as the folder may go meanwhile.
      not_written(entry, "a folder on its path is a link");
      return;
    }
    folder_failed_ = error != platform::FolderError::None;
    folder_error_ = error;
  }
  if (folder_failed_) {
    first_failure(folder_, folder_error_);
    failed(FailedMember::Kind::FolderNotMade, entry, folder_);
    if (skipped_) skipped_(entry.name, "its folder could not be made");
    write_failed_ = true;
    return;
  }
  const std::string out_path = folder_.empty() && !options_.own_folder
                                   ? std::string(entry.name)
                                   : folder_ + platform::path_separator() + std::string(entry.name);
  const std::vector<std::string> folders = folders_of(parts);
  const std::string key = path_key(folders, file_name);
  const platform::Folder* dir = hold_folders(entry, folders, out_path);
  if (dir == nullptr || !may_replace(entry, *dir, key, file_name)) return;
  if (!place(entry, *dir, key, file_name, stream, out_path)) return;
  chain_->keep();
  if (options_.on_written) options_.on_written(out_path);
}

}  // namespace

Error ArchiveState::extract(const std::string& pattern_list, const std::string& target_folder,
                            const ExtractOptions& options, const SkipReport& skipped, ExtractFailure* failure) {
  return extract_at(find(pattern_list, options.reading, options.exclude), target_folder, options, skipped, failure);
}

Error ArchiveState::extract_at(const std::vector<size_t>& indices, const std::string& target_folder,
                               const ExtractOptions& options, const SkipReport& skipped, ExtractFailure* failure) {
  Extraction extraction(file_, target_folder, options, skipped);
  for (size_t i : indices) extraction.member(entries_[i]);
  if (failure != nullptr) *failure = extraction.failure();
  return extraction.result();
}

}  // namespace korva
