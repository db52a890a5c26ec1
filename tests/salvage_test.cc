// --salvage end to end: archives cut in their directory or in their data,
// members whose bytes lie past the end, names that extraction refuses; each
// listed and extracted, and what is left out told. Then the library's
// salvaging open, which only ever reads.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "korva/archive.h"
#include "support/archive_builder.h"
#include "support/e2e.h"

namespace korva::test {
namespace {

// Ten bytes 'a' as a RefPack stream.
const std::string kTenA = bytes({0x10, 0xFB, 0, 0, 10, 0x19, 0, 'a', 0xFC});

/// Four members, 108 bytes: records at 16, 30, 49 and 63, data from 77 on
/// (a.txt 77..82, data/b.ini 82..88, c.fsh 88..97, d.txt 97..108).
std::string four_members() {
  return build_archive(Form::Plain,
                       {{"a.txt", "alpha"}, {"data/b.ini", "bravo!"}, {"c.fsh", kTenA}, {"d.txt", "delta-delta"}});
}

/// The archive with the offset of member `index`'s record set to `offset`.
std::string with_offset(std::string archive, size_t index, uint32_t offset) {
  size_t at = 16;
  for (size_t i = 0; i < index; ++i) at = archive.find('\0', at + 8) + 1;
  set_be32(&archive, at, offset);
  return archive;
}

const std::map<std::string, std::string>& fixtures() {
  static const std::map<std::string, std::string> all = {
      {"sound.big", four_members()},
      // The last member loses its last 8 bytes.
      {"cutdata.big", four_members().substr(0, 100)},
      // Inside the name of the third record: the name has no NUL, so its
      // record is not whole.
      {"cutdir.big", four_members().substr(0, 60)},
      // Inside the size field of the last record.
      {"cutrec.big", four_members().substr(0, 70)},
      {"past.big", with_offset(four_members(), 1, 200)},
      {"unsafe.big", build_archive(Form::Plain, {{"a.txt", "alpha"}, {"../evil.txt", "evil"}})},
  };
  return all;
}

const char kSizeLine[] = ": the size in its header is not the file's length: it may be cut short\n";

/// What every salvaging command says of each archive on standard error.
std::string told(const std::string& archive) {
  const std::string k = "korva: " + archive;
  if (archive == "cutdata.big") {
    return k + kSizeLine + k + ": member 3 'd.txt' left out: its bytes run past the end of the file\n";
  }
  if (archive == "cutdir.big") {
    return k + kSizeLine + k + ": member 0 'a.txt' left out: its bytes run past the end of the file\n" + k +
           ": member 1 'data/b.ini' left out: its bytes run past the end of the file\n" + k +
           ": members 2 to 3 left out: the file ends before their directory records are whole\n";
  }
  if (archive == "cutrec.big") {
    return k + kSizeLine + k + ": member 0 'a.txt' left out: its bytes run past the end of the file\n" + k +
           ": member 1 'data/b.ini' left out: its bytes run past the end of the file\n" + k +
           ": member 2 'c.fsh' left out: its bytes run past the end of the file\n" + k +
           ": member 3 left out: the file ends before its directory record is whole\n";
  }
  if (archive == "past.big") return k + ": member 1 'data/b.ini' left out: its bytes run past the end of the file\n";
  if (archive == "unsafe.big") return k + ": member 1 '../evil.txt' left out: unsafe name\n";
  return "";
}

std::string json_member(int index, const char* name, int offset, int size, bool compressed, int decoded) {
  return "  {\"index\": " + std::to_string(index) + ", \"name\": \"" + name + "\", \"offset\": " +
         std::to_string(offset) + ", \"size\": " + std::to_string(size) +
         ", \"compressed\": " + (compressed ? "true" : "false") + ", \"decoded_size\": " + std::to_string(decoded) +
         "}";
}

std::string json_left_out(const char* kind, int record, int last, const std::string& name, const char* reason) {
  return std::string("  {\"kind\": \"") + kind + "\", \"record\": " + std::to_string(record) +
         ", \"last\": " + std::to_string(last) + (name.empty() ? "" : ", \"name\": \"" + name + "\"") +
         ", \"reason\": \"" + reason + "\"}";
}

const char kPastEnd[] = "its bytes run past the end of the file";

struct Case {
  std::vector<std::string> args;
  std::string out;
  std::string err;  ///< after the banner
  int code;
  std::map<std::string, std::string> files = {};  ///< left beside the archive
};

TEST(Salvage, each_damage_with_each_command) {
  const std::string sound_header = "{\"archive\": \"sound.big\", \"variant\": \"BIGF\", \"form\": \"plain\", "
                                   "\"size_field\": 108, \"size_little_endian\": false, \"archive_size\": 108, "
                                   "\"size_ok\": true, \"data_offset\": 77, \"count\": 4, \"file_length\": 108";
  const std::string cut_header = "\"variant\": \"BIGF\", \"form\": \"plain\", \"size_field\": 108, "
                                 "\"size_little_endian\": false, \"archive_size\": 108, \"size_ok\": false, "
                                 "\"data_offset\": 77, \"count\": 4, ";
  const std::map<std::string, std::string> three_stored = {
      {"a.txt", "alpha"}, {"data/b.ini", "bravo!"}, {"c.fsh", kTenA}};
  const std::map<std::string, std::string> three_decoded = {
      {"a.txt", "alpha"}, {"data/b.ini", "bravo!"}, {"c.fsh", "aaaaaaaaaa"}};
  const Case cases[] = {
      // A sound archive: nothing left out, the listing as ever, exit 0.
      {{"--salvage", "-L", "sound.big"}, "a.txt\ndata/b.ini\nc.fsh\nd.txt\n", "", 0},
      {{"--salvage", "--json", "-l", "sound.big"},
       sound_header + ", \"members\": [\n" + json_member(0, "a.txt", 77, 5, false, 0) + ",\n" +
           json_member(1, "data/b.ini", 82, 6, false, 0) + ",\n" + json_member(2, "c.fsh", 88, 9, true, 10) + ",\n" +
           json_member(3, "d.txt", 97, 11, false, 0) + "\n], \"left_out\": []}\n",
       "", 0},

      // Cut in its data: the members before the cut are whole.
      {{"-l", "cutdata.big"}, "Warning viv size cutdata.big 1811939228\nerr = ERR_VIV\n", "", 5},
      {{"--salvage", "-l", "cutdata.big"},
       "cutdata.big\nvivsize=108\nnfiles=4\n"
       "    0)         5 Bytes       KOK a.txt \n"
       "    1)         6 Bytes       KOK data/b.ini \n"
       "*   2)         9 Bytes       EOF c.fsh \n"
       "              20 Bytes        11 hidden bytes\n",
       told("cutdata.big"), 15},
      {{"--salvage", "-L", "cutdata.big"}, "a.txt\ndata/b.ini\nc.fsh\n", told("cutdata.big"), 15},
      {{"--salvage", "-e", "cutdata.big", "*"}, "Extracting   '*'\na.txt\ndata/b.ini\nc.fsh\n", told("cutdata.big"), 15,
       three_stored},
      {{"--salvage", "-E", "cutdata.big", "*"}, "Extracting * '*'\na.txt\ndata/b.ini\nc.fsh\n", told("cutdata.big"), 15,
       three_decoded},
      // Only what is whole is there to be named.
      {{"--salvage", "-E", "cutdata.big", "d.txt"}, "Not Found 'd.txt'\n", told("cutdata.big"), -1},
      {{"--salvage", "--json", "-l", "cutdata.big"},
       "{\"archive\": \"cutdata.big\", " + cut_header + "\"file_length\": 100, \"members\": [\n" +
           json_member(0, "a.txt", 77, 5, false, 0) + ",\n" + json_member(1, "data/b.ini", 82, 6, false, 0) + ",\n" +
           json_member(2, "c.fsh", 88, 9, true, 10) + "\n], \"left_out\": [\n" +
           json_left_out("out-of-file", 3, 3, "d.txt", kPastEnd) + "\n]}\n",
       told("cutdata.big"), 15},

      // Cut in its directory: no member's bytes are in the file.
      {{"-l", "cutdir.big"}, "read_hdr:ERR_FILE_DOFFread_hdr 3\nerr = ERR_FILE_DOFF\n", "", 8},
      {{"--salvage", "-l", "cutdir.big"}, "cutdir.big\nvivsize=108\nnfiles=4\n", told("cutdir.big"), 15},
      {{"--salvage", "-L", "cutdir.big"}, "", told("cutdir.big"), 15},
      {{"--salvage", "-e", "cutdir.big", "*"}, "Not Found '*'\n", told("cutdir.big"), -1},
      {{"--salvage", "-E", "cutdir.big", "*"}, "Not Found '*'\n", told("cutdir.big"), -1},
      {{"--salvage", "--json", "-L", "cutdir.big"},
       "{\"archive\": \"cutdir.big\", " + cut_header + "\"file_length\": 60, \"members\": [], \"left_out\": [\n" +
           json_left_out("out-of-file", 0, 0, "a.txt", kPastEnd) + ",\n" +
           json_left_out("out-of-file", 1, 1, "data/b.ini", kPastEnd) + ",\n" +
           json_left_out("cut", 2, 3, "", "the file ends before its directory record is whole") + "\n]}\n",
       told("cutdir.big"), 15},
      {{"-L", "cutrec.big"}, "read_hdr:ERR_FILE_SIZEread_hdr 3\nerr = ERR_FILE_SIZE\n", "", 9},
      {{"--salvage", "-L", "cutrec.big"}, "", told("cutrec.big"), 15},

      // A member whose record points past the end of a file of sound length.
      {{"--salvage", "-l", "past.big"},
       "past.big\nvivsize=108\nnfiles=4\n"
       "    0)         5 Bytes        82 a.txt \n"
       "*   1)         9 Bytes       KOK c.fsh \n"
       "    2)        11 Bytes       EOF d.txt \n"
       "              25 Bytes         6 hidden bytes\n",
       told("past.big"), 15},
      {{"--salvage", "-L", "past.big"}, "a.txt\nc.fsh\nd.txt\n", told("past.big"), 15},
      {{"--salvage", "-e", "past.big", "*"}, "Extracting   '*'\na.txt\nc.fsh\nd.txt\n", told("past.big"), 15,
       {{"a.txt", "alpha"}, {"c.fsh", kTenA}, {"d.txt", "delta-delta"}}},
      {{"--salvage", "-E", "past.big", "*"}, "Extracting * '*'\na.txt\nc.fsh\nd.txt\n", told("past.big"), 15,
       {{"a.txt", "alpha"}, {"c.fsh", "aaaaaaaaaa"}, {"d.txt", "delta-delta"}}},
      {{"--salvage", "--json", "-L", "past.big"},
       "{\"archive\": \"past.big\", \"variant\": \"BIGF\", \"form\": \"plain\", \"size_field\": 108, "
       "\"size_little_endian\": false, \"archive_size\": 108, \"size_ok\": true, \"data_offset\": 77, \"count\": 4, "
       "\"file_length\": 108, \"members\": [\n"
       "  {\"index\": 0, \"name\": \"a.txt\"},\n  {\"index\": 1, \"name\": \"c.fsh\"},\n"
       "  {\"index\": 2, \"name\": \"d.txt\"}\n], \"left_out\": [\n" +
           json_left_out("out-of-file", 1, 1, "data/b.ini", kPastEnd) + "\n]}\n",
       told("past.big"), 15},
      // Without --salvage the member is tried, as ever.
      {{"-E", "past.big", "*"},
       "Extracting * '*'\na.txt\nerror: unable to read 'data/b.ini'\nc.fsh\nd.txt\nerr = ERR_READ\n",
       "Not written 'data/b.ini': its bytes could not be read from the archive\n", 4,
       {{"a.txt", "alpha"}, {"c.fsh", "aaaaaaaaaa"}, {"d.txt", "delta-delta"}}},

      // A name that extraction never writes is neither listed nor extracted.
      {{"--salvage", "-l", "unsafe.big"},
       "unsafe.big\nvivsize=59\nnfiles=2\n    0)         5 Bytes       EOF a.txt \n"
       "               5 Bytes         4 hidden bytes\n",
       told("unsafe.big"), 15},
      {{"--salvage", "-L", "unsafe.big"}, "a.txt\n", told("unsafe.big"), 15},
      {{"--salvage", "-e", "unsafe.big", "*"}, "Extracting   '*'\na.txt\n", told("unsafe.big"), 15,
       {{"a.txt", "alpha"}}},
      {{"--salvage", "-E", "unsafe.big", "*"}, "Extracting * '*'\na.txt\n", told("unsafe.big"), 15,
       {{"a.txt", "alpha"}}},
      {{"--salvage", "--json", "-L", "unsafe.big"},
       "{\"archive\": \"unsafe.big\", \"variant\": \"BIGF\", \"form\": \"plain\", \"size_field\": 59, "
       "\"size_little_endian\": false, \"archive_size\": 59, \"size_ok\": true, \"data_offset\": 50, \"count\": 2, "
       "\"file_length\": 59, \"members\": [\n  {\"index\": 0, \"name\": \"a.txt\"}\n], \"left_out\": [\n" +
           json_left_out("refused-name", 1, 1, "../evil.txt", "unsafe name") + "\n]}\n",
       told("unsafe.big"), 15},

      // Only the commands that read may salvage.
      {{"--salvage", "-d", "past.big", "a.txt"}, "", "korva: --salvage goes with -l -L -e -E, not with '-d'\n", 13},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += "'" + a + "' ";
    SCOPED_TRACE(shown);
    // Each archive alone in its folder: what extraction leaves is all there is.
    std::string archive;
    for (const std::string& a : c.args) {
      if (fixtures().count(a)) archive = a;
    }
    ASSERT_FALSE(archive.empty());
    TempDir dir;
    dir.write(archive, fixtures().at(archive));
    const RunResult r = run_korva(dir, c.args);
    EXPECT_EQ(r.out, nl(c.out));
    EXPECT_EQ(r.err, expected_banner() + nl(c.err));
    EXPECT_EQ(r.code, shown_exit(c.code));
    std::map<std::string, std::string> left;
    for (const std::string& name : dir.files()) {
      if (name != archive) left[name] = dir.read(name);
    }
    EXPECT_EQ(left, c.files);
    // The damaged archive is only read.
    EXPECT_EQ(dir.read(archive), fixtures().at(archive));
  }
}

/// An archive of a few hundred members cut as `head -c` cuts a download:
/// every member that ends before the cut comes back, each other is told.
TEST(Salvage, an_archive_of_hundreds_cut_short_gives_back_every_whole_member) {
  std::vector<Member> members;
  for (int i = 0; i < 300; ++i) {
    std::string name = "data/text/file" + std::to_string(1000 + i) + ".ini";
    std::string data;
    for (int k = 0; k < 200 + (i * 37) % 500; ++k) data.push_back(static_cast<char>('a' + (i + k) % 26));
    members.push_back({name, data});
  }
  const std::string whole = build_archive(Form::Aligned, members);
  const size_t cut = whole.size() * 2 / 3;
  // Where each member lies, read back from the records the test wrote.
  const auto be32 = [&whole](size_t at) {
    return uint32_t{static_cast<unsigned char>(whole[at])} << 24 |
           uint32_t{static_cast<unsigned char>(whole[at + 1])} << 16 |
           uint32_t{static_cast<unsigned char>(whole[at + 2])} << 8 | uint32_t{static_cast<unsigned char>(whole[at + 3])};
  };
  std::string names, lost;
  std::map<std::string, std::string> expected_files;
  size_t record = 16, kept = 0;
  for (size_t i = 0; i < members.size(); ++i) {
    const uint64_t end = uint64_t{be32(record)} + be32(record + 4);
    if (end <= cut) {
      names += members[i].name + "\n";
      expected_files["out/" + members[i].name] = members[i].data;
      ++kept;
    } else {
      lost += "korva: cut.big: member " + std::to_string(i) + " '" + members[i].name +
              "' left out: its bytes run past the end of the file\n";
    }
    record = whole.find('\0', record + 8) + 1;
  }
  ASSERT_GT(kept, 100u);
  ASSERT_LT(kept, 300u);
  TempDir dir;
  dir.write("cut.big", whole.substr(0, cut));
  const std::string told = std::string("korva: cut.big") + kSizeLine + lost;

  RunResult plain = run_korva(dir, {"-L", "cut.big"});
  EXPECT_EQ(plain.code, 5);

  RunResult listed = run_korva(dir, {"--salvage", "-L", "cut.big"});
  EXPECT_EQ(listed.out, nl(names));
  EXPECT_EQ(listed.err, expected_banner() + nl(told));
  EXPECT_EQ(listed.code, 15);

  RunResult extracted = run_korva(dir, {"--salvage", "--output-dir=out", "-E", "cut.big", "*"});
  EXPECT_EQ(extracted.err, expected_banner() + nl(told));
  EXPECT_EQ(extracted.code, 15);
  std::map<std::string, std::string> files;
  for (const std::string& name : dir.files()) {
    if (name != "cut.big") files[name] = dir.read(name);
  }
  EXPECT_EQ(files, expected_files);

  // The check names the way out on its last line.
  RunResult checked = run_korva(dir, {"--test", "cut.big"});
  EXPECT_EQ(checked.code, 15);
  const std::string hint = nl("korva: cut.big: --salvage with -l, -L, -e or -E gets the members it holds whole\n");
  ASSERT_GE(checked.err.size(), hint.size());
  EXPECT_EQ(checked.err.substr(checked.err.size() - hint.size()), hint);
}

TEST(Salvage, the_check_names_salvage_for_a_directory_cut_short) {
  TempDir dir;
  dir.write("cutdir.big", fixtures().at("cutdir.big"));
  RunResult r = run_korva(dir, {"--test", "cutdir.big"});
  EXPECT_EQ(r.out, nl("cutdir.big: not checked: a directory record is cut short before its offset\n"));
  EXPECT_EQ(r.err, expected_banner() +
                       nl("korva: cutdir.big: a directory record is cut short before its offset (ERR_FILE_DOFF)\n"
                          "korva: cutdir.big: --salvage with -l, -L, -e or -E gets the members it holds whole\n"));
  EXPECT_EQ(r.code, 8);
}

// ---- the library ---------------------------------------------------------------

TEST(SalvageLibrary, what_is_left_out_is_told_and_the_archive_only_read) {
  TempDir dir;
  for (const auto& [name, bytes] : fixtures()) dir.write(name, bytes);
  Archive viv;
  OpenOptions salvage;
  salvage.salvage = true;
  ASSERT_EQ(viv.open((dir / "past.big").string(), salvage), Error::Ok);
  EXPECT_TRUE(viv.salvaged());
  EXPECT_EQ(viv.member_count(), 3u);
  const std::vector<LeftOutMember> out = viv.left_out();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].kind, LeftOutMember::Kind::OutOfFile);
  EXPECT_EQ(out[0].record, 1u);
  EXPECT_EQ(out[0].last, 1u);
  EXPECT_EQ(out[0].name, "data/b.ini");
  EXPECT_STREQ(left_out_kind_name(out[0].kind), "out-of-file");
  std::vector<uint8_t> bytes;
  ASSERT_EQ(viv.read_member(2, &bytes), Error::Ok);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "delta-delta");

  // Nothing may change it, nor write it anew.
  EXPECT_EQ(viv.add("new.txt", {'x'}), Error::Failure);
  EXPECT_EQ(viv.remove_at(0), Error::Failure);
  EXPECT_EQ(viv.remove("a.txt"), Error::Failure);
  EXPECT_EQ(viv.set_form(ArchiveForm::Aligned), Error::Failure);
  EXPECT_EQ(viv.set_variant(ArchiveVariant::Big4), Error::Failure);
  EXPECT_EQ(viv.save(), Error::Failure);
  EXPECT_EQ(viv.write((dir / "copy.big").string(), ArchiveForm::Plain), Error::Failure);
  EXPECT_FALSE(dir.exists("copy.big"));
  EXPECT_EQ(dir.read("past.big"), fixtures().at("past.big"));
  EXPECT_EQ(viv.member_count(), 3u);

  // A cut directory: the records the file lacks in one entry.
  ASSERT_EQ(viv.open((dir / "cutdir.big").string(), salvage), Error::Ok);
  EXPECT_EQ(viv.member_count(), 0u);
  const std::vector<LeftOutMember> cut = viv.left_out();
  ASSERT_EQ(cut.size(), 3u);
  EXPECT_EQ(cut[2].kind, LeftOutMember::Kind::Cut);
  EXPECT_EQ(cut[2].record, 2u);
  EXPECT_EQ(cut[2].last, 3u);
  EXPECT_EQ(cut[2].name, "");
  EXPECT_FALSE(viv.header().size_ok);

  // An ordinary open of the same file fails as ever, and leaves nothing told.
  EXPECT_EQ(viv.open((dir / "cutdir.big").string()), Error::FileDoff);
  EXPECT_FALSE(viv.salvaged());
  EXPECT_TRUE(viv.left_out().empty());
  ASSERT_EQ(viv.open((dir / "past.big").string()), Error::Ok);
  EXPECT_FALSE(viv.salvaged());
  EXPECT_TRUE(viv.left_out().empty());
  EXPECT_EQ(viv.member_count(), 4u);
  EXPECT_EQ(viv.remove_at(0), Error::Ok);

  // A header cut short is nothing to salvage.
  dir.write("header.big", fixtures().at("sound.big").substr(0, 10));
  EXPECT_EQ(viv.open((dir / "header.big").string(), salvage), Error::Nfiles);
  EXPECT_FALSE(viv.is_open());
}

