// Opening archives: the three forms, form detection and every open failure.
#include <gtest/gtest.h>

#include <cerrno>

#include "archive/archive_state.h"
#include "archive/format.h"
#include "base/console_log.h"
#include "base/path_names.h"
#include "support/archive_builder.h"
#include "support/captured_log.h"
#include "support/e2e.h"

namespace korva::test {
namespace {

// The one-member example: a.fsh holding 5 bytes, in each form.
const std::string kPlain = bytes({0x42, 0x49, 0x47, 0x46, 0, 0, 0, 0x23, 0,   0,   0,   1,   0,   0, 0, 0x1E,  //
                                  0,    0,    0,    0x1E, 0, 0, 0, 5,    'a', '.', 'f', 's', 'h', 0}) +
                           "12345";
// Here the member starts at 32 although the data offset says 30: two zero bytes follow the
// directory and eleven follow the member, 48 bytes in all. The size field leaves those 13 out and
// holds 48 - 13 = 35, the same number as in the plain form.
const std::string kAligned = bytes({0x42, 0x49, 0x47, 0x46, 0, 0, 0, 0x23, 0,   0,   0,   1,   0,   0, 0, 0x1E,  //
                                    0,    0,    0,    0x20, 0, 0, 0, 5,    'a', '.', 'f', 's', 'h', 0, 0, 0}) +
                             "12345" + std::string(11, '\0');
// The size is stored low byte first: 0x40 in the first byte means 64, the length of the whole
// file. An 8-byte record that begins with L222 follows the directory and counts towards the data
// offset, 30 + 8 = 38; ten zero bytes then bring the member to 48.
const std::string kBigviv = bytes({0x42, 0x49, 0x47, 0x46, 0x40, 0, 0, 0, 0,   0,   0,   1,   0,   0, 0, 0x26,  //
                                   0,    0,    0,    0x30, 0,    0, 0, 5, 'a', '.', 'f', 's', 'h', 0,           //
                                   'L',  '2',  '2',  '2',  0,    0, 0, 2}) +
                            std::string(10, '\0') + "12345" + std::string(11, '\0');

// Later tests take their input from build_archive, so its bytes are pinned here against arrays
// written by hand. If builder and reader shared a mistake about the format, tests that only use
// the two together would still pass.
TEST(ArchiveRead, builder_matches_the_hand_written_examples) {
  EXPECT_EQ(build_archive(Form::Plain, {{"a.fsh", "12345"}}), kPlain);
  EXPECT_EQ(build_archive(Form::Aligned, {{"a.fsh", "12345"}}), kAligned);
  EXPECT_EQ(build_archive(Form::Bigviv, {{"a.fsh", "12345"}}), kBigviv);
}

TEST(ArchiveRead, one_member_example_opens_in_each_form) {
  struct Row {
    const std::string* bytes;
    ArchiveForm form;
    uint32_t vivsize, dataoff, offset;
  };
  // vivsize is the size as the archive records it, not the file's length: 35 in the aligned row,
  // whose file has 48 bytes. dataoff comes from the header and offset from the member's record;
  // they are equal in the plain row alone.
  const Row rows[] = {
      {&kPlain, ArchiveForm::Plain, 35, 30, 30},
      {&kAligned, ArchiveForm::Aligned, 35, 30, 32},
      {&kBigviv, ArchiveForm::Bigviv, 64, 38, 48},
  };
  TempDir dir;
  for (const Row& row : rows) {
    dir.write("a.viv", *row.bytes);
    CapturedLog out;
    ArchiveState viv(&out.log);
    ASSERT_EQ(viv.open((dir / "a.viv").string()), Error::Ok);
    EXPECT_EQ(out.text, "");
    EXPECT_EQ(viv.form(), row.form);
    EXPECT_EQ(viv.header().archive_size, row.vivsize);
    EXPECT_EQ(viv.header().data_offset, row.dataoff);
    // An ASSERT, because the lines below index entry 0.
    ASSERT_EQ(viv.entries().size(), 1u);
    EXPECT_EQ(viv.entries()[0].name, "a.fsh");
    EXPECT_EQ(viv.entries()[0].offset, row.offset);
    EXPECT_EQ(viv.entries()[0].size, 5u);
    EXPECT_EQ(viv.entries()[0].flags, FromArchive | KeepAsIs);
  }
}

TEST(ArchiveRead, the_size_field_tells_the_form) {
  struct Row {
    const char* what;
    uint32_t size_field, file_length, nfiles;
    ArchiveForm form;
    uint32_t vivsize;
    bool size_ok;
  };
  // size_field is the field read big-endian. 0x40000000 with its bytes reversed is 64, the length,
  // so the form is BIGVIV; 0x41000000 gives 65 for 64 bytes, still BIGVIV but with size_ok false.
  // 0x00000100 is just 256, yet reversed it is 65536, the length, so that comparison has to win
  // over the rule that a smaller size means aligned.
  const Row rows[] = {
      {"no members: plain, the field as it is", 0x20000000, 32, 0, ArchiveForm::Plain, 0x20000000, true},
      {"the field is the length", 35, 35, 1, ArchiveForm::Plain, 35, true},
      {"larger than the file, the length little-endian", 0x40000000, 64, 1, ArchiveForm::Bigviv, 64, true},
      {"larger than the file, not the length either way", 0x41000000, 64, 1, ArchiveForm::Bigviv, 65, false},
      {"smaller, but the length little-endian", 0x00000100, 65536, 1, ArchiveForm::Bigviv, 65536, true},
      {"smaller, the padding left out", 35, 37, 1, ArchiveForm::Aligned, 35, true},
      {"one byte short of the length", 99, 100, 3, ArchiveForm::Aligned, 99, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const FormReading reading = detect_form(row.size_field, row.file_length, row.nfiles);
    EXPECT_EQ(reading.form, row.form);
    EXPECT_EQ(reading.vivsize, row.vivsize);
    EXPECT_EQ(reading.size_ok, row.size_ok);
  }
}

TEST(ArchiveRead, each_form_stores_the_size_that_it_reads_back) {
  struct Row {
    ArchiveForm form;
    uint32_t length, padding, field, recorded;
  };
  // The aligned row stores its length less the padding, 48 - 13 = 35. The BIGVIV row stores the
  // full length 64 with its bytes reversed, and its padding of 18 does not enter into the result.
  const Row rows[] = {
      {ArchiveForm::Plain, 35, 0, 35, 35},
      {ArchiveForm::Aligned, 48, 13, 35, 35},
      {ArchiveForm::Bigviv, 64, 18, 0x40000000, 64},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(encode_size_field(row.form, row.length, row.padding), row.field);
    EXPECT_EQ(recorded_size(row.form, row.length, row.padding), row.recorded);
    // An aligned archive without padding would store its own length, which detect_form reads as
    // plain, so the way back holds for that form only when there is padding to leave out.
    if (row.padding != 0 || row.form == ArchiveForm::Plain) {
      const FormReading back = detect_form(row.field, row.length, 1);
      EXPECT_EQ(back.form, row.form);
      EXPECT_EQ(back.vivsize, row.recorded);
    }
  }
}

TEST(ArchiveRead, the_layout_counts_header_gaps_and_tail_as_padding) {
  TempDir dir;
  dir.write("a.viv", kAligned);
  Archive archive;
  ASSERT_EQ(archive.open((dir / "a.viv").string()), Error::Ok);
  ArchiveLayout layout;
  ASSERT_EQ(archive.layout(&layout), Error::Ok);
  ASSERT_EQ(layout.file_length, 48u);
  EXPECT_EQ(layout.header_pad, 2u);  // before the member: header padding alone
  // Together with the eleven bytes behind the member this is 48 - 35, the very amount by which the
  // size field falls short of the file's length.
  EXPECT_EQ(layout.header_pad + layout.data_pad, 13u);
}

// A backslash wins even when a slash comes later: a\b/c.viv is cut behind the backslash and keeps
// b/c.viv. The slash counts only in a path that has no backslash. The last case, a path of 701
// bytes, shows that a name of 400 bytes comes back uncut.
TEST(ArchiveRead, base_name_takes_the_last_backslash_first) {
  EXPECT_EQ(base_name_of("a\\b/c.viv"), "b/c.viv");
  EXPECT_EQ(base_name_of("a/b/c.viv"), "c.viv");
  EXPECT_EQ(base_name_of("c.viv"), "c.viv");
  EXPECT_EQ(base_name_of(std::string(300, 'd') + "/" + std::string(400, 'n')), std::string(400, 'n'));
}

TEST(ArchiveRead, table_grows_with_records_read_not_with_the_count) {
  // A count of 0xFFFFFFFF in a file that holds one record.
  std::string data = build_archive(Form::Plain, {{"a", "xyzw"}});
  // Only the count changes; the size field still holds the length, 30, so the archive still reads
  // as plain. The one record takes bytes 16 to 25. A second would start at 26, where four bytes
  // are left: enough for an offset, none for a size. Reserving room by the count would ask for
  // over four billion entries before that is found out.
  data[8] = data[9] = data[10] = data[11] = '\xFF';
  TempDir dir;
  dir.write("a.viv", data);
  CapturedLog out;
  ArchiveState viv(&out.log);
  // The second record's offset is the member's bytes; its size is past the end.
  EXPECT_EQ(viv.open((dir / "a.viv").string()), Error::FileSize);
  EXPECT_EQ(out.text, "");
  const ErrorDetail detail = viv.last_error();
  EXPECT_EQ(detail.code, Error::FileSize);
  EXPECT_EQ(detail.step, "directory");
  EXPECT_EQ(detail.number, 1u);  // records read whole
  // The record read before the failure stays in the table.
  EXPECT_EQ(viv.entries().size(), 1u);
}

TEST(ArchiveRead, empty_table_is_not_the_absence_of_a_table) {
  TempDir dir;
  // A bare header of 16 bytes: size 16, no members, data offset 16.
  dir.write("e.viv", bytes({'B', 'I', 'G', 'F', 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 16}));
  CapturedLog out;
  ArchiveState viv(&out.log);
  EXPECT_FALSE(viv.has_table());
  ASSERT_EQ(viv.open((dir / "e.viv").string()), Error::Ok);
  // The table now exists with no entries in it, so callers have to ask has_table and not whether
  // entries() is empty to learn if an archive was read.
  EXPECT_TRUE(viv.has_table());
  viv.close();
  // Closing the file and giving up its entries are separate calls; has_table is asked again after
  // both.
  viv.release_entries();
  EXPECT_FALSE(viv.has_table());
}

// ---- end to end: what -l reports for broken or unusual files ----------------------

struct OpenCase {
  const char* what;
  std::string data;
  std::string out;  // after the path-independent prefix
  int code;
};

TEST(ArchiveRead, open_failures_report_their_message_and_code) {
  const std::string head = "BIGF";
  // The rows move the cut through the header: the magic ends at byte 4, the size at 8, the count
  // at 12, the data offset at 16. The error names the first field that is not there whole, so 8
  // bytes give ERR_NFILES. A file that fails on its magic is named in the message, while one cut
  // later is not. The number after read_hdr is how many records were read whole before the cut.
  std::vector<OpenCase> cases = {
      {"empty file", "", "error open a.viv\nerr = ERR_VIV\n", 5},
      {"3 bytes", "BIG", "error open a.viv\nerr = ERR_VIV\n", 5},
      {"wrong magic", "BIGX" + std::string(12, '\0'), "error open a.viv\nerr = ERR_VIV\n", 5},
      {"magic only", head, "ERR_VIVerr = ERR_VIV\n", 5},
      {"7 bytes", head + "abc", "ERR_VIVerr = ERR_VIV\n", 5},
      {"8 bytes", head + "abcd", "ERR_NFILESerr = ERR_NFILES\n", 6},
      {"11 bytes", head + "abcdefg", "ERR_NFILESerr = ERR_NFILES\n", 6},
      {"12 bytes", head + "abcd" + bytes({0, 0, 0, 0}), "ERR_DOFFerr = ERR_DOFF\n", 7},
      {"15 bytes", head + "abcd" + bytes({0, 0, 0, 0}) + "xyz", "ERR_DOFFerr = ERR_DOFF\n", 7},
      {"record cut in offset", head + bytes({0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 16, 0, 0}),
       "read_hdr:ERR_FILE_DOFFread_hdr 0\nerr = ERR_FILE_DOFF\n", 8},
      {"record cut in size", head + bytes({0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0}),
       "read_hdr:ERR_FILE_SIZEread_hdr 0\nerr = ERR_FILE_SIZE\n", 9},
  };
  // The other variants' headers, cut short, fail as a BIGF one does.
  const std::vector<OpenCase> variants = {
      {"BIG4 magic only", "BIG4", "ERR_VIVerr = ERR_VIV\n", 5},
      {"BIGH cut in the count", "BIGH" + std::string(6, '\0'), "ERR_NFILESerr = ERR_NFILES\n", 6},
      {"BIG4 cut in the data offset", "BIG4" + std::string(10, '\0'), "ERR_DOFFerr = ERR_DOFF\n", 7},
      {"C0FB cut in the two bytes behind the magic", bytes({0xC0, 0xFB, 0}), "ERR_VIVerr = ERR_VIV\n", 5},
      {"C0FB cut in the count", bytes({0xC0, 0xFB, 0, 0x80, 0}), "ERR_NFILESerr = ERR_NFILES\n", 6},
      {"C0FB record cut in its offset", bytes({0xC0, 0xFB, 0, 0x80, 0, 1, 0, 0}),
       "read_hdr:ERR_FILE_DOFFread_hdr 0\nerr = ERR_FILE_DOFF\n", 8},
      {"C0FB record cut in its size", bytes({0xC0, 0xFB, 0, 0x80, 0, 1, 0, 0, 6, 0}),
       "read_hdr:ERR_FILE_SIZEread_hdr 0\nerr = ERR_FILE_SIZE\n", 9},
  };
  // Added to the same table so that one loop runs them all. The C0FB rows go from a two-byte count
  // straight to the records, and so none of them expects ERR_DOFF.
  cases.insert(cases.end(), variants.begin(), variants.end());
  // The fourth record cut inside its offset field.
  {
    std::string four = build_archive(Form::Plain, {{"a", "1111"}, {"b", "2222"}, {"c", "3333"}});
    // Each record takes 4 + 4 bytes and a one-letter name with its NUL, 10 in all, so this keeps
    // the header and three whole records, 46 bytes, and drops the members' data.
    std::string cut = four.substr(0, 16 + 3 * 10);
    // The low byte of the big-endian count: the header now promises four records. The two bytes
    // added below are half of the fourth one's offset, hence read_hdr 3.
    cut[11] = 4;
    cut += std::string(2, '\0');
    cases.push_back({"fourth record cut", cut, "read_hdr:ERR_FILE_DOFFread_hdr 3\nerr = ERR_FILE_DOFF\n", 8});
  }
  // A BIGVIV archive whose size field is 3 bytes too large.
  {
    std::string warn = build_archive(Form::Bigviv, {{"a.fsh", "12345"}});
    // Byte 4 is the low byte of the little-endian size, which becomes 67 while the file keeps its
    // 64 bytes. The warning tells the difference, 67 - 64 = 3.
    warn[4] = static_cast<char>(64 + 3);
    cases.push_back({"size warning", warn, "Warning viv size a.viv 3\nerr = ERR_VIV\n", 5});
  }
  TempDir dir;
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("a.viv", c.data);
    RunResult r = run_korva(dir, {"-l", "a.viv"});
    EXPECT_EQ(r.out, nl(c.out));
    EXPECT_EQ(r.code, c.code);
  }
}

TEST(ArchiveRead, missing_file_and_directory_cannot_be_opened) {
  TempDir dir;
  // On POSIX systems fopen can open a directory for reading, and the failure comes with the first
  // read. Even so the directory has to give ERR_OPEN and code 3 like the missing file, not the
  // message of an archive that is cut short.
  std::filesystem::create_directory(dir / "d.viv");
  for (const char* name : {"none.viv", "d.viv"}) {
    RunResult r = run_korva(dir, {"-l", name});
    EXPECT_EQ(r.out, nl("ERR_OPENerr = ERR_OPEN\n")) << name;
    EXPECT_EQ(r.code, 3) << name;
  }
}

TEST(ArchiveRead, name_cut_by_the_end_of_the_file_is_read_whole) {
  // One record whose name has no NUL: the file ends inside it.
  std::string data = "BIGF" + bytes({0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 16, 0, 0, 0, 16, 0, 0, 0, 0}) + "tail.fsh";
  const uint32_t length = static_cast<uint32_t>(data.size());
  // Set last because it has to be the whole length, 24 bytes and the 8 of the name, 32. A size
  // equal to the length makes the archive plain.
  set_be32(&data, 4, length);
  TempDir dir;
  dir.write("a.viv", data);
  RunResult r = run_korva(dir, {"-L", "a.viv"});
  EXPECT_EQ(r.out, nl("tail.fsh\n"));
  EXPECT_EQ(r.code, 0);
}

TEST(ArchiveRead, form_detection_covers_every_rule) {
  struct FormCase {
    const char* what;
    std::string data;
    const char* listing_start;
  };
  std::string plain_gap = build_archive(Form::Plain, {{"a", "1234"}});
  // Header size equals the file length, first member not at dataoff: still plain.
  plain_gap.insert(plain_gap.size() - 4, "--");
  set_be32(&plain_gap, 4, static_cast<uint32_t>(plain_gap.size()));
  // Byte 16 is the offset field of the first record, right behind the header; it has to follow the
  // member to 28.
  set_be32(&plain_gap, 16, static_cast<uint32_t>(plain_gap.size() - 4));
  // An empty BIGVIV archive: 32 bytes, its length little-endian and the L222
  // record behind the header; it keeps its form. Without the record, or with a
  // size that is not its length, an empty archive is plain whatever its field.
  std::string empty_bigviv = build_archive(Form::Bigviv, {});
  std::string empty_without_l222 = empty_bigviv;
  // The L222 record starts at byte 16, so this turns its fourth letter and leaves L223. The size
  // is still the length little-endian, which shows that the size alone does not make an empty
  // archive BIGVIV.
  empty_without_l222[19] = '3';
  std::string empty_other_size = empty_bigviv;
  // Little-endian this is 48 for a file of 32 bytes. Taken as plain, the same four bytes read
  // big-endian give 0x30000000, the 805306368 of the listing.
  empty_other_size[4] = 48;
  const std::vector<FormCase> cases = {
      {"16-byte empty archive with any size", bytes({'B', 'I', 'G', 'F', 1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 16}),
       "a.viv\nvivsize=16909060\nnfiles=0\n"},
      {"empty BIGVIV", empty_bigviv, "a.viv\nvivsize=32\nBIGVIV format detected.\nhidden=0\nnfiles=0\n"},
      {"empty, no L222 record", empty_without_l222, "a.viv\nvivsize=536870912\nnfiles=0\n"},
      {"empty, its size not the length", empty_other_size, "a.viv\nvivsize=805306368\nnfiles=0\n"},
      {"plain with a gap", plain_gap, "a.viv\nvivsize=32\nnfiles=1\n"},
      {"aligned", build_archive(Form::Aligned, {{"a", "1234"}}), "a.viv\nvivsize=30\nhidden=6\nnfiles=1\n"},
      {"BIGVIV", build_archive(Form::Bigviv, {{"a", "1234"}}),
       "a.viv\nvivsize=64\nBIGVIV format detected.\nhidden=14\n"},
  };
  TempDir dir;
  for (const FormCase& c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("a.viv", c.data);
    RunResult r = run_korva(dir, {"-l", "a.viv"});
    const std::string start = nl(c.listing_start);
    // Only the start is compared, since the member lines that follow do not depend on the rule
    // under test. On a mismatch the whole listing is printed.
    EXPECT_EQ(r.out.substr(0, start.size()), start) << r.out;
    EXPECT_EQ(r.code, 0);
  }
}

// Checks the failures at the archive object itself, before the program turns them into text. The
// meaning of number goes with the step: for the directory it is the count of records read whole,
// for the size it is how far the field is off, and in the detect and header rows it is 0.
TEST(ArchiveRead, a_failed_open_tells_its_step_and_what_it_counted) {
  const std::string head = "BIGF";
  std::string four = build_archive(Form::Plain, {{"a", "1111"}, {"b", "2222"}, {"c", "3333"}});
  std::string cut = four.substr(0, 16 + 3 * 10);
  cut[11] = 4;
  cut += std::string(2, '\0');
  std::string warn = build_archive(Form::Bigviv, {{"a.fsh", "12345"}});
  warn[4] = static_cast<char>(64 + 3);
  const struct {
    const char* what;
    std::string data;
    Error code;
    const char* step;
    uint64_t number;
  } cases[] = {
      {"wrong magic", "BIGX" + std::string(12, '\0'), Error::Viv, "detect", 0},
      {"magic only", head, Error::Viv, "header", 0},
      {"cut in the count", head + "abcd", Error::Nfiles, "header", 0},
      {"cut in the data offset", head + "abcd" + bytes({0, 0, 0, 0}), Error::Doff, "header", 0},
      {"record cut in its size", head + bytes({0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0}),
       Error::FileSize, "directory", 0},
      {"fourth record cut", cut, Error::FileDoff, "directory", 3},
      {"size 3 bytes too large", warn, Error::Viv, "size", 3},
  };
  TempDir dir;
  const std::string path = (dir / "a.viv").string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("a.viv", c.data);
    // A new object in each round, so that no error of the round before can be taken for this
    // one's.
    Archive archive;
    EXPECT_EQ(archive.open(path), c.code);
    const ErrorDetail detail = archive.last_error();
    EXPECT_EQ(detail.code, c.code);
    EXPECT_EQ(detail.step, c.step);
    EXPECT_EQ(detail.number, c.number);
    EXPECT_EQ(detail.path, path);
    // The file itself opened; these failures come from its contents, so there is no system error
    // to report.
    EXPECT_EQ(detail.system_error, 0);
    // Only a wrong size leaves the archive open.
    EXPECT_EQ(archive.is_open(), std::string(c.step) == "size");
  }
}

// A BIGVIV archive of 65,536 bytes stores its size as 00 00 01 00, which read
// big-endian is 256: smaller than the file, yet it is no aligned archive.
TEST(ArchiveRead, bigviv_whose_size_reads_small_big_endian_stays_bigviv) {
  // With a.fsh as its only name, the member starts at 48, as in the hand-written example. 48 +
  // 65488 = 65536, a multiple of 16, so no padding follows it.
  const std::string member(65536 - 48, 'x');
  std::string data = build_archive(Form::Bigviv, {{"a.fsh", member}});
  // These two checks guard the premise: another length or size field would let the test pass
  // without meeting the case it is for.
  ASSERT_EQ(data.size(), 65536u);
  ASSERT_EQ(data.substr(4, 4), bytes({0, 0, 1, 0}));
  TempDir dir;
  dir.write("a.viv", data);
  CapturedLog out;
  ArchiveState viv(&out.log);
  ASSERT_EQ(viv.open((dir / "a.viv").string()), Error::Ok);
  EXPECT_EQ(viv.form(), ArchiveForm::Bigviv);
  EXPECT_EQ(viv.header().archive_size, 65536u);
  RunResult r = run_korva(dir, {"+l", "a.viv"});
  const std::string start = nl("BIGVIV format detected.\nHdrPad detected.\n");
  EXPECT_EQ(r.out.substr(0, start.size()), start);
  // The parts add up to the recorded size and to the file's length. Had the field been taken as
  // 256, vsize could not agree with fsize.
  EXPECT_NE(r.out.find(nl("Sum 65536, Diff 0, vsize 65536, fsize 65536\n")), std::string::npos) << r.out;
}

}  // namespace
}  // namespace korva::test

