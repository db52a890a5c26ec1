// The rebuild through tmp.viv: every form byte for byte, the backup rule, and
// the promise that the archive at its path is complete at every moment.
#include <gtest/gtest.h>

#include "support/archive_builder.h"
#include "support/e2e.h"

namespace korva::test {
namespace {

namespace fs = std::filesystem;

// The data lengths 5 and 3 are no multiples of four and 40 is one, so a member placed at a wrong
// offset shows in a byte comparison. Tests below build both the input and the expected archive
// from this list, so a change here moves both sides together.
const std::vector<Member> kMembers = {{"a.fsh", "12345"}, {"b.dat", std::string(40, 'b')}, {"c", "ccc"}};

// Each step rebuilds what the step before it left, so an error made by one conversion is carried
// into the next. The whole file is compared with build_archive, which covers header, order and
// padding as well as the members' bytes. The outer loop repeats the chain for an archive without
// members.
TEST(Rebuild, conversions_write_each_form_byte_for_byte) {
  struct Step {
    const char* word;
    Form form;
  };
  // Starting from Plain, this order passes through each of the six changes between two different
  // forms once: Plain to Aligned, Aligned to Plain, Plain to Bigviv, Bigviv to Aligned, Aligned to
  // Bigviv, Bigviv to Plain. Reordering the steps would lose some of them, or ask for a form the
  // archive already has.
  const Step steps[] = {{"+v", Form::Aligned}, {"-v", Form::Plain},  {"-V", Form::Bigviv},
                        {"+v", Form::Aligned}, {"-V", Form::Bigviv}, {"-v", Form::Plain}};
  for (const std::vector<Member>& members : {kMembers, std::vector<Member>{}}) {
    TempDir dir;
    const std::string original = build_archive(Form::Plain, members);
    dir.write("a.viv", original);
    for (const Step& s : steps) {
      SCOPED_TRACE(std::string(s.word) + " with " + std::to_string(members.size()) + " members");
      RunResult r = run_korva(dir, {s.word, "a.viv"});
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.code, 0);
      EXPECT_EQ(dir.read("a.viv"), build_archive(s.form, members));
      // Still the bytes from before the first step, even after the sixth: a later rebuild must not
      // replace a backup that exists.
      EXPECT_EQ(dir.read("a.viv.bak"), original);
      EXPECT_FALSE(dir.exists("tmp.viv"));
    }
  }
}

TEST(Rebuild, empty_archives_have_16_and_32_bytes) {
  TempDir dir;
  dir.write("a.viv", build_archive(Form::Plain, {}));
  ASSERT_EQ(run_korva(dir, {"-V", "a.viv"}).code, 0);
  EXPECT_EQ(dir.read("a.viv"), build_archive(Form::Bigviv, {}));
  // Checked as a number besides the comparison with build_archive, so that an error shared by the
  // builder and korva would still be seen.
  EXPECT_EQ(dir.read("a.viv").size(), 32u);
  // The file shrinks from 32 to 16 bytes here, so anything left of the longer form would show in
  // the size.
  ASSERT_EQ(run_korva(dir, {"+v", "a.viv"}).code, 0);
  EXPECT_EQ(dir.read("a.viv").size(), 16u);
}

// A new archive made BIGVIV stays BIGVIV: it reads back in that form, a
// second -V has nothing to do, and members added later are laid out in it.
TEST(Rebuild, a_new_archive_made_bigviv_keeps_the_form) {
  TempDir dir;
  ASSERT_EQ(run_korva(dir, {"-n", "ed.viv"}).code, 0);
  RunResult first = run_korva(dir, {"-V", "ed.viv"});
  EXPECT_EQ(first.out, "");
  EXPECT_EQ(first.code, 0);
  const std::string empty = build_archive(Form::Bigviv, {});
  EXPECT_EQ(dir.read("ed.viv"), empty);

  RunResult json = run_korva(dir, {"--json", "-l", "ed.viv"});
  // The size field is reported as read big-endian. This form stores it little-endian: 32 is the
  // bytes 20 00 00 00, which read the other way are 0x20000000, or 536870912. That is why size_ok
  // is true although size_field and archive_size differ.
  EXPECT_EQ(json.out, nl("{\"archive\": \"ed.viv\", \"variant\": \"BIGF\", \"form\": \"bigviv\", \"size_field\": "
                         "536870912, \"size_little_endian\": true, \"archive_size\": 32, \"size_ok\": true, "
                         "\"data_offset\": 24, \"count\": 0, \"file_length\": 32, \"members\": []}\n"));
  EXPECT_EQ(json.code, 0);

  RunResult again = run_korva(dir, {"-V", "ed.viv"});
  // Compared without nl() and without a line end, because this message is written with none.
  EXPECT_EQ(again.out, "Already BIGVIV");
  EXPECT_EQ(again.err, expected_banner());
  EXPECT_EQ(again.code, 0);
  EXPECT_EQ(dir.read("ed.viv"), empty);

  dir.write("a.fsh", "12345");
  RunResult added = run_korva(dir, {"-a", "ed.viv", "a.fsh"});
  EXPECT_EQ(added.code, 0);
  EXPECT_EQ(dir.read("ed.viv"), build_archive(Form::Bigviv, {{"a.fsh", "12345"}}));
}

// Two rebuilds by different commands, an add and then a delete. The backup must hold the archive
// from before the add both times; a backup renewed by each rebuild would hold the four-member
// archive after the second.
TEST(Rebuild, backup_keeps_the_archive_from_before_the_first_rebuild) {
  TempDir dir;
  const std::string first = build_archive(Form::Plain, kMembers);
  dir.write("a.viv", first);
  dir.write("new.txt", "new member bytes");
  ASSERT_EQ(run_korva(dir, {"-a", "a.viv", "new.txt"}).code, 0);
  const std::string second = dir.read("a.viv");
  EXPECT_EQ(dir.read("a.viv.bak"), first);
  ASSERT_EQ(run_korva(dir, {"-d", "a.viv", "b.dat"}).code, 0);
  EXPECT_EQ(dir.read("a.viv.bak"), first);
  EXPECT_EQ(dir.read("a.viv"),
            build_archive(Form::Plain, {{"a.fsh", "12345"}, {"c", "ccc"}, {"new.txt", "new member bytes"}}));
  // Shows that the delete really rewrote the archive; otherwise an unchanged backup would prove
  // nothing about the second rebuild.
  EXPECT_NE(second, dir.read("a.viv"));
}

// A member without data still has its entry in the directory. A rebuild that skipped members with
// nothing to copy would lose the name, and the comparison with build_archive would fail.
TEST(Rebuild, a_member_of_size_zero_is_kept) {
  TempDir dir;
  const std::vector<Member> members = {{"a", "1234"}, {"empty", ""}};
  const std::string original = build_archive(Form::Plain, members);
  dir.write("a.viv", original);
  RunResult r = run_korva(dir, {"+v", "a.viv"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(dir.read("a.viv"), build_archive(Form::Aligned, members));
  EXPECT_EQ(dir.read("a.viv.bak"), original);
}

// Although +a asks for compression, three bytes are stored unchanged. The output shows it too: the
// heading has its star, but the dot that +a writes for a compressed member does not follow.
TEST(Rebuild, a_loose_file_under_four_bytes_is_added_as_it_is) {
  TempDir dir;
  dir.write("a.viv", build_archive(Form::Plain, kMembers));
  dir.write("abc", "abc");
  RunResult r = run_korva(dir, {"+a", "a.viv", "abc"});
  EXPECT_EQ(r.out, nl("Adding * 'abc' \n"));
  EXPECT_EQ(r.code, 0);
  std::vector<Member> grown = kMembers;
  grown.push_back({"abc", "abc"});
  EXPECT_EQ(dir.read("a.viv"), build_archive(Form::Plain, grown));
}

// Opening tmp.viv for writing in the ordinary way would follow the link and empty the file it
// points to. The run must stop with code 2 instead, and leave the link, its target and the archive
// as they were.
TEST(Rebuild, a_planted_tmp_viv_link_is_never_written_through) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links: neither std::filesystem on Windows nor Wine can make them";
#endif
  TempDir dir;
  dir.write("a.viv", build_archive(Form::Plain, kMembers));
  dir.write("precious.txt", "do not truncate");
  fs::create_symlink(dir / "precious.txt", dir / "tmp.viv");
  RunResult r = run_korva(dir, {"+v", "a.viv"});
  EXPECT_EQ(r.out, nl("Unable to open tmp file\nerr = ERR_FAILURE\n"));
  EXPECT_EQ(r.err, expected_banner() + nl(kIncompleteTmpInTheWay));
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(dir.read("precious.txt"), "do not truncate");
  // The link was there before the run, so it is not the run's to remove. Compare the failed write
  // below, where the run deletes the tmp.viv that it made itself.
  EXPECT_TRUE(fs::is_symlink(dir / "tmp.viv"));
  EXPECT_EQ(dir.read("a.viv"), build_archive(Form::Plain, kMembers));
}

TEST(Rebuild, an_archive_that_is_tmp_viv_itself_is_refused) {
  TempDir dir;
  const std::string original = build_archive(Form::Plain, kMembers);
  dir.write("tmp.viv", original);
  // Both spellings name the same file, so comparing the typed path with "tmp.viv" as text would
  // miss the second.
  for (const char* path : {"tmp.viv", "./tmp.viv"}) {
    RunResult r = run_korva(dir, {"+v", path});
    EXPECT_EQ(r.out, nl("Unable to open tmp file\nerr = ERR_FAILURE\n")) << path;
    EXPECT_EQ(r.err, expected_banner() + nl("The archive is itself 'tmp.viv', the file through which every edit is "
                                            "written: give it another name, then run the command again.\n"))
        << path;
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(dir.read("tmp.viv"), original);
  }
}

// The first member alone has 300,000 bytes, so the limit of 100,000 is reached while its data is
// being written. Neither the archive nor the backup may have been touched by then, which means
// that tmp.viv has to be complete before either of them changes.
TEST(Rebuild, a_failed_write_leaves_archive_and_backup_untouched) {
#ifdef _WIN32
  GTEST_SKIP() << "a file-size limit for a child process: Windows has none";
#endif
  TempDir dir;
  const std::string original = build_archive(Form::Plain, {{"big.bin", std::string(300000, 'x')}, {"c", "cccc"}});
  dir.write("a.viv", original);
  // tmp.viv can grow to 100,000 bytes only.
  RunOptions limited;
  limited.file_size_limit = 100000;
  RunResult r = run_korva(dir, {"-V", "a.viv"}, limited);
  EXPECT_NE(r.code, 0);
  EXPECT_EQ(r.out, nl("error: write_data 0\nerr = ERR_WRITE\n"));
  EXPECT_EQ(dir.read("a.viv"), original);
  EXPECT_FALSE(dir.exists("a.viv.bak"));
  // The incomplete tmp.viv was the run's own: it does not stay to fill the disk.
  EXPECT_FALSE(dir.exists("tmp.viv"));
  // With room enough, the same command succeeds.
  r = run_korva(dir, {"-V", "a.viv"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(dir.read("a.viv.bak"), original);
}

// The process is killed from outside once tmp.viv has passed 2 MiB, so it has no chance to clean
// up. What is checked is the archive alone; a tmp.viv left behind is allowed here.
TEST(Rebuild, a_kill_in_the_middle_leaves_the_old_archive_in_place) {
  TempDir dir;
  std::string big(40 << 20, '\0');
  // Multiplying by a large odd number and dropping the low 13 bits gives varied bytes without a
  // random generator, the same in each run.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
  std::vector<Member> members;
  for (int i = 0; i < 8; ++i) {
    Member m;
    m.name.assign(1, 'm');
    m.name += std::to_string(i);
    // Member i takes 5 MiB from offset i MiB, so neighbours overlap in the source and the last
    // ends at 12 MiB. Together the eight make 40 MiB, which leaves much still to write when the
    // kill condition is met at 2 MiB.
    m.data = big.substr(static_cast<size_t>(i) << 20, 5 << 20);
    members.push_back(std::move(m));
  }
  const std::string original = build_archive(Form::Plain, members);
  dir.write("a.viv", original);
  const fs::path tmp = dir / "tmp.viv";
  RunOptions kill;
  // Asked again while the command runs, so tmp.viv may not exist yet; the overloads that take an
  // error_code keep that from throwing.
  kill.kill_when = [&]() {
    std::error_code ec;
    return fs::exists(tmp, ec) && fs::file_size(tmp, ec) > (2u << 20);
  };
  RunResult r = run_korva(dir, {"+v", "a.viv"}, kill);
  EXPECT_TRUE(r.killed);
  EXPECT_EQ(dir.read("a.viv"), original);
  RunResult listing = run_korva(dir, {"-L", "a.viv"});
  EXPECT_EQ(listing.out, nl("m0\nm1\nm2\nm3\nm4\nm5\nm6\nm7\n"));
  EXPECT_EQ(listing.code, 0);
}

TEST(Rebuild, an_archive_on_another_file_system_is_replaced_by_a_copy) {
#ifdef _WIN32
  GTEST_SKIP() << "a tmpfs mount (/dev/shm) for a second file system: Windows has none";
#endif
  const fs::path shm = "/dev/shm";
  std::error_code ec;
  if (!fs::is_directory(shm, ec)) GTEST_SKIP() << "no /dev/shm to hold an archive on another file system";
  TempDir dir;
  // /dev/shm is shared by the whole machine, so the folder name carries the temporary folder's own
  // name to keep parallel runs apart.
  const fs::path remote = shm / ("korva-rebuild-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                 "-" + dir.path().filename().string());
  fs::create_directories(remote);
  const std::string original = build_archive(Form::Plain, kMembers);
  write_file(remote / "a.viv", original);
  // korva works in dir, so tmp.viv lies there while the archive lies under /dev/shm. A rename
  // cannot cross file systems, so the finished file has to be copied over.
  RunResult r = run_korva(dir, {"+v", (remote / "a.viv").string()});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(read_file(remote / "a.viv"), build_archive(Form::Aligned, kMembers));
  EXPECT_EQ(read_file(remote / "a.viv.bak"), original);
  EXPECT_FALSE(dir.exists("tmp.viv"));
  // The folder is listed, not just asked for known names, so that a helper file of whatever name
  // would be found. Directory order is unspecified, hence the sort.
  std::vector<std::string> left;
  for (auto& e : fs::directory_iterator(remote)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"a.viv", "a.viv.bak"}));
  fs::remove_all(remote, ec);
}

TEST(Rebuild, already_bigviv_writes_nothing) {
  TempDir dir;
  const std::string original = build_archive(Form::Bigviv, kMembers);
  dir.write("a.viv", original);
  RunResult r = run_korva(dir, {"-V", "a.viv"});
  EXPECT_EQ(r.out, "Already BIGVIV");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(dir.files(), std::vector<std::string>{"a.viv"});
}

TEST(Rebuild, a_size_warning_archive_still_converts) {
  TempDir dir;
  std::string data = build_archive(Form::Bigviv, kMembers);
  // Byte 4 is the first of the size field and, as this form stores it little-endian, the lowest:
  // the archive now claims one byte more than it has.
  data[4] = static_cast<char>(data[4] + 1);
  dir.write("a.viv", data);
  RunResult r = run_korva(dir, {"-V", "a.viv"});
  EXPECT_EQ(r.out, nl("Warning viv size a.viv 1\nAlready BIGVIV"));
  // With nothing to rebuild the warning decides the exit code, 5. The -v below prints the same
  // warning but ends with 0, and writes the size afresh.
  EXPECT_EQ(r.code, 5);
  r = run_korva(dir, {"-v", "a.viv"});
  EXPECT_EQ(r.out, nl("Warning viv size a.viv 1\n"));
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(dir.read("a.viv"), build_archive(Form::Plain, kMembers));
}

TEST(Rebuild, bigviv_whose_size_reads_small_keeps_its_form) {
  TempDir dir;
  // The data stops 48 bytes short of 65,536, leaving those for the rest of the archive. A size of
  // 0x00010000 stored little-endian is 00 00 01 00, which read big-endian is only 256, so the byte
  // order cannot be told from which reading looks large.
  const std::vector<Member> members = {{"a.fsh", std::string(65536 - 48, 'x')}};
  const std::string data = build_archive(Form::Bigviv, members);
  dir.write("a.viv", data);
  RunResult r = run_korva(dir, {"-V", "a.viv"});
  EXPECT_EQ(r.out, "Already BIGVIV");
  dir.write("b.txt", "bbbb");
  // The add has to recognise the form from the file alone. Were it taken for another, the grown
  // archive would be laid out differently and the comparison below would fail.
  r = run_korva(dir, {"-a", "a.viv", "b.txt"});
  EXPECT_EQ(r.code, 0);
  std::vector<Member> grown = members;
  grown.push_back({"b.txt", "bbbb"});
  EXPECT_EQ(dir.read("a.viv"), build_archive(Form::Bigviv, grown));
}

// These archives were not made by build_archive, so there are no expected bytes to compare. The
// member listing from before the first conversion serves as the measure, and must stay the same
// after each step, in order as well as in names.
TEST(Rebuild, real_archives_keep_their_members_through_every_form) {
  const fs::path real = fs::path(fixtures_dir()) / "real";
  for (const char* file : {"slash-names.big", "editor-one-member.big", "editor-two-members.big"}) {
    SCOPED_TRACE(file);
    TempDir dir;
    dir.write("r.big", read_file(real / file));
    RunResult before = run_korva(dir, {"-L", "r.big"});
    ASSERT_EQ(before.code, 0);
    for (const char* word : {"-v", "+v", "-V", "-v"}) {
      RunResult r = run_korva(dir, {word, "r.big"});
      ASSERT_EQ(r.code, 0) << word << r.out;
      EXPECT_EQ(run_korva(dir, {"-L", "r.big"}).out, before.out) << word;
    }
  }
  // The member bytes themselves, read back by extraction after the conversions.
  TempDir dir;
  dir.write("two.big", read_file(real / "editor-two-members.big"));
  for (const char* word : {"-v", "+v", "-V"}) {
    ASSERT_EQ(run_korva(dir, {word, "two.big"}).code, 0);
    ASSERT_EQ(run_korva(dir, {"-e", "two.big", "*"}).code, 0);
    EXPECT_EQ(dir.read("complex.docx"), read_file(real / "complex.docx")) << word;
    EXPECT_EQ(dir.read("simple.txt"), read_file(real / "simple.txt")) << word;
  }
}

}  // namespace
}  // namespace korva::test
