// The one way a file takes another's place: complete or not at all, with the
// old file's mode, through links onto the file they name, and nothing left
// behind by a replacement that was given up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_replacement.h"
#include "platform/platform.h"
#include "support/e2e.h"

namespace korva::test {
namespace {

namespace fs = std::filesystem;

// Usable only between a successful create and finish(), since stream() is null afterwards. A short
// write returns false. fwrite may only buffer the bytes, so true does not yet mean they are in the
// file; the tests therefore also assert finish() before they commit.
bool put(platform::FileReplacement& file, const std::string& bytes) {
  return std::fwrite(bytes.data(), 1, bytes.size(), file.stream()) == bytes.size();
}

/// Every entry of the folder, links and all, by name.
std::vector<std::string> entries(const TempDir& dir) {
  std::vector<std::string> names;
  // The iterator does not descend, leaves out "." and "..", and gives a link under its own name
  // even if it leads nowhere. Its order is unspecified, so the names are sorted before a test
  // compares them with a fixed list.
  for (const fs::directory_entry& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FileReplacement, a_committed_file_takes_the_place_of_its_target_and_nothing_else_stays) {
  TempDir dir;
  dir.write("t.bin", "old bytes");
  platform::FileReplacement file;
  ASSERT_TRUE(file.create_beside((dir / "t.bin").string(), platform::NewFileMode::OfTarget));
  EXPECT_NE(file.path(), (dir / "t.bin").string());
  // The new file's name is not fixed, so only the count is checked: the target plus one.
  EXPECT_EQ(entries(dir).size(), 2u) << "the new file lies beside the target";
  ASSERT_TRUE(put(file, "new bytes, longer"));
  EXPECT_EQ(dir.read("t.bin"), "old bytes") << "the target stays until the commit";
  ASSERT_TRUE(file.finish());
  EXPECT_EQ(file.stream(), nullptr);
  ASSERT_EQ(file.commit(), platform::RenameResult::Ok);
  EXPECT_EQ(dir.read("t.bin"), "new bytes, longer");
  EXPECT_EQ(entries(dir), std::vector<std::string>{"t.bin"});
}

TEST(FileReplacement, one_given_up_or_never_committed_goes_and_the_target_stays) {
  TempDir dir;
  dir.write("t.bin", "old bytes");
  {
    // The inner scope makes the destructor run before the last two checks, which look at what it
    // left behind.
    platform::FileReplacement file;
    ASSERT_TRUE(file.create_beside((dir / "t.bin").string(), platform::NewFileMode::OfTarget));
    ASSERT_TRUE(put(file, "half"));
    // Abandoned with the stream still open, so giving up does not need finish() first.
    file.abandon();
    EXPECT_EQ(entries(dir), std::vector<std::string>{"t.bin"});
    // Given up once, it can be made again.
    ASSERT_TRUE(file.create_beside((dir / "t.bin").string(), platform::NewFileMode::OfTarget));
    ASSERT_TRUE(put(file, "half again"));
    // finish() alone replaces nothing: both files are still there, and the destructor has to
    // remove one whose stream is already closed.
    ASSERT_TRUE(file.finish());
    EXPECT_EQ(entries(dir).size(), 2u);
  }
  EXPECT_EQ(entries(dir), std::vector<std::string>{"t.bin"}) << "what is destroyed uncommitted is removed";
  EXPECT_EQ(dir.read("t.bin"), "old bytes");
}

TEST(FileReplacement, a_staged_file_is_made_only_where_nothing_is_and_may_be_kept) {
  TempDir dir;
  dir.write("t.bin", "old bytes");
  dir.write("stage.tmp", "someone's file");
  platform::FileReplacement file;
  // The first path is where the new file goes, the second is the target. Something already lies at
  // the first, so creation fails, and the next check shows that it was not truncated on the way.
  EXPECT_FALSE(file.create_at((dir / "stage.tmp").string(), (dir / "t.bin").string(),
                              platform::NewFileMode::OfTargetWherePossible));
  EXPECT_EQ(dir.read("stage.tmp"), "someone's file");
  fs::remove(dir / "stage.tmp");
  ASSERT_TRUE(file.create_at((dir / "stage.tmp").string(), (dir / "t.bin").string(),
                             platform::NewFileMode::OfTargetWherePossible));
  EXPECT_EQ(file.path(), (dir / "stage.tmp").string());
  ASSERT_TRUE(put(file, "staged"));
  ASSERT_TRUE(file.finish());
  file.keep();
  EXPECT_EQ(dir.read("stage.tmp"), "staged");
  EXPECT_EQ(dir.read("t.bin"), "old bytes");
}

#ifndef _WIN32
TEST(FileReplacement, the_new_file_has_the_targets_mode_and_is_private_before) {
  TempDir dir;
  dir.write("t.bin", "old bytes");
  // The mode is set outright because the umask decides what a freshly written file gets. 0644
  // gives group and others a read bit, so a commit that kept the private mode would fail the last
  // check.
  fs::permissions(dir / "t.bin",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  platform::FileReplacement file;
  ASSERT_TRUE(file.create_beside((dir / "t.bin").string(), platform::NewFileMode::OfTarget));
  const fs::perms before = fs::status(file.path()).permissions();
  // The mask is 077: a mode of 0600 leaves 0, while 0644 would leave 044. It is tested before the
  // first byte is written.
  EXPECT_EQ(before & (fs::perms::group_all | fs::perms::others_all), fs::perms::none)
      << "nobody else reads the bytes before they are complete";
  ASSERT_TRUE(put(file, "new"));
  ASSERT_TRUE(file.finish());
  ASSERT_EQ(file.commit(), platform::RenameResult::Ok);
  EXPECT_EQ(fs::status(dir / "t.bin").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

TEST(FileReplacement, through_a_link_the_file_it_names_is_replaced_and_the_link_stays) {
  TempDir dir;
  dir.write("real/t.bin", "old bytes");
  // A relative link text is resolved from the folder that holds the link, here the root of dir.
  fs::create_symlink("real/t.bin", dir / "link.bin");
  platform::FileReplacement file;
  ASSERT_TRUE(file.create_beside((dir / "link.bin").string(), platform::NewFileMode::OfTarget));
  // A rename cannot cross file systems, so the new file must lie in the folder of the real file.
  // Paths compare as text, so the folder must also be spelled as dir spells it.
  EXPECT_EQ(fs::path(file.path()).parent_path(), dir / "real") << "beside the file, on its file system";
  ASSERT_TRUE(put(file, "new bytes"));
  ASSERT_TRUE(file.finish());
  ASSERT_EQ(file.commit(), platform::RenameResult::Ok);
  EXPECT_TRUE(fs::is_symlink(dir / "link.bin"));
  EXPECT_EQ(dir.read("real/t.bin"), "new bytes");
}

TEST(FileReplacement, without_following_links_a_link_at_the_path_is_itself_replaced) {
  TempDir dir;
  dir.write("t.bin", "old bytes");
  fs::create_symlink("t.bin", dir / "link.bin");
  platform::FileReplacement file;
  // The false turns off link following, so the link's own entry is the target.
  ASSERT_TRUE(file.create_beside((dir / "link.bin").string(), platform::NewFileMode::OfAnyNewFile, false));
  ASSERT_TRUE(put(file, "new bytes"));
  ASSERT_TRUE(file.finish());
  ASSERT_EQ(file.commit(), platform::RenameResult::Ok);
  // Reading link.bin would give the new bytes through a link too; this check and the unchanged
  // t.bin tell a replaced link from a write through it.
  EXPECT_FALSE(fs::is_symlink(dir / "link.bin"));
  EXPECT_EQ(dir.read("link.bin"), "new bytes");
  EXPECT_EQ(dir.read("t.bin"), "old bytes");
}

TEST(FileReplacement, a_staged_path_that_is_a_link_is_never_written_through) {
  TempDir dir;
  dir.write("t.bin", "old bytes");
  dir.write("elsewhere.bin", "not to be touched");
  fs::create_symlink("elsewhere.bin", dir / "stage.tmp");
  platform::FileReplacement file;
  EXPECT_FALSE(file.create_at((dir / "stage.tmp").string(), (dir / "t.bin").string(), platform::NewFileMode::OfTarget));
  EXPECT_EQ(dir.read("elsewhere.bin"), "not to be touched");
  // A refused creation must not remove what it found at the path.
  EXPECT_TRUE(fs::is_symlink(dir / "stage.tmp"));
}
#endif

TEST(FileReplacement, a_listed_target_is_the_file_of_that_name_and_a_typed_one_is_split_at_backslashes) {
#ifdef _WIN32
  GTEST_SKIP() << "a name that holds a backslash: Windows names cannot";
#endif
  // "x\y" is a folder of its own beside "x", so the new file beside the
  // listed target also lies below a folder whose name holds a backslash.
  struct Case {
    // Listed takes a backslash as a byte of the name, Typed as a separator.
    platform::PathForm form;
    platform::NewFileMode mode;
    const char* replaced;
    const char* left;
  };
  const Case cases[] = {
      {platform::PathForm::Listed, platform::NewFileMode::OfTarget, "x\\y/t.bin", "x/y/t.bin"},
      {platform::PathForm::Listed, platform::NewFileMode::OfAnyNewFile, "x\\y/t.bin", "x/y/t.bin"},
      {platform::PathForm::Typed, platform::NewFileMode::OfTarget, "x/y/t.bin", "x\\y/t.bin"},
      {platform::PathForm::Typed, platform::NewFileMode::OfAnyNewFile, "x/y/t.bin", "x\\y/t.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.replaced) + (c.mode == platform::NewFileMode::OfTarget ? ", the target's mode" : ""));
    // A fresh folder for each case, so that bytes replaced by one case cannot satisfy the next.
    TempDir dir;
    dir.write("x\\y/t.bin", "old bytes");
    dir.write("x/y/t.bin", "old bytes");
    const platform::NewFileMode mode = c.mode;
    platform::FileReplacement file;
    // The string holds one backslash: Listed reaches t.bin in the folder "x\y", Typed reaches
    // x/y/t.bin. Both exist, so a wrong split would still succeed and shows only in which file has
    // the new bytes.
    ASSERT_TRUE(file.create_beside(dir.str() + "/x\\y/t.bin", mode, true, c.form));
    ASSERT_TRUE(put(file, "new bytes"));
    ASSERT_TRUE(file.finish());
    ASSERT_EQ(file.commit(), platform::RenameResult::Ok);
    EXPECT_EQ(dir.read(c.replaced), "new bytes");
    EXPECT_EQ(dir.read(c.left), "old bytes");
    EXPECT_EQ(dir.files(), (std::vector<std::string>{"x/y/t.bin", "x\\y/t.bin"}));
    // One given up leaves nothing behind in either folder.
    ASSERT_TRUE(file.create_beside(dir.str() + "/x\\y/t.bin", mode, true, c.form));
    // The object is used again after a commit, and given up before anything is written.
    file.abandon();
    EXPECT_EQ(dir.files(), (std::vector<std::string>{"x/y/t.bin", "x\\y/t.bin"}));
  }
}

}  // namespace
}  // namespace korva::test
