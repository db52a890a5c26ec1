// -e and -E end to end: where members go, what is printed, the image-tool
// hand-off, unsafe names and failures.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/archive_builder.h"
#include "support/e2e.h"

namespace korva::test {
namespace {

namespace fs = std::filesystem;

// Ten bytes 'a' as a RefPack stream.
const std::string kTenA = bytes({0x10, 0xFB, 0, 0, 10, 0x19, 0, 'a', 0xFC});

std::string sample_archive() {
  return build_archive(Form::Plain,
                       {{"a.fsh", kTenA}, {"b.txt", "plain text"}, {"c.FSH", "stored image"}, {"x.fsh.bak", "old"}});
}

TEST(Extract, flat_extraction_writes_members_as_stored_or_decoded) {
  TempDir dir;
  dir.write("data.viv", sample_archive());
  RunResult r = run_korva(dir, {"-e", "data.viv", "*"});
  EXPECT_EQ(r.out, "Extracting   '*'\na.fsh\nb.txt\nc.FSH\nx.fsh.bak\n");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(dir.read("a.fsh"), kTenA);
  EXPECT_EQ(dir.read("b.txt"), "plain text");

  TempDir dir2;
  dir2.write("data.viv", sample_archive());
  r = run_korva(dir2, {"-E", "data.viv", "*.fsh *.txt"});
  EXPECT_EQ(r.out, "Extracting * '*.fsh *.txt'\na.fsh\nb.txt\n");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(dir2.read("a.fsh"), std::string(10, 'a'));
  EXPECT_EQ(dir2.read("b.txt"), "plain text");
  EXPECT_EQ(dir2.files(), (std::vector<std::string>{"a.fsh", "b.txt", "data.viv"}));
}

TEST(Extract, result_is_that_of_the_last_name) {
  TempDir dir;
  dir.write("a.viv", sample_archive());
  RunResult r = run_korva(dir, {"-e", "a.viv", "b.txt", "none.fsh"});
  EXPECT_EQ(r.out, "Extracting   'b.txt'\nb.txt\nNot Found 'none.fsh'\n");
  EXPECT_EQ(r.code, shown_exit(-1));
  r = run_korva(dir, {"-e", "a.viv", "none.fsh", "b.txt"});
  EXPECT_EQ(r.out, "Not Found 'none.fsh'\nExtracting   'b.txt'\nb.txt\n");
  EXPECT_EQ(r.code, 0);
}

TEST(Extract, into_the_folder_named_after_the_archive) {
  struct FolderCase {
    const char* archive;
    const char* folder;
  };
  const FolderCase cases[] = {{"data.viv", "data"}, {"my.data.viv", "my"}, {".viv", "."}};
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.archive);
    TempDir dir;
    dir.write(c.archive, sample_archive());
    RunResult r = run_korva(dir, {"-r", "-E", c.archive, "*.fsh b.txt"});
    const std::string f = c.folder;
    EXPECT_EQ(r.out, "Extracting * '*.fsh b.txt'\n" + f + "/a.fsh\n" + f + "/b.txt\n");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(dir.read(f + "/a.fsh"), std::string(10, 'a'));
    EXPECT_EQ(dir.read(f + "/b.txt"), "plain text");
  }
}

TEST(Extract, folder_that_cannot_be_made_falls_back_to_the_current_directory) {
  TempDir dir;
  dir.write("data.viv", sample_archive());
  dir.write("data", "a file in the folder's place");
  RunResult r = run_korva(dir, {"-r", "-e", "data.viv", "b.txt"});
  EXPECT_EQ(r.out, "Extracting   'b.txt'\n./b.txt\n");
  EXPECT_EQ(dir.read("b.txt"), "plain text");
}

// A recording image tool: appends its arguments to a file, one run per line.
void install_recorder(const TempDir& dir, const std::string& record) {
  fs::create_directories(dir / "bin");
  write_file(dir / "bin" / "pixmill.exe", "#!/bin/sh\necho \"$@\" >> '" + record + "'\n");
  fs::permissions(dir / "bin" / "pixmill.exe", fs::perms::owner_all);
}

