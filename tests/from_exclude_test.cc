// Where the files to add come from (--from), which files and members are left
// out (--exclude), and the lines that tell a user why a run did less than it
// seemed to ask: no command, no mask, folders dropped, a file too large.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/archive_builder.h"
#include "support/e2e.h"

namespace korva::test {
namespace {

// The names as the tool's own -L prints them, one to a line. The exit code is dropped here, so a
// listing that fails shows up only as text that differs from what the test expects.
std::string names_of(const TempDir& dir, const std::string& archive) {
  return run_korva(dir, {"--no-banner", "-L", archive}).out;
}

std::string member(const TempDir& dir, const std::string& archive, const std::string& name) {
  return run_korva(dir, {"--no-banner", "--stdout", "-E", archive, name}).out;
}

// The whole note, line end included, so that it can stand as a case's `err`. `path` is spelled as
// the user gave it and `name` as the archive holds it: a list line of mymod\data\c.INI is told
// with its backslashes and goes in as c.INI.
std::string dropped(const std::string& path, const std::string& name) {
  return "korva: members are named without their folders ('" + path + "' goes in as '" + name +
         "'); --keep-paths keeps them\n";
}

/// mymod/ holds a tree; the current folder holds a decoy of one of its names.
void write_tree(const TempDir& dir) {
  dir.write("mymod/a.ini", "mod a");
  dir.write("mymod/data/b.txt", "mod b");
  dir.write("mymod/data/c.INI", "mod c");
  dir.write("mymod/docs/d.txt", "mod d");
  // The same name as mymod/a.ini with other contents: a test that reads back "decoy" knows that
  // --from was not heeded.
  dir.write("a.ini", "decoy");
}

struct AddCase {
  const char* what;
  std::vector<std::string> args;  // the archive is p.big, made empty first
  std::string out;
  std::string err;  // after the banner
  int code;
  std::string names;  // of p.big afterwards
};

// Each case starts from an empty p.big in a folder of its own, so `names` is just what that run
// added. For the --from folder that is not there it is empty, as the run ends before anything goes
// in.
TEST(FromExclude, files_are_read_below_from_and_left_out_by_exclude) {
  // Two rules of exclusion masks can be read off the rows. A mask without a slash is held against
  // the base name: *.ini leaves out a.ini and data/c.INI alike. A mask with one is held against
  // the whole path, and its star crosses slashes: mymod/d* leaves out both mymod/data/b.txt and
  // mymod/docs/d.txt. It makes no difference whether --exclude stands before or after --from.
  const AddCase cases[] = {
      {"--from with --keep-paths names by the path below DIR",
       {"--keep-paths", "--from=mymod", "-a", "p.big", "**"},
       "Adding 'a.ini' \nAdding 'data/b.txt' \nAdding 'data/c.INI' \nAdding 'docs/d.txt' \n",
       "",
       0,
       "a.ini\ndata/b.txt\ndata/c.INI\ndocs/d.txt\n"},
      {"--from without --keep-paths drops the folders, and says so once",
       {"--from=mymod", "-a", "p.big", "data/*"},
       "Adding 'data/b.txt' \nAdding 'data/c.INI' \n",
       dropped("data/b.txt", "b.txt"),
       0,
       "b.txt\nc.INI\n"},
      {"a plain name is read below --from, a trailing separator and all",
       {"--from=mymod/", "-a", "p.big", "a.ini"},
       "Adding 'a.ini' \n",
       "",
       0,
       "a.ini\n"},
      {"a --from folder that is not there ends the run before the archive",
       {"--from=nosuch", "-a", "p.big", "*"},
       "",
       "korva: cannot read the folder 'nosuch' (--from): No such file or directory\n",
       3,
       ""},
      {"an exclusion without a folder meets the base name in every folder, in any case",
       {"--keep-paths", "--from=mymod", "--exclude=*.ini", "-a", "p.big", "**"},
       "Adding 'data/b.txt' \nAdding 'docs/d.txt' \n",
       "",
       0,
       "data/b.txt\ndocs/d.txt\n"},
      {"an exclusion with a folder meets the whole path; several add up",
       {"--keep-paths", "--exclude=docs/*", "--exclude=A.INI", "--from=mymod", "-a", "p.big", "**"},
       "Adding 'data/b.txt' \nAdding 'data/c.INI' \n",
       "",
       0,
       "data/b.txt\ndata/c.INI\n"},
      {"an exclusion leaves out a plain path too",
       {"--exclude=a.ini", "-a", "p.big", "a.ini", "mymod/data/b.txt"},
       "Adding 'mymod/data/b.txt' \n",
       dropped("mymod/data/b.txt", "b.txt"),
       0,
       "b.txt\n"},
      {"the current folder's paths are met as they are found",
       {"--keep-paths", "--exclude=mymod/d*", "-a", "p.big", "mymod/**"},
       "Adding 'mymod/a.ini' \n",
       "",
       0,
       "mymod/a.ini\n"},
      {"a path of './' only drops no folder",
       {"-a", "p.big", "./a.ini"},
       "Adding './a.ini' \n",
       "",
       0,
       "a.ini\n"},
  };
  for (const AddCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_tree(dir);
    ASSERT_EQ(run_korva(dir, {"-n", "p.big"}).code, 0);
    const RunResult r = run_korva(dir, c.args);
    EXPECT_EQ(r.out, nl(c.out));
    EXPECT_EQ(r.err, expected_banner() + nl(c.err));
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(names_of(dir, "p.big"), nl(c.names));
  }
}

TEST(FromExclude, from_reads_the_files_below_it_and_not_the_current_folders) {
  TempDir dir;
  write_tree(dir);
  ASSERT_EQ(run_korva(dir, {"-n", "p.big"}).code, 0);
  // Both a.ini files fit the mask by name; the contents "mod a" show that the one below DIR was
  // taken.
  ASSERT_EQ(run_korva(dir, {"--from=mymod", "-a", "p.big", "*.ini"}).code, 0);
  EXPECT_EQ(member(dir, "p.big", "a.ini"), "mod a");
  // The archive's own path is the current folder's, not DIR's.
  EXPECT_EQ(dir.read("mymod/p.big"), "");
  // A list's lines are read below DIR as well.
  dir.write("list.txt", "data/b.txt\n");
  ASSERT_EQ(run_korva(dir, {"-n", "q.big"}).code, 0);
  // list.txt itself is opened in the current folder, its line below mymod. --keep-paths stores the
  // name with its folder, so no note on dropped folders is due and the error output is the banner
  // alone.
  const RunResult r = run_korva(dir, {"--keep-paths", "--from=mymod", "-a", "q.big", "@list.txt"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, expected_banner());
  EXPECT_EQ(member(dir, "q.big", "data/b.txt"), "mod b");
}

TEST(FromExclude, the_folders_dropped_are_told_once_per_run) {
  TempDir dir;
  write_tree(dir);
  ASSERT_EQ(run_korva(dir, {"-n", "p.big"}).code, 0);
  // a.ini loses no folder, so the note waits for the first path that does: mymod/data/b.txt is
  // told, and mymod/docs/d.txt, which loses its folders too, is passed over in silence.
  const RunResult r = run_korva(dir, {"+a", "p.big", "a.ini", "mymod/data/b.txt", "mymod/docs/d.txt"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, nl("Adding * 'a.ini' \nAdding * 'mymod/data/b.txt' \nAdding * 'mymod/docs/d.txt' \n..."));
  EXPECT_EQ(r.err, expected_banner() + nl(dropped("mymod/data/b.txt", "b.txt")));
  // A list line is told alike.
  dir.write("list.txt", "mymod\\data\\c.INI\n");
  const RunResult l = run_korva(dir, {"-a", "p.big", "@list.txt"});
  EXPECT_EQ(l.code, 0);
  EXPECT_EQ(l.err, expected_banner() + nl(dropped("mymod\\data\\c.INI", "c.INI")));
}

TEST(FromExclude, members_are_left_out_of_extraction_deletion_and_the_check) {
  // d.txt is there twice on purpose: --test counts the second as a problem, and leaving d.txt out
  // makes the archive sound, though the count still says 5 members.
  const std::string archive = build_archive(
      Form::Plain, {{"a.ini", "A"}, {"data/b.txt", "B"}, {"data/C.INI", "C"}, {"d.txt", "D"}, {"d.txt", "D2"}});
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string out;
    std::string err;
    // The tool's own number. A -1 for nothing found does not pass through every system's exit
    // status as it is, so the comparison goes through shown_exit.
    int code;
    std::vector<std::string> files;  // besides x.big, after the run
  };
  const Case cases[] = {
      {"-E leaves out what the mask fits, in every folder",
       {"--exclude=*.ini", "--exclude=d.txt", "-E", "x.big", "*"},
       "Extracting * '*'\ndata/b.txt\n",
       "",
       0,
       {"data/b.txt"}},
      {"-e with a folder mask",
       {"--exclude=data/*", "-e", "x.big", "*.ini"},
       "Extracting   '*.ini'\na.ini\n",
       "",
       0,
       {"a.ini"}},
      {"every member the masks fit left out is not found",
       {"--exclude=*.INI", "-E", "x.big", "*.ini"},
       "Not Found '*.ini'\n",
       "",
       -1,
       {}},
      {"--stdout picks among the members left",
       {"--exclude=data\\*", "--stdout", "-E", "x.big", "*.ini"},
       "A",
       "",
       0,
       {}},
      {"-d keeps what the mask fits",
       {"--exclude=data/*", "-d", "x.big", "*.ini", "*.txt"},
       "Deleting a.ini\nDeleting d.txt\nDeleting d.txt\n",
       "",
       0,
       {"x.big.bak"}},
      {"--test does not tell the problems of members left out",
       {"--exclude=d.txt", "--test", "x.big"},
       "x.big: sound, 5 members\n",
       "",
       0,
       {}},
      {"--test tells them otherwise",
       {"--test", "x.big"},
       "x.big: 1 problem in 5 members\n",
       "korva: x.big: member 4 'd.txt': its name is that of member 3\n",
       15,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder and a new copy of the archive for each case, as -d rewrites x.big and leaves
    // x.big.bak beside it.
    TempDir dir;
    dir.write("x.big", archive);
    const RunResult r = run_korva(dir, c.args);
    EXPECT_EQ(r.out, nl(c.out));
    EXPECT_EQ(r.err, expected_banner() + nl(c.err));
    EXPECT_EQ(r.code, shown_exit(c.code));
    std::vector<std::string> files = c.files;
    // x.big is there after every run, so it is added here and not in each row; the sort gives the
    // order in which dir.files() lists.
    files.push_back("x.big");
    std::sort(files.begin(), files.end());
    EXPECT_EQ(dir.files(), files);
  }
  TempDir dir;
  dir.write("x.big", archive);
  ASSERT_EQ(run_korva(dir, {"--exclude=data/*", "-d", "x.big", "*"}).code, 0);
  EXPECT_EQ(names_of(dir, "x.big"), nl("data/b.txt\ndata/C.INI\n"));
}

TEST(FromExclude, the_environment_can_ask_for_no_banner) {
  struct Case {
    const char* value;
    bool banner;
  };
  // Being set is not enough: an empty value or 0 keeps the banner, while 1 and yes both turn it
  // off.
  const Case cases[] = {{"KORVA_NO_BANNER=1", false}, {"KORVA_NO_BANNER=yes", false}, {"KORVA_NO_BANNER=0", true},
                        {"KORVA_NO_BANNER=", true}};
  TempDir dir;
  dir.write("a.viv", build_archive(Form::Plain, {{"a.txt", "abc"}}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const RunResult r = run_korva(dir, {"-L", "a.viv"}, with_env({c.value}));
    EXPECT_EQ(r.out, nl("a.txt\n"));
    EXPECT_EQ(r.err, c.banner ? expected_banner() : std::string());
    EXPECT_EQ(r.code, 0);
  }
}

TEST(FromExclude, a_file_too_large_to_compress_is_said_to_be_left_as_it_is) {
  TempDir dir;
  // 1 << 24 is 16777216 bytes, exactly 16 MiB, and so the first size that is refused.
  const std::string big(size_t{1} << 24, 'x');
  dir.write("big.bin", big);
  dir.write("small.bin", std::string(100, 'y'));
  const RunResult r = run_korva(dir, {"-c", "big.bin"});
  EXPECT_EQ(r.out, nl("Compressing 'big.bin' \n"));
  EXPECT_EQ(r.err, expected_banner() +
                       nl("korva: 'big.bin' is left as it is: RefPack compresses files below 16 MiB only\n"));
  EXPECT_EQ(r.code, 0);
  // A plain comparison under EXPECT_TRUE, since EXPECT_EQ would print both 16 MiB strings on a
  // failure.
  EXPECT_TRUE(dir.read("big.bin") == big);
  // In a list, the small file is compressed and nothing is said of it.
  dir.write("list.txt", "small.bin\nbig.bin\n");
  const RunResult l = run_korva(dir, {"-c", "@list.txt"});
  EXPECT_EQ(l.code, 0);
  EXPECT_EQ(l.err, expected_banner() +
                       nl("korva: 'big.bin' is left as it is: RefPack compresses files below 16 MiB only\n"));
  EXPECT_TRUE(dir.read("big.bin") == big);
  EXPECT_NE(dir.read("small.bin"), std::string(100, 'y'));
}

}  // namespace
}  // namespace korva::test
