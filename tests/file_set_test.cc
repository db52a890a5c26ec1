// Path patterns: their normal form, the include and exclude options, and their
// expansion against directory trees that each test builds in a fresh folder.
#include "fileset/file_set.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/testing.h"
#include "support/e2e.h"

namespace korva {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

// Expansion works on the current directory: each test enters its own folder
// and leaves it again, whatever happens in between.
class CurrentDirectory {
 public:
  explicit CurrentDirectory(const std::string& dir)
      : previous_(platform::current_directory()), entered_(platform::change_directory(dir)) {}
  ~CurrentDirectory() {
    if (entered_) platform::change_directory(previous_);
  }
  CurrentDirectory(const CurrentDirectory&) = delete;
  CurrentDirectory& operator=(const CurrentDirectory&) = delete;
  bool entered() const { return entered_ && !previous_.empty(); }

 private:
  std::string previous_;
  bool entered_;
};

Paths expand_arguments(const std::vector<std::string>& arguments) {
  FileListCollector collector;
  for (const std::string& argument : arguments) collector.add_pattern(argument);
  return collector.paths;
}

// For walks that could run away: a walk that reports far more than the tree
// holds is stopped by an exception through `expand` and fails the test
// instead of running until the path grows too long.
class BoundedCollector : public FileListCollector {
 protected:
  void on_match(const std::string& path) override {
    if (paths.size() >= 1000) throw std::runtime_error("expansion does not end");
    FileListCollector::on_match(path);
  }
};

Paths expand_bounded(const std::string& argument) {
  BoundedCollector collector;
  collector.add_pattern(argument);
  return collector.paths;
}

std::string quoted(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += "'" + item + "' ";
  return text;
}

// ---- normal form ---------------------------------------------------------------

TEST(FileSetNormalise, table_of_arguments_and_their_normal_form) {
  struct Case {
    std::string argument;
    std::string normalised;
  };
  const Case cases[] = {
      {"a\\b\\*.c", "a/b/*.c"},
      {"\\\\srv\\x\\*.c", "srv/x/*.c"},
      {"...\\*.fsh", "../../*.fsh"},
      {"....\\x", "../../../x"},
      {"...a", "../..a"},
      {"**", "**/*"},
      {"**.fsh", "**/*.fsh"},
      {"a/**", "a/**/*"},
      {"a/**/", "a/**/*/"},
      {"a\\**\\*.c", "a/**/*.c"},
      {"x**", "x*/**/*"},
      {"x**y", "x*/**/*y"},
      {"C:**", "C:*/**/*"},
      {"C:\\**\\*.c", "C:/**/*.c"},
      {"src/**/*.c@-*.bak@=a*", "src/**/*.c"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileSet::normalise(c.argument), c.normalised) << "'" << c.argument << "'";
  }
}

TEST(FileSetNormalise, dots_slashes_stars_and_the_option_part) {
  struct Case {
    std::string argument;
    std::string normalised;
  };
  const Case cases[] = {
      {"", ""},
      {".", "."},
      {"..", ".."},
      {".\\x", "./x"},
      {"..\\..\\x", "../../x"},
      {"...", "../.."},
      {".....", "../../../.."},
      {"a.../b", "a.../b"},      // dots after other bytes are plain dots
      {"x/.../y", "x/../../y"},  // the dot rule holds in every component
      {".hidden", ".hidden"},
      {"..a.", "..a."},
      {"/abs/*.fsh", "/abs/*.fsh"},
      {"\\abs\\*.fsh", "/abs/*.fsh"},  // one leading backslash is a root
      {"\\\\", ""},
      {"x\\\\y", "x//y"},  // only two leading backslashes are dropped
      {"*.fsh", "*.fsh"},
      {"?", "?"},
      {"a**/b", "a*/**/b"},
      {"**/", "**/*/"},
      {"**\\", "**/*/"},
      {"a/**@-x", "a/**/*"},
      {"a/**/@-x", "a/**/*/"},
      {"a*@b", "a*"},
      {"@-x", ""},
      {"a@", "a"},
      {"user@example.com", "user"},
      {"C:", "C:"},
      {"?:", "?:"},
      {"a:b\\c", "a:b/c"},  // ":" is a plain byte in the normal form
      // A run of three stars is the pair and one star; the lone star after the
      // pair's "/*" adds nothing.
      {"***", "**/*"},
      {"***.c", "**/*.c"},
      {"a***", "a*/**/*"},
      {"****", "**/**/**/*"},
      {"*****", "**/**/**/*"},
      {"**/**", "**/**/*"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileSet::normalise(c.argument), c.normalised) << "'" << c.argument << "'";
  }
}

TEST(FileSetNormalise, argument_ends_at_a_nul_byte) {
  EXPECT_EQ(FileSet::normalise(std::string("a\\b\0c\\d", 7)), "a/b");
}

TEST(FileSetNormalise, long_arguments_are_kept_whole) {
  std::string argument;
  std::string expected;
  for (int level = 0; level < 8; ++level) {
    const std::string component(600, static_cast<char>('a' + level));
    argument += component + "\\";
    expected += component + "/";
  }
  argument += "**";
  expected += "**/*";
  EXPECT_EQ(FileSet::normalise(argument), expected);
}

// ---- pattern lists and options ----------------------------------------------------

TEST(FileSetOptions, new_set_excludes_dot_entries_and_includes_nothing) {
  FileListCollector set;
  EXPECT_EQ(set.exclude_patterns(), (Paths{"./", "../"}));
  EXPECT_TRUE(set.include_patterns().empty());
  EXPECT_TRUE(set.is_excluded("./"));
  EXPECT_TRUE(set.is_excluded("../"));
  EXPECT_FALSE(set.is_excluded("."));  // a file named "." is tested without "/"
  EXPECT_FALSE(set.is_excluded(".x/"));
  EXPECT_FALSE(set.is_included("anything"));
}

TEST(FileSetOptions, adding_a_pattern_again_in_other_case_changes_nothing) {
  FileListCollector set;
  set.add_exclude("*.bak");
  set.add_exclude("*.BAK");
  set.add_exclude("*.bak ");
  set.add_include("Art/");
  set.add_include("art/");
  set.add_include("\xE4*");
  set.add_include("\xC4*");  // bytes from 0x80 on are not folded
  EXPECT_EQ(set.exclude_patterns(), (Paths{"./", "../", "*.bak", "*.bak "}));
  EXPECT_EQ(set.include_patterns(), (Paths{"Art/", "\xE4*", "\xC4*"}));
}

TEST(FileSetOptions, include_and_exclude_tests_ignore_ascii_case) {
  FileListCollector set;
  set.add_exclude("*.BAK");
  set.add_include("a*");
  EXPECT_TRUE(set.is_excluded("x.bak"));
  EXPECT_FALSE(set.is_excluded("x.fsh"));
  EXPECT_TRUE(set.is_included("A.fsh"));
  EXPECT_FALSE(set.is_included("b.fsh"));
}

TEST(FileSetOptions, options_of_an_argument_fill_the_lists) {
  test::TempDir dir;
  CurrentDirectory here(dir.str());
  ASSERT_TRUE(here.entered());
  FileListCollector set;
  set.add_pattern("src/**/*.c@-*.bak@=a*");
  EXPECT_EQ(set.exclude_patterns(), (Paths{"./", "../", "*.bak"}));
  EXPECT_EQ(set.include_patterns(), (Paths{"a*"}));
  EXPECT_TRUE(set.paths.empty());
}

TEST(FileSetOptions, every_argument_with_an_at_sign_resets_both_lists) {
  test::TempDir dir;
  CurrentDirectory here(dir.str());
  ASSERT_TRUE(here.entered());
  struct Case {
    std::string argument;
    Paths excludes;
    Paths includes;
  };
  const Case cases[] = {
      {"x@-n1@=i1", {"./", "../", "n1"}, {"i1"}},
      {"x", {"./", "../", "n1"}, {"i1"}},  // no "@": the lists stay
      {"x@=i2@-n2@=I2", {"./", "../", "n2"}, {"i2"}},
      {"user@example.com", {"./", "../"}, {}},  // an unknown kind only resets
      {"x@-a@e@-b", {"./", "../", "a"}, {}},    // and ends the option part
      {"x@", {"./", "../"}, {}},
      {"x@-@=", {"./", "../", ""}, {""}},  // empty texts count too
      {"x@-./@-../@-a\\b*", {"./", "../", "a\\b*"}, {}},
      {"@=**@-..", {"./", "../", ".."}, {"**"}},
  };
  FileListCollector set;
  for (const Case& c : cases) {
    set.add_pattern(c.argument);
    EXPECT_EQ(set.exclude_patterns(), c.excludes) << "'" << c.argument << "'";
    EXPECT_EQ(set.include_patterns(), c.includes) << "'" << c.argument << "'";
  }
}

TEST(FileSetJoinPath, slash_only_where_the_directory_part_needs_one) {
  struct Case {
    std::string dir;
    std::string name;
    std::string joined;
  };
  const Case cases[] = {
      {"", "a.fsh", "a.fsh"},
      {"data", "a.fsh", "data/a.fsh"},
      {"data/", "a.fsh", "data/a.fsh"},
      {"C:", "a.fsh", "C:a.fsh"},
      {"/", "tmp", "/tmp"},
      {"a\\b", "c", "a\\b/c"},
      {"data", "", "data/"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileSet::join_path(c.dir, c.name), c.joined) << "'" << c.dir << "' '" << c.name << "'";
  }
}

// ---- expansion -------------------------------------------------------------------

TEST(FileSetExpand, patterns_without_wildcards_never_touch_the_file_system) {
  FileListCollector set;
  set.expand("no/such/folder/x.fsh");
  set.expand("C:x");
  set.expand("/");
  set.expand("");
  EXPECT_EQ(set.paths, (Paths{"no/such/folder/x.fsh", "C:x", "/", ""}));
}

// The tree of the worked example: three plain entries and two directories.
class FileSetTree : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* file :
         {"A.fsh", "b.fsh", "readme", "Zeta/f.fsh", "data/c.fsh", "data/Art/e.fsh", "data/sub/d.fsh"}) {
      dir_.write(file, "file");
    }
    ASSERT_TRUE(here_.entered());
  }

  test::TempDir dir_;
  CurrentDirectory here_{dir_.str()};
};

