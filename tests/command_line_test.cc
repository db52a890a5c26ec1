// The command line end to end: banner, prefix options, command words, argument
// counts and the usage text, for every run that no command handler decides.
#include <gtest/gtest.h>

#include "app/command_line.h"
#include "korva/version.h"
#include "support/archive_builder.h"
#include "support/e2e.h"

namespace korva::test {
namespace {

// Starts the korva program with many argument lists and compares standard output, standard error
// and exit code with exact texts. The usage text below serves two tests: the table of runs that
// end without a command handler, and --help, which prints it followed by the long options and the
// exit codes. Standard error is expected to begin with the banner unless --no-banner is given, so
// messages are compared as what follows it. Two tests call the banner functions directly and check
// their bytes, and the last one makes sure that masks arrive unexpanded. A change to any printed
// text has to be made here too.
const std::string kUsage =
    "Version 1.10b BIGF/RefPack tool (c) 2026 the KORVA developers\n"
    "\n"
    " -l[ist]       file.viv                          = detailed list contents\n"
    " -L[ist]       file.viv                          = quick list contents\n"
    " -e[xtract]    file.viv [file*.fsh*|@files.list] = as compressed\n"
    " -E[xtract]    file.viv [file*.fsh*|@files.list] = as uncompressed\n"
    " -c[ompress]   [file*.fsh|@files.lst]            = compress fsh\n"
    " -u[ncompress] [file*.fsh|@files.lst]            = uncompress fsh\n"
    " -n[ew]        file.viv                          = create a new (small) vivfile\n"
    " -f[find]     file.viv [file*.fsh* file*.o ]     = see if the vivfile has\n"
    "                         any of these filemasks, errorlevel 0 is found\n"
    " -V[convert]   file.viv                          = convert\n"
    "                         to old viv format to new BIGVIV 2k3 format!\n"
    " <-+>v[convert]   file.viv                          =\n"
    "                         convert format to old viv format + quad word alignment\n"
    " -d[elete]     file.viv [file*.fsh*|@files.list] = remove files\n"
    "<-+>a[add]     file.viv [file*.fsh*|@files.list] = add as is, + compresses as\n"
    "                         as adding, or replace if exist as same format\n"
    "                         convert quick BIGVIV format to old viv format\n"
    " -- prefix opts --\n"
    " -s[ilent]                                       = silent execution\n"
    " <-+>r[dir]                                      = extract to folder using vivname\n"
    "                         + runs pixmill - see the KORVA README\n"
    "\n";

// One run and what it has to give. told has a default so that rows with nothing on standard error
// but the banner can leave it out.
struct Case {
  std::vector<std::string> args;
  bool usage;  // stdout holds the usage text; otherwise it is empty
  int code;
  std::string told = "";  // standard error after the banner
};

// A run that did nothing for want of a command word says so.
const std::string kNoCommand = "korva: no command given; korva --help lists the commands\n";
// word is the short form of the command, not what was typed: the row for -extract expects the
// message to name -e.
std::string needs_mask(const char* word) {
  return std::string("korva: ") + word + " needs a member name or mask after the archive (\"*\" for every member)\n";
}

TEST(CommandLine, runs_without_a_handler_give_their_output_and_code) {
  // With -s the usage text is held back but its code 13 stays, so usage and code are separate
  // columns. A missing mask is explained for -e and -E, while -a, +a, -f and -d show the usage
  // alone. The outcome can hang on the exact number of arguments: -r +r -h ends with no command
  // and code 0, -r +r -h x shows the usage with 13. When a row is changed, its neighbours with one
  // word more or less are worth running too.
  const Case cases[] = {
      {{}, false, 0, kNoCommand},
      {{"-s"}, false, 0, kNoCommand},
      {{"-s", "-h"}, false, 13},
      {{"-s", "-s", "-h"}, false, 13},
      {{"-h"}, true, 13},
      {{"-help"}, true, 13},
      {{"-silent"}, true, 13},
      {{"-hx"}, true, 13},
      {{"-z", "a.viv"}, true, 13},
      {{"-gui"}, false, 0},
      {{"-s", "-gui"}, false, 0},
      {{"-r", "-gui", "x"}, false, 0},
      {{"a.viv"}, false, 0, kNoCommand},
      {{"a.viv", "-l"}, false, 0, kNoCommand},
      {{"+x"}, false, 0, kNoCommand},
      {{"+z", "a.viv", "b"}, false, 0, kNoCommand},
      {{"-e", "a.viv"}, true, 13, needs_mask("-e")},
      {{"-E", "a.viv"}, true, 13, needs_mask("-E")},
      {{"-extract", "a.viv"}, true, 13, needs_mask("-e")},
      {{"-a", "a.viv"}, true, 13},
      {{"+a", "a.viv"}, true, 13},
      {{"-f", "a.viv"}, true, 13},
      {{"-d", "a.viv"}, true, 13},
      {{"-v"}, true, 13},
      {{"-V"}, true, 13},
      {{"+v"}, true, 13},
      {{"-l"}, true, 13},
      {{"-L"}, true, 13},
      {{"+l"}, true, 13},
      {{"-n"}, true, 13},
      {{"-n", "a.viv", "b.viv"}, true, 13},
      {{"-s", "-n", "a.viv", "b.viv"}, false, 13},
      {{"-c"}, false, 0},
      {{"-u"}, false, 0},
      {{"-compress"}, false, 0},
      {{"-r"}, false, 0, kNoCommand},
      {{"-r", "a"}, false, 0, kNoCommand},
      {{"+r", "a"}, false, 0, kNoCommand},
      {{"-remove", "a"}, false, 0, kNoCommand},
      {{"-x"}, false, 0, kNoCommand},
      {{"-x", "a", "b"}, false, 0, kNoCommand},
      {{"-i", "a", "b"}, false, 0, kNoCommand},
      {{"-info", "a", "b"}, false, 0, kNoCommand},
      {{"-r", "+r", "-s", "-h"}, false, 13},
      {{"-r", "+r", "-h"}, false, 0, kNoCommand},
      {{"-r", "+r", "-h", "x"}, true, 13},
      {{"-x", "a", "b", "-h"}, false, 0, kNoCommand},
      {{"-x", "-h", "a", "b"}, true, 13},
      {{"-s", "-s"}, false, 0, kNoCommand},
      {{"-r", "-r", "-x", "a", "b"}, false, 0, kNoCommand},
      // Before the command word a bare "--" is an unknown word, as ever.
      {{"--", "-l", "a.viv"}, true, 13},
  };
  TempDir dir;
  for (const Case& c : cases) {
    std::string shown;
    // Each argument is put in quotes so that a failure shows where one ends and the next begins,
    // and a run without arguments shows as nothing.
    for (const std::string& a : c.args) shown += "'" + a + "' ";
    SCOPED_TRACE(shown);
    RunResult r = run_korva(dir, c.args);
    // The banner is expected in the silent rows as well: -s quiets standard output, not standard
    // error.
    EXPECT_EQ(r.err, expected_banner() + nl(c.told));
    EXPECT_EQ(r.out, c.usage ? nl(kUsage) : std::string());
    EXPECT_EQ(r.code, c.code);
  }
  // All the runs share one folder that starts empty, so a single look at the end shows that none
  // of them made a file, not even -n with one name too many.
  EXPECT_TRUE(dir.files().empty());
}

TEST(CommandLine, banner_is_three_box_lines_of_69_bytes) {
  const std::string banner = banner_text();
  // Ties the text the end-to-end tests expect to the one the program holds; the checks below then
  // look at its bytes.
  EXPECT_EQ(nl(banner), expected_banner());
  // 69 bytes and a newline make 70 for each line. An ASSERT, because substr throws when its start
  // lies behind the end of the string, as 140 would in a shorter banner.
  ASSERT_EQ(banner.size(), 3u * 70u);
  // The frame is in the single-byte box characters of code page 437: corner, 67 double bars,
  // corner. That is why each line has as many bytes as columns.
  const std::string top = "\xC9" + std::string(67, '\xCD') + "\xBB\n";
  const std::string bottom = "\xC8" + std::string(67, '\xCD') + "\xBC\n";
  EXPECT_EQ(banner.substr(0, 70), top);
  EXPECT_EQ(banner.substr(140, 70), bottom);
  const std::string middle = banner.substr(70, 70);
  EXPECT_EQ(middle[0], '\xBA');
  // Byte 0 is the left edge; fourteen spaces and the five letters of the name fill bytes 1 to 19.
  EXPECT_EQ(middle.substr(1, 19), std::string(14, ' ') + "KORVA");
  // The right edge is byte 68 and the newline byte 69, so the text between the edges has 67 bytes,
  // as wide as the bars.
  EXPECT_EQ(middle.substr(68), "\xBA\n");
}

TEST(CommandLine, long_options_before_the_command_word) {
  // Printed by --help only. The -h of the table above shows the usage without this part and ends
  // with 13, while --help was asked for and ends with 0.
  const std::string long_options =
      " -- long options, before or after the command word --\n"
      " --help             = this text\n"
      " --version          = the version of korva\n"
      " --no-banner        = no banner on standard error\n"
      " --keep-paths       = -a +a: name each member by the file's path below the\n"
      "                      current folder, replacing the member of that name (\\\n"
      "                      and / alike); files go in in the sorted order that\n"
      "                      their patterns give\n"
      " --separator=SEP    = / or \\ between the folders of such a name (default: as\n"
      "                      the archive's names have it, else /)\n"
      " --strip=N          = leave the first N folders of each path out of its name\n"
      " --from=DIR         = -a +a: read the files below DIR, as if it were the\n"
      "                      current folder (--keep-paths names them by their path\n"
      "                      below DIR); the archive's path is not changed by it\n"
      " --exclude=MASK     = -a +a -e -E -d --test: leave out the files or members\n"
      "                      that MASK fits; may be given again. A MASK without /\n"
      "                      or \\ meets the base name (*.ini: in every folder), one\n"
      "                      with them the whole path (data/*); letters in any case\n"
      " --output-dir=DIR   = -e -E --stack: extract below DIR (made with its parents)\n"
      " --stdout           = -e -E: write the one member that fits to standard output\n"
      " --no-clobber       = -e -E: leave files that exist as they are\n"
      " --test             = --test file.viv...: check each archive whole; exit 0: all\n"
      "                      sound, 15: problems found, else why one could not be read\n"
      " --json             = -l -L +l -f --test --stack: one JSON document on standard\n"
      "                      output\n"
      " --best             = -c +a: the smallest streams, in several times the time\n"
      " --fast             = -c +a: much faster, somewhat larger streams\n"
      " --stack            = --stack a.viv b.viv...: the archives merged in load order,\n"
      "                      a later one's member over an earlier one's of its name\n"
      "                      (in one archive, the later of two): each name once, the\n"
      "                      archive whose copy wins, the copies it overrides\n"
      " --ignore-case      = --stack: names that differ only in ASCII case are one\n"
      " --into=FILE        = --stack: write the merged view as one archive, FILE, in\n"
      "                      the first archive's variant and form\n"
      " --variant=V        = -n: make, -v +v -V: convert to V: BIGF, BIG4, BIGH or C0FB\n"
      " --salvage          = -l -L -e -E: read a damaged or cut archive as far as it\n"
      "                      goes, and list or extract the members it holds whole;\n"
      "                      each one left out is told on standard error, exit 15\n"
      " --                 = every argument after it is a name or a mask, even one\n"
      "                      that begins with --\n"
      "\n";
  // One table, which the README and the manual page repeat.
  const std::string exit_codes =
      " -- exit codes --\n"
      " 0     success\n"
      " 2     ERR_FAILURE: no archive loaded, no memory, tmp.viv could not be made\n"
      " 3     ERR_OPEN: a file could not be opened\n"
      " 4     ERR_READ: a file or member could not be read whole; -n on an existing\n"
      "       file; a loose file named to -c or -u is missing\n"
      " 5     ERR_VIV: not an archive of a known variant, its size field is wrong, or\n"
      "       a form its variant lacks\n"
      " 6..9  ERR_NFILES, ERR_DOFF, ERR_FILE_DOFF, ERR_FILE_SIZE: the header or\n"
      "       directory is cut short\n"
      " 10    ERR_FILE_NAME: -f found nothing; a --keep-paths pattern reaches outside\n"
      "       the current folder; a list line over 32,767 bytes for -e, -E, -c, -u (a\n"
      "       missing loose file for -a/+a and a delete mask that fits nothing print\n"
      "       err = ERR_FILE_NAME, but the exit code is the rewrite's)\n"
      " 12    ERR_WRITE: a write, create or rename failed; extraction left a member\n"
      "       unwritten\n"
      " 13    ERR_HELP: the usage text was shown; a long option given wrongly\n"
      " 14    ERR_SIZE: an edit would take a C0FB archive past 16 MiB or 65,535\n"
      "       members\n"
      " 15    ERR_FORMAT: --test found problems in an archive; --salvage left members\n"
      "       out; an archive of a --stack is cut short or its size field is wrong\n"
      " 255   UNKNOWN_ERROR: the result -1: the last name given to -e/-E fits no\n"
      "       member, or a line of an -e/-E list fits none\n"
      "\n";
  // banner says whether standard error starts with the banner; err holds just what comes after it,
  // so a row reads the same with the banner on or off.
  struct Row {
    std::vector<std::string> args;
    std::string out;
    bool banner;
    int code;
    std::string err = std::string();  ///< after the banner
  };
  const std::string unknown_bogus = "korva: unknown option '--bogus'\nkorva --help lists the options\n";
  // The version comes from version(), so a new release needs no change in these rows. An unknown
  // long option ends with 13 like an unknown short one, but with a message in place of the usage
  // text. --no-banner also works between or behind other words, and it leaves -s and -r with their
  // usual effect.
  const Row rows[] = {
      {{"--help"}, kUsage + long_options + exit_codes, true, 0},
      {{"--version"}, std::string("korva ") + version() + "\n", true, 0},
      {{"--no-banner", "--version"}, std::string("korva ") + version() + "\n", false, 0},
      {{"-s", "--no-banner", "-L", "a.viv"}, "", false, 0},
      {{"--no-banner", "-r", "-L", "a.viv"}, "a.txt\n", false, 0},
      {{"--no-banner"}, "", false, 0, kNoCommand},
      // A word of the same look that names no option is told as one, and
      // where the options are listed; the usage is not shown.
      {{"--bogus", "a.viv"}, "", true, 13, unknown_bogus},
      {{"--no-banner", "--bogus"}, "", false, 13, unknown_bogus},
      // After the command word it counts as before it; after "--" it is a name.
      {{"-L", "a.viv", "--no-banner"}, "a.txt\n", false, 0},
      {{"-L", "a.viv", "--", "--no-banner"}, "a.txt\n", true, 0},
  };
  TempDir dir;
  // The -L rows need an archive that opens; its one member gives the single line a.txt, which -s
  // then holds back.
  dir.write("a.viv", build_archive(Form::Plain, {{"a.txt", "abc"}}));
  for (const Row& row : rows) {
    std::string shown;
    for (const std::string& a : row.args) shown += "'" + a + "' ";
    SCOPED_TRACE(shown);
    RunResult r = run_korva(dir, row.args);
    EXPECT_EQ(r.out, nl(row.out));
    // Banner and message go to the same stream, and the banner has to come first.
    EXPECT_EQ(r.err, (row.banner ? expected_banner() : std::string()) + nl(row.err));
    EXPECT_EQ(r.code, row.code);
  }
}

TEST(CommandLine, the_banner_in_utf8_draws_the_same_box) {
  const std::string utf8 = banner_in_utf8(banner_text());
  // The bar is built in a loop because std::string(67, c) can repeat a single byte only, while
  // this character takes three in UTF-8. The whole line is 3 + 201 + 3 bytes and a newline, 208.
  // The escapes stand in ordinary literals, so they give UTF-8 only where the compiler's execution
  // character set is UTF-8.
  const std::string top = "\u2554" + [] {
    std::string bar;
    for (int i = 0; i < 67; ++i) bar += "\u2550";
    return bar;
  }() + "\u2557\n";
  ASSERT_GE(utf8.size(), top.size());
  EXPECT_EQ(utf8.substr(0, top.size()), top);
  // The middle line is shorter in bytes than the top one, since its inside stays at one byte a
  // column, so its end is found by the newline and not by a fixed length.
  const std::string middle = utf8.substr(top.size(), utf8.find('\n', top.size()) + 1 - top.size());
  // In the single-byte banner the second line starts at byte 70 with its edge; the 67 bytes from
  // 71 on are the text, which the conversion has to leave as it is.
  EXPECT_EQ(middle, "\u2551" + std::string(banner_text()).substr(71, 67) + "\u2551\n");
  EXPECT_EQ(utf8.substr(utf8.size() - 4), "\u255D\n");
  // Counted from the end: 4 bytes for the last corner and its newline, 67 bars of 3 bytes each,
  // then the 3 bytes of the left corner.
  EXPECT_EQ(utf8.substr(utf8.size() - 4 - 67 * 3 - 3, 3), "\u255A");
}

// The program is started with no shell in between. A runtime that expanded
// masks itself (the mingw-w64 runtime does unless told not to) would hand over
// the loose files that fit them instead of the masks.
TEST(CommandLine, masks_reach_korva_as_typed) {
  TempDir dir;
  dir.write("a.viv", build_archive(Form::Plain, {{"member.fsh", "1111"}}));
  // Both loose files fit *.fsh, and neither is in the archive. If the mask were expanded on the
  // way, korva would be asked for loose1.fsh and loose2.fsh and would find nothing.
  dir.write("loose1.fsh", "loose");
  dir.write("loose2.fsh", "loose");
  // Only *.fsh fits the member. The other two masks fit loose files alone, and one mask that fits
  // is enough for code 0.
  RunResult found = run_korva(dir, {"-f", "a.viv", "*.fsh", "l*", "?oose1.fsh"});
  EXPECT_EQ(found.out, nl("member.fsh\n"));
  EXPECT_EQ(found.code, 0);
  RunResult extracted = run_korva(dir, {"-e", "a.viv", "*"});
  // The program repeats the mask it was given, so the quoted * shows that it arrived as typed;
  // expanded, it would have become the names of the files in the folder.
  EXPECT_EQ(extracted.out, nl("Extracting   '*'\nmember.fsh\n"));
  EXPECT_EQ(extracted.code, 0);
}

}  // namespace
}  // namespace korva::test
