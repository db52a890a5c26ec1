// The listings of archives in other variants than BIGF, printed from a header
// and members given by hand (the library does not read those variants yet),
// and listings long enough to be taken in several pieces, end to end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/listings.h"
#include "support/archive_builder.h"
#include "support/captured_log.h"
#include "support/e2e.h"

namespace korva::test {
namespace {

/// A header and members as an open archive would tell them.
class GivenSource : public ListingSource {
 public:
  GivenSource(ArchiveHeader header, std::vector<ArchiveMember> members)
      : header_(std::move(header)), members_(std::move(members)) {}
  bool is_open() const override { return true; }
  ArchiveHeader header() const override { return header_; }
  size_t member_count() const override { return members_.size(); }
  std::vector<ArchiveMember> members(size_t first, size_t count) const override {
    std::vector<ArchiveMember> piece;
    for (size_t i = first; i < members_.size() && i - first < count; ++i) piece.push_back(members_[i]);
    return piece;
  }
  std::string member_name(size_t index) const override { return members_.at(index).name; }

 private:
  ArchiveHeader header_;
  std::vector<ArchiveMember> members_;
};

ArchiveMember member(const char* name, uint32_t offset, uint32_t size, bool compressed = false) {
  ArchiveMember m;
  m.name = name;
  m.offset = offset;
  m.size = size;
  m.compressed = compressed;
  return m;
}

// Two members behind a directory that ends at 40 and an 8-byte tag: the data
// offset 48, a.fsh at 80 (32 bytes of header padding), c at 85 right behind
// it, the file 89 bytes long.
GivenSource tagged(ArchiveVariant variant) {
  ArchiveHeader header;
  header.variant = variant;
  header.form = ArchiveForm::Plain;
  header.size_little_endian = true;
  header.archive_size = 89;
  header.data_offset = 48;
  header.count = 2;
  header.file_length = 89;
  header.directory_end = 16 + (8 + 6) + (8 + 2);
  header.trailer = {'L', '2', '5', '3', 0, 0, 0, 2};
  return GivenSource(header, {member("a.fsh", 80, 5), member("c", 85, 4, true)});
}

TEST(ListingVariants, contents_name_the_variant_after_the_size) {
  CapturedLog out;
  list_contents(tagged(ArchiveVariant::Big4), "t.big", out.log, false);
  EXPECT_EQ(out.text,
            "t.big\n"
            "vivsize=89\n"
            "variant=BIG4\n"
            "nfiles=2\n"
            "    0)         5 Bytes       KOK a.fsh \n"
            "*   1)         4 Bytes       EOF c \n"
            "               9 Bytes        40 hidden bytes\n");
}

TEST(ListingVariants, layout_names_the_variant_first_and_shows_the_tag) {
  TempDir dir;
  dir.write("t.big", std::string(89, 'x'));
  const std::string path = (dir / "t.big").string();
  CapturedLog out;
  list_layout(tagged(ArchiveVariant::Bigh), path, out.log);
  EXPECT_EQ(out.text, "BIGH format detected.\n" + path +
                          "\n"
                          "vivsize=89, filesize = 89 diff=0\n"
                          "dataoff=48, start=80, pad=32 be=1\n"
                          "nfiles=2\n"
                          "tag=L253\\x00\\x00\\x00\\x02\n"
                          "    0)         5 Bytes            a.fsh        80  Offset       KOK    \n"
                          "*   1)         4 Bytes                c        85 ^Offset EOF-       89 +0  \n"
                          "               9 Data Bytes         0 Data Pad  32 Hdr Pad 32 calc\n"
                          "Sum 89, Diff 0, vsize 89, fsize 89\n");
}

TEST(ListingVariants, bigf_shows_neither_variant_nor_tag) {
  TempDir dir;
  dir.write("t.viv", std::string(89, 'x'));
  const std::string path = (dir / "t.viv").string();
  CapturedLog contents;
  list_contents(tagged(ArchiveVariant::Bigf), path, contents.log, false);
  EXPECT_EQ(contents.text.find("variant="), std::string::npos) << contents.text;
  CapturedLog layout;
  list_layout(tagged(ArchiveVariant::Bigf), path, layout.log);
  EXPECT_EQ(layout.text.substr(0, path.size() + 1), path + "\n");
  EXPECT_EQ(layout.text.find("tag="), std::string::npos) << layout.text;
  EXPECT_NE(layout.text.find("pad=32 be=1\n"), std::string::npos) << layout.text;
}

TEST(ListingVariants, names_only_are_the_names_alone) {
  CapturedLog out;
  list_contents(tagged(ArchiveVariant::C0fb), "t.big", out.log, true);
  EXPECT_EQ(out.text, "a.fsh\nc\n");
}

// One-byte members m0 ... m2999 back to back but for a gap of three bytes
// after each of m1023 and m2047: gaps where the listing's pieces meet.
std::string gaps_at_piece_ends() {
  constexpr uint32_t kCount = 3000;
  std::vector<std::string> names;
  uint32_t directory = 16;
  for (uint32_t i = 0; i < kCount; ++i) {
    names.push_back(std::string(1, 'm').append(std::to_string(i)));
    directory += 8 + static_cast<uint32_t>(names.back().size()) + 1;
  }
  std::string data = "BIGF";
  put_be32(&data, 0);
  put_be32(&data, kCount);
  put_be32(&data, directory);
  std::string bytes;
  uint32_t offset = directory;
  for (uint32_t i = 0; i < kCount; ++i) {
    put_be32(&data, offset);
    put_be32(&data, 1);
    data += names[i];
    data.push_back('\0');
    bytes.push_back('a');
    offset += 1;
    if (i == 1023 || i == 2047) {
      bytes += "---";
      offset += 3;
    }
  }
  data += bytes;
  set_be32(&data, 4, static_cast<uint32_t>(data.size()));
  return data;
}

TEST(ListingVariants, gaps_where_pieces_of_a_long_listing_meet_are_shown) {
  TempDir dir;
  const std::string archive = gaps_at_piece_ends();
  dir.write("g.viv", archive);
  const uint32_t directory = static_cast<uint32_t>(archive.size()) - 3000 - 6;
  RunResult r = run_korva(dir, {"-l", "g.viv"});
  EXPECT_EQ(r.code, 0);
  // m1023 ends at directory + 1024, three bytes short of m1024.
  const std::string gap1 = "  1023)         1 Bytes     " + std::to_string(directory + 1024) + " m1023 \n";
  const std::string gap2 = "  2047)         1 Bytes     " + std::to_string(directory + 2048 + 3) + " m2047 \n";
  EXPECT_NE(r.out.find(nl(gap1)), std::string::npos) << r.out.substr(0, 200);
  EXPECT_NE(r.out.find(nl(gap2)), std::string::npos);
  EXPECT_NE(r.out.find(nl("  1022)         1 Bytes       KOK m1022 \n")), std::string::npos);
  EXPECT_NE(r.out.find(nl("  1024)         1 Bytes       KOK m1024 \n")), std::string::npos);
  EXPECT_NE(r.out.find(nl("  2999)         1 Bytes       EOF m2999 \n")), std::string::npos);
  EXPECT_NE(r.out.find(nl("            3000 Bytes         6 hidden bytes\n")), std::string::npos);
  // Every member once, in order.
  size_t lines = 0;
  for (char c : r.out) lines += c == '\n';
  EXPECT_EQ(lines, 3000u + 4u);
}

}  // namespace
}  // namespace korva::test
