#include "fileset/file_set.h"

#include <algorithm>

#include "base/ascii.h"
#include "fileset/name_patterns.h"
#include "platform/folder.h"
#include "platform/platform.h"

namespace korva {

namespace {

bool is_typed_separator(char c) { return c == '/' || c == '\\'; }

// While expanding, ":" ends a component too, so that a drive is one of its own.
bool ends_component(char c) { return c == '/' || c == ':'; }

size_t component_end(const std::string& pattern, size_t begin) {
  size_t at = begin;
  while (at < pattern.size() && !ends_component(pattern[at])) ++at;
  return at;
}

bool has_wildcard(std::string_view text) { return text.find_first_of("*?") != std::string_view::npos; }

void add_unique(std::vector<std::string>& list, const std::string& pattern) {
  for (const std::string& held : list) {
    if (equal_ignoring_ascii_case(held, pattern)) return;
  }
  list.push_back(pattern);
}

bool any_fits(const std::vector<std::string>& patterns, std::string_view name) {
  for (const std::string& pattern : patterns) {
    if (wildcard_match(pattern, name)) return true;
  }
  return false;
}

void reset_excludes(std::vector<std::string>& excludes) {
  excludes.clear();
  // Every listing holds "." and ".."; these keep them out of every result.
  excludes.push_back("./");
  excludes.push_back("../");
}

// std::string compares its bytes as unsigned char, shorter prefix first: the
// order in which names are reported.
void sort_names(std::vector<std::string>& names) { std::sort(names.begin(), names.end()); }

/// The folder that `dir` names: reached from `held`, which stands for its
/// first `held_length` bytes, one component at a time (or opened from the
/// start of `dir` when nothing is held). `*folder` is `held` itself when no
/// component is left, else `reached`.
platform::FolderError reach_folder(const std::string& dir, const platform::Folder* held, size_t held_length,
                                   platform::Folder* reached, const platform::Folder** folder, std::string* why) {
  if (held == nullptr) {
    const platform::FolderError error = reached->open(dir, true, why);
    if (error == platform::FolderError::None) *folder = reached;
    return error;
  }
  *folder = held;
  size_t at = held_length;
  while (at < dir.size()) {
    size_t end = dir.find('/', at);
    if (end == std::string::npos) end = dir.size();
    if (end > at) {
      platform::Folder next;
      const platform::FolderError error = (*folder)->enter(dir.substr(at, end - at), &next, why);
      if (error != platform::FolderError::None) return error;
      *reached = std::move(next);
      *folder = reached;
    }
    at = end + 1;
  }
  return platform::FolderError::None;
}

}  // namespace

FileSet::FileSet() { reset_excludes(exclude_patterns_); }

void FileSet::add_include(const std::string& pattern) { add_unique(include_patterns_, pattern); }

void FileSet::add_exclude(const std::string& pattern) { add_unique(exclude_patterns_, pattern); }

bool FileSet::is_included(std::string_view name) const { return any_fits(include_patterns_, name); }

bool FileSet::is_excluded(std::string_view name) const { return any_fits(exclude_patterns_, name); }

std::string FileSet::join_path(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir.back() == '/' || dir.back() == ':') return dir + name;
  return dir + "/" + name;
}