namespace korva::test {
namespace {

TEST(ArchiveRead, an_archive_object_prints_nothing_with_or_without_a_log) {
  TempDir dir;
  // Size, count and data offset are all 0 in a file of 17 bytes. It still opens, because with no
  // members the size field is not compared with the length.
  dir.write("a.viv", std::string("BIGF") + std::string(12, '\0') + "x");
  // Without a log there is nowhere to print: the archive layer cannot reach
  // the process console at all (the build keeps it out of reach).
  dir.write("b.viv", "not an archive");
  // One object is opened three times with no close in between, so each open has to give its own
  // result whatever the one before it left behind.
  ArchiveState quiet;
  EXPECT_EQ(quiet.open((dir / "a.viv").string()), Error::Ok);
  EXPECT_EQ(quiet.open((dir / "b.viv").string()), Error::Viv);
  EXPECT_EQ(quiet.open((dir / "none.viv").string()), Error::Open);
  // Declared before the sink, which holds a reference to it, so that it is destroyed after the
  // sink.
  std::string collected;
  ConsoleLog sink([&collected](std::string_view text) { collected.append(text); });
  ArchiveState told(&sink);
  EXPECT_EQ(told.open((dir / "none.viv").string()), Error::Open);
  // Even with a log at hand a failed open prints nothing; the caller takes the reason from
  // last_error and does the telling.
  EXPECT_EQ(collected, "");
  EXPECT_EQ(told.last_error().step, "open");
  // Here the system call itself failed, so its error number is kept beside the step, unlike for
  // files that open and turn out to be broken.
  EXPECT_EQ(told.last_error().system_error, ENOENT);
}

}  // namespace
}  // namespace korva::test
