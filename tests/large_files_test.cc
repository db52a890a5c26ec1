// Files past 2 and 4 GiB, and folders whose entries carry numbers wider than
// 32 bits: what a build with 32-bit file offsets gets wrong. The large files
// are sparse, so they cost no disk space; every build runs these, the 32-bit
// one included.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/platform.h"
#include "support/archive_builder.h"
#include "support/command_cases.h"
#include "support/e2e.h"

namespace korva::test {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kGiB = uint64_t{1} << 30;

/// A file of `length` bytes: `head` at its start, `tail` at its end, a hole
/// between. False when this file system cannot hold it.
bool make_sparse(const fs::path& path, uint64_t length, const std::string& head, const std::string& tail) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(head.data(), static_cast<std::streamsize>(head.size()));
    out.seekp(static_cast<std::streamoff>(length - tail.size()));
    out.write(tail.data(), static_cast<std::streamsize>(tail.size()));
    if (!out.flush()) return false;
  }
  std::error_code ec;
  return fs::file_size(path, ec) == length && !ec;
}

// A plain archive of 3 GiB whose one member, a RefPack stream of "xyz", is its
// last 9 bytes: its offset and the archive's size are past 2^31.
constexpr uint64_t kBigArchive = 3 * kGiB;
const std::string kStream = bytes({0x10, 0xFB, 0, 0, 3, 0xFF, 'x', 'y', 'z'});

std::string big_archive_head() {
  std::string head = "BIGF";
  put_be32(&head, static_cast<uint32_t>(kBigArchive));
  put_be32(&head, 1);
  put_be32(&head, 32);
  put_be32(&head, static_cast<uint32_t>(kBigArchive - kStream.size()));
  put_be32(&head, static_cast<uint32_t>(kStream.size()));
  head += std::string("big.bin\0", 8);
  return head;
}

TEST(LargeFiles, an_archive_that_ends_past_2_gib_is_listed_checked_and_extracted) {
  TempDir dir;
  if (!make_sparse(dir / "a.viv", kBigArchive, big_archive_head(), kStream)) {
    GTEST_SKIP() << "this file system cannot hold a 3 GiB sparse file";
  }
  // The star needs the member's first bytes, read after a seek past 2^31.
  const std::vector<CommandCase> cases = {
      {"contents",
       {"-l", "a.viv"},
       "a.viv\n"
       "vivsize=3221225472\n"
       "nfiles=1\n"
       "*   0)         9 Bytes       EOF big.bin \n"
       "               9 Bytes 3221225431 hidden bytes\n",
       0},
      {"layout: the values print as 32-bit numbers",
       {"+l", "a.viv"},
       "a.viv\n"
       "vivsize=3221225472, filesize = 3221225472 diff=0\n"
       "dataoff=32, start=3221225463, pad=-1073741865 be=0\n"
       "nfiles=1\n"
       "*   0)         9 Bytes          big.bin 3221225463 ^Offset EOF--1073741824 +0  \n"
       "               9 Data Bytes         0 Data Pad 3221225431 Hdr Pad 3221225431 calc\n"
       "Sum -1073741824, Diff 0, vsize -1073741824, fsize -1073741824\n",
       0},
      {"find", {"-f", "a.viv", "*.bin"}, "big.bin\n", 0},
      {"extract decompressed", {"-E", "a.viv", "big.bin"}, "Extracting * 'big.bin'\nbig.bin\n", 0},
  };
  expect_runs(dir, cases);
  EXPECT_EQ(dir.read("big.bin"), "xyz");
  RunResult stored = run_korva(dir, {"-e", "a.viv", "big.bin"});
  EXPECT_EQ(stored.code, 0);
  EXPECT_EQ(dir.read("big.bin"), kStream);
}