std::string FileSet::normalise(std::string_view argument_in) {
  const std::string_view argument = up_to_nul(argument_in);
  size_t at = 0;
  // A network-style prefix is not reachable here; what follows it is taken
  // below the current directory.
  if (argument.size() >= 2 && argument[0] == '\\' && argument[1] == '\\') at = 2;
  const size_t end = std::min(argument.find('@', at), argument.size());

  std::string out;
  size_t component_begin = at;
  size_t leading_dots = 0;
  // Set right after a "**" that got "/*" appended: a single star there adds
  // nothing to that "*", and appending it would leave a "**" that is not a
  // component of its own.
  bool after_star_pair = false;
  while (at < end) {
    const char c = argument[at];
    const bool star_pair_just_ended = after_star_pair;
    after_star_pair = false;
    if (is_typed_separator(c)) {
      out += '/';
      ++at;
      component_begin = at;
      leading_dots = 0;
    } else if (c == '.') {
      if (leading_dots == at - component_begin) {
        ++leading_dots;
        // Each dot beyond the second climbs one more level.
        if (leading_dots >= 3) out += "/.";
      }
      out += '.';
      ++at;
    } else if (c == '*' && at + 1 < end && argument[at + 1] == '*') {
      if (component_begin != at) out += "*/";
      out += "**";
      const size_t next = at + 2;
      if (next >= end || !is_typed_separator(argument[next])) {
        out += "/*";
        at = next;
        after_star_pair = true;
      } else if (next + 1 >= end) {
        out += "/*/";
        at = end;
      } else {
        at = next;
      }
    } else if (c == '*') {
      if (!star_pair_just_ended) out += '*';
      ++at;
    } else {
      out += c;
      ++at;
    }
  }
  return out;
}

void FileSet::add_pattern(std::string_view argument_in) {
  const std::string_view argument = up_to_nul(argument_in);
  const std::string path = normalise(argument);
  size_t at = argument.find('@');
  if (at != std::string_view::npos) {
    reset_excludes(exclude_patterns_);
    include_patterns_.clear();
    while (at < argument.size() && argument[at] == '@') {
      const char kind = at + 1 < argument.size() ? argument[at + 1] : '\0';
      if (kind != '-' && kind != '=') break;
      const size_t text_begin = at + 2;
      const size_t text_end = std::min(argument.find('@', text_begin), argument.size());
      const std::string text(argument.substr(text_begin, text_end - text_begin));
      if (kind == '-') {
        add_exclude(text);
      } else {
        add_include(text);
      }
      at = text_end;
    }
  }
  expand(path);
}

void FileSet::set_base(const std::string& folder) {
  base_ = folder;
  for (char& c : base_) {
    if (c == '\\') c = '/';
  }
}

void FileSet::report(const std::string& path) {
  if (!any_exclusion_fits(excluded_paths_, path)) on_match(path);
}

void FileSet::expand(const std::string& pattern) {
  std::vector<platform::FileId> on_path;
  const size_t first_end = component_end(pattern, 0);
  const bool absolute =
      !pattern.empty() && (pattern[0] == '/' || (first_end < pattern.size() && pattern[first_end] == ':'));
  if (base_.empty() || absolute) return expand_below(pattern, nullptr, 0, on_path);
  // The walk starts at the base folder, held open, so that the paths it
  // reports stay relative to it.
  platform::Folder base;
  std::string why;
  if (base.open(base_, true, &why) != platform::FolderError::None) {
    tell_unreached(base_.back() == '/' ? base_ : base_ + "/", why);
    return;
  }
  expand_below(pattern, &base, 0, on_path);
}

void FileSet::tell_unreached(const std::string& path, const std::string& why) {
  // A folder that two passes of a "**" walk both try is told once.
  if (told_unreached_.insert(path).second) on_unreached(path, why);
}

