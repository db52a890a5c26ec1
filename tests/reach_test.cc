// Files that a pattern finds are reached wherever they lie, are read by the
// path they were found at, and a file that cannot be reached or that would
// share its member name with another is told, never left out in silence.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/folder.h"
#include "support/e2e.h"

namespace korva::test {
namespace {

namespace fs = std::filesystem;

std::string names_of(const TempDir& dir, const std::string& archive) {
  return run_korva(dir, {"--no-banner", "-L", archive}).out;
}

std::string member(const TempDir& dir, const std::string& archive, const std::string& name) {
  // Decoded where it was stored compressed (+a).
  return run_korva(dir, {"--stdout", "-E", archive, name}).out;
}

// A tree whose deeper files lie further down than a path may be long
// (PATH_MAX, 4096 on Linux): folder below folder, each with a 200-byte name
// and one file, "f<level>.txt" holding "level <level>". Made and removed
// from held folders, since no path reaches its bottom.
class DeepTree {
 public:
  static constexpr int kLevels = 25;

  explicit DeepTree(const TempDir& dir) {
    fs::create_directory(dir / "t");
    folders_.emplace_back();
    ok_ = folders_.back().open((dir / "t").string(), false) == platform::FolderError::None;
    for (int level = 1; ok_ && level <= kLevels; ++level) {
      platform::Folder child;
      bool made = false;
      ok_ = folders_.back().open_child(folder_name(level), true, &child, &made) == platform::FolderError::None;
      if (!ok_) break;
      folders_.push_back(std::move(child));
      ok_ = place_file(folders_.back(), file_name(level), content(level));
    }
  }
  ~DeepTree() {
    for (size_t level = folders_.size() - 1; level >= 1; --level) {
      folders_[level].discard(file_name(static_cast<int>(level)));
      folders_[level - 1].remove_child_folder(folder_name(static_cast<int>(level)));
    }
  }
  DeepTree(const DeepTree&) = delete;
  DeepTree& operator=(const DeepTree&) = delete;

  bool ok() const { return ok_; }

  static std::string folder_name(int level) {
    const std::string number = std::to_string(level);
    return std::string(200 - number.size(), 'd') + number;
  }
  static std::string file_name(int level) {
    std::string name = "f";
    name += std::to_string(level);
    name += ".txt";
    return name;
  }
  static std::string content(int level) { return "level " + std::to_string(level); }
  /// The path the file set reports for the file at `level`.
  static std::string path(int level) {
    std::string path = "t";
    for (int i = 1; i <= level; ++i) {
      path += '/';
      path += folder_name(i);
    }
    path += '/';
    path += file_name(level);
    return path;
  }

 private:
  static bool place_file(const platform::Folder& folder, const std::string& name, const std::string& bytes) {
    std::string temp;
    platform::FolderError error;
    FILE* file = folder.create_temp(&temp, &error);
    if (file == nullptr) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (std::fclose(file) != 0 || !written) {
      folder.discard(temp);
      return false;
    }
    return folder.place_new(temp, name) == platform::FolderError::None;
  }