std::string wait_for_lines(const fs::path& file, size_t lines) {
  for (int i = 0; i < 500; ++i) {
    std::string text = read_file(file);
    if (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return read_file(file);
}

TEST(Extract, run_tool_mode_hands_fsh_files_to_the_tool) {
  TempDir dir;
  dir.write("data.viv", sample_archive());
  const std::string record = (dir / "record.txt").string();
  install_recorder(dir, record);
  RunResult r = run_korva(dir, {"+r", "-e", "data.viv", "*"},
                          with_env({"PATH=" + (dir / "bin").string() + ":/usr/bin:/bin"}));
  EXPECT_EQ(r.out, "Extracting   '*'\ndata/a.fsh\ndata/b.txt\ndata/c.FSH\ndata/x.fsh.bak\n");
  EXPECT_EQ(r.code, 0);
  std::string calls = wait_for_lines(record, 2);
  // The tool runs on its own: the order of the two runs is not ours to fix.
  EXPECT_TRUE(calls == "-s -vlt data/a.fsh\n-s -vlt data/c.FSH\n" || calls == "-s -vlt data/c.FSH\n-s -vlt data/a.fsh\n")
      << calls;
}

TEST(Extract, run_tool_mode_reports_a_missing_tool_once) {
  TempDir dir;
  dir.write("data.viv", sample_archive());
  RunResult r = run_korva(dir, {"+r", "-e", "data.viv", "*"}, with_env({"PATH=" + (dir / "nobin").string()}));
  EXPECT_EQ(r.out,
            "Extracting   '*'\ndata/a.fsh\ndata/b.txt\ndata/c.FSH\ndata/x.fsh.bak\n"
            "dexmill Not Found in path. download from the image tool's own download page (see the KORVA README)\n");
  EXPECT_EQ(r.code, 0);
}

TEST(Extract, run_tool_mode_reports_a_tool_that_cannot_start) {
  TempDir dir;
  dir.write("data.viv", sample_archive());
  fs::create_directories(dir / "bin");
  write_file(dir / "bin" / "pixmill.exe", "no program at all\n");
  fs::permissions(dir / "bin" / "pixmill.exe", fs::perms::owner_all);
  RunResult r = run_korva(dir, {"+r", "-e", "data.viv", "a.fsh"}, with_env({"PATH=" + (dir / "bin").string()}));
  EXPECT_EQ(r.out, "Extracting   'a.fsh'\ndata/a.fsh\ndexmill errcode 0\n");
  EXPECT_EQ(r.code, 0);
}

TEST(Extract, tool_in_the_current_directory_comes_first) {
  TempDir dir;
  dir.write("data.viv", sample_archive());
  const std::string record = (dir / "record.txt").string();
  install_recorder(dir, record);
  fs::copy_file(dir / "bin" / "pixmill.exe", dir / "pixmill.exe");
  write_file(dir / "bin" / "pixmill.exe", "#!/bin/sh\necho wrong >> '" + record + "'\n");
  RunResult r = run_korva(dir, {"+r", "-e", "data.viv", "a.fsh"}, with_env({"PATH=" + (dir / "bin").string()}));
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(wait_for_lines(record, 1), "-s -vlt data/a.fsh\n");
}

TEST(Extract, two_members_of_one_name_both_print_and_the_later_wins) {
  TempDir dir;
  dir.write("a.viv", build_archive(Form::Plain, {{"x.txt", "first"}, {"x.txt", "second"}}));
  RunResult r = run_korva(dir, {"-e", "a.viv", "x.txt"});
  EXPECT_EQ(r.out, "Extracting   'x.txt'\nx.txt\nx.txt\n");
  EXPECT_EQ(dir.read("x.txt"), "second");
}

TEST(Extract, unsafe_names_are_never_written) {
  TempDir dir;
  fs::create_directories(dir / "work");
  const std::vector<Member> members = {
      {"/abs.txt", "1"},   {"\\abs.txt", "2"},   {"C:drive.txt", "3"}, {"c:\\x.txt", "4"},
      {"../up.txt", "5"},  {"a/../../up2.txt", "6"}, {"..\\up3.txt", "7"}, {"ok..txt", "8"},
  };
  write_file(dir / "work" / "a.viv", build_archive(Form::Plain, members));
  RunResult r = run_korva(dir, {"-e", "work/a.viv", "*"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "Extracting   '*'\nok..txt\n");
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"ok..txt", "work/a.viv"}));
}