TEST(LargeFiles, a_file_of_5_gib_is_no_archive_and_no_loose_file) {
  TempDir dir;
  std::string header = "BIGF";
  put_be32(&header, 16);
  put_be32(&header, 0);
  put_be32(&header, 16);
  if (!make_sparse(dir / "big.viv", 5 * kGiB, header, "end") ||
      !make_sparse(dir / "huge.fsh", 4 * kGiB, "abcd", "end")) {
    GTEST_SKIP() << "this file system cannot hold a 5 GiB sparse file";
  }
  dir.write("small.fsh", "abcdabcdabcdabcd");
  // The 4 GiB file is found by the wildcard like any other, and refused when read.
  const std::vector<CommandCase> cases = {
      {"an archive must end below 4 GiB", {"-l", "big.viv"}, "error open big.viv\nerr = ERR_VIV\n", 5},
      {"a loose file too large to load",
       {"-c", "*.fsh"},
       "Compressing 'huge.fsh' err = ERR_READ\n\nCompressing 'small.fsh' .\n",
       0},
  };
  expect_runs(dir, cases);
  EXPECT_EQ(fs::file_size(dir / "huge.fsh"), 4 * kGiB);
  EXPECT_EQ(dir.read("small.fsh"), bytes({0x10, 0xFB, 0, 0, 0x10, 0xE0, 'a', 'b', 'c', 'd', 0x88, 0, 3, 0xFC}));
}

TEST(LargeFiles, the_platform_sizes_seeks_and_lists_past_4_gib) {
  TempDir dir;
  const uint64_t length = 5 * kGiB;
  if (!make_sparse(dir / "f.bin", length, "head", "tail")) GTEST_SKIP() << "no 5 GiB sparse file here";
  const std::string path = (dir / "f.bin").string();
  EXPECT_TRUE(platform::is_regular_file(path));
  platform::FileId id;
  EXPECT_TRUE(platform::file_id(path, true, &id));

  std::vector<platform::DirEntry> entries;
  ASSERT_TRUE(platform::list_directory(dir.str(), &entries));
  bool listed = false;
  for (const platform::DirEntry& e : entries) listed = listed || (e.name == "f.bin" && e.is_file && !e.is_dir);
  EXPECT_TRUE(listed);

  FILE* file = platform::open_file(path, "rb");
  ASSERT_NE(file, nullptr);
  uint64_t size = 0, at = 0;
  EXPECT_TRUE(platform::stream_length(file, &size));
  EXPECT_EQ(size, length);
  // Past 4 GiB, where a 32-bit offset would wrap to the file's start.
  ASSERT_TRUE(platform::seek_to(file, length - 4));
  EXPECT_TRUE(platform::tell(file, &at));
  EXPECT_EQ(at, length - 4);
  char got[4] = {};
  EXPECT_EQ(std::fread(got, 1, 4, file), 4u);
  EXPECT_EQ(std::string(got, 4), "tail");
  std::fclose(file);
}

// Entries of a fresh folder carry 64-bit cookies on common Linux file systems,
// which 32-bit readdir without large-file support refuses: a wildcard then
// matched nothing and the command "succeeded".
TEST(LargeFiles, wildcards_find_the_files_of_a_fresh_folder) {
  TempDir dir;
  const std::string text = "abcdabcdabcdabcd";
  dir.write("a.fsh", text);
  dir.write("d/b.fsh", text);
  const std::vector<CommandCase> cases = {
      {"compress", {"-c", "*.fsh"}, "Compressing 'a.fsh' .\n", 0},
      {"uncompress through **", {"-u", "**/*.fsh"}, "UnCompressing 'a.fsh' \nUnCompressing 'd/b.fsh' \n", 0},
      {"add", {"-a", "n.viv", "d/*"}, "Adding 'd/b.fsh' \n", 0,
       "korva: members are named without their folders ('d/b.fsh' goes in as 'b.fsh'); --keep-paths keeps them\n"},
  };
  dir.write("n.viv", build_archive(Form::Plain, {}));
  expect_runs(dir, cases);
  EXPECT_EQ(dir.read("a.fsh"), text);
  EXPECT_EQ(dir.read("n.viv"), build_archive(Form::Plain, {{"b.fsh", text}}));
}

}  // namespace
}  // namespace korva::test
