// Writes members out of the archive, flat or into a folder named after it, and
// hands extracted .fsh images to the image tool.
#include <cstdio>
#include <string>
#include <vector>

#include "archive/member_stream.h"
#include "archive/viv_archive.h"
#include "base/ascii.h"
#include "base/byte_block.h"
#include "base/console_log.h"
#include "base/printable.h"
#include "fileset/name_patterns.h"
#include "platform/platform.h"
#include "refpack/refpack.h"
#include "refpack/whole_file.h"

namespace korva {

namespace {

constexpr char kToolName[] = "pixmill.exe";
constexpr char kToolDownload[] = "the image tool's own download page (see the KORVA README)";

enum ToolStatus { ToolNone = 0, ToolStartFailed = 1, ToolNotFound = 2 };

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
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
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

// Member names may hold folders: create them below `base`, never above it. A
// folder on the way that is a link could lead anywhere: false, and nothing
// below it is made.
bool make_member_folders(const std::string& base, const std::string& name) {
  std::vector<std::string> parts = components(name);
  std::string dir = base;
  const char sep = platform::path_separator();
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i].empty() || parts[i] == ".") continue;
    dir = dir.empty() ? parts[i] : dir + sep + parts[i];
    if (platform::is_link(dir)) return false;
    if (!platform::is_directory(dir)) platform::make_directory(dir);
  }
  return true;
}

// An archive could otherwise bring its own image tool and have it started.
bool names_the_tool(const std::string& name) {
  const std::vector<std::string> parts = components(name);
  return equal_ignoring_ascii_case(parts.back(), kToolName);
}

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

bool has_fsh_extension(const std::string& path) {
  const size_t dot = path.rfind('.');
  return dot != std::string::npos && equal_ignoring_ascii_case(std::string_view(path).substr(dot), ".fsh");
}

enum class Copied { Ok, ReadFailed, OpenFailed, WriteFailed };

/// Writes n bytes of the archive at `offset` to a new file that then replaces
/// whatever is at the path, as write_whole_file does, a piece at a time.
Copied copy_to_new_file(const std::string& path, RangeReader& source, uint64_t offset, uint64_t n,
                        ByteBlock* chunk) {
  if (!chunk->reserve(kMemberChunk)) return Copied::ReadFailed;
  std::string temp;
  FILE* file = platform::create_removed_on_interrupt(
      &temp, [&path](std::string* made) { return platform::create_new_beside(path, made); });
  if (file == nullptr) return Copied::OpenFailed;
  Copied result = Copied::Ok;
  for (uint64_t done = 0; done < n && result == Copied::Ok;) {
    const size_t piece = n - done < kMemberChunk ? static_cast<size_t>(n - done) : kMemberChunk;
    if (!source.read(offset + done, chunk->data(), piece)) {
      result = Copied::ReadFailed;
    } else if (std::fwrite(chunk->data(), 1, piece, file) != piece) {
      result = Copied::WriteFailed;
    }
    done += piece;
  }
  const bool closed = std::fclose(file) == 0;
  if (result == Copied::Ok && !closed) result = Copied::WriteFailed;
  if (result == Copied::Ok && platform::rename_replace(temp, path) != platform::RenameResult::Ok) {
    result = Copied::WriteFailed;
  }
  if (result != Copied::Ok) platform::remove_file(temp);
  platform::keep_on_interrupt(temp);
  return result;
}

}  // namespace

ErrorCode VivArchive::extract(const std::string& pattern_list, bool decode, ExtractMode mode,
                               const SkipReport& skipped) {
  ExtractTarget target;
  if (mode != ExtractFlat) {
    const size_t dot = base_name.find('.');
    target.folder = dot == std::string::npos ? base_name : base_name.substr(0, dot);
    target.named_after_archive = true;
  }
  target.run_tool = mode == ExtractToFolderRunTool;
  return extract_to(pattern_list, decode, target, skipped);
}

ErrorCode VivArchive::extract_into(const std::string& pattern_list, bool decode, const std::string& folder,
                                   const SkipReport& skipped) {
  ExtractTarget target;
  target.folder = folder;
  return extract_to(pattern_list, decode, target, skipped);
}

