// A new file that takes a name only where nothing has it: what --no-clobber
// extraction relies on, even when the entry appears after it was looked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/folder.h"
#include "support/e2e.h"

namespace korva::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> entries(const TempDir& dir) {
  std::vector<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

/// A temporary in the folder holding `bytes`, as extraction makes one.
std::string temporary_with(const platform::Folder& folder, const std::string& bytes) {
  std::string temp;
  platform::FolderError error;
  FILE* file = folder.create_temp(&temp, &error);
  EXPECT_NE(file, nullptr);
  if (file == nullptr) return temp;
  EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
  std::fclose(file);
  return temp;
}

TEST(FolderPlaceNew, takes_a_free_name_and_leaves_any_entry_that_has_it) {
  TempDir dir;
  platform::Folder folder;
  ASSERT_EQ(folder.open(dir.str(), true), platform::FolderError::None);

  EXPECT_EQ(folder.place_new(temporary_with(folder, "fresh"), "free.txt"), platform::FolderError::None);
  EXPECT_EQ(dir.read("free.txt"), "fresh");

  dir.write("taken.txt", "the user's");
  EXPECT_EQ(folder.place_new(temporary_with(folder, "new"), "taken.txt"), platform::FolderError::Exists);
  EXPECT_EQ(dir.read("taken.txt"), "the user's");

  fs::create_directory(dir / "folder");
  EXPECT_EQ(folder.place_new(temporary_with(folder, "new"), "folder"), platform::FolderError::Exists);
  EXPECT_TRUE(fs::is_directory(dir / "folder"));

  // A link that leads nowhere is an entry too: neither replaced nor followed.
  std::error_code no_links;
  fs::create_symlink(dir / "nowhere.txt", dir / "link.txt", no_links);
  if (!no_links) {
    EXPECT_EQ(folder.place_new(temporary_with(folder, "new"), "link.txt"), platform::FolderError::Exists);
    EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
    EXPECT_FALSE(fs::exists(dir / "nowhere.txt"));
  }
  // No temporary is left behind, placed or not.
  std::vector<std::string> expected = {"folder", "free.txt", "taken.txt"};
  if (!no_links) expected.insert(expected.begin() + 2, "link.txt");
  EXPECT_EQ(entries(dir), expected);
}

}  // namespace
}  // namespace korva::test
