// -e and -E end to end: where members go, what is printed, the image-tool
// hand-off, unsafe names and failures.
#include <gtest/gtest.h>

#include <algorithm>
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
  EXPECT_EQ(r.out, nl("Extracting   '*'\na.fsh\nb.txt\nc.FSH\nx.fsh.bak\n"));
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(dir.read("a.fsh"), kTenA);
  EXPECT_EQ(dir.read("b.txt"), "plain text");

  TempDir dir2;
  dir2.write("data.viv", sample_archive());
  r = run_korva(dir2, {"-E", "data.viv", "*.fsh *.txt"});
  EXPECT_EQ(r.out, nl("Extracting * '*.fsh *.txt'\na.fsh\nb.txt\n"));
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(dir2.read("a.fsh"), std::string(10, 'a'));
  EXPECT_EQ(dir2.read("b.txt"), "plain text");
  EXPECT_EQ(dir2.files(), (std::vector<std::string>{"a.fsh", "b.txt", "data.viv"}));
}

TEST(Extract, result_is_that_of_the_last_name) {
  TempDir dir;
  dir.write("a.viv", sample_archive());
  RunResult r = run_korva(dir, {"-e", "a.viv", "b.txt", "none.fsh"});
  EXPECT_EQ(r.out, nl("Extracting   'b.txt'\nb.txt\nNot Found 'none.fsh'\n"));
  EXPECT_EQ(r.code, shown_exit(-1));
  r = run_korva(dir, {"-e", "a.viv", "none.fsh", "b.txt"});
  EXPECT_EQ(r.out, nl("Not Found 'none.fsh'\nExtracting   'b.txt'\nb.txt\n"));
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
    EXPECT_EQ(r.out, nl("Extracting * '*.fsh b.txt'\n" + f + sep() + "a.fsh\n" + f + sep() + "b.txt\n"));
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
  EXPECT_EQ(r.out, nl("Extracting   'b.txt'\n." + sep() + "b.txt\n"));
  EXPECT_EQ(dir.read("b.txt"), "plain text");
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
  install_pixmill_recorder(dir / "bin");
  RunResult r = run_korva(dir, {"+r", "-e", "data.viv", "*"},
                          with_env({"PATH=" + search_path({(dir / "bin").string(), "/usr/bin", "/bin"})}));
  const std::string d = "data" + sep();
  EXPECT_EQ(r.out, nl("Extracting   '*'\n" + d + "a.fsh\n" + d + "b.txt\n" + d + "c.FSH\n" + d + "x.fsh.bak\n"));
  EXPECT_EQ(r.code, 0);
  std::string calls = wait_for_lines(pixmill_record(dir / "bin"), 2);
  // The tool runs on its own: the order of the two runs is not ours to fix.
  const std::string a = "-s -vlt " + d + "a.fsh\n";
  const std::string c = "-s -vlt " + d + "c.FSH\n";
  EXPECT_TRUE(calls == a + c || calls == c + a) << calls;
}

TEST(Extract, run_tool_mode_reports_a_missing_tool_once) {
  TempDir dir;
  dir.write("data.viv", sample_archive());
  RunResult r = run_korva(dir, {"+r", "-e", "data.viv", "*"}, with_env({"PATH=" + (dir / "nobin").string()}));
  const std::string d = "data" + sep();
  EXPECT_EQ(r.out, nl("Extracting   '*'\n" + d + "a.fsh\n" + d + "b.txt\n" + d + "c.FSH\n" + d + "x.fsh.bak\n" +
                      "dexmill Not Found in path. download from the image tool's own download page (see the KORVA "
                      "README)\n"));
  EXPECT_EQ(r.code, 0);
}

