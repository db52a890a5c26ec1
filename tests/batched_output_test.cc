// Standard output gathered into large writes still interleaves with standard
// error as it was printed, and list batches of many plain names give what a
// name-by-name run gives.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "korva/errors.h"
#include "platform/platform.h"
#include "platform/testing.h"
#include "support/archive_builder.h"
#include "support/e2e.h"

namespace korva::test {
namespace {

std::string numbered(const char* prefix, int i) {
  char text[32];
  std::snprintf(text, sizeof text, "%s%04d", prefix, i);
  return text;
}

// Built by appending: GCC 12 misreads "text" + std::to_string(i) as an overlapping copy.
std::string with_number(const char* prefix, int i) { return std::string(prefix).append(std::to_string(i)); }

TEST(BatchedOutput, both_streams_into_one_file_keep_their_order) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a POSIX shell to send both streams into one file";
#else
  // Thousands of lines around each warning: more than one block of output.
  std::vector<Member> members;
  for (int i = 0; i < 6000; ++i) {
    members.push_back({numbered("name-", i) + ".txt", "z"});
    if (i == 1500 || i == 4500) members.push_back({with_number("../evil", i), "e"});
  }
  TempDir dir;
  dir.write("a.viv", build_archive(Form::Plain, members));
  std::string expected = expected_banner() + "Extracting   '*'\n";
  for (const Member& m : members) {
    if (m.name[0] == '.') {
      expected += "Not written '" + m.name + "': unsafe name\n";
    } else {
      expected += m.name + "\n";
    }
  }
  expected += "err = ERR_WRITE\n";
  platform::ProcessOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", "exec \"$0\" -e a.viv '*' >both.txt 2>&1", korva_binary()};
  options.cwd = dir.str();
  const platform::ProcessResult r = platform::run_process(options);
  EXPECT_EQ(r.exit_code, static_cast<int>(Error::Write));
  EXPECT_EQ(dir.read("both.txt"), expected);
#endif
}

TEST(BatchedOutput, a_file_is_no_terminal) {
  // Where no one watches, output is gathered; a file is such a place.
  TempDir dir;
  FILE* file = platform::open_file((dir / "f.txt").string(), "wb");
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(platform::is_terminal(file));
  std::fclose(file);
}

TEST(BatchedOutput, silent_runs_print_nothing_to_standard_output_however_long) {
  std::vector<Member> members;
  for (int i = 0; i < 3000; ++i) members.push_back({numbered("m", i), "z"});
  TempDir dir;
  dir.write("a.viv", build_archive(Form::Plain, members));
  RunResult r = run_korva(dir, {"-s", "-l", "a.viv"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, expected_banner());
}

// Members m0000..m0399, and a second m0005 at the end.
std::vector<Member> many_members() {
  std::vector<Member> members;
  for (int i = 0; i < 400; ++i) members.push_back({numbered("m", i), with_number("d", i)});
  members.push_back({"m0005", "second"});
  return members;
}

TEST(ListBatches, deleting_many_plain_names_and_masks_in_one_batch) {
  TempDir dir;
  const std::vector<Member> members = many_members();
  dir.write("a.viv", build_archive(Form::Plain, members));
  // Plain names (one of them twice in the archive), a mask, then a name that
  // is gone: the batch stops there, and what it deleted so far is rebuilt.
  std::string list;
  for (int i = 0; i < 400; i += 3) list += numbered("m", i) + "\n";
  list += "m02*\nm0001\nm0003\nm0400\nm0004\n";
  dir.write("names.lst", list);
  auto doomed = [](int i) { return i % 3 == 0 || (i >= 200 && i < 300) || i == 1; };
  std::string expected;
  for (int i = 0; i < 400; i += 3) {
    expected += "Deleting '" + numbered("m", i) + "'\nDeleting " + numbered("m", i) + "\n";
  }
  // m0005 is no multiple of 3: only the mask line and the rest follow.
  expected += "Deleting 'm02*'\n";
  for (int i = 200; i < 300; ++i) {
    if (i % 3 != 0) expected += "Deleting " + numbered("m", i) + "\n";
  }
  expected += "Deleting 'm0001'\nDeleting m0001\nDeleting 'm0003'\nerr code = ERR_FILE_NAME\n";
  RunResult r = run_korva(dir, {"-d", "a.viv", "@names.lst"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, nl(expected));
  EXPECT_EQ(r.err, expected_banner());
  std::string left;
  for (int i = 0; i < 400; ++i) {
    if (!doomed(i)) left += numbered("m", i) + "\n";
  }
  left += "m0005\n";
  EXPECT_EQ(run_korva(dir, {"-L", "a.viv"}).out, nl(left));
}

TEST(ListBatches, a_plain_name_held_twice_deletes_both_at_once) {
  TempDir dir;
  dir.write("a.viv", build_archive(Form::Plain, many_members()));
  dir.write("names.lst", "m0005\nm0006\n");
  RunResult r = run_korva(dir, {"-d", "a.viv", "@names.lst"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, nl("Deleting 'm0005'\nDeleting m0005\nDeleting m0005\nDeleting 'm0006'\nDeleting m0006\n"));
  EXPECT_EQ(run_korva(dir, {"-f", "a.viv", "m000?"}).out,
            nl("m0000\nm0001\nm0002\nm0003\nm0004\nm0007\nm0008\nm0009\n"));
}

TEST(ListBatches, extracting_many_plain_names_writes_every_member_of_each) {
  TempDir dir;
  dir.write("a.viv", build_archive(Form::Plain, many_members()));
  std::string list, expected;
  for (int i = 399; i >= 0; i -= 7) {
    list += numbered("m", i) + "\n";
    expected += "Extracting   '" + numbered("m", i) + "'\n" + numbered("m", i) + "\n";
  }
  list += "m0005\nm04*\nm0399\n";
  expected += "Extracting   'm0005'\nm0005\nm0005\nNot Found 'm04*'\nerr code = UNKNOWN_ERROR\nerr = UNKNOWN_ERROR\n";
  dir.write("names.lst", list);
  RunResult r = run_korva(dir, {"-e", "a.viv", "@names.lst"});
  EXPECT_EQ(r.out, nl(expected));
  for (int i = 399; i >= 0; i -= 7) EXPECT_EQ(dir.read(numbered("m", i)), with_number("d", i)) << i;
  // Both members named m0005 were written, the later one last.
  EXPECT_EQ(dir.read("m0005"), "second");
  EXPECT_FALSE(dir.exists("m0006"));
}

}  // namespace
}  // namespace korva::test