/// A cut BIGVIV archive keeps its form: the L222 record behind the directory
/// tells it where the size field no longer can.
TEST(SalvageLibrary, a_cut_archive_keeps_the_form_its_directory_shows) {
  TempDir dir;
  const std::vector<Member> members = {{"a.txt", "alpha"}, {"b.txt", "bravo"}};
  struct Row {
    Form form;
    ArchiveForm read_as;
  };
  for (const Row& row : {Row{Form::Plain, ArchiveForm::Plain}, Row{Form::Aligned, ArchiveForm::Aligned},
                         Row{Form::Bigviv, ArchiveForm::Bigviv}}) {
    const std::string whole = build_archive(row.form, members);
    // Cut inside the last member: the first stays whole.
    const size_t cut = whole.rfind("bravo") + 2;
    dir.write("cut.big", whole.substr(0, cut));
    Archive viv;
    OpenOptions salvage;
    salvage.salvage = true;
    ASSERT_EQ(viv.open((dir / "cut.big").string(), salvage), Error::Ok);
    EXPECT_EQ(viv.form(), row.read_as);
    // The size the field holds in the form's byte order: the file's length
    // the writer meant, less the padding in the aligned form.
    const auto byte = [&whole](size_t at) { return uint32_t{static_cast<unsigned char>(whole[at])}; };
    const uint32_t big_endian = byte(4) << 24 | byte(5) << 16 | byte(6) << 8 | byte(7);
    const uint32_t little_endian = byte(7) << 24 | byte(6) << 16 | byte(5) << 8 | byte(4);
    EXPECT_EQ(viv.header().archive_size, row.form == Form::Bigviv ? little_endian : big_endian);
    ASSERT_EQ(viv.member_count(), 1u);
    EXPECT_EQ(viv.member_name(0), "a.txt");
  }
}

}  // namespace
}  // namespace korva::test