ErrorCode VivArchive::extract_to(const std::string& pattern_list, bool decode, const ExtractTarget& target,
                                 const SkipReport& skipped) {
  ConsoleLog& log = *log_;
  const bool run_tool = target.run_tool;
  // Looked for only where it may be started.
  const std::string tool = run_tool ? platform::find_on_path(kToolName) : std::string();
  Protected guarded;
  platform::FileId id;
  if (file && platform::stream_id(file, &id)) guarded.archive.push_back(id);
  if (run_tool && !tool.empty()) {
    if (platform::file_id(tool, false, &id)) guarded.tool.push_back(id);
    if (platform::file_id(tool, true, &id)) guarded.tool.push_back(id);
  }
  int tool_status = ToolNone;
  bool read_failed = false;
  bool write_failed = false;
  auto not_written = [&](const VivEntry& entry, const char* reason) {
    if (skipped) skipped(entry.name, reason);
    write_failed = true;
  };
  // Reused by every member: a window on the archive, a piece of a copy, and
  // the stream to decode with what it decodes to.
  RangeReader source(file);
  ByteBlock chunk, held, decoded;
  const char sep = platform::path_separator();
  for (size_t i : members_matching(pattern_list)) {
    const VivEntry& entry = entries[i];
    if (is_unsafe_member_name(entry.name)) {
      not_written(entry, "unsafe name");
      continue;
    }
    if (run_tool && names_the_tool(entry.name)) {
      not_written(entry, "it is the image tool");
      continue;
    }
    auto unreadable = [&] {
      log.message("error: unable to read '%s'\n", printable(entry.name).c_str());
      read_failed = true;
    };
    // A claim the file cannot hold is a short read before anything is made.
    uint64_t length = 0;
    if (!file || (source.length(&length) && (entry.offset > length || entry.size > length - entry.offset))) {
      unreadable();
      continue;
    }
    // Members are copied as they are, a piece at a time, unless a RefPack
    // stream is to be decoded: that one is read whole.
    const uint8_t* whole = nullptr;
    size_t whole_size = 0;
    uint8_t head[2] = {};
    if (decode && entry.size >= 2) {
      if (!source.read(entry.offset, head, 2)) {
        unreadable();
        continue;
      }
      if (is_refpack(head, 2)) {
        if (!held.reserve(entry.size) || !source.read(entry.offset, held.data(), entry.size)) {
          unreadable();
          continue;
        }
        whole = held.data();
        whole_size = entry.size;
        // A stream that does not decode is written as it is.
        size_t declared = 0;
        if (refpack_declared_size(whole, whole_size, &declared) && decoded.reserve(declared != 0 ? declared : 1) &&
            refpack_decode_into(whole, whole_size, decoded.data(), declared)) {
          whole = decoded.data();
          whole_size = declared;
        }
      }
    }
    std::string out_path;
    std::string folder = target.folder;
    if (folder.empty() && !target.named_after_archive) {
      out_path = entry.name;
    } else {
      // The folder named after the archive is ours to make, and a link by
      // that name could lead anywhere; a folder the caller names is theirs.
      if (target.named_after_archive && !folder.empty() && platform::is_link(folder)) {
        not_written(entry, "a folder on its path is a link");
        continue;
      }
      if (!platform::is_directory(folder) && !platform::make_directory(folder)) {
        if (!target.named_after_archive) {
          log.message("error: unable to make '%s'\n", printable(folder).c_str());
          write_failed = true;
          continue;
        }
        folder.assign(1, '.');
      }
      out_path = folder + sep + std::string(entry.name);
    }
    if (!make_member_folders(folder, entry.name)) {
      not_written(entry, "a folder on its path is a link");
      continue;
    }
    // Compared as the destination is, a link there unfollowed: a link is
    // replaced, but another name of the archive's own file must not be.
    if (platform::file_id(out_path, false, &id)) {
      if (is_one_of(id, guarded.archive)) {
        not_written(entry, "it is the archive being read");
        continue;
      }
      if (is_one_of(id, guarded.tool)) {
        not_written(entry, "it is the image tool");
        continue;
      }
    }
    if (whole != nullptr) {
      if (write_whole_file(out_path, whole, static_cast<uint32_t>(whole_size)) != 0) {
        log.message("error: unable to write '%s'\n", printable(out_path).c_str());
        write_failed = true;
        continue;
      }
    } else {
      const Copied copied = copy_to_new_file(out_path, source, entry.offset, entry.size, &chunk);
      if (copied == Copied::ReadFailed) {
        unreadable();
        continue;
      }
      if (copied != Copied::Ok) {
        log.message("error: unable to write '%s'\n", printable(out_path).c_str());
        write_failed = true;
        continue;
      }
    }
    log.output("%s\n", printable(out_path).c_str());
    if (run_tool && has_fsh_extension(out_path)) {
      if (tool.empty()) {
        tool_status = ToolNotFound;
      } else if (out_path.find('"') == std::string::npos) {
        log.flush();  // the tool may print too: what came before shows first
        if (!platform::start_tool(tool, out_path)) tool_status = ToolStartFailed;
      }
    }
  }
  if (tool_status == ToolStartFailed) log.output("dexmill errcode %lu\n", 0UL);
  if (tool_status == ToolNotFound) log.output("dexmill Not Found in path. download from %s\n", kToolDownload);
  if (read_failed) return ERR_READ;
  if (write_failed) return ERR_WRITE;
  return 0;
}

}  // namespace korva
