// -e and -E end to end: where members go, what is printed, the image-tool
// hand-off, unsafe names and failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/testing.h"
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

TEST(Extract, a_stream_that_does_not_decode_is_written_as_stored_and_told) {
  // Its first command copies from before the start of its output.
  const std::string damaged = bytes({0x10, 0xFB, 0, 0, 10, 0x00, 0x05, 0xFC});
  TempDir dir;
  dir.write("data.viv", build_archive(Form::Plain, {{"bad.fsh", damaged}, {"a.fsh", kTenA}}));
  RunResult r = run_korva(dir, {"-E", "data.viv", "*.fsh"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, nl("Extracting * '*.fsh'\nbad.fsh\na.fsh\n"));
  EXPECT_EQ(r.err, expected_banner() +
                       nl("Not decoded 'bad.fsh': its RefPack stream is damaged, so it is written as stored\n"));
  EXPECT_EQ(dir.read("bad.fsh"), damaged);
  EXPECT_EQ(dir.read("a.fsh"), std::string(10, 'a'));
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
  if (!platform::start_of_a_non_program_fails((dir / "bin" / "pixmill.exe").string())) {
    GTEST_SKIP() << "this host starts a child before it knows that the program cannot run (a user-mode emulator)";
  }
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
      {"/abs.txt", "1"},  {"\\abs.txt", "2"},       {"C:drive.txt", "3"}, {"c:\\x.txt", "4"},
      {"../up.txt", "5"}, {"a/../../up2.txt", "6"}, {"..\\up3.txt", "7"}, {"ok..txt", "8"},
  };
  write_file(dir / "work" / "a.viv", build_archive(Form::Plain, members));
  RunResult r = run_korva(dir, {"-e", "work/a.viv", "*"});
  EXPECT_EQ(r.code, 12);
  EXPECT_EQ(r.out, nl("Extracting   '*'\nok..txt\nerr = ERR_WRITE\n"));
  std::string skipped;
  for (const Member& m : members) {
    if (m.name != "ok..txt") skipped += "Not written '" + m.name + "': unsafe name\n";
  }
  EXPECT_EQ(r.err, expected_banner() + nl(skipped));
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"ok..txt", "work/a.viv"}));
}

// Nothing but unsafe names: still the extraction line, then a line on standard
// error for each member, and a failing exit code, even where -s keeps
// standard output quiet.
TEST(Extract, members_not_written_are_reported_on_standard_error) {
  TempDir dir;
  dir.write("u.viv", build_archive(Form::Plain, {{"../x", "up"}, {"/abs", "root"}}));
  const std::string reported = nl("Not written '../x': unsafe name\nNot written '/abs': unsafe name\n");
  RunResult r = run_korva(dir, {"-e", "u.viv", "*"});
  EXPECT_EQ(r.out, nl("Extracting   '*'\nerr = ERR_WRITE\n"));
  EXPECT_EQ(r.err, expected_banner() + reported);
  EXPECT_EQ(r.code, 12);
  r = run_korva(dir, {"-s", "-e", "u.viv", "*"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, expected_banner() + reported);
  EXPECT_EQ(r.code, 12);
  // A list file stops at the failing line, as it does for any failure.
  dir.write("names.lst", "../x\n/abs\n");
  r = run_korva(dir, {"-e", "u.viv", "@names.lst"});
  EXPECT_EQ(r.out, nl("Extracting   '../x'\nerr code = ERR_WRITE\nerr = ERR_WRITE\n"));
  EXPECT_EQ(r.err, expected_banner() + nl("Not written '../x': unsafe name\n"));
  EXPECT_EQ(r.code, 12);
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"names.lst", "u.viv"}));
}

