// Editing the in-memory table: create, find, add or replace, delete.
#include <gtest/gtest.h>

#include <cerrno>

#include "app/archive_steps.h"
#include "archive/archive_state.h"
#include "base/console_log.h"
#include "support/archive_builder.h"
#include "support/captured_log.h"
#include "support/e2e.h"

namespace korva::test {
namespace {

std::vector<std::string> names_of(const Archive& archive) {
  std::vector<std::string> names;
  for (const ArchiveMember& m : archive.members()) names.push_back(m.name);
  return names;
}

/// The member's bytes as stored in the archive's file, or decoded.
std::string stored(const Archive& archive, size_t index, bool decode = false) {
  std::vector<uint8_t> bytes;
  if (archive.read_member(index, &bytes, decode) != Error::Ok) return "(unreadable)";
  return std::string(bytes.begin(), bytes.end());
}

TEST(ArchiveEdit, create_writes_the_16_byte_empty_archive_once) {
  TempDir dir;
  const std::string path = (dir / "n.viv").string();
  CapturedLog out;
  ArchiveState viv(&out.log);
  ASSERT_EQ(viv.create(path), Error::Ok);
  EXPECT_EQ(dir.read("n.viv"), bytes({'B', 'I', 'G', 'F', 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 16}));
  EXPECT_FALSE(viv.is_open());
  EXPECT_FALSE(viv.has_table());
  dir.write("n.viv", "keep me");
  EXPECT_EQ(viv.create(path), Error::Exists);
  // Nothing is printed, even through a log: the failure is kept as data.
  EXPECT_EQ(out.text, "");
  const ErrorDetail detail = viv.last_error();
  EXPECT_EQ(detail.code, Error::Exists);
  EXPECT_EQ(detail.step, "create");
  EXPECT_EQ(detail.path, path);
  EXPECT_EQ(detail.system_error, EEXIST);
  EXPECT_EQ(dir.read("n.viv"), "keep me");
}

TEST(ArchiveEdit, create_never_writes_through_a_dangling_link) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links: neither std::filesystem on Windows nor Wine can make them";
#endif
  TempDir dir;
  std::filesystem::create_symlink(dir / "target.viv", dir / "link.viv");
  CapturedLog out;
  ArchiveState viv(&out.log);
  EXPECT_EQ(viv.create((dir / "link.viv").string()), Error::Exists);
  EXPECT_FALSE(dir.exists("target.viv"));
}

TEST(ArchiveEdit, create_in_a_missing_folder_fails_to_write) {
  TempDir dir;
  CapturedLog out;
  ArchiveState viv(&out.log);
  const std::string path = (dir / "no" / "n.viv").string();
  EXPECT_EQ(viv.create(path), Error::Write);
  EXPECT_EQ(out.text, "");
  const ErrorDetail detail = viv.last_error();
  EXPECT_EQ(detail.code, Error::Write);
  EXPECT_EQ(detail.step, "create");
  EXPECT_EQ(detail.path, path);
  EXPECT_EQ(detail.system_error, ENOENT);
}

class EditFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("a.viv", build_archive(Form::Plain, {{"a1.fsh", "1111"},
                                                    {"c.fsh", "2222"},
                                                    {"a2.fsh", "3333"},
                                                    {"b1.fsh", "4444"},
                                                    {"a.fsh", "5555"}}));
    ASSERT_EQ(archive_.open((dir_ / "a.viv").string()), Error::Ok);
  }
  // What the command line adds and deletes, as it does.
  Error add(const std::string& path, bool compress) { return add_loose_file(archive_, out_.log, path, compress); }
  Error remove(const std::string& mask) { return delete_members(archive_, out_.log, mask); }
  /// The edits written and the archive read back, as the next command sees it.
  void save() { ASSERT_EQ(archive_.save(), Error::Ok); }
  std::string loose(const std::string& name, const std::string& data = "loose bytes") {
    dir_.write(name, data);
    // In the platform's own separators, as a user would type the path there.
    return (dir_.path() / std::filesystem::path(name).make_preferred()).string();
  }
  TempDir dir_;
  CapturedLog out_;
  Archive archive_{&out_.log};
};

TEST_F(EditFixture, adding_appends_and_replacing_keeps_the_place) {
  ASSERT_EQ(add(loose("new.fsh"), false), Error::Ok);
  EXPECT_EQ(out_.text, "");
  const std::string replacement = loose("dir/c.fsh", "replacement");
  ASSERT_EQ(add(replacement, false), Error::Ok);
  EXPECT_EQ(out_.text, "- replacing");
  EXPECT_EQ(names_of(archive_), (std::vector<std::string>{"a1.fsh", "c.fsh", "a2.fsh", "b1.fsh", "a.fsh", "new.fsh"}));
  EXPECT_EQ(archive_.members()[1].size, 11u);
  EXPECT_EQ(archive_.member_count(), 6u);
  save();
  const std::vector<ArchiveMember> members = archive_.members();
  ASSERT_EQ(members.size(), 6u);
  EXPECT_EQ(archive_.header().count, 6u);
  // Added as they are: stored, not compressed, from the loose files named.
  EXPECT_FALSE(members[1].compressed);
  EXPECT_EQ(stored(archive_, 1), "replacement");
  EXPECT_FALSE(members[5].compressed);
  EXPECT_EQ(stored(archive_, 5), "loose bytes");
  EXPECT_EQ(stored(archive_, 2), "3333");
}

