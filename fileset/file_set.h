#pragma once
// Expands path patterns ("*", "?", "**", "@-exclude", "@=include") into sorted
// lists of files.

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korva {

namespace platform {
class Folder;
struct FileId;
}  // namespace platform

class FileSet {
 public:
  FileSet();
  virtual ~FileSet() = default;

  /// Normalises one argument's path part, applies its options and expands it;
  /// every result reaches `on_match` before this returns.
  void add_pattern(std::string_view argument);

  void add_include(const std::string& pattern);
  void add_exclude(const std::string& pattern);
  bool is_included(std::string_view name) const;
  bool is_excluded(std::string_view name) const;

  /// Reports every path that a normalised pattern names, in order.
  void expand(const std::string& pattern);

  /// Paths that one of these masks fits (`exclusion_fits`) are not reported,
  /// whatever the pattern that names them, wildcards or none.
  void exclude_paths(std::vector<std::string> masks) { excluded_paths_ = std::move(masks); }
  /// Patterns that are neither absolute nor on a drive are expanded below
  /// this folder (as typed, "\\" or "/"), and their paths reported relative
  /// to it; empty: the current folder.
  void set_base(const std::string& folder);

  /// The directory part and the name, with "/" between them unless the part is
  /// empty or ends in "/" or ":".
  static std::string join_path(const std::string& dir, const std::string& name);

  /// The normal form of an argument's path part (up to its first "@").
  static std::string normalise(std::string_view argument);

  const std::vector<std::string>& include_patterns() const { return include_patterns_; }
  const std::vector<std::string>& exclude_patterns() const { return exclude_patterns_; }

 protected:
  virtual void on_match(const std::string& path) = 0;
  /// A file or folder that the walk found but could not reach: a link that
  /// leads nowhere, a folder that cannot be opened or listed. `path` is as
  /// `on_match` would have it (a folder's ends in "/"); `why` is the
  /// system's words.
  virtual void on_unreached(const std::string& path, const std::string& why) = 0;

 private:
  /// `expand` from `held`, the folder open for the first `held_length` bytes
  /// of `working` (none: the walk starts at the path itself), with the
  /// identities of the directories that the "**" walks leading here have
  /// entered, so that a way back into one is not taken.
  void expand_below(std::string working, const platform::Folder* held, size_t held_length,
                    std::vector<platform::FileId>& on_path);
  void tell_unreached(const std::string& path, const std::string& why);
  /// `on_match`, unless an exclusion mask fits the path.
  void report(const std::string& path);

  std::vector<std::string> excluded_paths_;
  std::string base_;

  std::set<std::string> told_unreached_;

  std::vector<std::string> include_patterns_;
  std::vector<std::string> exclude_patterns_;
};

/// The command line's file set: collects every reported path, in order, and
/// every one that could not be reached.
class FileListCollector : public FileSet {
 public:
  struct Unreached {
    std::string path;
    std::string why;
  };
  std::vector<std::string> paths;
  std::vector<Unreached> unreached;

 protected:
  void on_match(const std::string& path) override { paths.push_back(path); }
  void on_unreached(const std::string& path, const std::string& why) override { unreached.push_back({path, why}); }
};

}  // namespace korva
