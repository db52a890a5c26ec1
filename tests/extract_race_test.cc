// Extraction while another process swaps a folder on a member's path for a
// link to somewhere else, as an attacker sharing the folder would.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "korva/archive.h"
#include "platform/testing.h"
#include "support/archive_builder.h"
#include "support/e2e.h"

namespace korva::test {
namespace {

namespace fs = std::filesystem;

/// Every entry below `root`, links not followed, as paths relative to it.
std::vector<std::string> entries_below(const fs::path& root) {
  std::vector<std::string> found;
  std::error_code error;
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    found.push_back(fs::relative(it->path(), root).generic_string());
  }
  return found;
}

bool is_temporary(const std::string& path) { return fs::path(path).filename().string().rfind(".korva-", 0) == 0; }

/// A folder `ext` (or a folder `inside` it) whose "d" and "dl" trade places
/// all the time: one is a real folder, the other a link to "outside", which
/// must stay empty.
class SwappedFolder {
 public:
  explicit SwappedFolder(const std::string& inside = std::string()) {
    fs::path at = root_ / "ext";
    std::string up = "../";
    if (!inside.empty()) {
      at /= inside;
      up += "../";
    }
    fs::create_directories(at / "d");
    fs::create_directories(root_ / "outside");
    fs::create_directory_symlink(up + "outside", at / "dl");
    pair_ = at;
  }
  bool start() { return swapper_.start((pair_ / "d").string(), (pair_ / "dl").string()); }
  uint64_t stop() { return swapper_.stop(); }
  const TempDir& root() const { return root_; }
  fs::path ext() const { return root_ / "ext"; }

  /// What must never be: anything outside, and temporaries left anywhere.
  void expect_nothing_escaped() const {
    EXPECT_EQ(entries_below(root_ / "outside"), std::vector<std::string>{});
    for (const std::string& entry : entries_below(ext())) EXPECT_FALSE(is_temporary(entry)) << entry;
  }

 private:
  TempDir root_;
  fs::path pair_;
  platform::EntrySwapper swapper_;
};

struct RaceCase {
  const char* what;
  std::vector<std::string> args;  // run in ext
  int members;                    // in evil.viv: d/x.txt, or d/0 ... d/<n-1>
  int runs;
};

TEST(ExtractRace, a_folder_swapped_for_a_link_mid_run_never_receives_a_member) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links: neither std::filesystem on Windows nor Wine can make them";
#endif
  const RaceCase cases[] = {
      {"one member, stored", {"-s", "-e", "../evil.viv", "d/x.txt"}, 1, 300},
      {"one member, decoded", {"-s", "-E", "../evil.viv", "*"}, 1, 100},
      {"the folder named after the archive", {"-s", "-r", "-e", "../evil.viv", "*"}, 1, 100},
      {"a thousand members", {"-s", "-e", "../evil.viv", "*"}, 1000, 10},
  };
  for (const RaceCase& c : cases) {
    SCOPED_TRACE(c.what);
    // -r extracts into "evil": the swapped pair sits inside it instead.
    SwappedFolder folder(c.args[1] == "-r" ? "evil" : "");
    std::vector<Member> members;
    if (c.members == 1) {
      members.push_back({"d/x.txt", "PWNED"});
    } else {
      for (int i = 0; i < c.members; ++i) members.push_back({"d/" + std::to_string(i), "PWNED"});
    }
    folder.root().write("evil.viv", build_archive(Form::Plain, members));
    if (!folder.start()) GTEST_SKIP() << "this system cannot swap two names in one step";
    // At least the runs asked for, and on until some run has written: a
    // swapper that the scheduler holds back leaves one state for a while.
    int written = 0;
    for (int run = 0; run < c.runs || (written == 0 && run < 20 * c.runs); ++run) {
      const RunResult r = run_korva_in(folder.ext(), c.args);
      // Each run either wrote its members or found a link on the way.
      ASSERT_TRUE(r.code == 0 || r.code == 12) << r.code << r.out << r.err;
      if (r.code == 0) ++written;
    }
    EXPECT_GE(folder.stop(), 1u);
    folder.expect_nothing_escaped();
    // The race was run, not dodged: some runs did write.
    EXPECT_GT(written, 0);
  }
}

TEST(ExtractRace, the_library_never_writes_through_a_folder_swapped_for_a_link) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links: neither std::filesystem on Windows nor Wine can make them";
#endif
  SwappedFolder folder;
  folder.root().write("evil.viv", build_archive(Form::Plain, {{"d/x.txt", "PWNED"}, {"d/y.txt", "PWNED"}}));
  Archive archive;
  ASSERT_EQ(archive.open((folder.root() / "evil.viv").string()), Error::Ok);
  if (!folder.start()) GTEST_SKIP() << "this system cannot swap two names in one step";
  int written = 0;
  for (int run = 0; run < 300 || (written == 0 && run < 100000); ++run) {
    const Error e = archive.extract("*", folder.ext().string());
    ASSERT_TRUE(e == Error::Ok || e == Error::Write) << static_cast<int>(e);
    if (e == Error::Ok) ++written;
  }
  EXPECT_GE(folder.stop(), 1u);
  folder.expect_nothing_escaped();
  EXPECT_GT(written, 0);
}

}  // namespace
}  // namespace korva::test