TEST_F(EditFixture, the_same_file_twice_is_appended_once_then_replaced) {
  // Bytes that RefPack shortens, so that compressing shows in the archive.
  const std::string path = loose("twice.fsh", std::string(4096, 'x'));
  ASSERT_EQ(add(path, true), Error::Ok);
  ASSERT_EQ(add(path, true), Error::Ok);
  EXPECT_EQ(out_.text, "- replacing");
  EXPECT_EQ(archive_.member_count(), 6u);
  save();
  const std::vector<ArchiveMember> members = archive_.members();
  ASSERT_EQ(members.size(), 6u);
  EXPECT_EQ(members[5].name, "twice.fsh");
  EXPECT_TRUE(members[5].compressed);
  EXPECT_EQ(members[5].decoded_size, 4096u);
  std::vector<uint8_t> decoded;
  ASSERT_EQ(archive_.read_member(5, &decoded, true), Error::Ok);
  EXPECT_EQ(std::string(decoded.begin(), decoded.end()), std::string(4096, 'x'));
}

TEST_F(EditFixture, member_name_is_the_path_after_its_last_separator) {
  dir_.write("x/y/b.fsh", "data");
  // 'x\y/b.fsh': the last backslash wins, so the folder y/ stays in the name.
  const std::string typed = (dir_ / "x").string() + "\\y/b.fsh";
  ASSERT_EQ(add(typed, true), Error::Ok);
  EXPECT_EQ(archive_.members().back().name, "y/b.fsh");
  save();
  // The bytes came from the path as typed.
  EXPECT_EQ(stored(archive_, archive_.member_count() - 1, true), "data");
}

TEST_F(EditFixture, a_name_with_a_space_is_a_pattern_list) {
  ASSERT_EQ(add(loose("my a.fsh"), true), Error::Ok);
  EXPECT_EQ(out_.text, "- replacing");
  EXPECT_EQ(archive_.member_count(), 5u);
  save();
  // "my a.fsh" fits no member of its own name but a.fsh, the last of the five.
  EXPECT_EQ(names_of(archive_), (std::vector<std::string>{"a1.fsh", "c.fsh", "a2.fsh", "b1.fsh", "a.fsh"}));
  EXPECT_EQ(stored(archive_, 4, true), "loose bytes");
}

TEST_F(EditFixture, a_missing_loose_file_leaves_the_table) {
  const std::string path = (dir_ / "none.fsh").string();
  EXPECT_EQ(add(path, true), Error::FileName);
  EXPECT_EQ(out_.text, "Error: " + path + " not found\nkorva: cannot open '" + path + "': No such file or directory\n");
  EXPECT_EQ(archive_.member_count(), 5u);
}

TEST_F(EditFixture, delete_matching_removes_in_order_and_keeps_the_rest) {
  ASSERT_EQ(remove("a*.fsh b*.fsh"), Error::Ok);
  EXPECT_EQ(out_.text, "Deleting a1.fsh\nDeleting a2.fsh\nDeleting b1.fsh\nDeleting a.fsh\n");
  EXPECT_EQ(names_of(archive_), std::vector<std::string>{"c.fsh"});
  EXPECT_EQ(archive_.member_count(), 1u);
  EXPECT_EQ(remove("nothing"), Error::FileName);
  ASSERT_EQ(remove("*"), Error::Ok);
  EXPECT_EQ(remove("*"), Error::FileName);
}

TEST_F(EditFixture, find_gives_the_lowest_index_by_name_or_by_mask) {
  // A second member named a1.fsh at the end: the first one must still win.
  ASSERT_EQ(archive_.append_file("a1.fsh", loose("dup.fsh")), Error::Ok);
  // Every member that fits, lowest index first, by name or by mask.
  EXPECT_EQ(archive_.find("a1.fsh"), (std::vector<size_t>{0, 5}));
  EXPECT_EQ(archive_.find("b*"), std::vector<size_t>{3});
  EXPECT_EQ(archive_.find("zz"), std::vector<size_t>{});
  EXPECT_EQ(archive_.find("zz a.fsh"), std::vector<size_t>{4});
  ASSERT_EQ(remove("a1.fsh"), Error::Ok);
  EXPECT_EQ(archive_.find("c.fsh"), std::vector<size_t>{0});
  EXPECT_EQ(archive_.find("a1.fsh"), std::vector<size_t>{});
}

TEST(ArchiveEdit, edits_without_an_archive_fail) {
  TempDir dir;
  dir.write("f.fsh", "data");
  CapturedLog out;
  Archive archive(&out.log);
  EXPECT_EQ(add_loose_file(archive, out.log, (dir / "f.fsh").string(), true), Error::Failure);
  EXPECT_EQ(delete_members(archive, out.log, "*"), Error::Failure);
}

}  // namespace
}  // namespace korva::test
