/*
 * Checks that files are converted in place to and from RefPack streams, that unreadable or
 * unwritable files are refused with their bytes kept, and that big memory blocks are reused. Most
 * tests put bytes into a temporary folder, run a conversion by path, then compare the returned
 * error and the bytes now on disk. Progress dots go to one log shared by the whole process, so a
 * test that counts them first makes a CapturedConsole, which empties it. Tests that lock a file or
 * folder through attributes have to unlock it before the temporary folder is removed, and
 * conditions the platform cannot produce lead to a skip.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/console_log.h"
#include "platform/platform.h"
#include "platform/testing.h"
#include "refpack/big_blocks.h"
#include "refpack/refpack.h"
#include "refpack/whole_file.h"
#include "support/file_conversion.h"
#include "support/captured_log.h"
#include "support/e2e.h"
#include "support/refpack_reference.h"

namespace korva {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::hex;
using test::TempDir;

// Built from the whole range rather than from a C string, so zero bytes, which RefPack headers are
// full of, stay in the result.
std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

/// Prints of the process-wide console, caught for one test.
/// The one log the tests here print through, and what it kept.
test::CapturedLog& test_log() {
  // Built on the first call and kept until the process ends, so the pointers and references handed
  // out here stay valid across tests.
  static test::CapturedLog log;
  return log;
}

/// What the test log has kept since this object was made.
class CapturedConsole {
 public:
  // Emptying the shared text keeps the dots of an earlier test out of this one. A second object
  // made while the first is in use would empty the first one's text too.
  CapturedConsole() { test_log().text.clear(); }
  // A reference, not a copy: what is printed after construction shows up here without asking
  // again.
  std::string& printed = test_log().text;
};

/// The entries of one folder, sorted, links not followed.
std::vector<std::string> names_in(const fs::path& folder) {
  // directory_iterator gives entries in no fixed order, so the names are sorted before they can be
  // compared with a literal list.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FileCommands, compress_turns_a_file_into_its_stream_with_dots) {
  CapturedConsole out;
  TempDir dir;
  dir.write("f", "abcd");
  EXPECT_EQ(test::compress_in_place((dir / "f").string(), &test_log().log), Error::Ok);
  // 10 FB opens the stream, 00 00 04 is the unpacked length, E0 announces four literal bytes, 61
  // to 64 are "abcd", and FC ends the stream with no literals after it.
  EXPECT_EQ(dir.read("f"), text(hex("10 FB 00 00 04 E0 61 62 63 64 FC")));
  EXPECT_EQ(out.printed, ".");

  const Bytes two_blocks = test::text_like(16385, 4);
  dir.write("f", text(two_blocks));
  EXPECT_EQ(test::compress_in_place((dir / "f").string(), &test_log().log), Error::Ok);
  // The text was not cleared between the two calls. The first file gave one dot, and 16385 bytes,
  // one more than a block of 16384, gave two.
  EXPECT_EQ(out.printed, "...");
  std::vector<uint8_t> expected;
  // The expected bytes come from the encoder itself, so this part checks that the file holds
  // exactly the encoder's output, not what that output should be.
  ASSERT_TRUE(refpack_encode(two_blocks.data(), two_blocks.size(), &expected, nullptr));
  EXPECT_EQ(dir.read("f"), text(expected));
}

TEST(FileCommands, compress_leaves_a_stream_as_it_is) {
  CapturedConsole out;
  // FF ends a stream with three literals, here "abc". The third case has two zero bytes after that
  // end and still counts as a stream.
  for (const char* stream : {"10 FB 00 00 03 FF 61 62 63", "11 FB 00 00 03 00 00 00 FF 61 62 63",
                             "10 FB 00 00 03 FF 61 62 63 00 00"}) {
    TempDir dir;
    dir.write("f", text(hex(stream)));
    EXPECT_EQ(test::compress_in_place((dir / "f").string(), &test_log().log), Error::Ok) << stream;
    EXPECT_EQ(dir.read("f"), text(hex(stream))) << stream;
  }
  EXPECT_EQ(out.printed, "");
}

TEST(FileCommands, compress_takes_bytes_that_only_begin_like_a_stream_for_data) {
  // Stored as they are, a decode would give back less than was stored.
  for (const char* bytes : {"10 FB 00 00 03 FF 61 62 63 20 61 6E 64 20 6D 6F 72 65", "10 FB 00 10 00 E0 61 62 63 64 FC",
                            "90 FB 00 00 00 08 E0 61 62 63 64"}) {
    // The first case is a full stream followed by the text " and more". The second declares 00 10
    // 00, or 4096 bytes, but carries four. The third has a four-byte length of 8, carries four
    // bytes and has no end command.
    const Bytes s = hex(bytes);
    TempDir dir;
    dir.write("f", text(s));
    EXPECT_EQ(test::compress_in_place((dir / "f").string()), Error::Ok) << bytes;
    std::vector<uint8_t> expected;
    ASSERT_TRUE(refpack_encode(s.data(), s.size(), &expected, nullptr));
    EXPECT_EQ(dir.read("f"), text(expected)) << bytes;
    // Going back must remove only the layer just added: the result is the stream-like input, not
    // what decoding that input would give.
    ASSERT_EQ(test::uncompress_in_place((dir / "f").string()), Error::Ok) << bytes;
    EXPECT_EQ(dir.read("f"), text(s)) << bytes;
  }
}

TEST(FileCommands, compress_writes_a_file_of_16_mib_back_as_it_is) {
  CapturedConsole out;
  TempDir dir;
  // 1 << 24 is 16777216, one more than a three-byte length can hold (16777215). A run of one
  // letter would pack very well, so it is the size and not poor compression that leaves the file
  // as it is.
  const std::string big(size_t{1} << 24, 'z');
  dir.write("big", big);
  EXPECT_EQ(test::compress_in_place((dir / "big").string(), &test_log().log), Error::Ok);
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 16 MiB strings on a failure.
  EXPECT_TRUE(dir.read("big") == big);
  EXPECT_EQ(out.printed, "");
}

TEST(BigBlocks, small_blocks_are_plain_and_big_ones_come_back_for_reuse) {
  // An ASSERT_ that fails in here returns from the lambda only, so the join below is still
  // reached.
  std::thread worker([] {
    // Starts at 1 so that the 0 expected below proves obtain_block wrote it. A capacity of 0 marks
    // a plain block, and it has to be handed back to recycle_block together with its pointer.
    size_t capacity = 1;
    uint8_t* small = obtain_block(kBigBlock - 1, &capacity);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(capacity, 0u);
    recycle_block(small, capacity);

    size_t first_capacity = 0;
    uint8_t* first = obtain_block(3u << 20, &first_capacity);
    ASSERT_NE(first, nullptr);
    EXPECT_GE(first_capacity, size_t{3u << 20});
#ifndef _WIN32
    // Aligned so that the system can back it with huge pages.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % platform::kHugePage, 0u);
#endif
    std::memset(first, 0x5A, 3u << 20);
    recycle_block(first, first_capacity);

    // A smaller big request takes the kept block; a larger one cannot.
    size_t again_capacity = 0;
    uint8_t* again = obtain_block(kBigBlock, &again_capacity);
    EXPECT_EQ(again, first);
    // The capacity reported is that of the whole kept block, not of the smaller request, so the
    // block does not shrink in the books when it is reused.
    EXPECT_EQ(again_capacity, first_capacity);
    size_t larger_capacity = 0;
    uint8_t* larger = obtain_block(first_capacity + 1, &larger_capacity);
    ASSERT_NE(larger, nullptr);
    EXPECT_NE(larger, first);
    EXPECT_GE(larger_capacity, first_capacity + 1);
    // Index first_capacity is the last byte asked for, and it lies just past what the first block
    // could hold.
    larger[first_capacity] = 1;
    recycle_block(again, again_capacity);
    recycle_block(larger, larger_capacity);
    // Both kept now: each request gets the smallest that fits.
    size_t capacity_a = 0, capacity_b = 0;
    // Both kept blocks are big enough, but the first fits exactly and is taken. With that one in
    // use, the same request then has to get the larger block.
    uint8_t* a = obtain_block(first_capacity, &capacity_a);
    uint8_t* b = obtain_block(first_capacity, &capacity_b);
    EXPECT_EQ(a, first);
    EXPECT_EQ(b, larger);
    recycle_block(a, capacity_a);
    // Any block may also go to std::free.
    std::free(b);
  });
  worker.join();
}

TEST(FileCommands, compressing_a_small_file_touches_little_more_memory_than_uncompressing_it) {
  // The encoder's tables are sized to its input: a 1 KB file must not make
  // it touch megabytes. Compared with -u of the same file in the same
  // place, so that what every run of the program costs cancels out.
  TempDir dir;
  dir.write("a.txt", text(test::text_like(1000, 2)));
  // Runs the real program in its own process, so the fault count covers that run alone and not the
  // test's own memory.
  auto faults = [&](const char* option) {
    platform::ProcessOptions options;
    options.program = test::korva_binary();
    options.args = {option, "a.txt"};
    options.cwd = dir.path().string();
    const platform::ProcessResult r = platform::run_process(options);
    EXPECT_EQ(r.exit_code, 0) << option << ": " << r.err;
    return r.minor_faults;
  };
  // The order matters: -c replaces a.txt with its stream, which gives -u a stream to decode.
  const uint64_t compressing = faults("-c");
  const uint64_t uncompressing = faults("-u");
  if (compressing == 0 || uncompressing == 0) GTEST_SKIP() << "the platform does not count page faults";
#ifdef _WIN32
  GTEST_SKIP() << "Windows counts every fault, not only first touches";
#endif
  // 256 pages of 4 KiB: a quarter of what the tables of a large input fill.
  EXPECT_LT(compressing, uncompressing + 256) << compressing << " faults against " << uncompressing;
}

// ---- whole files ----------------------------------------------------------------

TEST(WholeFile, read_takes_files_of_four_bytes_or_more) {
  TempDir dir;
  dir.write("four", "abcd");
  dir.write("three", "abc");
  dir.write("empty", "");
  fs::create_directory(dir / "folder");
  struct ReadCase {
    const char* name;
    bool readable;
  };
  for (const ReadCase& c : {ReadCase{"four", true}, ReadCase{"three", false}, ReadCase{"empty", false},
                            ReadCase{"missing", false}, ReadCase{"folder", false}}) {
    ByteBlock block;
    // 77 is a marker. A refused read must leave the size as it was, while a good one sets it to 4.
    uint32_t size = 77;
    bool writable = false;
    const Error read = read_file_into((dir / c.name).string(), true, &block, &size, &writable);
    EXPECT_EQ(read, c.readable ? Error::Ok : Error::Read) << c.name;
    EXPECT_EQ(size, c.readable ? 4u : 77u) << c.name;
    if (c.readable) {
      EXPECT_EQ(std::string(block.data(), block.data() + size), "abcd") << c.name;
      EXPECT_TRUE(writable) << c.name;
    }
  }
}

// One row of the table below: the bytes put in the file, the call made on it, and the error and
// bytes expected afterwards.
struct FileCase {
  const char* what;
  Error (*operation)(const std::string&);
  std::string before;  // absent when empty and `present` is false
  bool present;
  Error result;
  std::string after;
};

// The table holds plain function pointers taking only a path, so this wrapper supplies the log.
Error compress_with_dots(const std::string& path) { return test::compress_in_place(path, &test_log().log); }
Error uncompress(const std::string& path) { return test::uncompress_in_place(path); }

TEST(FileCommands, convert_files_in_place) {
  CapturedConsole out;
  const std::string abcd_stream = text(hex("10 FB 00 00 04 E0 61 62 63 64 FC"));
  const std::string corrupt = text(hex("10 FB 00 00 03 00 00 FC"));
  // The corrupt stream's command 00 00 copies three bytes from one byte back, before anything has
  // been written. The row where the declared length wins says 8 but carries four bytes, so four
  // zeros fill the rest; its expected string is given a length because a C string would stop at
  // the first zero.
  const FileCase cases[] = {
      {"compress: four bytes", compress_with_dots, "abcd", true, Error::Ok, abcd_stream},
      {"compress: three bytes are refused", compress_with_dots, "abc", true, Error::Read, "abc"},
      {"compress: a missing file", compress_with_dots, "", false, Error::Read, ""},
      {"compress: a stream is written back unchanged", compress_with_dots, abcd_stream, true, Error::Ok, abcd_stream},
      {"compress: the long header too", compress_with_dots, text(hex("11 FB 00 00 01 00 00 00 FD 61")), true, Error::Ok,
       text(hex("11 FB 00 00 01 00 00 00 FD 61"))},
      {"uncompress: a stream", uncompress, abcd_stream, true, Error::Ok, "abcd"},
      {"uncompress: other bytes are written back unchanged", uncompress, "plain text", true, Error::Ok,
       "plain text"},
      {"uncompress: three bytes are refused", uncompress, text(hex("10 FB 00")), true, Error::Read,
       text(hex("10 FB 00"))},
      {"uncompress: the declared length wins", uncompress, text(hex("10 FB 00 00 08 E0 61 62 63 64")), true,
       Error::Ok, std::string("abcd\0\0\0\0", 8)},
      {"uncompress: a corrupt stream is written back unchanged", uncompress, corrupt, true, Error::Ok, corrupt},
      {"uncompress: a missing file", uncompress, "", false, Error::Read, ""},
  };
  for (const FileCase& c : cases) {
    TempDir dir;
    if (c.present) dir.write("f.fsh", c.before);
    EXPECT_EQ(c.operation((dir / "f.fsh").string()), c.result) << c.what;
    EXPECT_EQ(dir.exists("f.fsh"), c.present) << c.what;
    // The rows for a missing file expect an empty text here, and the existence check above is what
    // tells that from an empty file.
    EXPECT_EQ(dir.read("f.fsh"), c.after) << c.what;
    // Nothing is left beside the file.
    EXPECT_EQ(dir.files(), c.present ? std::vector<std::string>{"f.fsh"} : std::vector<std::string>{}) << c.what;
  }
}

TEST(FileCommands, a_file_of_4_gib_or_more_is_refused_as_unreadable) {
  // A sparse file: its length does not fit the buffer's 32-bit size.
  TempDir dir;
  const fs::path file = dir / "huge.bin";
  dir.write("huge.bin", "abcd");
  std::error_code ec;
  // 1 << 32 is one more than a 32-bit size can hold, and cut to 32 bits it would become 0. The
  // shift needs the 64-bit type, since a plain int would overflow.
  fs::resize_file(file, uint64_t{1} << 32, ec);
  if (ec) GTEST_SKIP() << "cannot make a 4 GiB sparse file here: " << ec.message();
  ByteBlock block;
  uint32_t size = 0;
  bool writable = false;
  EXPECT_EQ(read_file_into(file.string(), true, &block, &size, &writable), Error::Read);
  EXPECT_EQ(test::compress_in_place(file.string(), &test_log().log), Error::Read);
  EXPECT_EQ(test::uncompress_in_place(file.string()), Error::Read);
  EXPECT_EQ(fs::file_size(file), uint64_t{1} << 32);
  EXPECT_EQ(dir.files(), std::vector<std::string>{"huge.bin"});
}

TEST(FileCommands, compress_then_uncompress_gives_the_file_back) {
  CapturedConsole out;
  TempDir dir;
  const Bytes original = test::text_like(200000, 9);
  dir.write("t.txt", text(original));
  const std::string path = (dir / "t.txt").string();
  ASSERT_EQ(test::compress_in_place(path, &test_log().log), Error::Ok);
  // 200000 / 16384 is about 12.2, so twelve full blocks and a partial one give 13 dots.
  EXPECT_EQ(out.printed, std::string(13, '.'));
  const std::string packed = dir.read("t.txt");
  EXPECT_LT(packed.size(), original.size());
  EXPECT_TRUE(is_refpack(reinterpret_cast<const uint8_t*>(packed.data()), packed.size()));
  ASSERT_EQ(test::uncompress_in_place(path), Error::Ok);
  EXPECT_EQ(dir.read("t.txt"), text(original));
}

TEST(FileCommands, a_file_of_the_shipped_fixture_uncompresses_to_its_text) {
  TempDir dir;
  const std::string shipped = test::read_file(fs::path(test::fixtures_dir()) / "real" / "loremipsum.refpack");
  const std::string plain = test::read_file(fs::path(test::fixtures_dir()) / "real" / "loremipsum.txt");
  // Missing fixtures are a broken checkout, not a reason to pass quietly.
  ASSERT_FALSE(shipped.empty() || plain.empty()) << "fixture files not found in " << test::fixtures_dir();
  // The conversion works in place, so it is run on a copy and the fixture stays packed for the
  // next run.
  dir.write("l.refpack", shipped);
  ASSERT_EQ(test::uncompress_in_place((dir / "l.refpack").string()), Error::Ok);
  EXPECT_EQ(dir.read("l.refpack"), plain);
}

TEST(FileCommands, a_link_is_followed_and_stays_a_link) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links: neither std::filesystem on Windows nor Wine can make them";
#endif
  CapturedConsole out;
  TempDir dir;
  dir.write("data/real.fsh", "abcd");
  // The target is stored as relative text and is resolved from the link's own folder, so it leads
  // to data/real.fsh whatever the working directory is.
  fs::create_symlink(fs::path("data") / "real.fsh", dir / "link.fsh");
  ASSERT_EQ(test::compress_in_place((dir / "link.fsh").string(), &test_log().log), Error::Ok);
  // Renaming the new file over the link's own path would have put a regular file there and left
  // the target unpacked.
  EXPECT_TRUE(fs::is_symlink(dir / "link.fsh"));
  EXPECT_EQ(fs::read_symlink(dir / "link.fsh"), fs::path("data") / "real.fsh");
  EXPECT_EQ(dir.read("data/real.fsh"), text(hex("10 FB 00 00 04 E0 61 62 63 64 FC")));
  // The new file was made beside the target, and is gone once renamed.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"data", "link.fsh"}));
  EXPECT_EQ(names_in(dir / "data"), std::vector<std::string>{"real.fsh"});
}

TEST(FileCommands, permission_bits_are_kept) {
#ifdef _WIN32
  GTEST_SKIP() << "permission bits: Windows files have none, only a read-only attribute";
#endif
  CapturedConsole out;
  // A newly created file gets its bits from the umask. With 022 that is usually 0644, which is
  // none of these four modes, so a replacement that did not copy the bits would show.
  for (fs::perms mode : {fs::perms(0640), fs::perms(0755), fs::perms(0600), fs::perms(0664)}) {
    TempDir dir;
    dir.write("p.fsh", "abcdabcdabcd");
    fs::permissions(dir / "p.fsh", mode, fs::perm_options::replace);
    ASSERT_EQ(test::compress_in_place((dir / "p.fsh").string(), &test_log().log), Error::Ok);
    EXPECT_EQ(fs::status(dir / "p.fsh").permissions() & fs::perms::mask, mode);
    ASSERT_EQ(test::uncompress_in_place((dir / "p.fsh").string()), Error::Ok);
    EXPECT_EQ(fs::status(dir / "p.fsh").permissions() & fs::perms::mask, mode);
    EXPECT_EQ(dir.read("p.fsh"), "abcdabcdabcd");
  }
}

/// Sets or clears a file attribute such as "i" (immutable) or "a" (append
/// only), which hold even for root, who ignores permission bits.
bool change_attribute(const fs::path& path, const std::string& flags) {
  const std::string tool = platform::find_on_path("chattr");
  if (tool.empty()) return false;
  platform::ProcessOptions options;
  options.program = tool;
  options.args = {flags, path.string()};
  const platform::ProcessResult r = platform::run_process(options);
  // False covers a tool that did not start as well as one that reported failure, for example for
  // lack of rights or on a file system without these attributes. Callers take it as "not available
  // here".
  return r.started && r.exit_code == 0;
}

/// True when a file can still be opened for writing, as root can despite the bits.
bool writable(const fs::path& path) {
  // "r+b" opens an existing file without creating or emptying it, so asking does not change the
  // file under test.
  FILE* f = platform::open_file(path.string(), "r+b");
  if (f) std::fclose(f);
  return f != nullptr;
}

TEST(FileCommands, a_file_that_cannot_be_written_is_refused_and_left_alone) {
  CapturedConsole out;
  TempDir dir;
  dir.write("ro.fsh", "abcdabcd");
  const fs::path file = dir / "ro.fsh";
  fs::permissions(file, fs::perms(0444), fs::perm_options::replace);
  bool immutable = false;
  // The mode 0444 is enough for an ordinary user. Root can still write, so only then is the
  // immutable attribute tried, and the second check decides whether even that worked.
  if (writable(file)) immutable = change_attribute(file, "+i");
  if (writable(file)) {
    if (immutable) change_attribute(file, "-i");
    GTEST_SKIP() << "cannot make a file unwritable here";
  }
  EXPECT_EQ(test::compress_in_place(file.string(), &test_log().log), Error::Open);
  // These bytes are no stream and would be written back unchanged, yet the refusal is still
  // reported.
  EXPECT_EQ(test::uncompress_in_place(file.string()), Error::Open);
  // The bytes are converted first, as for a file that is written, so the
  // encoder's dot shows before the refusal.
  EXPECT_EQ(out.printed, ".");
  // Nothing may return early between setting the attribute and this line: an immutable file cannot
  // be deleted, even by root, and the temporary folder could not be cleaned up. That is why the
  // checks above are EXPECT_ and not ASSERT_.
  if (immutable) change_attribute(file, "-i");
  EXPECT_EQ(dir.read("ro.fsh"), "abcdabcd");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::mask, fs::perms(0444));
  EXPECT_EQ(dir.files(), std::vector<std::string>{"ro.fsh"});
}

TEST(FileCommands, a_folder_that_takes_no_new_file_gives_an_open_error) {
  CapturedConsole out;
  TempDir dir;
  dir.write("box/f.fsh", "abcdabcd");
  const fs::path folder = dir / "box";
  fs::permissions(folder, fs::perms(0555), fs::perm_options::replace);
  bool immutable = false;
  // Tries the very thing the conversion needs, making a new file in the folder, and removes the
  // probe again so that the final listing holds only f.fsh.
  auto folder_takes_files = [&] {
    FILE* probe = platform::create_exclusive((folder / "probe").string());
    if (probe == nullptr) return false;
    std::fclose(probe);
    platform::remove_file((folder / "probe").string());
    return true;
  };
  if (folder_takes_files()) immutable = change_attribute(folder, "+i");
  if (folder_takes_files()) {
    if (immutable) change_attribute(folder, "-i");
    GTEST_SKIP() << "cannot make a folder refuse new files here";
  }
  // f.fsh itself can still be written. The error comes from the folder, where the replacement file
  // has to be made before it can be renamed.
  EXPECT_EQ(test::compress_in_place((folder / "f.fsh").string(), &test_log().log), Error::Open);
  // The attribute goes first, because an immutable folder refuses a change of its permission bits.
  // The write bit is then needed to delete what is inside.
  if (immutable) change_attribute(folder, "-i");
  fs::permissions(folder, fs::perms(0755), fs::perm_options::replace);
  EXPECT_EQ(dir.read("box/f.fsh"), "abcdabcd");
  EXPECT_EQ(dir.files(), std::vector<std::string>{"box/f.fsh"});
}

TEST(FileCommands, a_failed_replacement_is_a_write_error_and_keeps_the_old_file) {
  CapturedConsole out;
  // In an append-only folder a new file can be made, but nothing can be
  // renamed over the old one (nor removed).
  TempDir dir;
  dir.write("box/f.fsh", "abcdabcd");
  const fs::path folder = dir / "box";
  if (!change_attribute(folder, "+a")) GTEST_SKIP() << "append-only folders are not available here";
  // The result is kept and checked only after the attribute is cleared, so a failed check cannot
  // leave the folder locked.
  const Error result = test::compress_in_place((folder / "f.fsh").string());
  change_attribute(folder, "-a");
  // Making the new file succeeded, so this is Write and not the Open of the test above. The
  // folder's listing is not checked, since the new file could not be removed while the attribute
  // was set.
  EXPECT_EQ(result, Error::Write);
  EXPECT_EQ(dir.read("box/f.fsh"), "abcdabcd");
}

}  // namespace
}  // namespace korva