// Names that would reach a device, an alternate data stream, or a file whose
// name Windows trims: skipped there, and written like any others elsewhere.
TEST(Extract, names_dangerous_only_on_windows_are_skipped_there) {
  const std::vector<std::string> dangerous = {"ab:c.txt", "data.bin:hidden", "x/y:z",        "CON",
                                              "con.txt",  "Nul.tar.gz",      "aux",          "PRN.fsh",
                                              "COM1",     "com9.dat",        "LPT1",         "lpt9.log",
                                              "CON .txt", "dir/AUX/x.txt",   "art\\nul",     "trail.",
                                              "trail ",   "dot./x.txt",      "space \\x.txt"};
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
#ifdef _WIN32
  const bool written_on_this_platform = false;
#else
  const bool written_on_this_platform = true;
#endif
  EXPECT_EQ(r.code, written_on_this_platform ? 0 : 12);
  std::string printed = "Extracting   '*'\n";
  std::string skipped;
  std::vector<std::string> files = {"a.viv"};
  for (const Member& m : members) {
    if (m.data == "d" && !written_on_this_platform) {
      skipped += "Not written '" + m.name + "': unsafe name\n";
      continue;
    }
    printed += m.name + "\n";
    std::string file = m.name;
    std::replace(file.begin(), file.end(), '\\', '/');
    files.push_back(file);
  }
  if (!skipped.empty()) printed += "err = ERR_WRITE\n";
  std::sort(files.begin(), files.end());
  EXPECT_EQ(r.out, nl(printed));
  EXPECT_EQ(r.err, expected_banner() + nl(skipped));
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
  const std::string in_the_way = "Not written 'sub/x.txt': a file is in the way of a folder on its path\n";
  const std::string unread = "Not written 'far.txt': its bytes could not be read from the archive\n";
  EXPECT_EQ(r.out, nl("Extracting   '*'\ngood.txt\nerror: unable to read 'far.txt'\n"
                      "error: unable to write 'sub/x.txt'\nerr = ERR_READ\n"));
  EXPECT_EQ(r.err, expected_banner() + nl(unread + in_the_way));
  EXPECT_EQ(r.code, 4);
  r = run_korva(dir, {"-e", "a.viv", "sub/x.txt"});
  EXPECT_EQ(r.out, nl("Extracting   'sub/x.txt'\nerror: unable to write 'sub/x.txt'\nerr = ERR_WRITE\n"));
  EXPECT_EQ(r.err, expected_banner() + nl(in_the_way));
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
  EXPECT_EQ(r.out, nl("Extracting   '*'\nerr = ERR_WRITE\n"));
  EXPECT_EQ(r.err, expected_banner() + nl("Not written '/test/hello.txt': unsafe name\n"
                                          "Not written '/test/world.txt': unsafe name\n"));
  EXPECT_EQ(r.code, 12);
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

// ---- links, hard links and the archive itself ----------------------------------

// Where a link cannot be made (Windows' std::filesystem under Wine), the cases
// that need one are skipped.
bool make_link(const fs::path& target, const fs::path& link) {
  std::error_code ec;
  if (fs::is_directory(target)) {
    fs::create_directory_symlink(target, link, ec);
  } else {
    fs::create_symlink(target, link, ec);
  }
  return !ec;
}

bool make_hard_link(const fs::path& target, const fs::path& link) {
  std::error_code ec;
  fs::create_hard_link(target, link, ec);
  return !ec;
}

// The file that a link or hard link at the destination leads to is never
// written: the destination is replaced by a new file of its own.
TEST(Extract, a_link_or_hard_link_at_the_destination_is_replaced_not_written_through) {
  struct LinkCase {
    const char* what;
    std::vector<std::string> args;  // before the archive and the name
    const char* destination;        // below the working folder
    bool hard;
  };
  const LinkCase cases[] = {
      {"flat, symbolic link", {"-e"}, "a", false},
      {"flat, hard link", {"-e"}, "a", true},
      {"into the folder, symbolic link", {"-r", "-e"}, "s/a", false},
      {"into the folder, hard link", {"-r", "-E"}, "s/a", true},
  };
  std::string not_made;
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    TempDir elsewhere;
    dir.write("s.viv", build_archive(Form::Plain, {{"a", "PWNED\n"}}));
    elsewhere.write("planted", "mine\n");
    fs::create_directories(dir / "s");
    const bool made = c.hard ? make_hard_link(elsewhere / "planted", dir / c.destination)
                             : make_link(elsewhere / "planted", dir / c.destination);
    if (!made) {
      not_made += std::string(" [") + c.what + "]";
      continue;
    }
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"s.viv", "a"});
    RunResult r = run_korva(dir, args);
    const std::string printed = std::string(c.destination) == "a" ? std::string("a") : std::string("s") + sep() + "a";
    EXPECT_EQ(r.out, nl(std::string("Extracting ") + (c.args.back() == "-E" ? "*" : " ") + " 'a'\n" + printed + "\n"));
    EXPECT_EQ(r.err, expected_banner());
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(elsewhere.read("planted"), "mine\n");
    EXPECT_FALSE(fs::is_symlink(dir / c.destination));
    EXPECT_EQ(dir.read(c.destination), "PWNED\n");
    EXPECT_EQ(elsewhere.files(), std::vector<std::string>{"planted"});
    // The new file was made beside the destination and renamed: nothing else is left.
    std::vector<std::string> files = {c.destination, "s.viv"};
    std::sort(files.begin(), files.end());
    EXPECT_EQ(dir.files(), files);
  }
  // The cases that could run have been checked; the others are said to be skipped.
  if (!not_made.empty()) GTEST_SKIP() << "links cannot be made here for:" << not_made;
}

