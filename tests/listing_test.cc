// The listings -l, -L, +l and the find command -f, end to end, byte for byte.
#include <gtest/gtest.h>

#include "support/archive_builder.h"
#include "support/e2e.h"

namespace korva::test {
namespace {

// Three members laid out by hand: a.fsh (5 bytes) at 72, then a gap of three
// bytes, a compressed member with a long name (9 bytes) at 80, and c (4 bytes)
// right behind it at 89. Plain form: the size field is the file length, 93.
std::string three_members() {
  std::string data = "BIGF";
  put_be32(&data, 93);
  put_be32(&data, 3);
  // The directory ends where the data begins: 16 bytes of header, then per record 8 bytes of
  // offset and size plus the name and its NUL, so 16 + 14 + 32 + 10 = 72. Renaming a member moves
  // all the offsets.
  put_be32(&data, 72);
  const struct {
    uint32_t offset, size;
    const char* name;
  } records[] = {{72, 5, "a.fsh"}, {80, 9, "long_name_of_member.fsh"}, {89, 4, "c"}};
  for (const auto& r : records) {
    put_be32(&data, r.offset);
    put_be32(&data, r.size);
    data += r.name;
    data.push_back('\0');
  }
  data += "12345---";
  // A small RefPack stream: the two signature bytes, the unpacked size 3 in three bytes, then the
  // stop code 0xFF, which carries the three literals abc. Its first two bytes earn the star in the
  // listings.
  data += bytes({0x10, 0xFB, 0, 0, 3, 0xFF, 'a', 'b', 'c'});
  data += "wxyz";
  return data;
}

// Two members whose offsets run backwards: the listings print wrapped values
// exactly as a 32-bit program does.
std::string backwards() {
  std::string data = "BIGF";
  put_be32(&data, 44);
  put_be32(&data, 2);
  // The directory ends at 16 + 10 + 10 = 36, where q lies, while p, listed first, lies at 40. From
  // p's end at 44 to q's start is 36 - 44 = -8, which the layout prints as 4294967288. The data
  // padding, 44 - 40 - 8 = -4, comes out as 4294967292.
  put_be32(&data, 36);
  put_be32(&data, 40);
  put_be32(&data, 4);
  data += std::string("p\0", 2);
  put_be32(&data, 36);
  put_be32(&data, 4);
  data += std::string("q\0", 2);
  data += "QQQQPPPP";
  return data;
}

// Names that would move the cursor or end a line, and 0x7F: plain form, both
// members contiguous from 43 on.
/// The star goes by a member's first two bytes alone: a member far longer
/// than any stream of the one byte it declares, one that declares 4 GiB (four-
/// byte size fields) in 13 bytes, one of the two header bytes and nothing else,
/// a damaged one; and no stream.
std::string star_members() {
  // Lengths are given wherever the bytes hold a NUL, which would otherwise end the string early.
  // The directory takes 16 + 17 + 17 + 16 + 16 + 14 = 96 bytes and the members 5005 + 13 + 2 + 9 +
  // 2 = 5031, which gives the size 5127 in the expected listings.
  return build_archive(Form::Plain, {{"over.fsh", std::string("\x10\xFB\0\0\x01", 5) + std::string(5000, 'z')},
                                     {"long.fsh", std::string("\x90\xFB\xFF\xFF\xFF\xFF\0\0\0\0abc", 13)},
                                     {"two.fsh", "\x10\xFB"},
                                     {"odd.fsh", std::string("\x10\xFB\0\0\x05\x01\x01\x61\xFC", 9)},
                                     {"p.txt", "xy"}});
}

// Names with an escape byte, a line end and 0x7F, which the listings must show as \x1B, \x0A and
// \x7F. The directory takes 16 + 15 + 12 = 43 bytes, so the members start at 43 and 45.
std::string control_names() { return build_archive(Form::Plain, {{"a\x1B.fsh", "12"}, {"b\n\x7F", "34"}}); }

// C1 controls, raw and in UTF-8, a right-to-left override, and UTF-8 text
// whose bytes 0x80-0x9F belong to other characters.
std::string c1_and_bidi_names() {
  // The literal is split after \x9B because a hex escape takes every hex digit that follows, and
  // the 2 would become part of it. The last name must come out unescaped: its bytes 0x81 and 0x82
  // are parts of longer characters, so a check byte by byte would spoil it.
  return build_archive(Form::Plain, {{"a\x9B"
                                      "2J.fsh",
                                      "12"},
                                     {"b\xC2\x85.fsh", "34"},
                                     {"\xE2\x80\xAE"
                                      "hsf.exe",
                                      "56"},
                                     {"caf\xC3\xA9-\xC4\x81\xE2\x82\xAC.fsh", "78"}});
}

struct ListCase {
  const char* what;
  std::string archive;
  std::vector<std::string> args;
  std::string out;
};

TEST(Listing, listings_print_every_column_exactly) {
  // One member of 5 bytes at 48 in a file of 64. The layout counts 10 bytes before it (48 - 38)
  // and 11 after it (64 - 53), 21 in all; the contents listing counts 29 hidden bytes, from the
  // directory's end at 30: 64 - 30 - 5.
  const std::string bigviv = build_archive(Form::Bigviv, {{"a.fsh", "12345"}});
  // A bare 16-byte header. With no first member the layout gives start=0, and both listings stop
  // after nfiles=0 without a line of totals.
  const std::string empty = build_archive(Form::Plain, {});
  // In the contents rows the column before the name reads EOF for the last member, KOK where the
  // next member starts right at this one's end, and otherwise the end offset: a.fsh at 72 with 5
  // bytes shows 77, as the next starts at 80. In the layout rows a caret stands before offsets
  // that are no multiple of 16, such as 72 and 89, but not before 48, 80 or 96.
  const std::vector<ListCase> cases = {
      {"layout of the BIGVIV example",
       bigviv,
       {"+l", "a.viv"},
       "BIGVIV format detected.\n"
       "HdrPad detected.\n"
       "a.viv\n"
       "vivsize=64, filesize = 64 diff=0\n"
       "dataoff=38, start=48, pad=10 be=1\n"
       "nfiles=1\n"
       "    0)         5 Bytes            a.fsh        48  Offset EOF-       53 +11 \n"
       "               5 Data Bytes        11 Data Pad  10 Hdr Pad 21 calc\n"
       "Sum 64, Diff 0, vsize 64, fsize 64\n"},
      {"contents of the BIGVIV example",
       bigviv,
       {"-l", "a.viv"},
       "a.viv\n"
       "vivsize=64\n"
       "BIGVIV format detected.\n"
       "hidden=10\n"
       "nfiles=1\n"
       "    0)         5 Bytes       EOF a.fsh \n"
       "               5 Bytes        29 hidden bytes\n"},
      {"contents with a gap, a compressed member and KOK",
       three_members(),
       {"-l", "a.viv"},
       "a.viv\n"
       "vivsize=93\n"
       "nfiles=3\n"
       "    0)         5 Bytes        77 a.fsh \n"
       "*   1)         9 Bytes       KOK long_name_of_member.fsh \n"
       "    2)         4 Bytes       EOF c \n"
       "              18 Bytes         3 hidden bytes\n"},
      {"layout with a gap, carets and a long name",
       three_members(),
       {"+l", "a.viv"},
       "a.viv\n"
       "vivsize=93, filesize = 93 diff=0\n"
       "dataoff=72, start=72, pad=0 be=0\n"
       "nfiles=3\n"
       "    0)         5 Bytes            a.fsh        72 ^Offset        77 +3  \n"
       "*   1)         9 Bytes long_name_of_member.fsh        80  Offset       KOK    \n"
       "    2)         4 Bytes                c        89 ^Offset EOF-       93 +0  \n"
       "              18 Data Bytes         3 Data Pad   0 Hdr Pad 3 calc\n"
       "Sum 93, Diff 0, vsize 93, fsize 93\n"},
      {"names only", three_members(), {"-L", "a.viv"}, "a.fsh\nlong_name_of_member.fsh\nc\n"},
      {"-list is -l, further arguments ignored",
       three_members(),
       {"-list", "a.viv", "b.viv"},
       "a.viv\n"
       "vivsize=93\n"
       "nfiles=3\n"
       "    0)         5 Bytes        77 a.fsh \n"
       "*   1)         9 Bytes       KOK long_name_of_member.fsh \n"
       "    2)         4 Bytes       EOF c \n"
       "              18 Bytes         3 hidden bytes\n"},
      {"contents of backwards offsets",
       backwards(),
       {"-l", "a.viv"},
       "a.viv\n"
       "vivsize=44\n"
       "nfiles=2\n"
       "    0)         4 Bytes        44 p \n"
       "    1)         4 Bytes       EOF q \n"
       "               8 Bytes         0 hidden bytes\n"},
      {"layout of backwards offsets",
       backwards(),
       {"+l", "a.viv"},
       "a.viv\n"
       "vivsize=44, filesize = 44 diff=0\n"
       "dataoff=36, start=40, pad=4 be=0\n"
       "nfiles=2\n"
       "    0)         4 Bytes                p        40 ^Offset        44 +4294967288\n"
       "    1)         4 Bytes                q        36 ^Offset EOF-       40 +4  \n"
       "               8 Data Bytes 4294967292 Data Pad   4 Hdr Pad 0 calc\n"
       "Sum 44, Diff 0, vsize 44, fsize 44\n"},
      {"stars from the first two bytes, contents",
       star_members(),
       {"-l", "a.viv"},
       "a.viv\n"
       "vivsize=5127\n"
       "nfiles=5\n"
       "*   0)      5005 Bytes       KOK over.fsh \n"
       "*   1)        13 Bytes       KOK long.fsh \n"
       "*   2)         2 Bytes       KOK two.fsh \n"
       "*   3)         9 Bytes       KOK odd.fsh \n"
       "    4)         2 Bytes       EOF p.txt \n"
       "            5031 Bytes         0 hidden bytes\n"},
      {"stars from the first two bytes, layout",
       star_members(),
       {"+l", "a.viv"},
       "a.viv\n"
       "vivsize=5127, filesize = 5127 diff=0\n"
       "dataoff=96, start=96, pad=0 be=0\n"
       "nfiles=5\n"
       "*   0)      5005 Bytes         over.fsh        96  Offset       KOK    \n"
       "*   1)        13 Bytes         long.fsh      5101 ^Offset       KOK    \n"
       "*   2)         2 Bytes          two.fsh      5114 ^Offset       KOK    \n"
       "*   3)         9 Bytes          odd.fsh      5116 ^Offset       KOK    \n"
       "    4)         2 Bytes            p.txt      5125 ^Offset EOF-     5127 +0  \n"
       "            5031 Data Bytes         0 Data Pad   0 Hdr Pad 0 calc\n"
       "Sum 5127, Diff 0, vsize 5127, fsize 5127\n"},
      {"names with control bytes, contents",
       control_names(),
       {"-l", "a.viv"},
       "a.viv\n"
       "vivsize=47\n"
       "nfiles=2\n"
       "    0)         2 Bytes       KOK a\\x1B.fsh \n"
       "    1)         2 Bytes       EOF b\\x0A\\x7F \n"
       "               4 Bytes         0 hidden bytes\n"},
      // The name column counts the shown text: 9 characters here, 7 spaces before.
      {"names with control bytes, layout",
       control_names(),
       {"+l", "a.viv"},
       "a.viv\n"
       "vivsize=47, filesize = 47 diff=0\n"
       "dataoff=43, start=43, pad=0 be=0\n"
       "nfiles=2\n"
       "    0)         2 Bytes        a\\x1B.fsh        43 ^Offset       KOK    \n"
       "    1)         2 Bytes        b\\x0A\\x7F        45 ^Offset EOF-       47 +0  \n"
       "               4 Data Bytes         0 Data Pad   0 Hdr Pad 0 calc\n"
       "Sum 47, Diff 0, vsize 47, fsize 47\n"},
      {"names with control bytes, names", control_names(), {"-L", "a.viv"}, "a\\x1B.fsh\nb\\x0A\\x7F\n"},
      {"names with control bytes, find", control_names(), {"-f", "a.viv", "*"}, "a\\x1B.fsh\nb\\x0A\\x7F\n"},
      {"C1 and bidirectional controls, names",
       c1_and_bidi_names(),
       {"-L", "a.viv"},
       "a\\x9B2J.fsh\nb\\xC2\\x85.fsh\n\\xE2\\x80\\xAEhsf.exe\ncaf\xC3\xA9-\xC4\x81\xE2\x82\xAC.fsh\n"},
      {"C1 and bidirectional controls, find", c1_and_bidi_names(), {"-f", "a.viv", "*.exe"}, "\\xE2\\x80\\xAEhsf.exe\n"},
      {"empty archive, contents", empty, {"-l", "a.viv"}, "a.viv\nvivsize=16\nnfiles=0\n"},
      {"empty archive, layout",
       empty,
       {"+l", "a.viv"},
       "a.viv\nvivsize=16, filesize = 16 diff=0\ndataoff=16, start=0, pad=0 be=0\nnfiles=0\n"},
      {"empty archive, names", empty, {"-L", "a.viv"}, ""},
      {"empty BIGVIV archive, layout",
       build_archive(Form::Bigviv, {}),
       {"+l", "a.viv"},
       "BIGVIV format detected.\nHdrPad detected.\na.viv\nvivsize=32, filesize = 32 diff=0\n"
       "dataoff=24, start=0, pad=0 be=1\nnfiles=0\n"},
  };
  TempDir dir;
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("a.viv", c.archive);
    RunResult r = run_korva(dir, c.args);
    EXPECT_EQ(r.out, nl(c.out));
    EXPECT_EQ(r.err, expected_banner());
    EXPECT_EQ(r.code, 0);
  }
  // Every case overwrote the same a.viv, so another name here would be a file that a listing left
  // behind.
  EXPECT_EQ(dir.files(), std::vector<std::string>{"a.viv"});
}

TEST(Listing, silent_listing_prints_nothing) {
  TempDir dir;
  dir.write("a.viv", three_members());
  RunResult r = run_korva(dir, {"-s", "-l", "a.viv"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.code, 0);
}

TEST(Listing, find_prints_each_fit_per_mask_and_tells_through_the_exit_code) {
  struct FindCase {
    std::vector<std::string> masks;
    std::string out;
    int code;
  };
  const std::vector<Member> members = {{"a1.fsh", "1111"}, {"b1.fsh", "2222"}, {"c.txt", "3333"}, {"A2.FSH", "4444"}};
  // Output goes mask by mask, so a1.fsh, which fits both masks of the second row, is printed
  // twice. "a* b*" is one argument that holds two masks. Case counts: *.fsh passes over A2.FSH.
  // The exit code is 10 only where no mask fits anything.
  const std::vector<FindCase> cases = {
      {{"*.fsh"}, "a1.fsh\nb1.fsh\n", 0},
      {{"*.fsh", "a*"}, "a1.fsh\nb1.fsh\na1.fsh\n", 0},
      {{"a* b*"}, "a1.fsh\nb1.fsh\n", 0},
      {{"*.FSH"}, "A2.FSH\n", 0},
      {{"none"}, "", 10},
      {{"x*", "y*"}, "", 10},
      {{"c.txt"}, "c.txt\n", 0},
  };
  TempDir dir;
  dir.write("a.viv", build_archive(Form::Plain, members));
  for (const FindCase& c : cases) {
    std::vector<std::string> args = {"-f", "a.viv"};
    args.insert(args.end(), c.masks.begin(), c.masks.end());
    RunResult r = run_korva(dir, args);
    EXPECT_EQ(r.out, nl(c.out)) << c.masks[0];
    EXPECT_EQ(r.code, c.code) << c.masks[0];
  }
  // An archive that can't be opened gives 3, so a caller can tell it from the 10 of a search
  // without a fit.
  RunResult missing = run_korva(dir, {"-f", "none.viv", "*"});
  EXPECT_EQ(missing.out, nl("ERR_OPENerr = ERR_OPEN\n"));
  EXPECT_EQ(missing.code, 3);
}

TEST(Listing, size_warning_ends_the_listing) {
  std::string data = build_archive(Form::Bigviv, {{"a.fsh", "12345"}});
  // This form stores the size with its lowest byte first, unlike the plain archives built by hand
  // above, so byte 4 alone turns 64 into 60. The warning prints the difference 60 - 64 as an
  // unsigned 32-bit number, 4294967292.
  data[4] = 60;  // four bytes short of the real length
  TempDir dir;
  dir.write("a.viv", data);
  // All three print the warning and the error in place of any member line, and end with 5.
  for (const char* word : {"-l", "-L", "+l"}) {
    RunResult r = run_korva(dir, {word, "a.viv"});
    EXPECT_EQ(r.out, nl("Warning viv size a.viv 4294967292\nerr = ERR_VIV\n")) << word;
    EXPECT_EQ(r.code, 5) << word;
  }
}

TEST(Listing, archives_written_by_other_programs_list_as_bigviv) {
  struct RealCase {
    const char* file;
    const char* names;
  };
  const RealCase cases[] = {
      {"slash-names.big", "/test/hello.txt\n/test/world.txt\n"},
      {"editor-one-member.big", "simple.txt\n"},
      {"editor-two-members.big", "complex.docx\nsimple.txt\n"},
  };
  TempDir dir;
  for (const RealCase& c : cases) {
    SCOPED_TRACE(c.file);
    dir.write(c.file, read_file(std::filesystem::path(fixtures_dir()) / "real" / c.file));
    RunResult names = run_korva(dir, {"-L", c.file});
    EXPECT_EQ(names.out, nl(c.names));
    EXPECT_EQ(names.code, 0);
    RunResult detail = run_korva(dir, {"-l", c.file});
    EXPECT_NE(detail.out.find(nl("BIGVIV format detected.\n")), std::string::npos) << detail.out;
    EXPECT_EQ(detail.code, 0);
    RunResult layout = run_korva(dir, {"+l", c.file});
    EXPECT_EQ(layout.code, 0);
  }
  RunResult layout = run_korva(dir, {"+l", "editor-two-members.big"});
  // The parts add up to one byte more than the file holds: 13566 - 13567 = -1. This difference is
  // printed with its sign, whereas the paddings of the backwards archive wrap around. The listing
  // still ends with 0.
  const std::string last = nl("Sum 13567, Diff -1, vsize 13566, fsize 13566\n");
  // Must stop the test here: with a shorter output the subtraction below would wrap to a huge
  // position and substr would throw.
  ASSERT_GE(layout.out.size(), last.size());
  EXPECT_EQ(layout.out.substr(layout.out.size() - last.size()), last);
}

}  // namespace
}  // namespace korva::test