TEST(Extract, names_with_folders_create_them_below_the_target) {
  TempDir dir;
  dir.write("art.viv", build_archive(Form::Plain, {{"y/b.fsh", "bbbb"}, {"art\\deep\\a.fsh", "aaaa"}}));
  RunResult r = run_korva(dir, {"-e", "art.viv", "*"});
  EXPECT_EQ(r.out, "Extracting   '*'\ny/b.fsh\nart\\deep\\a.fsh\n");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(dir.read("y/b.fsh"), "bbbb");
  EXPECT_EQ(dir.read("art/deep/a.fsh"), "aaaa");
  r = run_korva(dir, {"-r", "-e", "art.viv", "*"});
  EXPECT_EQ(r.out, "Extracting   '*'\nart/y/b.fsh\nart/art\\deep\\a.fsh\n");
  EXPECT_EQ(dir.read("art/y/b.fsh"), "bbbb");
  EXPECT_EQ(dir.read("art/art/deep/a.fsh"), "aaaa");
}

TEST(Extract, members_that_cannot_be_read_or_written_are_reported) {
  TempDir dir;
  std::string data = build_archive(Form::Plain, {{"good.txt", "good"}, {"far.txt", "gone"}, {"sub/x.txt", "x"}});
  // far.txt claims bytes far beyond the end of the file.
  set_be32(&data, 16 + 8 + 9, 1000000);
  dir.write("a.viv", data);
  dir.write("sub", "a file where a folder is needed");
  RunResult r = run_korva(dir, {"-e", "a.viv", "*"});
  EXPECT_EQ(r.out,
            "Extracting   '*'\ngood.txt\nerror: unable to read 'far.txt'\n"
            "error: unable to write 'sub/x.txt'\nerr = ERR_READ\n");
  EXPECT_EQ(r.code, 4);
  r = run_korva(dir, {"-e", "a.viv", "sub/x.txt"});
  EXPECT_EQ(r.out, "Extracting   'sub/x.txt'\nerror: unable to write 'sub/x.txt'\nerr = ERR_WRITE\n");
  EXPECT_EQ(r.code, 12);
  EXPECT_EQ(dir.read("sub"), "a file where a folder is needed");
}

TEST(Extract, an_archive_with_a_size_warning_is_not_extracted) {
  TempDir dir;
  std::string data = build_archive(Form::Bigviv, {{"a.fsh", "12345"}});
  data[4] = 65;
  dir.write("a.viv", data);
  RunResult r = run_korva(dir, {"-e", "a.viv", "*"});
  EXPECT_EQ(r.out, "Warning viv size a.viv 1\n");
  EXPECT_EQ(r.code, 5);
  EXPECT_FALSE(dir.exists("a.fsh"));
}

TEST(Extract, real_archives_extract_their_members_exactly) {
  const fs::path real = fs::path(fixtures_dir()) / "real";
  TempDir dir;
  dir.write("two.big", read_file(real / "editor-two-members.big"));
  RunResult r = run_korva(dir, {"-E", "two.big", "*"});
  EXPECT_EQ(r.out, "Extracting * '*'\ncomplex.docx\nsimple.txt\n");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(dir.read("complex.docx"), read_file(real / "complex.docx"));
  EXPECT_EQ(dir.read("simple.txt"), read_file(real / "simple.txt"));
  // Names that begin with "/" are absolute: nothing is written for them.
  dir.write("slash.big", read_file(real / "slash-names.big"));
  r = run_korva(dir, {"-e", "slash.big", "*"});
  EXPECT_EQ(r.out, "Extracting   '*'\n");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"complex.docx", "simple.txt", "slash.big", "two.big"}));
}

TEST(Extract, list_file_lines_are_pattern_lists) {
  TempDir dir;
  dir.write("a.viv", sample_archive());
  dir.write("names.lst", "b.txt c.FSH\r\n\nlast.txt");
  RunResult r = run_korva(dir, {"-e", "a.viv", "@names.lst"});
  EXPECT_EQ(r.out,
            "Extracting   'b.txt c.FSH'\nb.txt\nc.FSH\nNot Found ''\nerr code = UNKNOWN_ERROR\n"
            "err = UNKNOWN_ERROR\n");
  EXPECT_EQ(r.code, shown_exit(-1));
  r = run_korva(dir, {"-e", "a.viv", "@missing.lst"});
  EXPECT_EQ(r.out, "error opening missing.lst\nerr = ERR_OPEN\n");
  EXPECT_EQ(r.code, 3);
}

}  // namespace
}  // namespace korva::test