// A folder on the member's path that is a link (the folder named after the
// archive counts, with -r) could lead anywhere: the member is not written.
TEST(Extract, a_member_whose_folder_is_a_link_is_not_written) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links: neither std::filesystem on Windows nor Wine can make them";
#endif
  struct FolderLinkCase {
    const char* what;
    const char* prefix;  // "-r" or empty
    const char* link;    // below the working folder, pointing elsewhere
    const char* member;
  };
  const FolderLinkCase cases[] = {
      {"flat, member's folder", "", "out", "out/x"},
      {"flat, deeper folder", "", "deep/out", "deep\\out\\x"},
      {"the archive's folder", "-r", "s", "x"},
      {"a folder inside the archive's folder", "-r", "s/out", "out/x"},
  };
  for (const FolderLinkCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    TempDir elsewhere;
    dir.write("s.viv", build_archive(Form::Plain, {{c.member, "PWNED"}, {"ok", "fine"}}));
    fs::create_directories((dir / c.link).parent_path());
    ASSERT_TRUE(make_link(elsewhere.path(), dir / c.link));
    std::vector<std::string> args = {"-e", "s.viv", "*"};
    if (*c.prefix) args.insert(args.begin(), c.prefix);
    RunResult r = run_korva(dir, args);
    // Through the archive's own folder, no member at all can be written.
    const bool whole_folder = std::string(c.link) == "s";
    const std::string ok = whole_folder ? "" : (*c.prefix ? "s" + sep() : std::string()) + "ok\n";
    EXPECT_EQ(r.out, nl("Extracting   '*'\n" + ok + "err = ERR_WRITE\n"));
    std::string reported = "Not written '" + std::string(c.member) + "': a folder on its path is a link\n";
    if (whole_folder) reported += "Not written 'ok': a folder on its path is a link\n";
    EXPECT_EQ(r.err, expected_banner() + nl(reported));
    EXPECT_EQ(r.code, 12);
    EXPECT_EQ(elsewhere.files(), std::vector<std::string>{});
    EXPECT_TRUE(fs::is_symlink(dir / c.link));
  }
  // A link to a folder that does not exist is no way out either.
  TempDir dir;
  dir.write("s.viv", build_archive(Form::Plain, {{"x", "PWNED"}}));
  ASSERT_TRUE(make_link(dir / "nowhere", dir / "s"));
  RunResult r = run_korva(dir, {"-r", "-e", "s.viv", "x"});
  EXPECT_EQ(r.out, nl("Extracting   'x'\nerr = ERR_WRITE\n"));
  EXPECT_EQ(r.err, expected_banner() + nl("Not written 'x': a folder on its path is a link\n"));
  EXPECT_FALSE(dir.exists("nowhere"));
  EXPECT_EQ(dir.files(), std::vector<std::string>{"s.viv"});
}

