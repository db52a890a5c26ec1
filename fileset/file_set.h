#pragma once
// Expands path patterns ("*", "?", "**", "@-exclude", "@=include") into sorted
// lists of files.

#include <string>
#include <string_view>
#include <vector>

namespace korva {

namespace platform {
struct DirId;
}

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

  /// The directory part and the name, with "/" between them unless the part is
  /// empty or ends in "/" or ":".
  static std::string join_path(const std::string& dir, const std::string& name);

  /// The normal form of an argument's path part (up to its first "@").
  static std::string normalise(std::string_view argument);

  const std::vector<std::string>& include_patterns() const { return include_patterns_; }
  const std::vector<std::string>& exclude_patterns() const { return exclude_patterns_; }

 protected:
  virtual void on_match(const std::string& path) = 0;

 private:
  /// `expand` with the identities of the directories that the "**" walks
  /// leading here have entered, so that a way back into one is not taken.
  void expand_below(std::string working, std::vector<platform::DirId>& on_path);

  std::vector<std::string> include_patterns_;
  std::vector<std::string> exclude_patterns_;
};

/// The command line's file set: collects every reported path, in order.
class FileListCollector : public FileSet {
 public:
  std::vector<std::string> paths;

 protected:
  void on_match(const std::string& path) override { paths.push_back(path); }
};

}  // namespace korva
