// The table of entries: the directory read in one block whatever its header
// claims, names that live in the table's own store, the name index with its
// duplicates, and deletions gathered into one pass.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/archive_state.h"
#include "archive/format.h"
#include "support/archive_builder.h"
#include "support/captured_log.h"
#include "support/e2e.h"

namespace korva::test {
namespace {

// Built by appending: GCC 12 misreads "text" + std::to_string(i) as an overlapping copy.
std::string with_number(const char* prefix, int i) { return std::string(prefix).append(std::to_string(i)); }

std::vector<std::string> names_of(const ArchiveState& viv) {
  std::vector<std::string> names;
  for (const TableEntry& e : viv.entries()) names.push_back(e.name);
  return names;
}

TEST(EntryTable, an_entry_stays_small) {
  // Millions of members must fit: the name lives elsewhere.
  EXPECT_LE(sizeof(TableEntry), 48u);
}

TEST(EntryTable, records_are_read_whatever_the_data_offset_claims) {
  std::vector<Member> members;
  for (int i = 0; i < 300; ++i) members.push_back({with_number("member-", i) + ".bin", std::string(1 + i % 7, 'x')});
  const std::string good = build_archive(Form::Plain, members);
  std::vector<std::string> expected;
  for (const Member& m : members) expected.push_back(m.name);
  // The data offset only says how much to read first; the records decide.
  for (uint32_t dataoff : {0u, 16u, 17u, 100u, 4000u, static_cast<uint32_t>(good.size()), 0xFFFFFFF0u}) {
    std::string archive = good;
    set_be32(&archive, 12, dataoff);
    TempDir dir;
    dir.write("a.viv", archive);
    CapturedLog out;
    ArchiveState viv(&out.log);
    ASSERT_EQ(viv.open((dir / "a.viv").string()), Error::Ok) << dataoff << ": " << out.text;
    EXPECT_EQ(names_of(viv), expected) << dataoff;
    EXPECT_EQ(viv.entries()[299].size, 1u + 299 % 7) << dataoff;
    EXPECT_EQ(viv.header().data_offset, dataoff);
  }
}

TEST(EntryTable, a_name_cut_by_the_end_of_the_file_ends_there) {
  // Two records, the second one's name without its NUL at the end of the file.
  std::string archive = bytes({'B', 'I', 'G', 'F', 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0});
  put_be32(&archive, 0);
  put_be32(&archive, 1);
  archive += std::string("first\0", 6);
  put_be32(&archive, 0);
  put_be32(&archive, 1);
  archive += "sec\x01nd";
  set_be32(&archive, 4, static_cast<uint32_t>(archive.size()));
  TempDir dir;
  dir.write("a.viv", archive);
  CapturedLog out;
  ArchiveState viv(&out.log);
  ASSERT_EQ(viv.open((dir / "a.viv").string()), Error::Ok) << out.text;
  EXPECT_EQ(names_of(viv), (std::vector<std::string>{"first", "sec\x01nd"}));
  EXPECT_EQ(viv.entries()[1].name.size(), 6u);
}

class IndexFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("a.viv", build_archive(Form::Plain, {{"a", "1"}, {"b", "2"}, {"a", "3"}, {"c", "4"}, {"a", "5"}}));
    ASSERT_EQ(viv_.open((dir_ / "a.viv").string()), Error::Ok);
  }
  TempDir dir_;
  CapturedLog out_;
  ArchiveState viv_{&out_.log};
};

TEST_F(IndexFixture, a_plain_name_finds_every_member_of_that_name_in_order) {
  EXPECT_EQ(viv_.find("a"), (std::vector<size_t>{0, 2, 4}));
  EXPECT_EQ(viv_.find("c"), (std::vector<size_t>{3}));
  EXPECT_EQ(viv_.find("A"), std::vector<size_t>{});
  EXPECT_EQ(viv_.find(""), std::vector<size_t>{});
  // Masks and lists are matched against every member, as before.
  EXPECT_EQ(viv_.find("?"), (std::vector<size_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(viv_.find("c b"), (std::vector<size_t>{1, 3}));
}

TEST_F(IndexFixture, added_names_join_the_index_and_outlive_the_loose_paths_given) {
  for (int i = 0; i < 100; ++i) {
    const std::string loose = with_number("new", i);
    dir_.write(loose, "n");
    std::string path = (dir_ / loose).string();
    ASSERT_EQ(viv_.add_file(loose, path, false), Error::Ok);
    path.assign(path.size(), '#');  // the table keeps its own copy
  }
  dir_.write("a", "again");
  ASSERT_EQ(viv_.add_file("a", (dir_ / "a").string(), true), Error::Ok);
  ASSERT_EQ(viv_.entries().size(), 105u);
  for (int i = 0; i < 100; ++i) {
    const std::string loose = with_number("new", i);
    ASSERT_EQ(viv_.find(loose), std::vector<size_t>{5 + static_cast<size_t>(i)}) << loose;
    EXPECT_EQ(viv_.entries()[5 + static_cast<size_t>(i)].name, loose);
    EXPECT_EQ(viv_.entries()[5 + static_cast<size_t>(i)].path, (dir_ / loose).string());
  }
  // The first member of a name is the one replaced; the others stay as read.
  EXPECT_EQ(viv_.entries()[0].path, (dir_ / "a").string());
  EXPECT_EQ(viv_.entries()[0].flags, 0);
  EXPECT_EQ(viv_.entries()[2].flags, FromArchive | KeepAsIs);
  EXPECT_EQ(viv_.find("a"), (std::vector<size_t>{0, 2, 4}));
}

TEST_F(IndexFixture, deletions_of_a_batch_are_told_at_once_and_leave_the_table_together) {
  std::string told;
  auto tell = [&told](std::string_view name) { told.append(name).push_back(';'); };
  ASSERT_EQ(viv_.remove_matching("a", tell), Error::Ok);
  EXPECT_EQ(told, "a;a;a;");
  // Still in the table, but gone for every later line of the batch.
  EXPECT_EQ(viv_.entries().size(), 5u);
  EXPECT_EQ(viv_.remove_matching("a", tell), Error::FileName);
  EXPECT_EQ(viv_.remove_matching("?", tell), Error::Ok);
  EXPECT_EQ(told, "a;a;a;b;c;");
  EXPECT_EQ(viv_.remove_matching("*", tell), Error::FileName);
  viv_.settle();
  EXPECT_TRUE(viv_.entries().empty());
}

TEST_F(IndexFixture, removing_keeps_the_order_and_a_fresh_index) {
  ASSERT_EQ(viv_.remove_matching("b"), Error::Ok);
  ASSERT_EQ(viv_.remove_matching("c"), Error::Ok);
  viv_.settle();
  EXPECT_EQ(names_of(viv_), (std::vector<std::string>{"a", "a", "a"}));
  EXPECT_EQ(viv_.entries()[1].offset, viv_.entries()[0].offset + 2);
  EXPECT_EQ(viv_.find("a"), (std::vector<size_t>{0, 1, 2}));
  EXPECT_EQ(viv_.find("b"), std::vector<size_t>{});
  // Nothing doomed: nothing moves.
  viv_.settle();
  EXPECT_EQ(viv_.entries().size(), 3u);
}

}  // namespace
}  // namespace korva::test