// An archive that holds a member of its own name would overwrite itself and
// lose every member still to come.
TEST(Extract, the_archive_being_read_is_never_a_destination) {
  std::string other;
  for (int i = 1; i <= 1000; ++i) other += std::to_string(i) + "\n";
  const std::string archive = build_archive(Form::Plain, {{"self.viv", "tiny\n"}, {"other", other}});
  TempDir dir;
  dir.write("self.viv", archive);
  RunResult r = run_korva(dir, {"-e", "self.viv", "*"});
  EXPECT_EQ(r.out, nl("Extracting   '*'\nother\nerr = ERR_WRITE\n"));
  EXPECT_EQ(r.err, expected_banner() + nl("Not written 'self.viv': it is the archive being read\n"));
  EXPECT_EQ(r.code, 12);
  EXPECT_EQ(dir.read("self.viv"), archive);
  EXPECT_EQ(dir.read("other"), other);

  // Another name of the same file is the archive too; a link to it is just a
  // link, replaced like any other.
  TempDir dir2;
  dir2.write("arc.viv", build_archive(Form::Plain, {{"again.viv", "tiny\n"}, {"link.viv", "new\n"}}));
  if (!make_hard_link(dir2 / "arc.viv", dir2 / "again.viv")) GTEST_SKIP() << "hard links cannot be made here";
  const bool linked = make_link(dir2 / "arc.viv", dir2 / "link.viv");
  const std::string before = dir2.read("arc.viv");
  r = run_korva(dir2, {"-e", "arc.viv", "*"});
  EXPECT_EQ(r.out, nl(std::string("Extracting   '*'\n") + "link.viv\nerr = ERR_WRITE\n"));
  EXPECT_EQ(r.err, expected_banner() + nl("Not written 'again.viv': it is the archive being read\n"));
  EXPECT_EQ(r.code, 12);
  EXPECT_EQ(dir2.read("arc.viv"), before);
  EXPECT_EQ(dir2.read("again.viv"), before);
  EXPECT_EQ(dir2.read("link.viv"), "new\n");
  if (linked) {
    EXPECT_FALSE(fs::is_symlink(dir2 / "link.viv"));
  }
}

// With +r an archive could bring its own image tool and have it started.
TEST(Extract, run_tool_mode_never_writes_the_image_tool) {
  TempDir dir;
  install_pixmill_recorder(dir / "bin");
  const std::string tool = read_file(dir / "bin" / "pixmill.exe");
  dir.write("data.viv", build_archive(Form::Plain, {{"pixmill.exe", "evil"},
                                                    {"sub\\PixMill.EXE", "evil"},
                                                    {"twin", "evil"},
                                                    {"a.fsh", "image"}}));
  fs::create_directories(dir / "data");
  // Another name of the tool that was found is the tool all the same.
  const bool twin = make_hard_link(dir / "bin" / "pixmill.exe", dir / "data" / "twin");
  RunResult r = run_korva(dir, {"+r", "-e", "data.viv", "*"},
                          with_env({"PATH=" + search_path({(dir / "bin").string(), "/usr/bin", "/bin"})}));
  const std::string d = "data" + sep();
  EXPECT_EQ(r.out, nl("Extracting   '*'\n" + (twin ? "" : d + "twin\n") + d + "a.fsh\nerr = ERR_WRITE\n"));
  EXPECT_EQ(r.err, expected_banner() + nl(std::string("Not written 'pixmill.exe': it is the image tool\n") +
                                          "Not written 'sub\\PixMill.EXE': it is the image tool\n" +
                                          (twin ? "Not written 'twin': it is the image tool\n" : "")));
  EXPECT_EQ(r.code, 12);
  EXPECT_EQ(wait_for_lines(pixmill_record(dir / "bin"), 1), "-s -vlt " + d + "a.fsh\n");
  EXPECT_EQ(read_file(dir / "bin" / "pixmill.exe"), tool);
  EXPECT_FALSE(dir.exists("data/pixmill.exe"));
  EXPECT_FALSE(dir.exists("data/sub"));
}

// The image tool is looked for in the current folder first: a member of its
// name written there, in any mode, would be started by a later +r.
TEST(Extract, no_mode_writes_the_image_tool_into_the_current_folder) {
  struct ToolCase {
    const char* what;
    const char* archive;  // its name decides -r's folder
    std::vector<std::string> args;
    const char* member;
    const char* written;  // where it may go instead, or null
  };
  const ToolCase cases[] = {
      {"flat", "data.viv", {"-e", "data.viv", "*"}, "pixmill.exe", nullptr},
      {"flat, decoded, any case", "data.viv", {"-E", "data.viv", "*"}, "PixMill.EXE", nullptr},
      {"flat, through a '.' folder", "data.viv", {"-e", "data.viv", "*"}, "./pixmill.exe", nullptr},
      {"-r falling back to the current folder", ".viv", {"-r", "-e", ".viv", "*"}, "pixmill.exe", nullptr},
      {"flat, in a folder below", "data.viv", {"-e", "data.viv", "*"}, "sub/pixmill.exe", "sub/pixmill.exe"},
      {"-r, in the archive's folder", "data.viv", {"-r", "-e", "data.viv", "*"}, "pixmill.exe", "data/pixmill.exe"},
  };
  for (const ToolCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write(c.archive, build_archive(Form::Plain, {{c.member, "just bytes"}, {"b.txt", "fine"}}));
    RunResult r = run_korva(dir, c.args);
    std::vector<std::string> files = {c.archive, "b.txt"};
    if (std::string(c.archive) == "data.viv" && c.args[0] == "-r") files = {"data.viv", "data/b.txt"};
    if (c.written) {
      EXPECT_EQ(r.code, 0);
      EXPECT_EQ(r.err, expected_banner());
      EXPECT_EQ(dir.read(c.written), "just bytes");
      files.push_back(c.written);
    } else {
      EXPECT_EQ(r.code, 12);
      EXPECT_EQ(r.err, expected_banner() +
                           nl("Not written '" + std::string(c.member) + "': it would be taken for the image tool\n"));
    }
    std::sort(files.begin(), files.end());
    EXPECT_EQ(dir.files(), files);
  }
}

