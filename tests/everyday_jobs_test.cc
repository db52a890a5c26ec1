// The long options end to end: packing a tree with its paths, extracting where
// the user says, checking archives, the variant of a new archive, and the
// refusals of options given wrongly.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "korva/refpack.h"
#include "support/archive_builder.h"
#include "support/e2e.h"

namespace korva::test {
namespace {

namespace fs = std::filesystem;

// Ten bytes 'a' as a RefPack stream.
const std::string kTenA = bytes({0x10, 0xFB, 0, 0, 10, 0x19, 0, 'a', 0xFC});
// Its first command copies from before the start of its output.
const std::string kDamaged = bytes({0x10, 0xFB, 0, 0, 10, 0x00, 0x05, 0xFC});

/// Every regular file below `root`, by its path relative to it, with its bytes.
std::map<std::string, std::string> tree_of(const fs::path& root) {
  // The map is sorted by path, so comparing two trees does not depend on the order in which the
  // file system hands out entries. Folders leave no trace here: an empty folder missing on one
  // side would go unnoticed.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // generic_string() writes '/' on every platform, so the keys can be compared without regard to
    // the native separator. Taking the path relative to the root lets trees in different places
    // compare equal.
    if (entry.is_regular_file()) files[fs::relative(entry.path(), root).generic_string()] = read_file(entry.path());
  }
  return files;
}

/// A tree three folders deep with a file of one name at every level.
void write_mod_tree(const TempDir& dir) {
  // No two of these files have the same content. Four share the name red.fsh, so a member that is
  // mixed up with its namesake shows as wrong bytes and not just as a wrong count.
  dir.write("mymod/red.fsh", "level zero");
  dir.write("mymod/art/red.fsh", "level one");
  dir.write("mymod/art/cars/red.fsh", "level two, repeated twice level two");
  dir.write("mymod/art/cars/old/red.fsh", "level three");
  dir.write("mymod/data/weapon.ini", "[gun]\nrate=3\n");
}

// Yields the member names, one per line, in archive order. Exit code and stderr are dropped here,
// so a listing that fails shows up in the caller as a text that does not match.
std::string names_of(const TempDir& dir, const std::string& archive) {
  return run_korva(dir, {"--no-banner", "-L", archive}).out;
}

// A round trip: pack, list, extract elsewhere, compare, then pack over the result. The later steps
// work on the archive the earlier ones left, so their order matters.
TEST(KeepPaths, a_tree_packs_into_one_member_per_file_and_extracts_back_identical) {
  TempDir dir;
  write_mod_tree(dir);
  ASSERT_EQ(run_korva(dir, {"-n", "mod.big"}).code, 0);
  // --strip=1 takes one leading folder off each path: mymod/art/red.fsh goes in as art/red.fsh,
  // and mymod/red.fsh as red.fsh.
  RunResult packed = run_korva(dir, {"--keep-paths", "--strip=1", "+a", "mod.big", "mymod/**"});
  EXPECT_EQ(packed.code, 0) << packed.out;
  EXPECT_EQ(packed.err, expected_banner());
  // Members go in in the order the file set gives; same-named files stay apart.
  EXPECT_EQ(names_of(dir, "mod.big"),
            nl("red.fsh\nart/red.fsh\nart/cars/red.fsh\nart/cars/old/red.fsh\ndata/weapon.ini\n"));

  // -E decodes members on the way out, so the comparison below holds whether a member was stored
  // plain or as a stream. Neither unpacked nor unpacked/here exists yet; the run has to make both.
  RunResult out = run_korva(dir, {"--output-dir=unpacked/here", "-E", "mod.big", "*"});
  EXPECT_EQ(out.code, 0) << out.out;
  // The extracted tree is compared with mymod itself and not with its parent, since --strip=1 took
  // that folder off the names.
  EXPECT_EQ(tree_of(dir / "unpacked/here"), tree_of(dir / "mymod"));

  // Packed again, every file replaces its own member: the count stays.
  RunResult again = run_korva(dir, {"--keep-paths", "--strip=1", "-a", "mod.big", "mymod/**"});
  EXPECT_EQ(again.code, 0);
  // The same five names in the same order: a replaced member keeps its place, and a failed match
  // would show here as a second entry at the end.
  EXPECT_EQ(names_of(dir, "mod.big"),
            nl("red.fsh\nart/red.fsh\nart/cars/red.fsh\nart/cars/old/red.fsh\ndata/weapon.ini\n"));
}

// Three members are called red.fsh apart from the one being replaced. Matching by the bare file
// name would hit the wrong one, which the last two checks would reveal.
TEST(KeepPaths, one_file_of_a_packed_tree_is_replaced_by_its_path) {
  TempDir dir;
  write_mod_tree(dir);
  ASSERT_EQ(run_korva(dir, {"-n", "mod.big"}).code, 0);
  // Run from inside mymod, the paths need no --strip. The archive lies one folder up, so the
  // pattern ** does not meet it.
  ASSERT_EQ(run_korva_in(dir / "mymod", {"--keep-paths", "+a", "../mod.big", "**"}).code, 0);
  dir.write("mymod/art/cars/red.fsh", "a new red car");
  RunResult r = run_korva_in(dir / "mymod", {"--keep-paths", "-a", "../mod.big", "art/cars/red.fsh"});
  // The word "replacing" shows that the path was matched to an existing member; stdout has this
  // one line because one file was named.
  EXPECT_EQ(r.out, nl("Adding 'art/cars/red.fsh' - replacing\n"));
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(names_of(dir, "mod.big"),
            nl("red.fsh\nart/red.fsh\nart/cars/red.fsh\nart/cars/old/red.fsh\ndata/weapon.ini\n"));
  // The replaced member gives the new text, while its namesake one folder higher still gives the
  // old one.
  EXPECT_EQ(run_korva(dir, {"--stdout", "-E", "mod.big", "art/cars/red.fsh"}).out, "a new red car");
  EXPECT_EQ(run_korva(dir, {"--stdout", "-E", "mod.big", "art/red.fsh"}).out, "level one");
}

TEST(KeepPaths, the_separator_follows_the_archive_unless_one_is_asked_for) {
  struct Case {
    const char* what;
    std::vector<std::string> options;
    std::string names;
  };
  // The archive starts with one member spelled with backslashes, while the files on disk are found
  // through '/'. In both cases w.ini must match across that difference and keep its stored
  // spelling; the option decides just the spelling of new.ini, which is appended after it.
  const Case cases[] = {
      {"the archive's \\ is kept and its member replaced", {}, "Data\\INI\\w.ini\nData\\INI\\new.ini\n"},
      {"/ asked for: the member is still found", {"--separator=/"}, "Data\\INI\\w.ini\nData/INI/new.ini\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh folder for each case, since the run changes a.big and the next case needs the single
    // old member again.
    TempDir dir;
    dir.write("a.big", build_archive(Form::Plain, {{"Data\\INI\\w.ini", "old"}}));
    dir.write("Data/INI/w.ini", "new weapon");
    dir.write("Data/INI/new.ini", "added");
    // The case's options go in ahead of the command letter, and the fixed arguments follow them.
    std::vector<std::string> args = c.options;
    for (const char* a : {"--keep-paths", "-a", "a.big", "Data/**"}) args.push_back(a);
    RunResult r = run_korva(dir, args);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(names_of(dir, "a.big"), nl(c.names));
    EXPECT_EQ(run_korva(dir, {"--stdout", "-e", "a.big", "Data\\INI\\w.ini"}).out, "new weapon");
  }
}

// A pattern on the command line that leaves the folder ends the whole run with code 10. This
// differs from a path read from a list file, which is skipped with a note while the rest go on.
TEST(KeepPaths, paths_outside_the_folder_are_refused_and_nothing_changes) {
  TempDir dir;
  dir.write("inner/a.viv", build_archive(Form::Plain, {{"x.txt", "x"}}));
  dir.write("outside.txt", "outside");
  const std::string before = dir.read("inner/a.viv");
  // Three ways out: straight up, by an absolute path, and by a path that begins inside. The third
  // goes down one and up two, so it ends at ../outside.txt. No folder sub is made here, so the
  // refusal cannot rest on finding the file.
  for (const std::string& pattern :
       std::vector<std::string>{"../outside.txt", (dir / "outside.txt").string(), "sub/../../outside.txt"}) {
    SCOPED_TRACE(pattern);
    RunResult r = run_korva_in(dir / "inner", {"--keep-paths", "-a", "a.viv", pattern});
    EXPECT_EQ(r.code, 10);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, expected_banner() + nl("korva: --keep-paths adds files below the current folder, and '" + pattern +
                                            "' reaches outside it\n"));
    // The whole archive is compared byte for byte, so even a rewrite that kept the same members
    // but moved something would be caught.
    EXPECT_EQ(dir.read("inner/a.viv"), before);
  }
}

TEST(KeepPaths, the_archive_itself_and_files_without_a_name_left_are_passed_over) {
  TempDir dir;
  dir.write("a.viv", build_archive(Form::Plain, {}));
  dir.write("top.txt", "top");
  dir.write("sub/in.txt", "in");
  // ** reaches a.viv, top.txt and sub/in.txt. Stripping one part leaves in.txt of the last and
  // nothing of the other two. The archive is reported for its empty name here and not for being
  // the archive, so the strip check comes first.
  RunResult r = run_korva(dir, {"--keep-paths", "--strip=1", "-a", "a.viv", "**"});
  EXPECT_EQ(r.err, expected_banner() + nl("Not added 'a.viv': --strip leaves nothing of its path\n"
                                          "Not added 'top.txt': --strip leaves nothing of its path\n"));
  EXPECT_EQ(names_of(dir, "a.viv"), nl("in.txt\n"));
  // Without --strip the archive still has a name, so now the other reason is given for passing it
  // over.
  RunResult whole = run_korva(dir, {"--keep-paths", "-a", "a.viv", "*.viv", "*.txt"});
  EXPECT_EQ(whole.err, expected_banner() + nl("Not added 'a.viv': it is the archive itself\n"));
  // in.txt comes from the first run. The pattern *.txt adds top.txt but does not go down into sub,
  // or sub/in.txt would be listed as well.
  EXPECT_EQ(names_of(dir, "a.viv"), nl("in.txt\ntop.txt\n"));
}

TEST(KeepPaths, list_files_name_paths_too) {
  TempDir dir;
  dir.write("a.viv", build_archive(Form::Plain, {}));
  dir.write("x/y/z.txt", "deep");
  dir.write("files.lst", "x/y/z.txt\n../escape.txt\n");
  // The path that leaves the folder stands second in the list; it costs a note on stderr, and the
  // good path before it is still added.
  RunResult r = run_korva(dir, {"--keep-paths", "-a", "a.viv", "@files.lst"});
  EXPECT_EQ(r.err, expected_banner() + nl("Not added '../escape.txt': it lies outside the current folder\n"));
  EXPECT_EQ(names_of(dir, "a.viv"), nl("x/y/z.txt\n"));
}

TEST(OutputDir, flat_and_into_the_archives_folder_with_parents_made) {
  TempDir dir;
  // The archive's name has two dots so that the folder made by -r can be told: it is "cars", the
  // name up to the first dot, and not "cars.v1".
  dir.write("cars.v1.viv", build_archive(Form::Plain, {{"a.fsh", kTenA}, {"sub/b.txt", "plain"}}));
  RunResult flat = run_korva(dir, {"--output-dir=out/flat", "-E", "cars.v1.viv", "*"});
  EXPECT_EQ(flat.code, 0);
  const std::string s = sep();
  // The output folder is joined to the member with the platform's separator, but the '/' inside
  // the member's name is printed as stored. The '*' after "Extracting" marks a decoding run; the
  // -e run below has a blank there.
  EXPECT_EQ(flat.out, nl("Extracting * '*'\nout/flat" + s + "a.fsh\nout/flat" + s + "sub/b.txt\n"));
  EXPECT_EQ(dir.read("out/flat/a.fsh"), std::string(10, 'a'));
  EXPECT_EQ(dir.read("out/flat/sub/b.txt"), "plain");

  RunResult named = run_korva(dir, {"-r", "--output-dir=out/by-name", "-e", "cars.v1.viv", "*"});
  EXPECT_EQ(named.code, 0);
  EXPECT_EQ(named.out, nl("Extracting   '*'\nout/by-name" + s + "cars" + s + "a.fsh\nout/by-name" + s + "cars" + s +
                          "sub/b.txt\n"));
  // -e writes the 9 stored bytes as they are, whereas -E above turned the same member into ten
  // letters.
  EXPECT_EQ(dir.read("out/by-name/cars/a.fsh"), kTenA);
  // Nothing lands in the current folder.
  EXPECT_FALSE(dir.exists("a.fsh"));
  EXPECT_FALSE(dir.exists("cars"));
}

// Joined to "out", the name ../evil.txt would land beside the archive, still within the user's
// folder. It is refused all the same, and the code is 12 although the other member was written.
TEST(OutputDir, the_safety_rules_hold_below_it) {
  TempDir dir;
  dir.write("a.viv", build_archive(Form::Plain, {{"../evil.txt", "evil"}, {"ok.txt", "ok"}}));
  RunResult r = run_korva(dir, {"--output-dir=out", "-e", "a.viv", "*"});
  EXPECT_EQ(r.code, 12);
  EXPECT_EQ(r.err, expected_banner() + nl("Not written '../evil.txt': unsafe name\n"));
  EXPECT_FALSE(dir.exists("evil.txt"));
  EXPECT_EQ(dir.read("out/ok.txt"), "ok");
}

TEST(Stdout, the_one_member_that_fits_and_nothing_else) {
  TempDir dir;
  std::string binary;
  for (int i = 0; i < 256; ++i) binary.push_back(static_cast<char>(i));
  // After all 256 byte values come a CR LF pair, a Ctrl-Z and a lone LF. A stream in text mode on
  // Windows would turn LF into CR LF, so these bytes would not come through unchanged.
  binary += "\r\n\x1A\n";
  dir.write("a.viv",
            build_archive(Form::Plain, {{"a.fsh", kTenA}, {"bin.dat", binary}, {"bad.fsh", kDamaged}, {"b.fsh", "b"}}));
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int code;
  };
  // Two patterns that both fit bin.dat count it once, so that run succeeds. Three .fsh members or
  // none are refused with nothing on stdout. A damaged stream is not a failure: its 8 stored bytes
  // come out with code 0 and a note on stderr. The last code goes through shown_exit because POSIX
  // keeps the low 8 bits of an exit status, so -1 is not seen as -1.
  const Case cases[] = {
      {{"-E", "a.viv", "a.fsh"}, std::string(10, 'a'), "", 0},
      {{"-e", "a.viv", "a.fsh"}, kTenA, "", 0},
      // Bytes as they are, line ends and all, on every platform.
      {{"-e", "a.viv", "bin.dat"}, binary, "", 0},
      {{"-E", "a.viv", "bad.fsh"},
       kDamaged,
       "Not decoded 'bad.fsh': its RefPack stream is damaged, so it is written as stored\n",
       0},
      {{"-e", "a.viv", "*.dat", "bin.*"}, binary, "", 0},
      {{"-e", "a.viv", "*.fsh"}, "", "korva: --stdout writes exactly one member, and 3 fit\n", 2},
      {{"-e", "a.viv", "none"}, "", "korva: --stdout writes exactly one member, and 0 fit\n", shown_exit(-1)},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--stdout"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(args.back());
    RunResult r = run_korva(dir, args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, expected_banner() + nl(c.err));
    EXPECT_EQ(r.code, c.code);
  }
  // Neither the runs that succeeded nor those refused may leave a file beside the archive.
  EXPECT_EQ(dir.files(), std::vector<std::string>{"a.viv"});
}