void FileSet::expand_below(std::string working, const platform::Folder* held, size_t held_length,
                           std::vector<platform::FileId>& on_path) {
  if (working.empty()) {
    report(working);
    return;
  }

  size_t begin = 0;
  size_t end = component_end(working, begin);
  while (!has_wildcard(std::string_view(working).substr(begin, end - begin))) {
    if (end == working.size()) {
      // Nothing to look up: the path goes to the command as it is.
      report(working);
      return;
    }
    begin = end + 1;
    end = component_end(working, begin);
  }
  const std::string dir = working.substr(0, begin);

  // A "**" first stands for no directory at all; the walk into each
  // subdirectory with "**" in front again comes after this level's results.
  const bool recursive = end - begin == 2 && working.compare(begin, 2, "**") == 0 && end < working.size() &&
                         working[end] == '/';
  if (recursive) {
    working.erase(begin, 3);
    end = component_end(working, begin);
  }
  // A listing gives names, never drives: a component that ends in ":" cannot
  // be found in one, at this level or below.
  if (end < working.size() && working[end] == ':') return;

  const std::string component = working.substr(begin, end - begin);
  const bool last = end == working.size();
  const std::string tail = working.substr(end);

  // The walk goes from folder to folder by name, never by the whole path
  // again: a path however long is as reachable as its last folder.
  platform::Folder reached;
  const platform::Folder* folder = nullptr;
  std::string why;
  const platform::FolderError error = reach_folder(dir, held, held_length, &reached, &folder, &why);
  if (error != platform::FolderError::None) {
    // A folder that the pattern names and that is not there fits nothing;
    // one that is there and cannot be opened hides whatever it holds.
    if (error != platform::FolderError::Missing && error != platform::FolderError::NotFolder) {
      tell_unreached(dir.empty() ? std::string("./") : dir, why);
    }
    return;
  }

  std::vector<platform::DirEntry> entries;
  if (folder->list(&entries, &why) != platform::FolderError::None) {
    tell_unreached(dir.empty() ? std::string("./") : dir, why);
    return;
  }

  std::vector<std::string> taken;
  std::vector<std::string> subdirs;
  std::vector<platform::DirEntry> unreached;
  for (platform::DirEntry& entry : entries) {
    const bool dir_kept = entry.is_dir && !is_excluded(entry.name + "/");
    if (last) {
      const bool fits = wildcard_match(component, entry.name) && !is_excluded(entry.name) &&
                        (include_patterns_.empty() || is_included(entry.name));
      // Only what can be read whole and replaced: opening a FIFO, socket or
      // device found in a tree could wait forever or never end.
      if (entry.is_file && fits) {
        taken.push_back(entry.name);
      } else if (!entry.unreached.empty() && fits) {
        // A link that leads nowhere may have been meant as a file: it is
        // told, not silently left out.
        unreached.push_back(entry);
      }
    } else if (dir_kept && wildcard_match(component, entry.name)) {
      taken.push_back(entry.name);
    }
    // "**" stops at folder links, as find and tar do: a link to "/" or ".."
    // would otherwise take a walk over the whole system. A link that a
    // component of the pattern matches is still followed (above).
    if (recursive && dir_kept && !entry.is_link) subdirs.push_back(std::move(entry.name));
  }
  entries.clear();
  entries.shrink_to_fit();
  sort_names(taken);
  sort_names(subdirs);
  std::sort(unreached.begin(), unreached.end(),
            [](const platform::DirEntry& a, const platform::DirEntry& b) { return a.name < b.name; });
  for (const platform::DirEntry& entry : unreached) tell_unreached(join_path(dir, entry.name), entry.unreached);

  // The directory where a "**" stands is on the path of everything below it,
  // whichever pass gets there.
  platform::FileId root;
  const bool root_known = recursive && folder->id(&root);
  if (root_known) on_path.push_back(root);

  for (const std::string& name : taken) {
    const std::string path = join_path(dir, name);
    if (last) {
      report(path);
      continue;
    }
    platform::Folder child;
    if (folder->enter(name, &child, &why) != platform::FolderError::None) {
      tell_unreached(path + "/", why);
      continue;
    }
    // The tail begins with "/": the child stands for the path up to it.
    expand_below(path + tail, &child, path.size() + 1, on_path);
  }
  const std::string after_stars = recursive ? working.substr(begin) : std::string();
  for (const std::string& name : subdirs) {
    const std::string subdir = join_path(dir, name);
    platform::Folder child;
    if (folder->enter(name, &child, &why) != platform::FolderError::None) {
      tell_unreached(subdir + "/", why);
      continue;
    }
    platform::FileId id;
    const bool id_known = child.id(&id);
    // No link is entered here, but a folder can still lead back into one that
    // this walk is already inside (a bind mount, or a link that a component
    // of the pattern went through): that would make the walk run forever.
    if (id_known && std::find(on_path.begin(), on_path.end(), id) != on_path.end()) continue;
    if (id_known) on_path.push_back(id);
    expand_below(subdir + "/**/" + after_stars, &child, subdir.size() + 1, on_path);
    if (id_known) on_path.pop_back();
  }
  if (root_known) on_path.pop_back();
}

}  // namespace korva
