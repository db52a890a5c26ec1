// The library as another program uses it: through the public headers only.
#include <gtest/gtest.h>

#include "korva/archive.h"
#include "korva/errors.h"
#include "korva/log.h"
#include "korva/refpack.h"
#include "korva/version.h"
#include "support/archive_builder.h"
#include "support/e2e.h"

namespace korva::test {
namespace {

const std::string kStream = bytes({0x10, 0xFB, 0, 0, 10, 0x19, 0, 'a', 0xFC});  // ten 'a'

TEST(Library, reads_members_and_writes_every_form_elsewhere) {
  TempDir dir;
  const std::vector<Member> members = {{"a.fsh", kStream}, {"b.txt", "plain bytes"}};
  const std::string original = build_archive(Form::Plain, members);
  dir.write("a.viv", original);
  Archive archive;
  ASSERT_EQ(archive.open((dir / "a.viv").string()), 0);
  EXPECT_EQ(archive.form(), ArchiveForm::Plain);
  std::vector<ArchiveMember> list = archive.members();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "a.fsh");
  EXPECT_TRUE(list[0].compressed);
  EXPECT_EQ(list[1].size, 11u);
  EXPECT_FALSE(list[1].compressed);
  std::vector<uint8_t> bytes_read;
  ASSERT_EQ(archive.read_member(0, &bytes_read, true), 0);
  EXPECT_EQ(std::string(bytes_read.begin(), bytes_read.end()), std::string(10, 'a'));
  ASSERT_EQ(archive.read_member(0, &bytes_read, false), 0);
  EXPECT_EQ(std::string(bytes_read.begin(), bytes_read.end()), kStream);
  EXPECT_NE(archive.read_member(2, &bytes_read), 0);

  const std::pair<ArchiveForm, Form> forms[] = {
      {ArchiveForm::Bigviv, Form::Bigviv}, {ArchiveForm::Aligned, Form::Aligned}, {ArchiveForm::Plain, Form::Plain}};
  for (auto [form, expected] : forms) {
    ASSERT_EQ(archive.write((dir / "out.viv").string(), form), 0);
    EXPECT_EQ(dir.read("out.viv"), build_archive(expected, members));
  }
  // The open archive still reads from its own file.
  ASSERT_EQ(archive.read_member(1, &bytes_read), 0);
  EXPECT_EQ(std::string(bytes_read.begin(), bytes_read.end()), "plain bytes");
  EXPECT_EQ(dir.read("a.viv"), original);
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"a.viv", "out.viv"}));
}

TEST(Library, prints_nothing_unless_given_a_log) {
  TempDir dir;
  std::string printed;
  {
    Archive quiet;
    EXPECT_EQ(quiet.open((dir / "none.viv").string()), 3);
    ConsoleLog log([&printed](std::string_view text) { printed.append(text); });
    Archive told(&log);
    EXPECT_EQ(told.open((dir / "none.viv").string()), 3);
  }
  EXPECT_EQ(printed, "ERR_OPEN");
}

TEST(Library, codec_round_trip_with_and_without_progress) {
  const std::string text(40000, 'x');
  std::vector<uint8_t> packed, unpacked;
  ASSERT_TRUE(refpack_encode(reinterpret_cast<const uint8_t*>(text.data()), text.size(), &packed));
  ASSERT_TRUE(is_refpack(packed.data(), packed.size()));
  ASSERT_TRUE(refpack_decode(packed.data(), packed.size(), &unpacked));
  EXPECT_EQ(std::string(unpacked.begin(), unpacked.end()), text);
  std::string dots;
  ConsoleLog log([&dots](std::string_view t) { dots.append(t); });
  ASSERT_TRUE(refpack_encode(reinterpret_cast<const uint8_t*>(text.data()), text.size(), &packed, &log));
  EXPECT_EQ(dots, "...");
}

TEST(Library, tells_its_version_as_the_headers_do) {
  const std::string expected = std::to_string(KORVA_VERSION_MAJOR) + "." + std::to_string(KORVA_VERSION_MINOR) + "." +
                               std::to_string(KORVA_VERSION_PATCH);
  EXPECT_EQ(expected, KORVA_VERSION_STRING);
  EXPECT_STREQ(version(), KORVA_VERSION_STRING);
}

TEST(Library, errors_keep_the_exit_codes_numbers_and_have_names_and_texts) {
  const struct {
    Error code;
    int number;
    const char* name;
  } cases[] = {
      {Error::Ok, 0, "UNKNOWN_ERROR"},   {Error::Failure, 2, "ERR_FAILURE"},    {Error::Open, 3, "ERR_OPEN"},
      {Error::Read, 4, "ERR_READ"},      {Error::Viv, 5, "ERR_VIV"},            {Error::Nfiles, 6, "ERR_NFILES"},
      {Error::FileSize, 9, "ERR_FILE_SIZE"}, {Error::FileName, 10, "ERR_FILE_NAME"}, {Error::Write, 12, "ERR_WRITE"},
      {Error::Help, 13, "ERR_HELP"},     {Error::Format, 15, "ERR_FORMAT"},     {Error::NotFound, -1, "UNKNOWN_ERROR"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<int>(c.code), c.number);
    EXPECT_STREQ(error_name(c.code), c.name) << c.number;
    EXPECT_STRNE(error_message(c.code), "unknown error") << c.number;
  }
  EXPECT_STREQ(error_message(static_cast<Error>(99)), "unknown error");
  EXPECT_STREQ(error_name(static_cast<Error>(99)), "UNKNOWN_ERROR");
  EXPECT_STREQ(error_message(Error::Open), "the file could not be opened");
}

}  // namespace
}  // namespace korva::test