TEST(Extract, run_tool_mode_reports_a_tool_that_cannot_start) {
  TempDir dir;
  dir.write("data.viv", sample_archive());
  fs::create_directories(dir / "bin");
  // Found, but no program at all: the start fails.
  write_file(dir / "bin" / "pixmill.exe", "no program at all\n");
  fs::permissions(dir / "bin" / "pixmill.exe", fs::perms::owner_all);
  RunResult r = run_korva(dir, {"+r", "-e", "data.viv", "a.fsh"}, with_env({"PATH=" + (dir / "bin").string()}));
  EXPECT_EQ(r.out, nl("Extracting   'a.fsh'\ndata" + sep() + "a.fsh\ndexmill errcode 0\n"));
  EXPECT_EQ(r.code, 0);
}

TEST(Extract, tool_in_the_current_directory_comes_first) {
  TempDir dir;
  dir.write("data.viv", sample_archive());
  install_pixmill_recorder(dir.path());
  install_pixmill_recorder(dir / "bin");
  RunResult r = run_korva(dir, {"+r", "-e", "data.viv", "a.fsh"},
                          with_env({"PATH=" + search_path({(dir / "bin").string(), "/usr/bin", "/bin"})}));
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(wait_for_lines(pixmill_record(dir.path()), 1), "-s -vlt data" + sep() + "a.fsh\n");
  EXPECT_FALSE(fs::exists(pixmill_record(dir / "bin")));
}

TEST(Extract, two_members_of_one_name_both_print_and_the_later_wins) {
  TempDir dir;
  dir.write("a.viv", build_archive(Form::Plain, {{"x.txt", "first"}, {"x.txt", "second"}}));
  RunResult r = run_korva(dir, {"-e", "a.viv", "x.txt"});
  EXPECT_EQ(r.out, nl("Extracting   'x.txt'\nx.txt\nx.txt\n"));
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
  EXPECT_EQ(r.out, nl("Extracting   '*'\nok..txt\n"));
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"ok..txt", "work/a.viv"}));
}

