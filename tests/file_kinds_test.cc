// FIFOs, devices, folder links and endless list files, end to end: nothing a
// user points korva at may make it wait forever, read without end or walk out
// of the tree it was given.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/platform.h"
#include "support/archive_builder.h"
#include "support/command_cases.h"
#include "support/e2e.h"

namespace korva::test {
namespace {

namespace fs = std::filesystem;

const std::string kText = "abcdabcdabcdabcd";
const std::string kPacked = bytes({0x10, 0xFB, 0, 0, 0x10, 0xE0, 'a', 'b', 'c', 'd', 0x88, 0, 3, 0xFC});

// A regression in this file would hang rather than fail: each run is killed
// once this much time has passed, far more than any run that ends needs.
RunOptions guarded() {
  RunOptions options;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  options.kill_when = [deadline] { return std::chrono::steady_clock::now() > deadline; };
  return options;
}

bool make_fifo(const TempDir& dir, const std::string& name) { return platform::make_fifo((dir / name).string()); }

// ---- FIFOs and devices --------------------------------------------------------------

TEST(FileKinds, patterns_pass_over_a_fifo_in_the_tree) {
  TempDir dir;
  dir.write("x.viv", build_archive(Form::Plain, {}));
  dir.write("tree/a.fsh", kText);
  dir.write("tree/sub/b.fsh", kText);
  if (!make_fifo(dir, "tree/q.fsh") || !make_fifo(dir, "tree/sub/p.fsh")) {
    GTEST_SKIP() << "FIFOs: the platform has none in its folders";
  }
  expect_runs(dir,
              {
                  {"** for -u", {"-u", "tree/**"}, "UnCompressing 'tree/a.fsh' \nUnCompressing 'tree/sub/b.fsh' \n", 0},
                  {"* for -u", {"-u", "tree/*"}, "UnCompressing 'tree/a.fsh' \n", 0},
                  {"*/* for -u", {"-u", "tree/*/*"}, "UnCompressing 'tree/sub/b.fsh' \n", 0},
                  {"a name looked up below **", {"-u", "tree/**/p.fsh"}, "", 0},
                  {"** for -a", {"-a", "x.viv", "tree/**"}, "Adding 'tree/a.fsh' \nAdding 'tree/sub/b.fsh' \n", 0,
                   "korva: members are named without their folders ('tree/a.fsh' goes in as 'a.fsh'); --keep-paths keeps them\n"},
                  {"* for +a", {"+a", "x.viv", "tree/*.fsh"}, "Adding * 'tree/a.fsh' - replacing\n.", 0,
                   "korva: members are named without their folders ('tree/a.fsh' goes in as 'a.fsh'); --keep-paths keeps them\n"},
                  {"** for -c", {"-c", "tree/**"}, "Compressing 'tree/a.fsh' .\nCompressing 'tree/sub/b.fsh' .\n", 0},
              },
              guarded);
  EXPECT_EQ(dir.read("tree/a.fsh"), kPacked);
  EXPECT_EQ(dir.read("tree/sub/b.fsh"), kPacked);
  EXPECT_EQ(run_korva(dir, {"-L", "x.viv"}).out, nl("a.fsh\nb.fsh\n"));
  EXPECT_TRUE(fs::is_fifo(dir / "tree/q.fsh"));
  EXPECT_TRUE(fs::is_fifo(dir / "tree/sub/p.fsh"));
}

TEST(FileKinds, a_fifo_named_as_it_is_fails_to_open_instead_of_waiting) {
  TempDir dir;
  dir.write("x.viv", build_archive(Form::Plain, {{"a.txt", "aaaa"}}));
  if (!make_fifo(dir, "p.fsh") || !make_fifo(dir, "p.viv"))
    GTEST_SKIP() << "FIFOs: the platform has none in its folders";
  expect_runs(dir,
              {
                  {"compress",
                   {"-c", "p.fsh"},
                   "Compressing 'p.fsh' err = ERR_READ\n\n",
                   4,
                   "korva: cannot open 'p.fsh': Not a regular file\n"},
                  {"uncompress",
                   {"-u", "p.fsh"},
                   "UnCompressing 'p.fsh' err = ERR_READ\n\n",
                   4,
                   "korva: cannot open 'p.fsh': Not a regular file\n"},
                  {"list",
                   {"-l", "p.viv"},
                   "ERR_OPENerr = ERR_OPEN\n",
                   3,
                   "korva: cannot open 'p.viv': Not a regular file\n"},
                  {"layout",
                   {"+l", "p.viv"},
                   "ERR_OPENerr = ERR_OPEN\n",
                   3,
                   "korva: cannot open 'p.viv': Not a regular file\n"},
                  {"extract", {"-e", "p.viv", "*"}, "ERR_OPEN", 3, "korva: cannot open 'p.viv': Not a regular file\n"},
                  {"add to it",
                   {"-a", "p.viv", "x.viv"},
                   "ERR_OPEN",
                   3,
                   "korva: cannot open 'p.viv': Not a regular file\n"},
                  {"convert", {"-V", "p.viv"}, "ERR_OPEN", 3, "korva: cannot open 'p.viv': Not a regular file\n"},
              },
              guarded);
  // Added as named, the FIFO is read only by the rebuild, which then fails
  // as for any file that cannot be read, and leaves the archive as it was.
  const std::string archive = dir.read("x.viv");
  RunResult add = run_korva(dir, {"-a", "x.viv", "p.fsh"}, guarded());
  EXPECT_FALSE(add.killed);
  EXPECT_EQ(add.code, 4) << add.out;
  EXPECT_EQ(dir.read("x.viv"), archive);

  EXPECT_TRUE(fs::is_fifo(dir / "p.fsh"));
  EXPECT_TRUE(fs::is_fifo(dir / "p.viv"));
  EXPECT_EQ(dir.files(), std::vector<std::string>{"x.viv"});
}

TEST(FileKinds, an_archive_that_is_a_device_is_refused) {
#ifdef _WIN32
  GTEST_SKIP() << "/dev/zero: Windows has no such path";
#endif
  if (!fs::exists("/dev/zero")) GTEST_SKIP() << "/dev/zero: missing on this system";
  TempDir dir;
  expect_runs(dir,
              {
                  {"list",
                   {"-l", "/dev/zero"},
                   "ERR_OPENerr = ERR_OPEN\n",
                   3,
                   "korva: cannot open '/dev/zero': Not a regular file\n"},
                  {"find",
                   {"-f", "/dev/zero", "*"},
                   "ERR_OPENerr = ERR_OPEN\n",
                   3,
                   "korva: cannot open '/dev/zero': Not a regular file\n"},
              },
              guarded);
}

TEST(FileKinds, extracting_onto_a_fifo_does_not_wait_for_a_reader) {
  TempDir dir;
  dir.write("x.viv", build_archive(Form::Plain, {{"p.fsh", "member bytes"}}));
  if (!make_fifo(dir, "p.fsh")) GTEST_SKIP() << "FIFOs: the platform has none in its folders";
  // How extraction reports a place it cannot write to is its own matter;
  // here it only has to get there and end.
  RunResult r = run_korva(dir, {"-e", "x.viv", "p.fsh"}, guarded());
  EXPECT_FALSE(r.killed);
  EXPECT_EQ(r.out.rfind(nl("Extracting   'p.fsh'\n"), 0), 0u) << r.out;
}

// ---- list files that do not end ------------------------------------------------------

// Writes bytes into a FIFO from a thread; opening its write end waits until a
// reader opens the other one.
class FifoFeeder {
 public:
  FifoFeeder(fs::path path, std::string bytes)
      : path_(std::move(path)), bytes_(std::move(bytes)), thread_([this] {
          std::ofstream out(path_, std::ios::binary);
          opened_ = true;
          out.write(bytes_.data(), static_cast<std::streamsize>(bytes_.size()));
        }) {}
  ~FifoFeeder() {
    // When korva never opened the FIFO, the thread still waits for a reader:
    // this one lets it go on. Everything it writes fits in the pipe's buffer.
    if (!opened_) {
      std::ifstream release(path_, std::ios::binary);
      thread_.join();
      return;
    }
    thread_.join();
  }
  FifoFeeder(const FifoFeeder&) = delete;
  FifoFeeder& operator=(const FifoFeeder&) = delete;