  std::vector<platform::Folder> folders_;
  bool ok_ = false;
};

TEST(Reach, files_below_a_path_longer_than_the_system_takes_are_added_at_every_level) {
#ifdef _WIN32
  GTEST_SKIP() << "paths past the system's limit: the Windows build reaches a file by its whole path";
#endif
  static_assert(DeepTree::kLevels * 201 > 4096, "the deepest files must lie beyond PATH_MAX");
  struct Case {
    std::vector<std::string> options;
    std::string word;
    bool by_path;  // member names are the found paths (--keep-paths)
  };
  const Case cases[] = {
      {{}, "-a", false},
      {{}, "+a", false},
      {{"--keep-paths"}, "-a", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word + (c.by_path ? " --keep-paths" : ""));
    TempDir dir;
    DeepTree tree(dir);
    ASSERT_TRUE(tree.ok());
    ASSERT_EQ(run_korva(dir, {"-n", "p.big"}).code, 0);
    std::vector<std::string> args = c.options;
    for (const std::string& a : {c.word, std::string("p.big"), std::string("t/**")}) args.push_back(a);
    const RunResult r = run_korva(dir, args);
    EXPECT_EQ(r.code, 0);
    // Without --keep-paths the first file with a folder says that folders are dropped.
    EXPECT_EQ(r.err, expected_banner() + (c.by_path ? std::string()
                                                    : "korva: members are named without their folders ('" +
                                                          DeepTree::path(1) + "' goes in as 'f1.txt'); --keep-paths "
                                                          "keeps them\n"));
    std::string out;
    std::string names;
    for (int level = 1; level <= DeepTree::kLevels; ++level) {
      const std::string path = DeepTree::path(level);
      out += (c.word == "+a" ? "Adding * '" : "Adding '") + path + "' \n";
      names += (c.by_path ? path : DeepTree::file_name(level)) + "\n";
    }
    // +a writes a dot for each member it compresses.
    if (c.word == "+a") out += std::string(DeepTree::kLevels, '.');
    EXPECT_EQ(r.out, nl(out));
    EXPECT_EQ(names_of(dir, "p.big"), nl(names));
    for (int level : {1, 20, 21, DeepTree::kLevels}) {
      const std::string name = c.by_path ? DeepTree::path(level) : DeepTree::file_name(level);
      EXPECT_EQ(member(dir, "p.big", name), DeepTree::content(level)) << level;
    }
  }
}

TEST(Reach, files_that_cannot_be_reached_are_told_and_the_code_says_so) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links: neither std::filesystem on Windows nor Wine can make them";
#endif
  // Links that lead nowhere, or round in a loop, fail for every user, root
  // included; each is told with the system's reason, the other files are
  // still processed, and the run ends with ERR_OPEN.
  const std::string told =
      nl("korva: cannot read 'd/gone.txt': No such file or directory\n"
         "korva: cannot read 'd/loop.txt': Too many levels of symbolic links\n");
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string dropped;  // what is said of the folders dropped from the names
  };
  const std::string dropped = "korva: members are named without their folders ('d/ok.txt' goes in as 'ok.txt'); --keep-paths keeps them\n";
  const Case cases[] = {
      {{"-a", "p.big", "d/*"}, "Adding 'd/ok.txt' \n", dropped},
      {{"+a", "p.big", "d/*.txt"}, "Adding * 'd/ok.txt' \n.", dropped},
      {{"--keep-paths", "-a", "p.big", "**/*.txt"}, "Adding 'd/ok.txt' \n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[c.args.size() - 1]);
    TempDir dir;
    dir.write("d/ok.txt", "reached");
    fs::create_symlink("nowhere.txt", dir / "d/gone.txt");
    fs::create_symlink("loop.txt", dir / "d/loop.txt");
    ASSERT_EQ(run_korva(dir, {"-n", "p.big"}).code, 0);
    const RunResult r = run_korva(dir, c.args);
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.err, expected_banner() + told + c.dropped);
    EXPECT_EQ(r.out, nl(c.out));
    const bool by_path = c.args[0] == "--keep-paths";
    EXPECT_EQ(names_of(dir, "p.big"), nl(by_path ? "d/ok.txt\n" : "ok.txt\n"));
    EXPECT_EQ(member(dir, "p.big", by_path ? "d/ok.txt" : "ok.txt"), "reached");
  }