// Names that would reach a device, an alternate data stream, or a file whose
// name Windows trims: skipped there, and written like any others elsewhere.
TEST(Extract, names_dangerous_only_on_windows_are_skipped_there) {
  const std::vector<std::string> dangerous = {
      "ab:c.txt", "data.bin:hidden", "x/y:z",    "CON",        "con.txt",       "Nul.tar.gz",
      "aux",      "PRN.fsh",         "COM1",     "com9.dat",   "LPT1",          "lpt9.log",
      "CON .txt", "dir/AUX/x.txt",   "art\\nul", "trail.",     "trail ",        "dot./x.txt",
      "space \\x.txt"};
  const std::vector<std::string> look_alikes = {"CONSOLE.txt", "COM10", "LPT0",     "com",   "xcon",
                                                "a.con",       "nul_x", "mid. dot", "mid .x"};
  std::vector<Member> members;
  for (size_t i = 0; i < dangerous.size() || i < look_alikes.size(); ++i) {
    if (i < dangerous.size()) members.push_back({dangerous[i], "d"});
    if (i < look_alikes.size()) members.push_back({look_alikes[i], "s"});
  }
  TempDir dir;
  dir.write("a.viv", build_archive(Form::Plain, members));
  RunResult r = run_korva(dir, {"-e", "a.viv", "*"});
  EXPECT_EQ(r.code, 0);
#ifdef _WIN32
  const bool written_on_this_platform = false;
#else
  const bool written_on_this_platform = true;
#endif
  std::string printed = "Extracting   '*'\n";
  std::vector<std::string> files = {"a.viv"};
  for (const Member& m : members) {
    if (m.data == "d" && !written_on_this_platform) continue;
    printed += m.name + "\n";
    std::string file = m.name;
    std::replace(file.begin(), file.end(), '\\', '/');
    files.push_back(file);
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(r.out, nl(printed));
  EXPECT_EQ(dir.files(), files);
  for (const std::string& name : look_alikes) EXPECT_EQ(dir.read(name), "s") << name;
}

TEST(Extract, names_with_folders_create_them_below_the_target) {
  TempDir dir;
  dir.write("art.viv", build_archive(Form::Plain, {{"y/b.fsh", "bbbb"}, {"art\\deep\\a.fsh", "aaaa"}}));
  RunResult r = run_korva(dir, {"-e", "art.viv", "*"});
  // A member name is printed as it is; only the folder part is korva's own.
  EXPECT_EQ(r.out, nl("Extracting   '*'\ny/b.fsh\nart\\deep\\a.fsh\n"));
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(dir.read("y/b.fsh"), "bbbb");
  EXPECT_EQ(dir.read("art/deep/a.fsh"), "aaaa");
  r = run_korva(dir, {"-r", "-e", "art.viv", "*"});
  EXPECT_EQ(r.out, nl("Extracting   '*'\nart" + sep() + "y/b.fsh\nart" + sep() + "art\\deep\\a.fsh\n"));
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
  EXPECT_EQ(r.out, nl("Extracting   '*'\ngood.txt\nerror: unable to read 'far.txt'\n"
                      "error: unable to write 'sub/x.txt'\nerr = ERR_READ\n"));
  EXPECT_EQ(r.code, 4);
  r = run_korva(dir, {"-e", "a.viv", "sub/x.txt"});
  EXPECT_EQ(r.out, nl("Extracting   'sub/x.txt'\nerror: unable to write 'sub/x.txt'\nerr = ERR_WRITE\n"));
  EXPECT_EQ(r.code, 12);
  EXPECT_EQ(dir.read("sub"), "a file where a folder is needed");
}

TEST(Extract, an_archive_with_a_size_warning_is_not_extracted) {
  TempDir dir;
  std::string data = build_archive(Form::Bigviv, {{"a.fsh", "12345"}});
  data[4] = 65;
  dir.write("a.viv", data);
  RunResult r = run_korva(dir, {"-e", "a.viv", "*"});
  EXPECT_EQ(r.out, nl("Warning viv size a.viv 1\n"));
  EXPECT_EQ(r.code, 5);
  EXPECT_FALSE(dir.exists("a.fsh"));
}

TEST(Extract, real_archives_extract_their_members_exactly) {
  const fs::path real = fs::path(fixtures_dir()) / "real";
  TempDir dir;
  dir.write("two.big", read_file(real / "editor-two-members.big"));
  RunResult r = run_korva(dir, {"-E", "two.big", "*"});
  EXPECT_EQ(r.out, nl("Extracting * '*'\ncomplex.docx\nsimple.txt\n"));
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(dir.read("complex.docx"), read_file(real / "complex.docx"));
  EXPECT_EQ(dir.read("simple.txt"), read_file(real / "simple.txt"));
  // Names that begin with "/" are absolute: nothing is written for them.
  dir.write("slash.big", read_file(real / "slash-names.big"));
  r = run_korva(dir, {"-e", "slash.big", "*"});
  EXPECT_EQ(r.out, nl("Extracting   '*'\n"));
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"complex.docx", "simple.txt", "slash.big", "two.big"}));
}

TEST(Extract, list_file_lines_are_pattern_lists) {
  TempDir dir;
  dir.write("a.viv", sample_archive());
  dir.write("names.lst", "b.txt c.FSH\r\n\nlast.txt");
  RunResult r = run_korva(dir, {"-e", "a.viv", "@names.lst"});
  EXPECT_EQ(r.out, nl("Extracting   'b.txt c.FSH'\nb.txt\nc.FSH\nNot Found ''\nerr code = UNKNOWN_ERROR\n"
                      "err = UNKNOWN_ERROR\n"));
  EXPECT_EQ(r.code, shown_exit(-1));
  r = run_korva(dir, {"-e", "a.viv", "@missing.lst"});
  EXPECT_EQ(r.out, nl("error opening missing.lst\nerr = ERR_OPEN\n"));
  EXPECT_EQ(r.code, 3);
}

}  // namespace
}  // namespace korva::test