TEST(NoClobber, files_that_exist_stay_and_are_told) {
  TempDir dir;
  dir.write("a.viv", build_archive(Form::Plain, {{"a.txt", "new a"}, {"b.txt", "new b"}}));
  dir.write("out/a.txt", "mine");
  // Keeping an existing file counts as success: the code is 0, the kept name goes to stderr, and
  // the list on stdout has just the file that was written.
  RunResult r = run_korva(dir, {"--no-clobber", "--output-dir=out", "-e", "a.viv", "*"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, nl("Extracting   '*'\nout" + sep() + "b.txt\n"));
  EXPECT_EQ(r.err, expected_banner() + nl("Not written 'a.txt': a file of its name exists\n"));
  EXPECT_EQ(dir.read("out/a.txt"), "mine");
  EXPECT_EQ(dir.read("out/b.txt"), "new b");
}

/// The archive with the record of member `index` given another offset and size.
std::string with_record(std::string archive, size_t index, uint32_t offset, uint32_t size) {
  // The first record follows the 16-byte header. A record is a 4-byte offset, a 4-byte size and a
  // name ended by a zero byte.
  size_t at = 16;
  // The search for the name's end starts 8 bytes into the record, because offset and size usually
  // hold zero bytes themselves. With "a.fsh" first, the name begins at 24, its zero is at 29, and
  // record 1 starts at 30.
  for (size_t i = 0; i < index; ++i) at = archive.find('\0', at + 8) + 1;
  // Only the two numbers are overwritten, so names, data and file length stay as they were and the
  // fault is confined to one member. The index must be that of an existing record, as nothing here
  // checks it.
  set_be32(&archive, at, offset);
  set_be32(&archive, at + 4, size);
  return archive;
}

TEST(CheckArchive, sound_and_damaged_archives_each_problem_named) {
  TempDir dir;
  const std::string sound = build_archive(Form::Plain, {{"a.fsh", kTenA}, {"b.txt", "plain"}});
  dir.write("sound.viv", sound);
  dir.write("damaged.viv", build_archive(Form::Plain, {{"a.fsh", kTenA}, {"bad.fsh", kDamaged}}));
  // Where member 0's bytes begin, counted back from the end: "plain" takes the last 5 bytes and
  // the 9-byte stream lies before it. In this archive of 58 bytes that is 44.
  const uint32_t first = static_cast<uint32_t>(sound.size() - 5 - kTenA.size());
  // Member 1 is set to start 2 bytes before the end with a size of 5, so it reaches 3 bytes past
  // it: from 56 to 61 in a file of 58.
  dir.write("past.viv", with_record(sound, 1, static_cast<uint32_t>(sound.size()) - 2, 5));
  // Member 0 covers bytes 44 to 52. Member 1 is moved to 48 with a size of 5, so it covers 48 to
  // 52 and the two share exactly those 5 bytes.
  dir.write("overlap.viv", with_record(sound, 1, first + 4, 5));
  dir.write("twice.viv", build_archive(Form::Plain, {{"a.txt", "1"}, {"a.txt", "2"}}));
  struct Case {
    const char* archive;
    std::string out;
    std::string err;
    int code;
  };
  // Members are numbered from 0 in these messages. The summary goes to stdout and each problem to
  // stderr. Problems found in an archive give 15, while a file that cannot be opened gives 3. The
  // hint at --salvage comes with the member that runs past the end, but not with an overlap, a
  // repeated name or a damaged stream.
  const Case cases[] = {
      {"sound.viv", "sound.viv: sound, 2 members\n", "", 0},
      {"damaged.viv", "damaged.viv: 1 problem in 2 members\n",
       "korva: damaged.viv: member 1 'bad.fsh': its RefPack stream is damaged: it does not decode to the 10 bytes it "
       "declares\n",
       15},
      {"past.viv", "past.viv: 1 problem in 2 members\n",
       "korva: past.viv: member 1 'b.txt': its 5 bytes at " + std::to_string(sound.size() - 2) +
           " end past the file's end (" + std::to_string(sound.size()) + ")\n"
           "korva: past.viv: --salvage with -l, -L, -e or -E gets the members it holds whole\n",
       15},
      {"overlap.viv", "overlap.viv: 1 problem in 2 members\n",
       "korva: overlap.viv: member 1 'b.txt': its bytes share 5 bytes with member 0, from " +
           std::to_string(first + 4) + "\n",
       15},
      {"twice.viv", "twice.viv: 1 problem in 2 members\n",
       "korva: twice.viv: member 1 'a.txt': its name is that of member 0\n", 15},
      {"missing.viv", "missing.viv: not checked: the file could not be opened\n",
       "korva: cannot open 'missing.viv': No such file or directory\n"
       "korva: missing.viv: the file could not be opened (ERR_OPEN)\n",
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    // One thread and four must give the same text and code: the number of workers may not show in
    // the report.
    for (const char* threads : {"KORVA_THREADS=1", "KORVA_THREADS=4"}) {
      RunResult r = run_korva(dir, {"--test", c.archive}, with_env({threads}));
      EXPECT_EQ(r.out, nl(c.out));
      EXPECT_EQ(r.err, expected_banner() + nl(c.err));
      EXPECT_EQ(r.code, c.code);
    }
  }
  // Several at once: each has its line, and the first that is not sound gives the code.
  RunResult all = run_korva(dir, {"--test", "sound.viv", "twice.viv", "missing.viv"});
  EXPECT_EQ(all.out, nl("sound.viv: sound, 2 members\ntwice.viv: 1 problem in 2 members\n"
                        "missing.viv: not checked: the file could not be opened\n"));
  // twice.viv stands before missing.viv, so its 15 wins over the 3 of the missing file. The run
  // does not stop there: the third line is still printed.
  EXPECT_EQ(all.code, 15);
}

// A size field that fits neither reading of the file's length is told in the
// byte order its writer meant: a BIGF archive's by the reading nearer the
// length (a plain archive cut short is not told by its size reversed), a BIG4
// archive's little-endian and a BIGH archive's big-endian, as they are written.
TEST(CheckArchive, a_wrong_size_field_is_told_in_the_order_it_was_written) {
  // This archive is 33 bytes long: 16 of header, 14 for the one record (8 for its numbers, 6 for
  // "a.txt" and its zero) and 3 of data starting at 30.
  const std::string plain = build_archive(Form::Plain, {{"a.txt", "abc"}});
  const std::string bigviv = build_archive(Form::Bigviv, {{"a.txt", "abc"}});
  // Replaces the 4-byte magic and the size field after it, leaving the rest alone. The size is
  // written big-endian first; reversing bytes 4 to 7 then gives the little-endian form.
  const auto with_size = [](std::string archive, const char* magic, uint32_t size, bool little_endian) {
    archive.replace(0, 4, magic);
    set_be32(&archive, 4, size);
    if (little_endian) std::reverse(archive.begin() + 4, archive.begin() + 8);
    return archive;
  };
  struct Case {
    const char* what;
    std::string archive;
    uint32_t told;
    std::string more = "";  ///< the other problems it has
    /// A BIGF archive's reader refuses it, and the check names --salvage.
    bool refused = true;
  };
  const uint32_t p = static_cast<uint32_t>(plain.size());
  const uint32_t v = static_cast<uint32_t>(bigviv.size());
  // In the first case 806304 is 0x000C4DA0; read in the other order it is 0xA04D0C00, over two
  // thousand million. Against a file of 33 bytes the first is nearer, so it is the one told. The
  // extra problem comes from 8 more bytes being counted to the directory: 30 + 8 = 38, which runs
  // into the data at 30.
  const Case cases[] = {
      // Taken for BIGVIV (too large big-endian), it has room for no L222 record.
      {"a plain BIGF archive cut short", with_size(plain, "BIGF", 806304, false), 806304,
       "korva: a.viv: member 0 'a.txt': its bytes at 30 lie over the header and directory (up to 38)\n"},
      {"a BIGVIV archive cut short", with_size(bigviv, "BIGF", 806304, true), 806304},
      {"a BIGVIV archive 5 bytes off", with_size(bigviv, "BIGF", v + 5, true), v + 5},
      {"a BIGH archive 5 bytes off", with_size(plain, "BIGH", p + 5, false), p + 5, "", false},
      {"a BIG4 archive 5 bytes off", with_size(plain, "BIG4", p + 5, true), p + 5, "", false},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("a.viv", c.archive);
    RunResult r = run_korva(dir, {"--test", "a.viv"});
    // "problem" follows its count, but the expected text keeps "members" even for one.
    EXPECT_EQ(r.out, nl(c.more.empty() ? "a.viv: 1 problem in 1 members\n" : "a.viv: 2 problems in 1 members\n"));
    // The order on stderr is fixed: the size field, then problems of members, then the hint at
    // --salvage for the archives that the reader refuses.
    EXPECT_EQ(r.err, expected_banner() + nl("korva: a.viv: the size field says " + std::to_string(c.told) +
                                            " bytes, the file has " + std::to_string(c.archive.size()) + "\n" +
                                            c.more +
                                            (c.refused ? "korva: a.viv: --salvage with -l, -L, -e or -E gets the "
                                                         "members it holds whole\n"
                                                       : "")));
    EXPECT_EQ(r.code, 15);
  }
}

TEST(CheckArchive, a_stream_in_the_middle_of_many_is_told_in_order) {
  TempDir dir;
  std::vector<Member> members;
  // Damaged streams sit in the middle and at the very end, with sound ones around them. Three
  // workers may finish in any order, yet the report must run by member number; the last index also
  // shows that the end of the list is not dropped.
  for (int i = 0; i < 300; ++i) {
    std::string name = "m";
    name += std::to_string(i);
    members.push_back({name, i == 150 || i == 299 ? kDamaged : kTenA});
  }
  dir.write("many.viv", build_archive(Form::Aligned, members));
  RunResult r = run_korva(dir, {"--test", "many.viv"}, with_env({"KORVA_THREADS=3"}));
  EXPECT_EQ(r.code, 15);
  const std::string tail = ": its RefPack stream is damaged: it does not decode to the 10 bytes it declares\n";
  std::string expected = "korva: many.viv: member 150 'm150'";
  expected += tail;
  expected += "korva: many.viv: member 299 'm299'";
  expected += tail;
  EXPECT_EQ(r.err, expected_banner() + nl(expected));
}

TEST(Variant, new_archives_and_conversions_in_a_chosen_variant) {
  TempDir dir;
  // The variant's name is taken in lower case here and in capitals further down. A C0FB archive is
  // known by 2 bytes, against 4 for the BIG variants.
  ASSERT_EQ(run_korva(dir, {"--variant=c0fb", "-n", "small.big"}).code, 0);
  EXPECT_EQ(dir.read("small.big").substr(0, 2), bytes({0xC0, 0xFB}));
  dir.write("a.viv", build_archive(Form::Plain, {{"a.txt", "abc"}}));
  RunResult big4 = run_korva(dir, {"--variant=BIG4", "+v", "a.viv"});
  EXPECT_EQ(big4.code, 0);
  EXPECT_EQ(dir.read("a.viv").substr(0, 4), "BIG4");
  EXPECT_EQ(run_korva(dir, {"--stdout", "-e", "a.viv", "a.txt"}).out, "abc");
  const std::string before = dir.read("a.viv");
  // At this point a.viv is a BIG4 archive from the conversion above. The refusal goes to stdout
  // with code 5, unlike a wrongly given option, which is told on stderr with code 13.
  RunResult refused = run_korva(dir, {"--variant=C0FB", "-V", "a.viv"});
  EXPECT_EQ(refused.code, 5);
  EXPECT_EQ(refused.out, nl("A C0FB archive has no BIGVIV form: 'a.viv' is left as it is\nerr = ERR_VIV\n"));
  EXPECT_EQ(dir.read("a.viv"), before);
  // The same variant is accepted with -v, so it was the BIGVIV form asked for by -V that was
  // refused. The member's text is read back to show that the conversion moved the data correctly.
  RunResult c0fb = run_korva(dir, {"--variant=C0FB", "-v", "a.viv"});
  EXPECT_EQ(c0fb.code, 0);
  EXPECT_EQ(dir.read("a.viv").substr(0, 2), bytes({0xC0, 0xFB}));
  EXPECT_EQ(run_korva(dir, {"--stdout", "-e", "a.viv", "a.txt"}).out, "abc");
}

TEST(Levels, best_and_fast_write_the_librarys_streams_at_their_levels_and_decode_back) {
  // Words drawn at random from a small vocabulary: repeats of every length
  // and distance, where a parse can beat the greedy rule.
  const char* const words[] = {"the ", "car ", "red ", "track ", "wheel ", "engine ", "of ", "a ", "fast ", "tyre "};
  std::string text;
  // A fixed seed and unsigned arithmetic, which wraps at 32 bits by definition, make the text the
  // same on every run and platform.
  uint32_t x = 12345;
  for (int i = 0; i < 20000; ++i) {
    x = x * 1103515245u + 12345u;
    // The upper half of x picks the word, since the low bits of such a generator repeat after
    // short cycles. The first step gives x = 3554416254; shifted by 16 that is 54236, whose last
    // digit 6 picks "of ".
    text += words[(x >> 16) % 10];
  }
  TempDir dir;
  // -c and -u rewrite their file in place, so each level needs its own copy of the text.
  // member.txt is kept uncompressed for the archive step at the end.
  for (const char* name : {"standard.txt", "best.txt", "fast.txt", "member.txt"}) dir.write(name, text);
  ASSERT_EQ(run_korva(dir, {"-c", "standard.txt"}).code, 0);
  RunResult best = run_korva(dir, {"--best", "-c", "best.txt"});
  // One dot for each 16384 bytes of input, with a last partial block counted as a whole: 16384
  // bytes give one dot and 16385 give two.
  EXPECT_EQ(best.out, nl("Compressing 'best.txt' " + std::string((text.size() + 16383) / 16384, '.') + "\n"));
  EXPECT_EQ(best.code, 0);
  ASSERT_EQ(run_korva(dir, {"--fast", "-c", "fast.txt"}).code, 0);
  // Each file is the library's stream at the level asked for.
  auto stream_at = [&text](CompressionLevel level) {
    // A failed encode is recorded with EXPECT_TRUE because the ASSERT forms return without a
    // value, which a lambda returning a string cannot do.
    std::vector<uint8_t> out;
    EXPECT_TRUE(refpack_encode(reinterpret_cast<const uint8_t*>(text.data()), text.size(), &out, level));
    return std::string(out.begin(), out.end());
  };
  const std::string standard = dir.read("standard.txt");
  const std::string best_stream = dir.read("best.txt");
  // The streams are compared inside EXPECT_TRUE; EXPECT_EQ would print both long binary strings on
  // a mismatch.
  EXPECT_TRUE(standard == stream_at(CompressionLevel::Standard));
  EXPECT_TRUE(best_stream == stream_at(CompressionLevel::Best));
  EXPECT_TRUE(dir.read("fast.txt") == stream_at(CompressionLevel::Fast));
  // Best must be strictly smaller on this text. For fast, the test asks just that it differ from
  // standard, so that the option cannot be silently ignored; it does not demand a larger size.
  EXPECT_LT(best_stream.size(), standard.size());
  EXPECT_FALSE(dir.read("fast.txt") == standard);
  ASSERT_EQ(run_korva(dir, {"-u", "best.txt", "fast.txt"}).code, 0);
  EXPECT_EQ(dir.read("best.txt"), text);
  EXPECT_EQ(dir.read("fast.txt"), text);

  dir.write("a.viv", build_archive(Form::Plain, {}));
  // A member added at a level is the stream -c writes at that level.
  ASSERT_EQ(run_korva(dir, {"--best", "+a", "a.viv", "member.txt"}).code, 0);
  // -e shows the member as stored, so it can be held against the stream -c wrote; -E on the next
  // line decodes it back to the text.
  EXPECT_TRUE(run_korva(dir, {"--stdout", "-e", "a.viv", "member.txt"}).out == best_stream);
  EXPECT_EQ(run_korva(dir, {"--stdout", "-E", "a.viv", "member.txt"}).out, text);
}

TEST(LongOptions, given_wrongly_they_end_the_run_having_changed_nothing) {
  TempDir dir;
  dir.write("a.viv", build_archive(Form::Plain, {{"a.txt", "abc"}}));
  const std::string before = dir.read("a.viv");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Each row must give one message, code 13 and an empty stdout. Several rows name commands that
  // would write if they ran: -d * would delete the member, -c would rewrite a.viv, -n would make
  // b.viv and --output-dir=o a folder. The checks after the loop rest on that.
  const Case cases[] = {
      {{"--keep-paths", "-l", "a.viv"}, "korva: --keep-paths goes with -a +a, not with '-l'\n"},
      {{"--json", "-d", "a.viv", "*"}, "korva: --json goes with -l -L +l -f --test --stack, not with '-d'\n"},
      {{"--strip=1", "-a", "a.viv", "x"}, "korva: --strip goes with --keep-paths\n"},
      {{"--keep-paths", "--strip=two", "-a", "a.viv", "x"}, "korva: --strip cannot take 'two'\n"},
      {{"--separator=|", "--keep-paths", "-a", "a.viv", "x"}, "korva: --separator cannot take '|'\n"},
      {{"--variant=ZIP", "-n", "b.viv"}, "korva: --variant cannot take 'ZIP'; it takes BIGF, BIG4, BIGH or C0FB\n"},
      {{"--output-dir", "-e", "a.viv", "*"}, "korva: --output-dir needs a value: --output-dir=DIR\n"},
      {{"--stdout=yes", "-e", "a.viv", "*"}, "korva: --stdout takes no value\n"},
      // Options that take no value and name a command or end the run at once.
      {{"--test=1", "a.viv"}, "korva: --test takes no value\n"},
      {{"--help=all"}, "korva: --help takes no value\n"},
      {{"--version=2", "-l", "a.viv"}, "korva: --version takes no value\n"},
      {{"--stdout", "-r", "-e", "a.viv", "*"}, "korva: --stdout and -r/+r exclude each other\n"},
      {{"--stdout", "--output-dir=o", "-e", "a.viv", "*"}, "korva: --stdout and --output-dir exclude each other\n"},
      {{"--best", "--fast", "-c", "a.viv"}, "korva: --best and --fast exclude each other\n"},
      {{"--best", "-a", "a.viv", "a.viv"}, "korva: --best goes with -c +a, not with '-a'\n"},
  };
  for (const Case& c : cases) {
    // The trace gives the first argument alone, and several rows begin with the same one; the
    // expected message tells them apart.
    SCOPED_TRACE(c.args.front());
    RunResult r = run_korva(dir, c.args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, expected_banner() + nl(c.err));
    EXPECT_EQ(r.code, 13);
  }
  // The archive is compared once after all the rows, since they share one folder: a change made by
  // any of them would still be there.
  EXPECT_EQ(dir.read("a.viv"), before);
  EXPECT_EQ(dir.files(), std::vector<std::string>{"a.viv"});
}

}  // namespace
}  // namespace korva::test