TEST(Extract, extracted_files_get_the_permissions_of_any_new_file) {
  TempDir dir;
  dir.write("a.viv", build_archive(Form::Plain, {{"new.txt", "1"}, {"old.txt", "2"}}));
  dir.write("old.txt", "before");
  fs::permissions(dir / "old.txt", fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  // What the umask leaves of 0666: the mode of a file this test creates plainly.
  dir.write("plain.txt", "");
  const fs::perms plain = fs::status(dir / "plain.txt").permissions();
  RunResult r = run_korva(dir, {"-e", "a.viv", "*"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(fs::status(dir / "new.txt").permissions(), plain);
  EXPECT_EQ(fs::status(dir / "old.txt").permissions(), plain);
  EXPECT_EQ(dir.read("old.txt"), "2");
}

TEST(Extract, a_new_file_that_cannot_take_the_destination_is_removed) {
  TempDir dir;
  dir.write("a.viv", build_archive(Form::Plain, {{"d", "data"}, {"e", "fine"}}));
  dir.write("d/inside", "kept");
  RunResult r = run_korva(dir, {"-e", "a.viv", "*"});
  EXPECT_EQ(r.out, nl("Extracting   '*'\nerror: unable to write 'd'\ne\nerr = ERR_WRITE\n"));
  EXPECT_EQ(r.err, expected_banner() + nl("Not written 'd': a folder of that name is in the way\n"));
  EXPECT_EQ(r.code, 12);
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"a.viv", "d/inside", "e"}));
}

// A member that is not written is told on standard error with its reason,
// whether a rule refused it or the file system did, and leaves no folder
// made for it behind.
TEST(Extract, every_member_not_written_is_told_why_and_leaves_no_folder) {
  struct NotWrittenCase {
    const char* what;
    std::string member;
    const char* reason;
    bool write_failed;  // the file system refused it: also an error line on standard output
  };
  const std::string too_long(300, 'x');
  std::vector<NotWrittenCase> cases = {
      {"a name that names a folder", "d/", "its name names no file", false},
      {"the current folder", ".", "its name names no file", false},
      {"a folder's own '.'", "new/deeper/.", "its name names no file", false},
  };
#ifndef _WIN32
  // Windows takes long names in the "\\?\" form and tells of them otherwise.
  cases.push_back({"a name too long", too_long, "its name is too long for the file system", true});
  cases.push_back(
      {"a name too long in new folders", "new/deeper/" + too_long, "its name is too long for the file system", true});
#endif
  for (const NotWrittenCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("a.viv", build_archive(Form::Plain, {{c.member, "data"}, {"ok.txt", "fine"}}));
    RunResult r = run_korva(dir, {"-e", "a.viv", "*"});
    const std::string failed = c.write_failed ? "error: unable to write '" + c.member + "'\n" : "";
    EXPECT_EQ(r.out, nl("Extracting   '*'\n" + failed + "ok.txt\nerr = ERR_WRITE\n"));
    EXPECT_EQ(r.err, expected_banner() + nl("Not written '" + c.member + "': " + c.reason + "\n"));
    EXPECT_EQ(r.code, 12);
    EXPECT_EQ(dir.files(), (std::vector<std::string>{"a.viv", "ok.txt"}));
    EXPECT_FALSE(dir.exists("new"));
    EXPECT_FALSE(dir.exists("d"));
  }
  // Many of them make nothing either.
  TempDir dir;
  dir.write("a.viv", build_archive(Form::Plain, std::vector<Member>(2000, Member{"d/", "x"})));
  RunResult r = run_korva(dir, {"-s", "-e", "a.viv", "*"});
  EXPECT_EQ(r.code, 12);
  EXPECT_EQ(dir.files(), std::vector<std::string>{"a.viv"});
  EXPECT_FALSE(dir.exists("d"));
}