  // -c and -u tell them alike, and convert what they reach.
  TempDir dir;
  dir.write("d/ok.txt", "reached, and long enough to compress");
  fs::create_symlink("nowhere.txt", dir / "d/gone.txt");
  fs::create_symlink("loop.txt", dir / "d/loop.txt");
  const RunResult c = run_korva(dir, {"-c", "d/*"});
  EXPECT_EQ(c.code, 3);
  EXPECT_EQ(c.err, expected_banner() + told);
  EXPECT_EQ(c.out.rfind(nl("Compressing 'd/ok.txt' "), 0), 0u) << c.out;
  const RunResult u = run_korva(dir, {"-u", "d/*"});
  EXPECT_EQ(u.code, 3);
  EXPECT_EQ(u.err, expected_banner() + told);
  EXPECT_EQ(u.out, nl("UnCompressing 'd/ok.txt' \n"));
  EXPECT_EQ(dir.read("d/ok.txt"), "reached, and long enough to compress");
}

TEST(Reach, a_folder_that_the_pattern_names_and_that_is_not_there_fits_nothing_quietly) {
  TempDir dir;
  dir.write("d/ok.txt", "reached");
  dir.write("d/file", "a file where the pattern wants a folder");
  ASSERT_EQ(run_korva(dir, {"-n", "p.big"}).code, 0);
  const RunResult r = run_korva(dir, {"-a", "p.big", "d/*.txt", "nosuch/*", "d/nosuch/*", "d/file/*", "*/nosuch/*"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, expected_banner() +
                       nl("korva: members are named without their folders ('d/ok.txt' goes in as 'ok.txt'); --keep-paths "
                          "keeps them\n"));
  EXPECT_EQ(r.out, nl("Adding 'd/ok.txt' \n"));
}

TEST(Reach, files_are_read_by_the_path_they_were_found_at_and_one_member_name_is_given_once) {
#ifdef _WIN32
  GTEST_SKIP() << "a name that holds a backslash: Windows names cannot";
#endif
  // On POSIX a "\" is a byte of a name like any other.
  TempDir dir;
  dir.write("d/a\\b.txt", "three");
  dir.write("d/sub/x", "five");
  dir.write("d\\sub/x", "four");
  ASSERT_EQ(run_korva(dir, {"-n", "p.big"}).code, 0);
  const RunResult r = run_korva(dir, {"--keep-paths", "-a", "p.big", "d*/**"});
  EXPECT_EQ(r.code, 10);
  EXPECT_EQ(r.err, expected_banner() + nl("Not added 'd\\sub/x': it gives the member name 'd/sub/x' that 'd/sub/x' "
                                          "gives as well\n"));
  EXPECT_EQ(r.out, nl("Adding 'd/a\\b.txt' as 'd/a/b.txt' \n"
                      "Adding 'd/sub/x' \n"
                      "Adding 'd\\sub/x' err = ERR_FILE_NAME\n\n"));
  EXPECT_EQ(names_of(dir, "p.big"), nl("d/a/b.txt\nd/sub/x\n"));
  EXPECT_EQ(member(dir, "p.big", "d/a/b.txt"), "three");
  EXPECT_EQ(member(dir, "p.big", "d/sub/x"), "five");

  // One file that two patterns name gives its name twice, and replaces itself.
  const RunResult again = run_korva(dir, {"--keep-paths", "-a", "p.big", "d/sub/*", "d/sub/x"});
  EXPECT_EQ(again.code, 0);
  EXPECT_EQ(again.err, expected_banner());
  EXPECT_EQ(again.out, nl("Adding 'd/sub/x' - replacing\nAdding 'd/sub/x' - replacing\n"));

  // Without --keep-paths the member is named after the file, its bytes
  // are still those of the file found.
  TempDir flat;
  flat.write("d/a\\b.txt", "three");
  ASSERT_EQ(run_korva(flat, {"-n", "p.big"}).code, 0);
  const RunResult added = run_korva(flat, {"-a", "p.big", "d/*"});
  EXPECT_EQ(added.code, 0);
  EXPECT_EQ(added.out, nl("Adding 'd/a\\b.txt' \n"));
  EXPECT_EQ(names_of(flat, "p.big"), nl("b.txt\n"));
  EXPECT_EQ(member(flat, "p.big", "b.txt"), "three");
}


/// What `korva -c` makes of these bytes, from a file of its own in a folder
/// of its own: the bytes a file compressed by its own content must hold.
std::string compressed(const std::string& bytes) {
  TempDir dir;
  dir.write("f", bytes);
  const RunResult r = run_korva(dir, {"-c", "f"});
  EXPECT_EQ(r.code, 0);
  return dir.read("f");
}

TEST(Reach, c_and_u_convert_the_file_found_and_never_another_named_alike) {
#ifdef _WIN32
  GTEST_SKIP() << "a name that holds a backslash: Windows names cannot";
#endif
  // On POSIX "d/a\b.txt" is a file of its own beside the folder "d/a"; a
  // found path that were read as typed would name "d/a/b.txt" instead.
  const std::string slashed = "d/a\\b.txt";
  const std::string nested = "d/a/b.txt";
  const std::string a = "AAAAAAAAAAAAAAAA the first file";
  const std::string b = "BBBBBBBBBBBBBBBBBBBBBBBB the second file";
  const std::string a_packed = compressed(a);
  const std::string b_packed = compressed(b);
  ASSERT_NE(a_packed, a);
  ASSERT_NE(b_packed, b);
  struct Case {
    const char* what;
    bool both;                       // both files made, else only the slashed one
    std::string list;                // the list file's lines; empty: the arguments below
    std::vector<std::string> args;   // after -c or -u
    std::vector<std::string> shown;  // the paths told, in order
    bool slashed_converted;
    bool nested_converted;
  };
  const Case cases[] = {
      {"a pattern finds both, each converted by its own bytes", true, "", {"d/**"}, {slashed, nested}, true, true},
      {"a pattern finds the one file there is", false, "", {"d/*"}, {slashed}, true, false},
      {"a typed backslash separates folders", true, "", {slashed}, {nested}, false, true},
      {"a list line naming the nested file", true, nested + "\n", {}, {nested}, false, true},
      {"a list line's backslash separates folders", true, "d\\a\\b.txt\n", {}, {"d\\a\\b.txt"}, false, true},
      {"a link whose target holds a backslash", true, "", {"d/link"}, {"d/link"}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write(slashed, a);
    if (c.both) dir.write(nested, b);
    bool linked = false;
    for (const std::string& arg : c.args) linked = linked || arg == "d/link";
    if (linked) fs::create_symlink("a\\b.txt", dir / "d/link");
    if (!c.list.empty()) dir.write("l.txt", c.list);
    std::vector<std::string> files = dir.files();
    for (const bool uncompress : {false, true}) {
      SCOPED_TRACE(uncompress ? "-u" : "-c");
      std::vector<std::string> args = {uncompress ? "-u" : "-c"};
      if (c.list.empty()) {
        args.insert(args.end(), c.args.begin(), c.args.end());
      } else {
        args.push_back("@l.txt");
      }
      const RunResult r = run_korva(dir, args);
      EXPECT_EQ(r.code, 0);
      EXPECT_EQ(r.err, expected_banner());
      std::string out;
      for (const std::string& path : c.shown) {
        // From a list the heading is a line of its own, the encoder's dot after it.
        const std::string word = uncompress ? "UnCompressing '" : "Compressing '";
        const std::string dot = uncompress ? "" : ".";
        out += c.list.empty() ? word + path + "' " + dot + "\n" : word + path + "'\n" + dot;
      }
      EXPECT_EQ(r.out, nl(out));
      // -c leaves each file converted or untouched; -u gives back every byte.
      const bool packed = !uncompress;
      EXPECT_EQ(dir.read(slashed), packed && c.slashed_converted ? a_packed : a);
      if (c.both) {
        EXPECT_EQ(dir.read(nested), packed && c.nested_converted ? b_packed : b);
      }
      // Nothing is left beside the files; a link stays a link.
      EXPECT_EQ(dir.files(), files);
      if (linked) {
        EXPECT_TRUE(fs::is_symlink(dir / "d/link"));
      }
    }
  }
}

}  // namespace
}  // namespace korva::test
