// The change commands, the loose-file commands and list files, end to end.
#include <gtest/gtest.h>

#include "support/archive_builder.h"
#include "support/command_cases.h"
#include "support/e2e.h"

namespace korva::test {
namespace {

namespace fs = std::filesystem;

const std::vector<Member> kMembers = {{"a.txt", "aaaa"}, {"b.fsh", "bbbbbbbb"}};

TEST(Commands, add_prints_progress_and_rebuilds_whatever_happened) {
  TempDir dir;
  dir.write("a.viv", build_archive(Form::Plain, kMembers));
  dir.write("new.fsh", "new file bytes");
  dir.write("zip.fsh", "zipped file bytes");
  // The rows share one folder and build on each other: "replaced" needs the new.fsh that "stored"
  // has put in. A missing file or a mask without a match still ends in a rebuild and exits with 0,
  // while an archive that cannot be opened exits with 3, the number of ERR_OPEN.
  expect_runs(dir,
              {
                  {"stored", {"-a", "a.viv", "new.fsh"}, "Adding 'new.fsh' \n", 0},
                  {"replaced", {"-add", "a.viv", "new.fsh"}, "Adding 'new.fsh' - replacing\n", 0},
                  {"compressed: the encoder's dot follows", {"+a", "a.viv", "zip.fsh"}, "Adding * 'zip.fsh' \n.", 0},
                  {"missing file between the two halves",
                   {"-a", "a.viv", "none.fsh"},
                   "Adding 'none.fsh' Error: none.fsh not found\nerr = ERR_FILE_NAME\n\n",
                   0,
                   "korva: cannot open 'none.fsh': No such file or directory\n"},
                  {"nothing matches", {"-a", "a.viv", "*.zzz"}, "", 0},
                  {"archive missing",
                   {"-a", "no.viv", "new.fsh"},
                   "ERR_OPEN",
                   3,
                   "korva: cannot open 'no.viv': No such file or directory\n"},
              });
  RunResult names = run_korva(dir, {"-L", "a.viv"});
  EXPECT_EQ(names.out, nl("a.txt\nb.fsh\nnew.fsh\nzip.fsh\n"));
  RunResult detail = run_korva(dir, {"-l", "a.viv"});
  // zip.fsh is the fourth member, number 3 when counting from 0, and the star marks it as
  // compressed.
  EXPECT_NE(detail.out.find("*   3)"), std::string::npos) << detail.out;
  RunResult back = run_korva(dir, {"-E", "a.viv", "zip.fsh"});
  EXPECT_EQ(back.code, 0);
  EXPECT_EQ(dir.read("zip.fsh"), "zipped file bytes");
  // Several runs above rebuilt a.viv, yet the backup still holds the archive from before the first
  // of them. A later rebuild must not overwrite an existing .bak, or the user's original would be
  // gone after the second edit.
  EXPECT_EQ(dir.read("a.viv.bak"), build_archive(Form::Plain, kMembers));
}

// Archives written by other programs may hold empty or tiny members: they are
// added, kept, converted and extracted like any other, and never compressed.
TEST(Commands, members_of_0_to_3_bytes_are_added_converted_and_extracted) {
  TempDir dir;
  const std::vector<Member> tiny = {{"e.txt", ""}, {"t.txt", "ab"}, {"u.txt", "xyz"}};
  dir.write("a.viv", build_archive(Form::Plain, {}));
  for (const Member& m : tiny) dir.write(m.name, m.data);
  // This makes x.txt a folder, for the later row in which -a names it.
  dir.write("x.txt/inside", "a folder is no file to add");
  expect_runs(dir, {
                       {"added compressed, stored as they are",
                        {"+a", "a.viv", "e.txt", "t.txt", "u.txt"},
                        "Adding * 'e.txt' \nAdding * 't.txt' \nAdding * 'u.txt' \n",
                        0},
                   });
  // Equality with an archive built from the bare data proves that +a stored these members
  // uncompressed, although their progress lines carry the star.
  EXPECT_EQ(dir.read("a.viv"), build_archive(Form::Plain, tiny));
  const struct {
    const char* word;
    Form form;
  } conversions[] = {{"+v", Form::Aligned}, {"-V", Form::Bigviv}, {"-v", Form::Plain}};
  // Each conversion starts from the form the previous one left: Plain to Aligned, to Bigviv, and
  // back to Plain. The last step matters, because the comparison after the deletion expects the
  // Plain form.
  for (const auto& c : conversions) {
    RunResult r = run_korva(dir, {c.word, "a.viv"});
    EXPECT_EQ(r.code, 0) << c.word;
    EXPECT_EQ(dir.read("a.viv"), build_archive(c.form, tiny)) << c.word;
  }
  // With the loose files gone, what is read back below can come only from the extraction.
  for (const Member& m : tiny) fs::remove(dir / m.name);
  RunResult out = run_korva(dir, {"-E", "a.viv", "*"});
  EXPECT_EQ(out.code, 0);
  for (const Member& m : tiny) EXPECT_EQ(dir.read(m.name), m.data) << m.name;
  // The deletion takes t.txt out of the archive, while its extracted copy of 2 bytes stays in the
  // folder for the last row. There -c refuses it and exits with 4, the number of ERR_READ.
  expect_runs(dir,
              {
                  {"deleted", {"-d", "a.viv", "t.txt"}, "Deleting t.txt\n", 0},
                  // What cannot be read is refused, not added empty.
                  {"a folder by the name", {"-a", "a.viv", "x.txt"}, "Adding 'x.txt' \nerror: load_data x.txt\n", 4},
                  // The loose-file commands keep their minimum.
                  {"too short to compress", {"-c", "t.txt"}, "Compressing 't.txt' err = ERR_READ\n\n", 4},
              });
  EXPECT_EQ(dir.read("a.viv"), build_archive(Form::Plain, {tiny[0], tiny[2]}));
  EXPECT_EQ(dir.read("t.txt"), "ab");
}

TEST(Commands, add_with_no_match_rebuilds_the_same_content) {
  TempDir dir;
  const std::string original = build_archive(Form::Plain, kMembers);
  dir.write("a.viv", original);
  RunResult r = run_korva(dir, {"+a", "a.viv", "*.none"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(dir.read("a.viv"), original);
  // Equal content cannot tell a rebuild from a run that did nothing; the backup can, since it
  // appears when the archive is replaced.
  EXPECT_TRUE(dir.exists("a.viv.bak"));
}

TEST(Commands, delete_reports_masks_that_fit_nothing_and_rebuilds) {
  TempDir dir;
  dir.write("a.viv", build_archive(Form::Plain, kMembers));
  expect_runs(dir,
              {
                  {"no fit", {"-d", "a.viv", "x.fsh"}, "err = ERR_FILE_NAME\n", 0},
                  {"two masks, one fits", {"-d", "a.viv", "x.fsh", "*.txt"}, "err = ERR_FILE_NAME\nDeleting a.txt\n", 0},
              });
  EXPECT_EQ(dir.read("a.viv"), build_archive(Form::Plain, {{"b.fsh", "bbbbbbbb"}}));
}

// A member name comes from the archive and could steer a terminal: ESC [1A moves the cursor up and
// CR returns it to the start of the line. Both must be printed as visible text, while the mask x*
// still has to match the raw name.
TEST(Commands, delete_prints_names_with_control_bytes_shown) {
  TempDir dir;
  dir.write("a.viv", build_archive(Form::Plain, {{"x\x1B[1A\r.txt", "1"}, {"keep", "2"}}));
  expect_runs(dir, {{"control bytes", {"-d", "a.viv", "x*"}, "Deleting x\\x1B[1A\\x0D.txt\n", 0}});
  EXPECT_EQ(dir.read("a.viv"), build_archive(Form::Plain, {{"keep", "2"}}));
}

TEST(Commands, create_refuses_an_existing_file) {
  TempDir dir;
  expect_runs(dir, {
                       {"new", {"-n", "a.viv"}, "", 0},
                       {"existing", {"-n", "a.viv"}, "'a.viv' already exists\nerr = ERR_READ\n", 4},
                   });
  EXPECT_EQ(dir.read("a.viv"), build_archive(Form::Plain, {}));
}

TEST(Commands, loose_files_compress_and_uncompress_in_place) {
  TempDir dir;
  const std::string text = "abcdabcdabcdabcd";
  dir.write("y.fsh", text);
  // This is already a compressed stream, and its text is xyz, as the end of the test shows. -c has
  // to recognise it and leave its bytes alone.
  dir.write("z.fsh", bytes({0x10, 0xFB, 0, 0, 3, 0xFF, 'x', 'y', 'z'}));
  // A failure followed by a success exits with 0, as with x.fsh and y.fsh, but a lone missing name
  // exits with 4. A mask that fits nothing is no error.
  expect_runs(dir, {
                       {"missing file among several",
                        {"-c", "x.fsh", "y.fsh"},
                        "Compressing 'x.fsh' err = ERR_READ\n\nCompressing 'y.fsh' .\n",
                        0,
                        "korva: cannot open 'x.fsh': No such file or directory\n"},
                       {"already compressed", {"-c", "z.fsh"}, "Compressing 'z.fsh' \n", 0},
                       {"missing literal name",
                        {"-u", "nosuch.fsh"},
                        "UnCompressing 'nosuch.fsh' err = ERR_READ\n\n",
                        4,
                        "korva: cannot open 'nosuch.fsh': No such file or directory\n"},
                       {"no match", {"-u", "*.none"}, "", 0},
                   });
  // The 16 bytes of text shrink to 14. Comparing exact bytes pins the encoder's choices, so an
  // encoder change fails here even if its result still uncompresses correctly.
  EXPECT_EQ(dir.read("y.fsh"), bytes({0x10, 0xFB, 0, 0, 0x10, 0xE0, 'a', 'b', 'c', 'd', 0x88, 0, 3, 0xFC}));
  EXPECT_EQ(dir.read("z.fsh"), bytes({0x10, 0xFB, 0, 0, 3, 0xFF, 'x', 'y', 'z'}));
  RunResult r = run_korva(dir, {"-u", "*.fsh"});
  EXPECT_EQ(r.out, nl("UnCompressing 'y.fsh' \nUnCompressing 'z.fsh' \n"));
  EXPECT_EQ(dir.read("y.fsh"), text);
  EXPECT_EQ(dir.read("z.fsh"), "xyz");
}

TEST(Commands, real_stream_uncompresses_to_its_text) {
  const fs::path real = fs::path(fixtures_dir()) / "real";
  TempDir dir;
  dir.write("lorem.refpack", read_file(real / "loremipsum.refpack"));
  RunResult r = run_korva(dir, {"-u", "lorem.refpack"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(dir.read("lorem.refpack"), read_file(real / "loremipsum.txt"));
}

// The limit stops the write of the compressed result partway. The original must keep its bytes and
// no second file may remain, which rules out compressing over the original directly.
TEST(Commands, a_failed_compress_write_keeps_the_original) {
#ifdef _WIN32
  GTEST_SKIP() << "a file-size limit for a child process: Windows has none";
#endif
  TempDir dir;
  // Noise hardly compresses, so the result of 140000 bytes stays far above the limit of 50000 and
  // the write is sure to fail.
  std::string noise(140000, '\0');
  uint32_t x = 7;
  for (char& c : noise) {
    // Unsigned arithmetic wraps modulo 2^32, and the fixed start value gives the same noise in
    // each run. The top byte is used because the low bits of such a generator repeat after short
    // periods.
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  dir.write("noise.bin", noise);
  RunOptions limited;
  limited.file_size_limit = 50000;
  RunResult r = run_korva(dir, {"-c", "noise.bin"}, limited);
  EXPECT_EQ(r.out, nl("Compressing 'noise.bin' .........err = ERR_WRITE\n\n"));
  EXPECT_EQ(r.code, 12);
  EXPECT_EQ(dir.read("noise.bin"), noise);
  EXPECT_EQ(dir.files(), std::vector<std::string>{"noise.bin"});
}

// ---- list files ---------------------------------------------------------------------

TEST(ListFiles, add_batch_stops_at_a_missing_file_and_the_command_still_rebuilds) {
  TempDir dir;
  dir.write("a.viv", build_archive(Form::Plain, kMembers));
  dir.write("one.txt", "first file");
  dir.write("three.txt", "third file");
  dir.write("files.lst", "one.txt\nmissing.txt\nthree.txt\n");
  RunResult r = run_korva(dir, {"-a", "a.viv", "@files.lst"});
  EXPECT_EQ(r.out, nl("Adding   'one.txt'\nAdding   'missing.txt'\nError: missing.txt not found\n"
                      "err code = ERR_FILE_NAME\n"));
  // The batch reports its error in the text only. The exit code is 0 because the rebuild with
  // one.txt succeeded; three.txt, after the missing name, was not reached.
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(run_korva(dir, {"-L", "a.viv"}).out, nl("a.txt\nb.fsh\none.txt\n"));
}

TEST(ListFiles, line_ends_and_the_last_line_give_the_same_names) {
  // These are three spellings of one list: LF, CR LF, and a last line without an end. A CR kept in
  // a name would make its file impossible to find, and a lost last line or an extra empty one
  // would change the output.
  for (const char* list : {"one.txt\nthree.txt\n", "one.txt\r\nthree.txt\r\n", "one.txt\nthree.txt"}) {
    TempDir dir;
    dir.write("a.viv", build_archive(Form::Plain, {}));
    dir.write("one.txt", "first file");
    dir.write("three.txt", "third file");
    dir.write("files.lst", list);
    RunResult r = run_korva(dir, {"+a", "a.viv", "@files.lst"});
    EXPECT_EQ(r.out, nl("Adding * 'one.txt'\nAdding * 'three.txt'\n..")) << list;
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(run_korva(dir, {"-L", "a.viv"}).out, nl("one.txt\nthree.txt\n"));
  }
}

TEST(ListFiles, a_line_is_one_name_spaces_and_all) {
  TempDir dir;
  dir.write("a.viv", build_archive(Form::Plain, kMembers));
  dir.write("my a.txt", "spaced name");
  dir.write("files.lst", "my a.txt\n");
  RunResult r = run_korva(dir, {"-a", "a.viv", "@files.lst"});
  // The name is a pattern list when the table is searched: it replaces a.txt.
  EXPECT_EQ(r.out, nl("Adding   'my a.txt'\n- replacing"));
  EXPECT_EQ(r.code, 0);
  // The replaced member keeps its old name a.txt and holds the new bytes. There is no loose a.txt
  // before this run, so the file read next comes from the archive.
  ASSERT_EQ(run_korva(dir, {"-e", "a.viv", "a.txt"}).code, 0);
  EXPECT_EQ(dir.read("a.txt"), "spaced name");
}

// A blank line is an empty name, not a line to skip. Add, delete and extract stop at it and do not
// reach c.txt; compress and uncompress report it and go on. Extraction turns its error into the
// exit code, whereas add and delete still end with 0.
TEST(ListFiles, blank_lines_for_each_kind) {
  TempDir dir;
  dir.write("a.viv", build_archive(Form::Plain, kMembers));
  dir.write("c.txt", "compress me please");
  dir.write("blank.lst", "\nc.txt\n");
  expect_runs(dir, {
                       {"add",
                        {"-a", "a.viv", "@blank.lst"},
                        "Adding   ''\nError:  not found\nerr code = ERR_FILE_NAME\n",
                        0},
                       {"delete", {"-d", "a.viv", "@blank.lst"}, "Deleting ''\nerr code = ERR_FILE_NAME\n", 0},
                       {"extract",
                        {"-e", "a.viv", "@blank.lst"},
                        "Not Found ''\nerr code = UNKNOWN_ERROR\nerr = UNKNOWN_ERROR\n",
                        shown_exit(-1)},
                       {"compress goes on",
                        {"-c", "@blank.lst"},
                        "Compressing ''\nCompressing 'c.txt'\n.",
                        0,
                        "korva: cannot open '': No such file or directory\n"},
                       {"uncompress goes on",
                        {"-u", "@blank.lst"},
                        "UnCompressing ''\nUnCompressing 'c.txt'\n",
                        0,
                        "korva: cannot open '': No such file or directory\n"},
                   });
  // The compress row changed c.txt and the uncompress row restored it, so those two rows must stay
  // in this order.
  EXPECT_EQ(dir.read("c.txt"), "compress me please");
}

TEST(ListFiles, delete_batch_and_empty_and_missing_lists) {
  TempDir dir;
  dir.write("a.viv", build_archive(Form::Plain, {{"a1.fsh", "1111"}, {"c.fsh", "2222"}, {"b1.fsh", "3333"}}));
  dir.write("masks.lst", "a*.fsh b*\n");
  dir.write("empty.lst", "");
  // An empty list counts as done for the commands tried here. A missing one exits with 0 for add
  // but with 3, ERR_OPEN, for compress.
  expect_runs(dir, {
                       {"delete",
                        {"-d", "a.viv", "@masks.lst"},
                        "Deleting 'a*.fsh b*'\nDeleting a1.fsh\nDeleting b1.fsh\n",
                        0},
                       {"empty list", {"-d", "a.viv", "@empty.lst"}, "", 0},
                       {"empty list, extract", {"-E", "a.viv", "@empty.lst"}, "", 0},
                       {"empty list, compress", {"-c", "@empty.lst"}, "", 0},
                       {"missing list, add", {"-a", "a.viv", "@none.lst"}, "error opening none.lst\n", 0},
                       {"missing list, compress", {"-c", "@none.lst"}, "error opening none.lst\n", 3},
                   });
  EXPECT_EQ(run_korva(dir, {"-L", "a.viv"}).out, nl("c.fsh\n"));
}

TEST(ListFiles, a_line_longer_than_any_buffer_is_one_name) {
  TempDir dir;
  dir.write("a.viv", build_archive(Form::Plain, kMembers));
  const std::string name(3000, 'n');
  dir.write("long.lst", name + "\n");
  RunResult r = run_korva(dir, {"-e", "a.viv", "@long.lst"});
  EXPECT_EQ(r.out, nl("Not Found '" + name + "'\nerr code = UNKNOWN_ERROR\nerr = UNKNOWN_ERROR\n"));
}

// The limit counts the name without its line end: 32767 bytes plus CR LF pass, while 32768 bytes
// are refused even on a last line that has no line end.
TEST(ListFiles, a_line_of_32767_bytes_is_a_name_and_a_longer_one_ends_every_batch) {
  TempDir dir;
  const std::string archive = build_archive(Form::Plain, kMembers);
  dir.write("a.viv", archive);
  dir.write("c.txt", "compress me please");
  const std::string longest(32767, 'n');
  const std::string too_long(32768, 'n');
  dir.write("longest.lst", longest + "\nc.txt\n");
  dir.write("longest_crlf.lst", longest + "\r\nc.txt\r\n");
  // Each name comes after the long line: the batch must not get to it.
  dir.write("too_long.lst", "a.txt\n" + too_long + "\nc.txt\n");
  dir.write("too_long_last.lst", "a.txt\n" + too_long);
  const std::string refused = "error: list line longer than 32767 bytes\nerr code = ERR_FILE_NAME\n";
  // The rows depend on their order. The -E row creates the loose a.txt, which the next row
  // compresses and the one after restores; then -d removes the member and -a adds it again from
  // the loose file. After a line that is too long, extract and the loose-file commands exit with
  // 10, ERR_FILE_NAME, but delete and add with 0.
  expect_runs(dir, {
                       {"extract, longest",
                        {"-e", "a.viv", "@longest.lst"},
                        "Not Found '" + longest + "'\nerr code = UNKNOWN_ERROR\nerr = UNKNOWN_ERROR\n",
                        shown_exit(-1)},
                       {"extract, longest with CR LF",
                        {"-e", "a.viv", "@longest_crlf.lst"},
                        "Not Found '" + longest + "'\nerr code = UNKNOWN_ERROR\nerr = UNKNOWN_ERROR\n",
                        shown_exit(-1)},
                       {"extract, too long",
                        {"-E", "a.viv", "@too_long.lst"},
                        "Extracting * 'a.txt'\na.txt\n" + refused + "err = ERR_FILE_NAME\n",
                        10},
                       {"compress, too long", {"-c", "@too_long.lst"}, "Compressing 'a.txt'\n." + refused, 10},
                       {"uncompress, too long at the end",
                        {"-u", "@too_long_last.lst"},
                        "UnCompressing 'a.txt'\n" + refused,
                        10},
                       {"delete, too long: the lines before stay done",
                        {"-d", "a.viv", "@too_long.lst"},
                        "Deleting 'a.txt'\nDeleting a.txt\n" + refused,
                        0},
                       {"add, too long", {"-a", "a.viv", "@too_long.lst"}, "Adding   'a.txt'\n" + refused, 0},
                   });
  EXPECT_EQ(dir.read("c.txt"), "compress me please");
  // The name of 32,767 bytes fails as any missing file does, and the batch goes on.
  RunResult r = run_korva(dir, {"-c", "@longest.lst"});
  EXPECT_EQ(r.out, nl("Compressing '" + longest + "'\nCompressing 'c.txt'\n."));
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(dir.read("c.txt"), "compress me please");
  // a.txt now stands behind b.fsh: the delete row took it out and the add row appended it. Work
  // done before the refused line is therefore kept.
  EXPECT_EQ(run_korva(dir, {"-L", "a.viv"}).out, nl("b.fsh\na.txt\n"));
}

// ---- a user's whole session ---------------------------------------------------------

TEST(Commands, round_trip_through_every_form_gives_back_every_file) {
  TempDir dir;
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 12; ++i) {
    std::string data;
    // Sizes run from 300 bytes for i = 0 to 11047 for i = 11. The bytes repeat every 251 or every
    // 17 positions, which gives the encoder matches to find, and they include zero bytes.
    for (int k = 0; k < 300 + i * 977; ++k) data.push_back(static_cast<char>((k * (i + 3)) % (i % 3 == 0 ? 251 : 17)));
    const std::string folder = i % 3 == 0 ? "art" : (i % 3 == 1 ? "art/cars" : "sound");
    std::string name = folder;
    // Members are stored without their folder, as the lookup at the end relies on, so the number
    // in the name has to keep the base names apart.
    name.append("/file").append(std::to_string(i)).append(i % 2 ? ".fsh" : ".dat");
    files.emplace_back(name, data);
    dir.write(name, data);
  }
  dir.write("art/skip.bak", "excluded by option");
  dir.write("art/old/ignored.fsh", "excluded folder");
  ASSERT_EQ(run_korva(dir, {"-n", "game.viv"}).code, 0);
  // The first pattern takes art with its subfolders, less the *.bak files and the folder old. The
  // second separates folder and mask with a backslash, which must work on POSIX as well.
  RunResult add = run_korva(dir, {"+a", "game.viv", "art/**@-*.bak@-old/", "sound\\*"});
  ASSERT_EQ(add.code, 0) << add.out;
  EXPECT_EQ(add.out.find("skip.bak"), std::string::npos);
  EXPECT_EQ(add.out.find("ignored"), std::string::npos);
  ASSERT_EQ(run_korva(dir, {"-l", "game.viv"}).code, 0);
  // A new archive is Plain, so this goes to Bigviv, Aligned, Plain and Bigviv again. The deletion
  // and the extraction below work on that last form.
  for (const char* word : {"-V", "+v", "-v", "-V"}) ASSERT_EQ(run_korva(dir, {word, "game.viv"}).code, 0) << word;
  // The ? stands for one character: file10.dat fits, while file11 has the extension .fsh.
  RunResult del = run_korva(dir, {"-d", "game.viv", "file1?.dat"});
  EXPECT_EQ(del.out, nl("Deleting file10.dat\n"));
  // With -r the members land in a folder named after the archive, game for game.viv, apart from
  // the source files they are compared with.
  RunResult ex = run_korva(dir, {"-r", "-E", "game.viv", "*"});
  ASSERT_EQ(ex.code, 0) << ex.out;
  for (const auto& [name, data] : files) {
    const std::string member = name.substr(name.rfind('/') + 1);
    if (member == "file10.dat") {
      EXPECT_FALSE(dir.exists("game/" + member));
      continue;
    }
    EXPECT_EQ(dir.read("game/" + member), data) << member;
  }
  EXPECT_EQ(run_korva(dir, {"+l", "game.viv"}).code, 0);
}

}  // namespace
}  // namespace korva::test