// Two member names that the file system takes for one file (another case of
// the name where case is folded): the second would silently replace the
// first, so it is not written. The same path twice, however spelt, is an
// older copy and a newer one: the later still wins.
TEST(Extract, a_second_name_for_a_file_this_run_wrote_is_not_written) {
  TempDir probe;
  probe.write("probe", "");
  const bool folds_case = probe.exists("PROBE");
  TempDir dir;
  dir.write("a.viv", build_archive(Form::Plain, {{"a.txt", "one"},
                                                 {"./a.txt", "two"},
                                                 {"a.txt", "three"},
                                                 {"Readme.txt", "upper"},
                                                 {"README.TXT", "capitals"}}));
  RunResult r = run_korva(dir, {"-e", "a.viv", "*"});
  std::string out = "Extracting   '*'\na.txt\n./a.txt\na.txt\nReadme.txt\n";
  if (folds_case) {
    EXPECT_EQ(r.out, nl(out + "err = ERR_WRITE\n"));
    EXPECT_EQ(r.err, expected_banner() + nl("Not written 'README.TXT': it would replace a file this run wrote\n"));
    EXPECT_EQ(r.code, 12);
  } else {
    EXPECT_EQ(r.out, nl(out + "README.TXT\n"));
    EXPECT_EQ(r.err, expected_banner());
    EXPECT_EQ(r.code, 0);
  }
  EXPECT_EQ(dir.read("a.txt"), "three");
  EXPECT_EQ(dir.read("Readme.txt"), "upper");
  if (!folds_case) {
    EXPECT_EQ(dir.read("README.TXT"), "capitals");
  }
}

// A RefPack stream for a given size has a longest possible length: a member
// longer than that is no stream, and is copied as stored, never read whole.
TEST(Extract, a_member_longer_than_any_stream_it_declares_is_copied_as_stored) {
  TempDir dir;
  std::string padded = kTenA + std::string(100, '\0');       // a stream with room after it
  std::string overlong = kTenA + std::string(100000, '\0');  // longer than any stream of 10 bytes
  dir.write("a.viv", build_archive(Form::Plain, {{"padded", padded}, {"overlong", overlong}}));
  RunResult r = run_korva(dir, {"-E", "a.viv", "*"});
  EXPECT_EQ(r.out, nl("Extracting * '*'\npadded\noverlong\n"));
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(dir.read("padded"), "aaaaaaaaaa");
  EXPECT_EQ(dir.read("overlong"), overlong);
}

// ---- names printed safely ----------------------------------------------------------

TEST(Extract, names_are_printed_with_control_bytes_shown) {
  TempDir dir;
  // 0x7F is a valid file name byte everywhere; the bytes below 0x20 reach only
  // the lines of members that are not written.
  std::string data = build_archive(Form::Plain, {{"del\x7F"
                                                  "x.txt",
                                                  "1"},
                                                 {"../\x1B[2J", "2"},
                                                 {"far\r\n.txt", "3"},
                                                 {"caf\xC3\xA9.txt", "4"}});
  set_be32(&data, 16 + (8 + 10) + (8 + 8), 1000000);  // far's bytes lie beyond the file
  dir.write("a.viv", data);
  RunResult r = run_korva(dir, {"-e", "a.viv", "*"});
  EXPECT_EQ(r.out, nl("Extracting   '*'\ndel\\x7Fx.txt\nerror: unable to read 'far\\x0D\\x0A.txt'\n"
                      "caf\xC3\xA9.txt\nerr = ERR_READ\n"));
  EXPECT_EQ(r.err,
            expected_banner() + nl("Not written '../\\x1B[2J': unsafe name\n"
                                   "Not written 'far\\x0D\\x0A.txt': its bytes could not be read from the archive\n"));
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(dir.read("del\x7Fx.txt"), "1");
  EXPECT_EQ(dir.read("caf\xC3\xA9.txt"), "4");
}

}  // namespace
}  // namespace korva::test
