// The archive variants besides BIGF: how each is recognised, read, edited and
// written. Every expected file below is written out by hand from the layout
// of its variant, never by the writer under test.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive/format.h"
#include "korva/archive.h"
#include "support/e2e.h"

namespace korva::test {
namespace {

// The pieces are std::string values, so zero bytes inside a piece survive the joining. A bare
// literal in the list becomes a string that ends at its first zero byte, which is why fields go
// through bytes() and names through text().
std::string concat(std::initializer_list<std::string> parts) {
  std::string out;
  for (const std::string& part : parts) out += part;
  return out;
}

// Takes the length explicitly, so zeros in the literal are kept. text("a.txt", 6) counts five
// letters and the literal's own terminator, giving the zero-ended name a directory record needs.
// The length must not exceed the literal with its terminator, or the read runs past it.
std::string text(const char* s, size_t n) { return std::string(s, n); }

// ---- detection ------------------------------------------------------------------------

TEST(Variants, the_first_bytes_tell_the_variant) {
  struct Row {
    const char* what;
    // Only the opening bytes are handed to detect; the length travels separately in the next
    // field, so a 4 GiB archive can be tried without making one.
    std::string first;
    uint64_t length;
    bool found;
    // Compared only in rows where found is true; in the others it just fills the field.
    ArchiveVariant variant;
  };
  const Row rows[] = {
      {"BIGF", "BIGF" + std::string(12, '\0'), 16, true, ArchiveVariant::Bigf},
      {"BIG4", "BIG4" + std::string(12, '\0'), 16, true, ArchiveVariant::Big4},
      {"BIGH", "BIGH" + std::string(12, '\0'), 16, true, ArchiveVariant::Bigh},
      {"C0FB", bytes({0xC0, 0xFB, 0x00, 0x80, 0, 0}), 6, true, ArchiveVariant::C0fb},
      {"C0FB magic alone still names the variant", bytes({0xC0, 0xFB}), 2, true, ArchiveVariant::C0fb},
      {"lower case is another magic", "bigf" + std::string(12, '\0'), 16, false, ArchiveVariant::Bigf},
      {"BIGX", "BIGX" + std::string(12, '\0'), 16, false, ArchiveVariant::Bigf},
      {"FB C0: the bytes the other way round", bytes({0xFB, 0xC0, 0, 0x80, 0, 0}), 6, false, ArchiveVariant::Bigf},
      {"three bytes of a magic", "BIG", 3, false, ArchiveVariant::Bigf},
      {"nothing", "", 0, false, ArchiveVariant::Bigf},
      {"BIGF longer than 32-bit offsets reach", "BIGF" + std::string(12, '\0'), uint64_t{1} << 32, false,
       ArchiveVariant::Bigf},
      {"BIGF of the longest length they reach", "BIGF" + std::string(12, '\0'), 0xFFFFFFFFull, true,
       ArchiveVariant::Bigf},
      {"C0FB longer than 24-bit offsets reach", bytes({0xC0, 0xFB, 0, 0x80, 0, 0}), (uint64_t{1} << 24) + 1, false,
       ArchiveVariant::C0fb},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const VariantRow* found =
        detect(reinterpret_cast<const unsigned char*>(row.first.data()), row.first.size(), row.length);
    // A mismatch here ends the whole test, so the rows after it are not tried. The check also
    // guards the dereference below.
    ASSERT_EQ(found != nullptr, row.found);
    if (found) {
      EXPECT_EQ(found->variant, row.variant);
    }
  }
}

// Plain is open to all four variants, Aligned to the three with a BIG magic, and Bigviv to BIGF
// alone. The refusals of +v and -V further down rest on this same table.
TEST(Variants, each_variant_has_its_forms) {
  struct Row {
    ArchiveVariant variant;
    bool plain, aligned, bigviv;
  };
  const Row rows[] = {
      {ArchiveVariant::Bigf, true, true, true},
      {ArchiveVariant::Big4, true, true, false},
      {ArchiveVariant::Bigh, true, true, false},
      {ArchiveVariant::C0fb, true, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(variant_name(row.variant));
    EXPECT_EQ(variant_has_form(row.variant, ArchiveForm::Plain), row.plain);
    EXPECT_EQ(variant_has_form(row.variant, ArchiveForm::Aligned), row.aligned);
    EXPECT_EQ(variant_has_form(row.variant, ArchiveForm::Bigviv), row.bigviv);
  }
}

// ---- hand-written archives ----------------------------------------------------------------

// The archives laid out a field or a record a line.
// clang-format off
// BIG4 as the games write it: the size little-endian, a tag behind the
// directory that the data offset covers. a.txt "hello", b.txt "xyz".
const std::string kBig4 = concat({
    "BIG4", bytes({60, 0, 0, 0}), bytes({0, 0, 0, 2}), bytes({0, 0, 0, 52}),  //
    bytes({0, 0, 0, 52, 0, 0, 0, 5}), text("a.txt", 6),                         //
    bytes({0, 0, 0, 57, 0, 0, 0, 3}), text("b.txt", 6),                         //
    text("L253\0\0\0\1", 8), "hello", "xyz",
});
// After removing a.txt and adding c.txt "12345678" as stored.
const std::string kBig4Edited = concat({
    "BIG4", bytes({63, 0, 0, 0}), bytes({0, 0, 0, 2}), bytes({0, 0, 0, 52}),  //
    bytes({0, 0, 0, 52, 0, 0, 0, 3}), text("b.txt", 6),                         //
    bytes({0, 0, 0, 55, 0, 0, 0, 8}), text("c.txt", 6),                         //
    text("L253\0\0\0\1", 8), "xyz", "12345678",
});

// BIGH from a packer that writes the size big-endian, eight zero bytes as its
// tag, and every member at a multiple of 16.
const std::string kBighAligned = concat({
    "BIGH", bytes({0, 0, 0, 96}), bytes({0, 0, 0, 2}), bytes({0, 0, 0, 52}),  //
    bytes({0, 0, 0, 64, 0, 0, 0, 5}), text("a.txt", 6),                         //
    bytes({0, 0, 0, 80, 0, 0, 0, 3}), text("b.txt", 6),                         //
    std::string(8, '\0'), std::string(12, '\0'),                                 //
    "hello", std::string(11, '\0'), "xyz", std::string(13, '\0'),
});
// The length stays 96 although the members changed: the data still starts at 64, "xyz" is padded
// with 13 zeros to 80, and the eight digits with 8 zeros to 96. Each member begins on a multiple
// of 16 and the end is padded too.
const std::string kBighAlignedEdited = concat({
    "BIGH", bytes({0, 0, 0, 96}), bytes({0, 0, 0, 2}), bytes({0, 0, 0, 52}),  //
    bytes({0, 0, 0, 64, 0, 0, 0, 3}), text("b.txt", 6),                         //
    bytes({0, 0, 0, 80, 0, 0, 0, 8}), text("c.txt", 6),                         //
    std::string(8, '\0'), std::string(12, '\0'),                                 //
    "xyz", std::string(13, '\0'), "12345678", std::string(8, '\0'),
});

// BIG4 big-endian, without a tag: the data right behind the directory.
const std::string kBig4Bare = concat({
    "BIG4", bytes({0, 0, 0, 52}), bytes({0, 0, 0, 2}), bytes({0, 0, 0, 44}),  //
    bytes({0, 0, 0, 44, 0, 0, 0, 5}), text("a.txt", 6),                         //
    bytes({0, 0, 0, 49, 0, 0, 0, 3}), text("b.txt", 6),                         //
    "hello", "xyz",
});
// No tag, so the data starts where the directory ends: 16 header bytes plus two records of 14 make
// 44. "xyz" fills 44 to 47 and "12345678" runs to 55, the size stored big-endian.
const std::string kBig4BareEdited = concat({
    "BIG4", bytes({0, 0, 0, 55}), bytes({0, 0, 0, 2}), bytes({0, 0, 0, 44}),  //
    bytes({0, 0, 0, 44, 0, 0, 0, 3}), text("b.txt", 6),                         //
    bytes({0, 0, 0, 47, 0, 0, 0, 8}), text("c.txt", 6),                         //
    "xyz", "12345678",
});

// C0FB: a 6-byte header, 24-bit fields; the two bytes behind the magic kept.
const std::string kC0fb = concat({
    bytes({0xC0, 0xFB, 0x00, 0x80, 0, 2}),                  //
    bytes({0, 0, 30, 0, 0, 5}), text("a.txt", 6),            //
    bytes({0, 0, 35, 0, 0, 3}), text("b.txt", 6),            //
    "hello", "xyz",
});
// Each record is 6 bytes of fields and a 6-byte name, so the data starts at 6 + 2 * 12 = 30. The
// second member follows at 33 and the file ends at 41, a length the header has no field for.
const std::string kC0fbEdited = concat({
    bytes({0xC0, 0xFB, 0x00, 0x80, 0, 2}),                  //
    bytes({0, 0, 30, 0, 0, 3}), text("b.txt", 6),            //
    bytes({0, 0, 33, 0, 0, 8}), text("c.txt", 6),            //
    "xyz", "12345678",
});

// clang-format on

struct VariantCase {
  const char* what;
  // Points at one of the constants above, which live as long as the program, so copies of a case
  // stay valid.
  const std::string* archive;
  // The exact file expected once a.txt is removed and c.txt with "12345678" is added at the end.
  const std::string* edited;
  ArchiveVariant variant;
  ArchiveForm form;
  // Byte order of the size field alone; the counts and offsets are big-endian in all four
  // archives.
  bool little_endian;
  // The tag between the directory and the data, empty where the archive has none. A tag of eight
  // zeros is still a tag and must be reported as such.
  std::string trailer;
  // The two differ only for the aligned archive, whose header says 52, right behind the tag, while
  // its first member lies at 64, the next multiple of 16.
  uint32_t data_offset, first_offset;
};

// One case per layout, shared by the three tests that follow. A new entry needs both a
// hand-written archive holding a.txt "hello" and b.txt "xyz" and its edited counterpart, since
// those tests assume these members.
std::vector<VariantCase> variant_cases() {
  return {
      {"BIG4 little-endian with a tag", &kBig4, &kBig4Edited, ArchiveVariant::Big4, ArchiveForm::Plain, true,
       text("L253\0\0\0\1", 8), 52, 52},
      {"BIGH big-endian, aligned, zeros as its tag", &kBighAligned, &kBighAlignedEdited, ArchiveVariant::Bigh,
       ArchiveForm::Aligned, false, std::string(8, '\0'), 52, 64},
      {"BIG4 big-endian without a tag", &kBig4Bare, &kBig4BareEdited, ArchiveVariant::Big4, ArchiveForm::Plain, false,
       "", 44, 44},
      {"C0FB", &kC0fb, &kC0fbEdited, ArchiveVariant::C0fb, ArchiveForm::Plain, false, "", 30, 30},
  };
}

// Opens each archive through the library and compares the parsed header, the member list and one
// member's bytes with the case. The same file name is rewritten for each case in one directory.
TEST(Variants, each_variant_opens_with_its_header_and_members) {
  TempDir dir;
  for (const VariantCase& c : variant_cases()) {
    SCOPED_TRACE(c.what);
    dir.write("a.big", *c.archive);
    Archive archive;
    ASSERT_EQ(archive.open((dir / "a.big").string()), Error::Ok);
    const ArchiveHeader header = archive.header();
    EXPECT_EQ(header.variant, c.variant);
    EXPECT_EQ(archive.variant(), c.variant);
    EXPECT_EQ(header.form, c.form);
    EXPECT_EQ(header.size_little_endian, c.little_endian);
    EXPECT_TRUE(header.size_ok);
    // Holds for C0FB as well, whose 6-byte header has no size field: the size reported there still
    // has to equal the 38 bytes of the file.
    EXPECT_EQ(header.archive_size, c.archive->size());
    EXPECT_EQ(header.file_length, c.archive->size());
    EXPECT_EQ(header.count, 2u);
    EXPECT_EQ(header.data_offset, c.data_offset);
    EXPECT_EQ(std::string(header.trailer.begin(), header.trailer.end()), c.trailer);
    const std::vector<ArchiveMember> members = archive.members();
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].name, "a.txt");
    EXPECT_EQ(members[0].offset, c.first_offset);
    EXPECT_EQ(members[0].size, 5u);
    EXPECT_EQ(members[1].name, "b.txt");
    std::vector<uint8_t> got;
    // Reads the second member, since its offset is the one that depends on the size and padding of
    // the first: 57 in the tagged BIG4, 80 in the aligned BIGH.
    ASSERT_EQ(archive.read_member(1, &got), Error::Ok);
    EXPECT_EQ(std::string(got.begin(), got.end()), "xyz");
  }
}

// Removes the first member, so the remaining one has to move forward, and adds another behind it.
// Comparing the whole file then covers the header, records, tag, padding and data at once.
TEST(Variants, an_edit_keeps_the_variant_its_byte_order_its_tag_and_its_alignment) {
  TempDir dir;
  for (const VariantCase& c : variant_cases()) {
    SCOPED_TRACE(c.what);
    dir.write("a.big", *c.archive);
    {
      // The inner scope ends the Archive before the file is read back, so the comparison sees what
      // is on disk with no object still open on it.
      Archive archive;
      ASSERT_EQ(archive.open((dir / "a.big").string()), Error::Ok);
      ASSERT_EQ(archive.remove("a.txt"), Error::Ok);
      ASSERT_EQ(archive.add("c.txt", std::vector<uint8_t>{'1', '2', '3', '4', '5', '6', '7', '8'}), Error::Ok);
      ASSERT_EQ(archive.save(), Error::Ok);
      EXPECT_EQ(archive.variant(), c.variant);
    }
    EXPECT_EQ(dir.read("a.big"), *c.edited);
  }
}

// Repeats the edit of the test above through the program, as a delete and an add in two separate
// runs. Both ways must arrive at the same bytes.
TEST(Variants, the_command_line_lists_finds_extracts_adds_and_deletes_in_every_variant) {
  for (const VariantCase& c : variant_cases()) {
    SCOPED_TRACE(c.what);
    // A new directory for each case, because the check on a.big.bak below needs the backup of this
    // case's archive, and extracted files from an earlier case could hide a failed extraction.
    TempDir dir;
    dir.write("a.big", *c.archive);
    RunResult names = run_korva(dir, {"-s", "-L", "a.big"});
    EXPECT_EQ(names.code, 0);
    names = run_korva(dir, {"-L", "a.big"});
    EXPECT_EQ(names.out, nl("a.txt\nb.txt\n"));
    RunResult found = run_korva(dir, {"-f", "a.big", "b.*"});
    EXPECT_EQ(found.out, nl("b.txt\n"));
    EXPECT_EQ(found.code, 0);
    RunResult extracted = run_korva(dir, {"-s", "-e", "a.big", "*.txt"});
    EXPECT_EQ(extracted.code, 0);
    EXPECT_EQ(dir.read("a.txt"), "hello");
    EXPECT_EQ(dir.read("b.txt"), "xyz");

    // Written only now, after the extraction, so the file to be added does not mix with the files
    // the pattern *.txt brought out.
    dir.write("c.txt", "12345678");
    RunResult deleted = run_korva(dir, {"-s", "-d", "a.big", "a.txt"});
    EXPECT_EQ(deleted.code, 0);
    RunResult added = run_korva(dir, {"-s", "-a", "a.big", "c.txt"});
    EXPECT_EQ(added.code, 0);
    EXPECT_EQ(dir.read("a.big"), *c.edited);
    // The first edit kept the archive as it was.
    EXPECT_EQ(dir.read("a.big.bak"), *c.archive);
  }
}

TEST(Variants, a_size_field_that_fits_no_byte_order_is_shown_and_written_anew) {
  // Readers of BIG4 go by the directory; the size is only reported, and the
  // next write stores the true length in the variant's usual byte order.
  std::string wrong = kBig4;
  // Byte 4 is the lowest byte of the little-endian size. The field now reads 99 little-endian or
  // 1,660,944,384 big-endian, and neither is the true length of 60.
  wrong[4] = 99;
  TempDir dir;
  dir.write("a.big", wrong);
  Archive archive;
  ASSERT_EQ(archive.open((dir / "a.big").string()), Error::Ok);
  const ArchiveHeader header = archive.header();
  EXPECT_FALSE(header.size_ok);
  // With neither reading right, the little-endian one is reported for BIG4, hence 99 below.
  EXPECT_TRUE(header.size_little_endian);
  EXPECT_EQ(header.archive_size, 99u);
  // Saving without any edit still rewrites the file, which is how the size returns to 60 and the
  // result equals the untouched archive, tag included.
  ASSERT_EQ(archive.save(), Error::Ok);
  EXPECT_EQ(dir.read("a.big"), kBig4);
}

TEST(Variants, a_long_stretch_behind_the_directory_is_padding_not_a_tag) {
  // 100 zero bytes between the directory and the data offset: more than any
  // tag, so a write lays the data out right behind the directory.
  const std::string padded = concat({
      "BIG4",
      bytes({0, 0, 0, 149}),
      bytes({0, 0, 0, 1}),
      bytes({0, 0, 0, 130}),  //
      bytes({0, 0, 0, 130, 0, 0, 0, 19}),
      text("a.txt", 6),  //
      std::string(100, '\0'),
      "nineteen bytes here",
  });
  // Guards the hand-made layout: 16 header bytes and a 14-byte record make 30, 100 zeros lead to
  // 130, and 19 bytes of data end at 149, the size in the header.
  ASSERT_EQ(padded.size(), 149u);
  TempDir dir;
  dir.write("a.big", padded);
  Archive archive;
  ASSERT_EQ(archive.open((dir / "a.big").string()), Error::Ok);
  EXPECT_TRUE(archive.header().trailer.empty());
  ASSERT_EQ(archive.save(), Error::Ok);
  // The data moves from 130 to 30 and the length falls to 30 + 19 = 49. The size stays big-endian
  // as it was read, although BIG4 made from nothing gets a little-endian one.
  EXPECT_EQ(dir.read("a.big"), concat({
                                   "BIG4",
                                   bytes({0, 0, 0, 49}),
                                   bytes({0, 0, 0, 1}),
                                   bytes({0, 0, 0, 30}),  //
                                   bytes({0, 0, 0, 30, 0, 0, 0, 19}),
                                   text("a.txt", 6),
                                   "nineteen bytes here",
                               }));
}

// The name d appears twice with e between them. Sorting, or a lookup that merges equal names,
// would lose a member or change the order, and the expected bytes would show it.
TEST(Variants, members_of_one_name_stay_in_their_order) {
  const std::string twice = concat({
      bytes({0xC0, 0xFB, 0x12, 0x34, 0, 3}),  //
      bytes({0, 0, 30, 0, 0, 1}),
      text("d", 2),  //
      bytes({0, 0, 31, 0, 0, 1}),
      text("e", 2),  //
      bytes({0, 0, 32, 0, 0, 1}),
      text("d", 2),  //
      "123",
  });
  TempDir dir;
  dir.write("a.big", twice);
  // One byte long like the member it replaces, so the offsets 30, 31 and 32 stay as they are and
  // only the middle data byte changes, from "123" to "1E3".
  dir.write("e", "E");
  RunResult r = run_korva(dir, {"-s", "-a", "a.big", "e"});
  EXPECT_EQ(r.code, 0);
  // The two bytes behind the magic are kept whatever they hold.
  EXPECT_EQ(dir.read("a.big"), concat({
                                   bytes({0xC0, 0xFB, 0x12, 0x34, 0, 3}),  //
                                   bytes({0, 0, 30, 0, 0, 1}),
                                   text("d", 2),  //
                                   bytes({0, 0, 31, 0, 0, 1}),
                                   text("e", 2),  //
                                   bytes({0, 0, 32, 0, 0, 1}),
                                   text("d", 2),  //
                                   "1E3",
                               }));
}

// The expected text carries figures worked out from the layouts. For BIG4 the sum is 16 header
// bytes, 28 of directory, 8 of tag and 8 of data, 60 in all; for C0FB it is 6 + 24 + 8 = 38, so
// both differences are 0.
TEST(Variants, the_listings_name_the_variant_and_check_its_layout) {
  struct Row {
    const char* what;
    const std::string* archive;
    const char* command;
    std::string out;
  };
  const Row rows[] = {
      {"BIG4 -l", &kBig4, "-l",
       "a.big\nvivsize=60\nvariant=BIG4\nnfiles=2\n"
       "    0)         5 Bytes       KOK a.txt \n"
       "    1)         3 Bytes       EOF b.txt \n"
       "               8 Bytes         8 hidden bytes\n"},
      {"BIG4 +l: the tag counts in the sum", &kBig4, "+l",
       "BIG4 format detected.\na.big\nvivsize=60, filesize = 60 diff=0\n"
       "dataoff=52, start=52, pad=0 be=1\nnfiles=2\ntag=L253\\x00\\x00\\x00\\x01\n"
       "    0)         5 Bytes            a.txt        52 ^Offset       KOK    \n"
       "    1)         3 Bytes            b.txt        57 ^Offset EOF-       60 +0  \n"
       "               8 Data Bytes         0 Data Pad   0 Hdr Pad 0 calc\n"
       "Sum 60, Diff 0, vsize 60, fsize 60\n"},
      {"C0FB +l", &kC0fb, "+l",
       "C0FB format detected.\na.big\nvivsize=38, filesize = 38 diff=0\n"
       "dataoff=30, start=30, pad=0 be=0\nnfiles=2\n"
       "    0)         5 Bytes            a.txt        30 ^Offset       KOK    \n"
       "    1)         3 Bytes            b.txt        35 ^Offset EOF-       38 +0  \n"
       "               8 Data Bytes         0 Data Pad   0 Hdr Pad 0 calc\n"
       "Sum 38, Diff 0, vsize 38, fsize 38\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    dir.write("a.big", *row.archive);
    RunResult r = run_korva(dir, {row.command, "a.big"});
    EXPECT_EQ(r.out, nl(row.out));
    EXPECT_EQ(r.code, 0);
  }
}

// ---- conversions and creation ------------------------------------------------------------

TEST(Variants, a_form_the_variant_lacks_is_refused_and_nothing_changes) {
  struct Row {
    const char* what;
    const std::string* archive;
    const char* command;
    std::string message;
  };
  const Row rows[] = {
      {"C0FB has no aligned form", &kC0fb, "+v", "A C0FB archive has no aligned form: 'a.big' is left as it is\n"},
      {"C0FB has no BIGVIV form", &kC0fb, "-V", "A C0FB archive has no BIGVIV form: 'a.big' is left as it is\n"},
      {"BIG4 has no BIGVIV form", &kBig4, "-V", "A BIG4 archive has no BIGVIV form: 'a.big' is left as it is\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    dir.write("a.big", *row.archive);
    RunResult r = run_korva(dir, {row.command, "a.big"});
    EXPECT_EQ(r.out, nl(row.message + "err = ERR_VIV\n"));
    EXPECT_EQ(r.code, 5);
    EXPECT_EQ(dir.read("a.big"), *row.archive);
    // No backup either: the refusal has to come before the step that sets the old archive aside.
    EXPECT_EQ(dir.read("a.big.bak"), "");

    Archive archive;
    ASSERT_EQ(archive.open((dir / "a.big").string()), Error::Ok);
    // The second character of the command tells the forms apart, and its case matters: -V asks for
    // BIGVIV, +v for aligned.
    const ArchiveForm form = row.command[1] == 'V' ? ArchiveForm::Bigviv : ArchiveForm::Aligned;
    EXPECT_EQ(archive.set_form(form), Error::Viv);
    // A refused set_form must leave the earlier form in place, so that the archive can still be
    // saved as it was.
    EXPECT_EQ(archive.form(), ArchiveForm::Plain);
    EXPECT_EQ(archive.write((dir / "copy.big").string(), form), Error::Viv);
    // The form has to be checked before the output is opened, or a refused write would leave an
    // empty or partial copy behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "copy.big"));
  }
}

// Goes to aligned and back. The second result must equal the first file byte for byte, which shows
// that the tag and the little-endian size survive both conversions.
TEST(Variants, big4_converts_between_plain_and_aligned_keeping_its_tag) {
  TempDir dir;
  dir.write("a.big", kBig4);
  RunResult r = run_korva(dir, {"-s", "+v", "a.big"});
  EXPECT_EQ(r.code, 0);
  // The tag still ends at 52 and the data offset stays there; 12 zeros lead to the first member at
  // 64. "hello" with 11 zeros reaches 80 and "xyz" with 13 reaches 96, the new size.
  const std::string aligned = concat({
      "BIG4",
      bytes({96, 0, 0, 0}),
      bytes({0, 0, 0, 2}),
      bytes({0, 0, 0, 52}),  //
      bytes({0, 0, 0, 64, 0, 0, 0, 5}),
      text("a.txt", 6),  //
      bytes({0, 0, 0, 80, 0, 0, 0, 3}),
      text("b.txt", 6),  //
      text("L253\0\0\0\1", 8),
      std::string(12, '\0'),  //
      "hello",
      std::string(11, '\0'),
      "xyz",
      std::string(13, '\0'),
  });
  EXPECT_EQ(dir.read("a.big"), aligned);
  r = run_korva(dir, {"-s", "-v", "a.big"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(dir.read("a.big"), kBig4);
}

// Checks the exact bytes of a new archive and of one with a single member, then sends that member
// through the other variants.
TEST(Variants, the_library_creates_each_variant_and_converts_between_them) {
  struct Row {
    ArchiveVariant variant;
    // No members, so the data offset equals the header length of 16 and so does the size. C0FB is
    // just its 6 bytes, with 00 80 behind the magic by default.
    std::string empty;  // the file create makes
    // The record for x takes 8 bytes of fields and 2 of name, so the data starts at 16 + 10 = 26
    // and the file ends at 30. In C0FB the record is 6 + 2, giving 14 and 18.
    std::string one;    // after adding x "abcd" as stored
  };
  const Row rows[] = {
      {ArchiveVariant::Bigf, concat({"BIGF", bytes({0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 16})}),
       concat({"BIGF", bytes({0, 0, 0, 30, 0, 0, 0, 1, 0, 0, 0, 26}), bytes({0, 0, 0, 26, 0, 0, 0, 4}), text("x", 2),
               "abcd"})},
      {ArchiveVariant::Big4, concat({"BIG4", bytes({16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16})}),
       concat({"BIG4", bytes({30, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 26}), bytes({0, 0, 0, 26, 0, 0, 0, 4}), text("x", 2),
               "abcd"})},
      {ArchiveVariant::Bigh, concat({"BIGH", bytes({0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 16})}),
       concat({"BIGH", bytes({0, 0, 0, 30, 0, 0, 0, 1, 0, 0, 0, 26}), bytes({0, 0, 0, 26, 0, 0, 0, 4}), text("x", 2),
               "abcd"})},
      {ArchiveVariant::C0fb, bytes({0xC0, 0xFB, 0x00, 0x80, 0, 0}),
       concat({bytes({0xC0, 0xFB, 0x00, 0x80, 0, 1}), bytes({0, 0, 14, 0, 0, 4}), text("x", 2), "abcd"})},
  };
  TempDir dir;
  for (const Row& row : rows) {
    SCOPED_TRACE(variant_name(row.variant));
    // Each variant gets its own file, named after it, so the rows can share one directory.
    const std::string path = (dir / (std::string(variant_name(row.variant)) + ".big")).string();
    Archive archive;
    ASSERT_EQ(archive.create(path, row.variant), Error::Ok);
    EXPECT_EQ(read_file(path), row.empty);
    EXPECT_EQ(archive.variant(), row.variant);
    ASSERT_EQ(archive.add("x", std::vector<uint8_t>{'a', 'b', 'c', 'd'}), Error::Ok);
    ASSERT_EQ(archive.save(), Error::Ok);
    EXPECT_EQ(read_file(path), row.one);
    // Every variant becomes every other one, members unchanged.
    for (const Row& other : rows) {
      // The walk also meets the variant the archive already has, so setting the same one again
      // must succeed. Each save starts from what the previous conversion left, not from the
      // original file.
      ASSERT_EQ(archive.set_variant(other.variant), Error::Ok);
      ASSERT_EQ(archive.save(), Error::Ok);
      EXPECT_EQ(archive.variant(), other.variant);
    }
    // The walk ends on the last row, so the file must match C0FB's whatever variant it began as.
    // Adding or reordering rows means changing this index as well.
    EXPECT_EQ(read_file(path), rows[3].one);
  }
  Archive refused;
  // create takes the form too and applies the same rule as set_form: C0FB with Aligned is refused,
  // and no content may appear under that name.
  EXPECT_EQ(refused.create((dir / "bad.big").string(), ArchiveVariant::C0fb, ArchiveForm::Aligned), Error::Viv);
  EXPECT_EQ(read_file(dir / "bad.big"), "");
}

// ---- the limits of C0FB ---------------------------------------------------------------------

TEST(Variants, a_c0fb_edit_beyond_its_fields_is_refused_and_the_archive_stays) {
  TempDir dir;
  dir.write("a.big", kC0fb);
  {
    // 16 MiB of bytes cannot be described in 24 bits with the directory before them.
    Archive archive;
    ASSERT_EQ(archive.open((dir / "a.big").string()), Error::Ok);
    // The data alone is 16,777,216 bytes, the whole length allowed, so the header and directory
    // push the archive over it.
    ASSERT_EQ(archive.add("big", std::vector<uint8_t>(size_t{1} << 24, 'x')), Error::Ok);
    EXPECT_EQ(archive.save(), Error::Size);
  }
  EXPECT_EQ(dir.read("a.big"), kC0fb);
  {
    Archive archive;
    ASSERT_EQ(archive.open((dir / "a.big").string()), Error::Ok);
    // With a.txt and b.txt already there this makes 65,536 members, one more than the 16-bit count
    // can hold. The members are empty and their records take less than 800,000 bytes, so the
    // length limit plays no part.
    for (int i = 0; i < 65534; ++i) ASSERT_EQ(archive.add(std::to_string(i), {}), Error::Ok);
    EXPECT_EQ(archive.save(), Error::Size);
  }
  EXPECT_EQ(dir.read("a.big"), kC0fb);
  // One member fewer fits: 65,535 in all.
  {
    Archive archive;
    ASSERT_EQ(archive.open((dir / "a.big").string()), Error::Ok);
    // 65,533 new members and the two old ones make 65,535, the largest count that fits, written as
    // FF FF in the header checked below.
    for (int i = 0; i < 65533; ++i) ASSERT_EQ(archive.add(std::to_string(i), {}), Error::Ok);
    EXPECT_EQ(archive.save(), Error::Ok);
    EXPECT_EQ(archive.members().size(), 65535u);
  }
  const std::string saved = dir.read("a.big");
  EXPECT_EQ(saved.substr(0, 6), bytes({0xC0, 0xFB, 0x00, 0x80, 0xFF, 0xFF}));
}

// The program's side of the length limit: the message gives the bound in bytes, 16777216 or 2 to
// the 24th, the exit code is 14, and the archive is left as it was.
TEST(Variants, the_command_line_tells_why_a_c0fb_edit_is_refused) {
  TempDir dir;
  dir.write("a.big", kC0fb);
  // Exactly as long as the limit for the whole archive, so it could not fit even if it were the
  // only member.
  dir.write("huge.bin", std::string(size_t{1} << 24, 'x'));
  RunResult r = run_korva(dir, {"-a", "a.big", "huge.bin"});
  EXPECT_EQ(r.out, nl("Adding 'huge.bin' \nerror: a C0FB archive must stay within 16777216 bytes\n"));
  EXPECT_EQ(r.code, 14);
  EXPECT_EQ(dir.read("a.big"), kC0fb);
}

}  // namespace
}  // namespace korva::test