 private:
  fs::path path_;
  std::string bytes_;
  std::atomic<bool> opened_{false};
  std::thread thread_;
};

TEST(FileKinds, a_list_from_a_pipe_is_read_and_stops_at_a_line_too_long) {
  TempDir dir;
  dir.write("c.txt", kText);
  if (!make_fifo(dir, "names")) GTEST_SKIP() << "FIFOs: the platform has none in its folders";
  RunResult r;
  {
    // The over-long line is what ends the stream: korva reads every byte
    // before it stops, so the writer never writes into a closed pipe.
    FifoFeeder feeder(dir / "names", "c.txt\n" + std::string(32768, 'x'));
    r = run_korva(dir, {"-c", "@names"}, guarded());
  }
  EXPECT_FALSE(r.killed);
  EXPECT_EQ(r.out, nl("Compressing 'c.txt'\n.error: list line longer than 32767 bytes\nerr code = ERR_FILE_NAME\n"));
  EXPECT_EQ(r.code, 10);
  EXPECT_EQ(dir.read("c.txt"), kPacked);
}

TEST(FileKinds, an_endless_list_ends_every_kind_of_batch_at_its_first_line) {
#ifdef _WIN32
  GTEST_SKIP() << "/dev/zero: Windows has no such path";
#endif
  if (!fs::exists("/dev/zero")) GTEST_SKIP() << "/dev/zero: missing on this system";
  TempDir dir;
  const std::string archive = build_archive(Form::Plain, {{"a.txt", "aaaa"}});
  dir.write("x.viv", archive);
  // A reader without the limit would fill the memory from /dev/zero; a long
  // line in a plain file tells first, at a size that does no harm.
  dir.write("long.lst", std::string(1 << 20, 'n'));
  RunResult bounded = run_korva(dir, {"-c", "@long.lst"}, guarded());
  ASSERT_EQ(bounded.out, nl("error: list line longer than 32767 bytes\nerr code = ERR_FILE_NAME\n"));

  const std::string refused = "error: list line longer than 32767 bytes\nerr code = ERR_FILE_NAME\n";
  expect_runs(dir,
              {
                  {"extract", {"-e", "x.viv", "@/dev/zero"}, refused + "err = ERR_FILE_NAME\n", 10},
                  {"add: the archive is rebuilt", {"-a", "x.viv", "@/dev/zero"}, refused, 0},
                  {"delete: the archive is rebuilt", {"-d", "x.viv", "@/dev/zero"}, refused, 0},
                  {"compress", {"-c", "@/dev/zero"}, refused, 10},
                  {"uncompress", {"-u", "@/dev/zero"}, refused, 10},
              },
              guarded);
  EXPECT_EQ(dir.read("x.viv"), archive);
}

// ---- folder links --------------------------------------------------------------------

TEST(FileKinds, double_star_stays_out_of_a_folder_link_that_a_named_component_enters) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links: neither std::filesystem on Windows nor Wine can make them";
#endif
  TempDir proj;
  TempDir outside;
  proj.write("a.fsh", kText);
  proj.write("sub/b.fsh", kText);
  outside.write("o.fsh", kText);
  fs::create_directory_symlink(outside.path(), proj / "all");
  fs::create_directory_symlink(".", proj / "self");

  expect_runs(proj, {{"**", {"-c", "**"}, "Compressing 'a.fsh' .\nCompressing 'sub/b.fsh' .\n", 0}}, guarded);
  EXPECT_EQ(outside.read("o.fsh"), kText);
  EXPECT_EQ(proj.read("a.fsh"), kPacked);
  EXPECT_EQ(proj.read("sub/b.fsh"), kPacked);

  expect_runs(proj,
              {
                  {"the link named", {"-c", "all/*.fsh"}, "Compressing 'all/o.fsh' .\n", 0},
                  {"links that * matches",
                   {"-u", "*/*.fsh"},
                   "UnCompressing 'all/o.fsh' \nUnCompressing 'self/a.fsh' \nUnCompressing 'sub/b.fsh' \n",
                   0},
              },
              guarded);
  EXPECT_EQ(outside.read("o.fsh"), kText);
  EXPECT_EQ(proj.read("a.fsh"), kText);
  EXPECT_EQ(proj.read("sub/b.fsh"), kText);
  EXPECT_TRUE(fs::is_symlink(proj / "all"));
  EXPECT_TRUE(fs::is_symlink(proj / "self"));
}

}  // namespace
}  // namespace korva::test