TEST_F(FileSetTree, every_worked_example_reports_its_paths_in_order) {
  struct Case {
    std::vector<std::string> arguments;
    Paths reported;
  };
  const Paths all_fsh = {"A.fsh", "b.fsh", "Zeta/f.fsh", "data/c.fsh", "data/Art/e.fsh", "data/sub/d.fsh"};
  const Case cases[] = {
      {{"*.fsh"}, {"A.fsh", "b.fsh"}},
      {{"*"}, {"A.fsh", "b.fsh", "readme"}},
      {{"*.*"}, {"A.fsh", "b.fsh"}},
      {{"**/*.fsh"}, all_fsh},
      {{"**\\*.fsh"}, all_fsh},
      {{"**.fsh"}, all_fsh},
      {{"**"}, {"A.fsh", "b.fsh", "readme", "Zeta/f.fsh", "data/c.fsh", "data/Art/e.fsh", "data/sub/d.fsh"}},
      {{"data\\**"}, {"data/c.fsh", "data/Art/e.fsh", "data/sub/d.fsh"}},
      {{"*/*.fsh"}, {"Zeta/f.fsh", "data/c.fsh"}},
      {{"data/*/*.fsh"}, {"data/Art/e.fsh", "data/sub/d.fsh"}},
      {{"d*/s*/*"}, {"data/sub/d.fsh"}},
      {{"*/"}, {"Zeta/", "data/"}},
      {{"**/"}, {"Zeta/", "data/", "data/Art/", "data/sub/"}},
      {{"data/**/"}, {"data/Art/", "data/sub/"}},
      {{"nosuch.fsh"}, {"nosuch.fsh"}},
      {{"**/nosuch.fsh"}, {}},
      {{"**/sub/x.fsh"}, {"data/sub/x.fsh"}},
      {{"*.fsh@-b*"}, {"A.fsh"}},
      {{"**/*.fsh@=a*"}, {"A.fsh"}},
      {{"**/*.fsh@-Art/"}, {"A.fsh", "b.fsh", "Zeta/f.fsh", "data/c.fsh", "data/sub/d.fsh"}},
      {{"**/*.fsh@-Art"}, all_fsh},
      {{"*.fsh@-b*", "*.fsh"}, {"A.fsh", "A.fsh"}},
      {{"*.fsh", "b.fsh"}, {"A.fsh", "b.fsh", "b.fsh"}},
      {{"@-x"}, {""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(expand_arguments(c.arguments), c.reported) << quoted(c.arguments);
  }
}

TEST_F(FileSetTree, more_arguments_against_the_same_tree) {
  struct Case {
    std::vector<std::string> arguments;
    Paths reported;
  };
  const Case cases[] = {
      // Wildcard components and option patterns ignore ASCII case.
      {{"*.FSH"}, {"A.fsh", "b.fsh"}},
      {{"D*\\*.FSH"}, {"data/c.fsh"}},
      {{"*.fsh@-B*"}, {"A.fsh"}},
      {{"**/*.fsh@-art/"}, {"A.fsh", "b.fsh", "Zeta/f.fsh", "data/c.fsh", "data/sub/d.fsh"}},
      // "?" stands for exactly one byte.
      {{"?.fsh"}, {"A.fsh", "b.fsh"}},
      {{"????"}, {}},
      {{"?eadm?"}, {"readme"}},
      // Include patterns never apply to directories, nor to plain paths.
      {{"*/@=x*"}, {"Zeta/", "data/"}},
      {{"readme@=*.fsh"}, {"readme"}},
      {{"nosuch.fsh@-nosuch*"}, {"nosuch.fsh"}},
      // Pruned directories are neither reported nor entered.
      {{"**/@-data/"}, {"Zeta/"}},
      {{"**@-*/"}, {"A.fsh", "b.fsh", "readme"}},
      {{"*/*.fsh@-Zeta/"}, {"data/c.fsh"}},
      // A file is excluded by its plain name, a directory with "/" appended.
      {{"**@-data"}, {"A.fsh", "b.fsh", "readme", "Zeta/f.fsh", "data/c.fsh", "data/Art/e.fsh", "data/sub/d.fsh"}},
      {{"**@-readme"}, {"A.fsh", "b.fsh", "Zeta/f.fsh", "data/c.fsh", "data/Art/e.fsh", "data/sub/d.fsh"}},
      // An empty exclude pattern fits only an empty name.
      {{"*@-"}, {"A.fsh", "b.fsh", "readme"}},
      // Options carry over until an argument with an "@" resets them.
      {{"*.fsh@-b*", "*/*.fsh", "x@", "*.fsh"}, {"A.fsh", "Zeta/f.fsh", "data/c.fsh", "x", "A.fsh", "b.fsh"}},
      {{"**/*.fsh@=a*", "data/*"}, {"A.fsh"}},
      {{"*.fsh@-b*", "user@example.com", "*.fsh"}, {"A.fsh", "user", "A.fsh", "b.fsh"}},
      // The same file named twice is reported twice.
      {{"A.fsh", "*.fsh", "**/a.fsh"}, {"A.fsh", "A.fsh", "b.fsh", "A.fsh"}},
      // A directory that does not exist yields nothing below it.
      {{"nosuch/*.fsh"}, {}},
      {{"nosuch/**"}, {}},
      {{"data/nosuch/**/"}, {}},
      // Components after the one matched are not looked up unless they hold
      // a wildcard themselves.
      {{"*/sub/x.fsh"}, {"Zeta/sub/x.fsh", "data/sub/x.fsh"}},
      {{"*/*/x"}, {"data/Art/x", "data/sub/x"}},
      // ".." and "." are never matched by a wildcard, but may be typed.
      {{"data/*/../*.fsh"}, {"data/Art/../c.fsh", "data/sub/../c.fsh"}},
      {{".\\*.fsh"}, {"./A.fsh", "./b.fsh"}},
      // Stars in other places of a component.
      {{"*e*"}, {"readme"}},
      {{"Z**"}, {"Zeta/f.fsh"}},
      {{"***.fsh"}, {"A.fsh", "b.fsh", "Zeta/f.fsh", "data/c.fsh", "data/Art/e.fsh", "data/sub/d.fsh"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(expand_arguments(c.arguments), c.reported) << quoted(c.arguments);
  }
}

TEST_F(FileSetTree, drive_prefix_keeps_its_form_when_a_directory_has_that_name) {
#ifdef _WIN32
  // No folder can be named "C:" here: a drive prefix names the current
  // directory of that drive, which is where the tree is.
  const std::string drive = platform::current_directory().substr(0, 2);
  ASSERT_EQ(drive[1], ':');
  EXPECT_EQ(expand_arguments({drive + "*.fsh"}), (Paths{drive + "A.fsh", drive + "b.fsh"}));
  EXPECT_EQ(expand_arguments({drive + "data\\*.fsh"}), (Paths{drive + "data/c.fsh"}));
#else
  dir_.write("C:/a.fsh", "file");
  dir_.write("C:/x/a.fsh", "file");
  EXPECT_EQ(expand_arguments({"C:*.fsh"}), (Paths{"C:a.fsh"}));
  EXPECT_EQ(expand_arguments({"C:\\x\\*.fsh"}), (Paths{"C:/x/a.fsh"}));
#endif
}

TEST_F(FileSetTree, wildcard_in_a_component_that_ends_with_a_colon_reports_nothing) {
#ifndef _WIN32
  // Windows has no folder of that name; there the drives themselves are what
  // such a component must not match.
  dir_.write("C:/a.fsh", "file");
  dir_.write("C:/x/a.fsh", "file");
#endif
  for (const char* argument : {"?:", "?:*.fsh", "?:\\x\\*.fsh", "*:/*.fsh", "C*:*", "**/?:/*.fsh", "**:"}) {
    EXPECT_EQ(expand_arguments({argument}), Paths{}) << "'" << argument << "'";
  }
#ifndef _WIN32
  // The same folder without a wildcard in its name is found.
  EXPECT_EQ(expand_arguments({"C:/*.fsh"}), (Paths{"C:/a.fsh"}));
#endif
}

TEST_F(FileSetTree, absolute_pattern_keeps_its_prefix) {
  // Collected paths are "/"-separated, whatever separators were typed.
  const std::string root = dir_.path().generic_string();
  ASSERT_FALSE(root.empty());
#ifdef _WIN32
  ASSERT_EQ(root.substr(1, 2), ":/");
#else
  ASSERT_EQ(root[0], '/');
#endif
  EXPECT_EQ(expand_arguments({root + "/*.fsh"}), (Paths{root + "/A.fsh", root + "/b.fsh"}));
  EXPECT_EQ(expand_arguments({root + "/data/**"}),
            (Paths{root + "/data/c.fsh", root + "/data/Art/e.fsh", root + "/data/sub/d.fsh"}));
  std::string typed = root + "\\data\\*.fsh";
  for (char& c : typed) {
    if (c == '/') c = '\\';
  }
  EXPECT_EQ(expand_arguments({typed}), (Paths{root + "/data/c.fsh"}));
}

TEST_F(FileSetTree, two_leading_backslashes_are_dropped) {
  dir_.write("srv/x/a.c", "file");
  dir_.write("srv/x/b.h", "file");
  EXPECT_EQ(expand_arguments({"\\\\srv\\x\\*.c"}), (Paths{"srv/x/a.c"}));
}

TEST(FileSetExpand, hidden_entries_count_like_any_others) {
  test::TempDir dir;
  for (const char* file : {".hidden", "plain", ".cfg/.inner", ".cfg/x.fsh"}) dir.write(file, "file");
  CurrentDirectory here(dir.str());
  ASSERT_TRUE(here.entered());
  EXPECT_EQ(expand_arguments({"*"}), (Paths{".hidden", "plain"}));
  EXPECT_EQ(expand_arguments({"**"}), (Paths{".hidden", "plain", ".cfg/.inner", ".cfg/x.fsh"}));
  EXPECT_EQ(expand_arguments({".*"}), (Paths{".hidden"}));
  EXPECT_EQ(expand_arguments({"*/"}), (Paths{".cfg/"}));
  EXPECT_EQ(expand_arguments({"*.*"}), (Paths{".hidden"}));
}

TEST(FileSetExpand, names_sort_by_unsigned_bytes_with_shorter_prefix_first) {
  test::TempDir dir;
  for (const char* file : {"a", "ab", "B", "_x", "~", "\xE4", "a.fsh", "Zeta", "data/x"}) dir.write(file, "f");
  CurrentDirectory here(dir.str());
  ASSERT_TRUE(here.entered());
  EXPECT_EQ(expand_arguments({"*"}), (Paths{"B", "Zeta", "_x", "a", "a.fsh", "ab", "~", "\xE4"}));
}

TEST(FileSetExpand, each_directory_is_finished_before_the_next_one) {
  test::TempDir dir;
  for (const char* file : {"z.c", "a/z.c", "a/b/z.c", "a/b/c/z.c", "a/b2/z.c", "a2/z.c", "a2/a/z.c"}) {
    dir.write(file, "f");
  }
  CurrentDirectory here(dir.str());
  ASSERT_TRUE(here.entered());
  EXPECT_EQ(expand_arguments({"**\\*.c"}),
            (Paths{"z.c", "a/z.c", "a/b/z.c", "a/b/c/z.c", "a/b2/z.c", "a2/z.c", "a2/a/z.c"}));
  EXPECT_EQ(expand_arguments({"**/"}), (Paths{"a/", "a2/", "a/b/", "a/b2/", "a/b/c/", "a2/a/"}));
  // A "**" right behind another is matched as one directory level, as "*" is.
  EXPECT_EQ(expand_arguments({"a2/**/**/z.c"}), (Paths{"a2/a/z.c"}));
}

TEST(FileSetExpand, only_regular_files_are_matched) {
  test::TempDir dir;
  dir.write("a.fsh", "f");
  dir.write("sub/b.fsh", "f");
  if (!platform::make_fifo((dir / "pipe.fsh").string()) || !platform::make_fifo((dir / "sub/pipe.fsh").string())) {
    GTEST_SKIP() << "FIFOs: the platform has none in its folders";
  }
  fs::create_symlink("nowhere.fsh", dir / "dangling.fsh");
  CurrentDirectory here(dir.str());
  ASSERT_TRUE(here.entered());
  EXPECT_EQ(expand_arguments({"*"}), (Paths{"a.fsh"}));
  EXPECT_EQ(expand_arguments({"**/*.fsh"}), (Paths{"a.fsh", "sub/b.fsh"}));
  EXPECT_EQ(expand_arguments({"**/pipe.fsh"}), Paths{});
  // Named without wildcards, a path is still handed on as it is.
  EXPECT_EQ(expand_arguments({"sub/pipe.fsh"}), (Paths{"sub/pipe.fsh"}));
  // The link that leads nowhere is no file to read, but is told, once, with
  // the system's reason; the FIFOs are passed over without a word.
  FileListCollector collector;
  collector.add_pattern("*");
  collector.add_pattern("**/*.fsh");
  ASSERT_EQ(collector.unreached.size(), 1u);
  EXPECT_EQ(collector.unreached[0].path, "dangling.fsh");
  EXPECT_EQ(collector.unreached[0].why, "No such file or directory");
  EXPECT_EQ(collector.paths, (Paths{"a.fsh", "a.fsh", "sub/b.fsh"}));
}

TEST(FileSetExpand, double_star_does_not_enter_folder_links_but_a_component_that_matches_one_does) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links: neither std::filesystem on Windows nor Wine can make them";
#endif
  test::TempDir dir;
  dir.write("work/a.fsh", "f");
  dir.write("work/sub/b.fsh", "f");
  dir.write("store/kept.fsh", "f");
  dir.write("store/deep/k2.fsh", "f");
  fs::create_directory_symlink("..", dir / "work/sub/up");              // back to the walk's start
  fs::create_directory_symlink(".", dir / "work/sub/self");             // to itself
  fs::create_directory_symlink("../store", dir / "work/linked");        // elsewhere
  fs::create_directory_symlink("../../store", dir / "work/sub/again");  // the same place again
  fs::create_symlink("../store/kept.fsh", dir / "work/file_link.fsh");
  fs::create_directory_symlink("../../work", dir / "store/deep/home");  // back into work from behind a link
  CurrentDirectory here((dir / "work").string());
  ASSERT_TRUE(here.entered());
  // A link to a file is matched like the file; no folder link is entered.
  EXPECT_EQ(expand_bounded("**/*.fsh"), (Paths{"a.fsh", "file_link.fsh", "sub/b.fsh"}));
  // Folder links are still reported where a level is matched,
  EXPECT_EQ(expand_bounded("**/"), (Paths{"linked/", "sub/", "sub/again/", "sub/self/", "sub/up/"}));
  EXPECT_EQ(expand_bounded("sub/*/"), (Paths{"sub/again/", "sub/self/", "sub/up/"}));
  // and a component of the pattern that matches one goes through it, also
  // below a "**"; the walk that begins behind a link again stops at links.
  EXPECT_EQ(expand_bounded("*/*.fsh"), (Paths{"linked/kept.fsh", "sub/b.fsh"}));
  EXPECT_EQ(expand_bounded("**/*/*.fsh"), (Paths{"linked/kept.fsh", "sub/b.fsh", "sub/again/kept.fsh", "sub/self/b.fsh",
                                                 "sub/up/a.fsh", "sub/up/file_link.fsh"}));
  EXPECT_EQ(expand_bounded("linked/**/*.fsh"), (Paths{"linked/kept.fsh", "linked/deep/k2.fsh"}));
}

TEST(FileSetExpand, links_to_folders_above_the_walk_are_not_entered) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links: neither std::filesystem on Windows nor Wine can make them";
#endif
  test::TempDir dir;
  dir.write("top/x/y/z.fsh", "f");
  fs::create_directory_symlink("../..", dir / "top/x/y/loop");    // to top, on the path
  fs::create_directory_symlink("../../..", dir / "top/x/y/out");  // above the walk's start
  CurrentDirectory here(dir.str());
  ASSERT_TRUE(here.entered());
  EXPECT_EQ(expand_bounded("top/**"), (Paths{"top/x/y/z.fsh"}));
  EXPECT_EQ(expand_bounded("**/*.fsh"), (Paths{"top/x/y/z.fsh"}));
}

TEST(FileSetExpand, second_double_star_does_not_follow_a_link_back_to_where_the_first_began) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links: neither std::filesystem on Windows nor Wine can make them";
#endif
  test::TempDir dir;
  dir.write("top.fsh", "f");
  dir.write("a/x.fsh", "f");
  fs::create_directory_symlink("..", dir / "a/back");
  CurrentDirectory here(dir.str());
  ASSERT_TRUE(here.entered());
  EXPECT_EQ(expand_bounded("**/a/**/*.fsh"), (Paths{"a/x.fsh"}));
  // Without a "**" in front, the walk begins in "a": the link out of it is not
  // entered either, while naming it takes the pattern through it.
  EXPECT_EQ(expand_bounded("a/**/*.fsh"), (Paths{"a/x.fsh"}));
  EXPECT_EQ(expand_bounded("a/back/*.fsh"), (Paths{"a/back/top.fsh"}));
}

TEST(FileSetExpand, long_names_and_deep_paths_have_no_limit) {
  // The file system allows 255 bytes a name; four levels of 250 bytes and a
  // 250-byte file name make a path of over 1,250 bytes.
  test::TempDir dir;
  std::vector<std::string> levels;
  std::string relative;
  for (int level = 0; level < 4; ++level) {
    levels.push_back(std::string(1, static_cast<char>('a' + level)) + std::string(249, 'x'));
    relative += levels.back() + "/";
  }
  const std::string file = std::string(246, 'f') + ".fsh";
  relative += file;
  ASSERT_GT(relative.size(), 1000u);
  dir.write(relative, "f");
  CurrentDirectory here(dir.str());
  ASSERT_TRUE(here.entered());

  EXPECT_EQ(expand_arguments({"**/*.fsh"}), (Paths{relative}));
  EXPECT_EQ(expand_arguments({"**/"}).size(), 4u);

  // Each component as a pattern of 500 bytes: every byte of the name
  // followed by a star.
  auto starred = [](const std::string& name) {
    std::string pattern;
    for (char c : name) {
      pattern += c;
      pattern += '*';
    }
    return pattern;
  };
  std::string long_pattern;
  for (const std::string& level : levels) long_pattern += starred(level) + "\\";
  long_pattern += starred(file);
  ASSERT_GT(long_pattern.size(), 2000u);
  EXPECT_EQ(expand_arguments({long_pattern}), (Paths{relative}));
  // The same text as an option of over 500 bytes drops the file.
  EXPECT_EQ(expand_arguments({"**/*.fsh@-" + starred(file)}), Paths{});
  EXPECT_EQ(expand_arguments({"**/*.fsh@=" + starred(file)}), (Paths{relative}));

  // A plain path longer than any file system allows still goes through as typed.
  const std::string plain = std::string(700, 'p') + "\\" + std::string(700, 'q');
  EXPECT_EQ(expand_arguments({plain}), (Paths{std::string(700, 'p') + "/" + std::string(700, 'q')}));
}

}  // namespace
}  // namespace korva
