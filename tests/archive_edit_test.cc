// Editing the in-memory table: create, find, add or replace, delete.
#include <gtest/gtest.h>

#include "app/archive_steps.h"
#include "archive/archive_internals.h"
#include "archive/viv_archive.h"
#include "base/console_log.h"
#include "support/archive_builder.h"
#include "support/captured_log.h"
#include "support/e2e.h"

namespace korva::test {
namespace {

std::vector<std::string> names_of(const VivArchive& viv) {
  std::vector<std::string> names;
  for (const VivEntry& e : viv.entries) names.push_back(e.name);
  return names;
}

TEST(ArchiveEdit, create_writes_the_16_byte_empty_archive_once) {
  TempDir dir;
  const std::string path = (dir / "n.viv").string();
  CapturedLog out;
  VivArchive viv(&out.log);
  ASSERT_EQ(viv.create(path), 0);
  EXPECT_EQ(dir.read("n.viv"), bytes({'B', 'I', 'G', 'F', 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 16}));
  EXPECT_FALSE(viv.is_open());
  EXPECT_FALSE(viv.has_table());
  dir.write("n.viv", "keep me");
  EXPECT_EQ(viv.create(path), ERR_READ);
  EXPECT_EQ(out.text, "'" + path + "' already exists\n");
  EXPECT_EQ(dir.read("n.viv"), "keep me");
}

TEST(ArchiveEdit, create_never_writes_through_a_dangling_link) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links: neither std::filesystem on Windows nor Wine can make them";
#endif
  TempDir dir;
  std::filesystem::create_symlink(dir / "target.viv", dir / "link.viv");
  CapturedLog out;
  VivArchive viv(&out.log);
  EXPECT_EQ(viv.create((dir / "link.viv").string()), ERR_READ);
  EXPECT_FALSE(dir.exists("target.viv"));
}

TEST(ArchiveEdit, create_in_a_missing_folder_fails_to_write) {
  TempDir dir;
  CapturedLog out;
  VivArchive viv(&out.log);
  const std::string path = (dir / "no" / "n.viv").string();
  EXPECT_EQ(viv.create(path), ERR_WRITE);
  EXPECT_EQ(out.text, "error create viv " + path + "\n");
}

class EditFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("a.viv", build_archive(Form::Plain, {{"a1.fsh", "1111"}, {"c.fsh", "2222"}, {"a2.fsh", "3333"},
                                                      {"b1.fsh", "4444"}, {"a.fsh", "5555"}}));
    ASSERT_EQ(archive_.open((dir_ / "a.viv").string()), Error::Ok);
  }
  // What the command line adds and deletes, as it does.
  int add(const std::string& path, bool compress) { return add_loose_file(archive_, out_.log, path, compress); }
  int remove(const std::string& mask) { return delete_members(archive_, out_.log, mask); }
  VivArchive& viv() { return ArchiveInternals::core(archive_); }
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
  ASSERT_EQ(add(loose("new.fsh"), false), 0);
  EXPECT_EQ(out_.text, "");
  const std::string replacement = loose("dir/c.fsh", "replacement");
  ASSERT_EQ(add(replacement, false), 0);
  EXPECT_EQ(out_.text, "- replacing");
  EXPECT_EQ(names_of(viv()), (std::vector<std::string>{"a1.fsh", "c.fsh", "a2.fsh", "b1.fsh", "a.fsh", "new.fsh"}));
  const VivEntry& replaced = viv().entries[1];
  EXPECT_EQ(replaced.size, 11u);
  EXPECT_EQ(replaced.flags, KeepAsIs);
  EXPECT_EQ(replaced.path, replacement);
  EXPECT_EQ(viv().entries[5].flags, KeepAsIs);
  EXPECT_EQ(viv().nfiles, 6u);
}

TEST_F(EditFixture, the_same_file_twice_is_appended_once_then_replaced) {
  const std::string path = loose("twice.fsh");
  ASSERT_EQ(add(path, true), 0);
  ASSERT_EQ(add(path, true), 0);
  EXPECT_EQ(out_.text, "- replacing");
  EXPECT_EQ(viv().entries.size(), 6u);
  EXPECT_EQ(viv().entries[5].flags, 0);
}

TEST_F(EditFixture, member_name_is_the_path_after_its_last_separator) {
  dir_.write("x/y/b.fsh", "data");
  // 'x\y/b.fsh': the last backslash wins, so the folder y/ stays in the name.
  const std::string typed = (dir_ / "x").string() + "\\y/b.fsh";
  ASSERT_EQ(add(typed, true), 0);
  EXPECT_EQ(viv().entries.back().name, "y/b.fsh");
  EXPECT_EQ(viv().entries.back().path, typed);
}

TEST_F(EditFixture, a_name_with_a_space_is_a_pattern_list) {
  ASSERT_EQ(add(loose("my a.fsh"), true), 0);
  EXPECT_EQ(out_.text, "- replacing");
  EXPECT_EQ(viv().entries[4].path, (dir_ / "my a.fsh").string());
  EXPECT_EQ(viv().entries.size(), 5u);
}

TEST_F(EditFixture, a_missing_loose_file_leaves_the_table) {
  const std::string path = (dir_ / "none.fsh").string();
  EXPECT_EQ(add(path, true), ERR_FILE_NAME);
  EXPECT_EQ(out_.text, "Error: " + path + " not found\n");
  EXPECT_EQ(viv().entries.size(), 5u);
}

TEST_F(EditFixture, delete_matching_removes_in_order_and_keeps_the_rest) {
  ASSERT_EQ(remove("a*.fsh b*.fsh"), 0);
  EXPECT_EQ(out_.text, "Deleting a1.fsh\nDeleting a2.fsh\nDeleting b1.fsh\nDeleting a.fsh\n");
  EXPECT_EQ(names_of(viv()), std::vector<std::string>{"c.fsh"});
  EXPECT_EQ(viv().nfiles, 1u);
  EXPECT_EQ(remove("nothing"), ERR_FILE_NAME);
  ASSERT_EQ(remove("*"), 0);
  EXPECT_EQ(remove("*"), ERR_FILE_NAME);
}

TEST_F(EditFixture, find_gives_the_lowest_index_by_name_or_by_mask) {
  // A second member named a1.fsh appended by hand: the first one must still win.
  VivEntry dup;
  dup.name = "a1.fsh";
  viv().entries.push_back(std::move(dup));
  // Every member that fits, lowest index first, by name or by mask.
  EXPECT_EQ(archive_.find("a1.fsh"), (std::vector<size_t>{0, 5}));
  EXPECT_EQ(archive_.find("b*"), std::vector<size_t>{3});
  EXPECT_EQ(archive_.find("zz"), std::vector<size_t>{});
  EXPECT_EQ(archive_.find("zz a.fsh"), std::vector<size_t>{4});
  ASSERT_EQ(remove("a1.fsh"), 0);
  EXPECT_EQ(archive_.find("c.fsh"), std::vector<size_t>{0});
  EXPECT_EQ(archive_.find("a1.fsh"), std::vector<size_t>{});
}

TEST(ArchiveEdit, edits_without_an_archive_fail) {
  TempDir dir;
  dir.write("f.fsh", "data");
  CapturedLog out;
  Archive archive(&out.log);
  EXPECT_EQ(add_loose_file(archive, out.log, (dir / "f.fsh").string(), true), ERR_FAILURE);
  EXPECT_EQ(delete_members(archive, out.log, "*"), ERR_FAILURE);
}

}  // namespace
}  // namespace korva::test
