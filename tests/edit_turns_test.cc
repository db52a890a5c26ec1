// Edits in one folder take turns through the folder's lock: a run that waits
// says so, a run that cannot lock the folder edits nothing, and a list that
// another edit in the folder writes cannot make the two wait for each other.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/platform.h"
#include "platform/testing.h"
#include "support/archive_builder.h"
#include "support/e2e.h"

namespace korva::test {
namespace {

namespace fs = std::filesystem;

// The order counts: the last test builds its expected archive by erasing the first member or
// appending after the last, so a.fsh must stay first.
const std::vector<Member> kMembers = {{"a.fsh", "first member"}, {"b.dat", "second member"}};

constexpr char kWaiting[] = "Waiting for another korva run in this folder to finish...\n";

// Each edit runs twice on identical archives: once with the folder free, which gives the reference
// bytes in `edited`, and once while this process holds the lock. Both runs must print the same
// output and leave the same archive; only the waiting line on standard error may differ.
TEST(EditTurns, an_edit_that_finds_the_folder_locked_says_once_that_it_waits) {
#ifdef _WIN32
  GTEST_SKIP() << "a child's standard error is watched as it comes on POSIX only";
#else
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {"-a", {"-a", "a.viv", "new.dat"}, "Adding 'new.dat' \n"},
      {"-d", {"-d", "a.viv", "b.dat"}, "Deleting b.dat\n"},
      {"+v", {"+v", "a.viv"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("a.viv", build_archive(Form::Plain, kMembers));
    dir.write("new.dat", "a new member");
    // Nothing holds the folder: the edit goes ahead in silence.
    RunResult free_run = run_korva(dir, c.args);
    EXPECT_EQ(free_run.out, nl(c.out));
    EXPECT_EQ(free_run.err, expected_banner());
    EXPECT_EQ(free_run.code, 0);
    const std::string edited = dir.read("a.viv");

    // The first run changed the archive and may have left a backup, so both are reset to give the
    // second run the same start.
    dir.write("a.viv", build_archive(Form::Plain, kMembers));
    fs::remove(dir / "a.viv.bak");
    const std::string home = platform::current_directory();
    ASSERT_TRUE(platform::change_directory(dir.str()));
    // This process plays the other run, and lets go once the waiting run has
    // said that it waits (or after a minute, when it never does).
    ASSERT_TRUE(platform::lock_current_directory());
    // Guards waiting_seen, which the edit thread's callback sets and this thread reads. `r` needs
    // no lock because it is read only after the join.
    std::mutex mutex;
    std::condition_variable said;
    bool waiting_seen = false;
    RunResult r;
    // run_korva returns only when the child has ended, and the child cannot end until this thread
    // unlocks the folder, so the call needs a thread of its own.
    std::thread edit([&]() {
      RunOptions options;
      options.on_error_output = [&](const std::string& err) {
        if (err.find(kWaiting) == std::string::npos) return;
        const std::lock_guard<std::mutex> lock(mutex);
        waiting_seen = true;
        said.notify_all();
      };
      r = run_korva(dir, c.args, options);
    });
    std::string while_held;
    {
      std::unique_lock<std::mutex> lock(mutex);
      // The predicate covers a notification that came before this wait began, as well as spurious
      // wakeups. On a timeout the test still goes on to unlock and join, and the check of
      // waiting_seen reports the failure.
      said.wait_for(lock, std::chrono::seconds(60), [&] { return waiting_seen; });
      // Read while the lock is still held, so any change made by the waiting run would show here.
      while_held = dir.read("a.viv");
    }
    // Must come before the join: the waiting run finishes only once the lock is free, so the other
    // order would hang.
    platform::unlock_current_directory();
    edit.join();
    ASSERT_TRUE(platform::change_directory(home));
    EXPECT_TRUE(waiting_seen);
    EXPECT_TRUE(while_held == build_archive(Form::Plain, kMembers)) << "the edit did not wait";
    EXPECT_EQ(r.out, nl(c.out));
    // Comparing the whole text also proves the line came once; a second copy would fail.
    EXPECT_EQ(r.err, expected_banner() + nl(kWaiting));
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(dir.read("a.viv") == edited);
  }
#endif
}

#ifndef _WIN32
/// Runs korva in `dir` as the unprivileged user 65534, through setpriv.
RunResult run_korva_as_nobody(const TempDir& dir, const std::vector<std::string>& args) {
  platform::ProcessOptions process;
  process.program = "/usr/bin/setpriv";
  // setpriv reads its own options first and then the program to run, so the arguments appended
  // below reach korva. Clearing the supplementary groups keeps the caller's groups from granting
  // access.
  process.args = {"--reuid=65534", "--regid=65534", "--clear-groups", korva_binary()};
  process.args.insert(process.args.end(), args.begin(), args.end());
  process.cwd = dir.str();
  platform::ProcessResult r = platform::run_process(process);
  return {r.out, r.err, r.exit_code, r.killed};
}

bool run_tool(const fs::path& dir, const std::string& program, const std::vector<std::string>& args) {
  platform::ProcessOptions process;
  process.program = program;
  process.args = args;
  process.cwd = dir.string();
  platform::ProcessResult r = platform::run_process(process);
  return r.started && !r.killed && r.exit_code == 0;
}
#endif

TEST(EditTurns, an_edit_in_a_folder_it_may_write_but_not_read_is_refused) {
#ifdef _WIN32
  GTEST_SKIP() << "folder permission bits are POSIX's";
#else
  // Root reads every folder: the edit must run as a user bound by the bits.
  TempDir probe;
  // The order matters: the chown succeeds only with the privilege to give files away, and korva is
  // tried as user 65534 only after that. Any exit code but 13 from -h skips the test.
  if (!fs::exists("/usr/bin/setpriv") || !run_tool(probe.path(), "/bin/chown", {"65534:65534", "."}) ||
      run_korva_as_nobody(probe, {"-h"}).code != 13) {
    GTEST_SKIP() << "needs root, setpriv and a korva that user 65534 may run";
  }
  struct Case {
    const char* what;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"-a", {"-a", "a.viv", "new.dat"}},
      {"+a from a list", {"+a", "a.viv", "@list.txt"}},
      {"-d", {"-d", "a.viv", "b.dat"}},
      {"-V", {"-V", "a.viv"}},
  };
  const std::string original = build_archive(Form::Plain, kMembers);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("a.viv", original);
    dir.write("new.dat", "a new member");
    dir.write("list.txt", "new.dat\n");
    // The user must own the folder, since the owner bits set next are the ones meant to bind it.
    ASSERT_TRUE(run_tool(dir.path(), "/bin/chown", {"-R", "65534:65534", "."}));
    // 300 is write (200) plus search (100) without read (400): files inside can be opened by name
    // and created, but the folder itself cannot be opened for reading.
    ASSERT_TRUE(run_tool(dir.path(), "/bin/chmod", {"300", "."}));
    RunResult r = run_korva_as_nobody(dir, c.args);
    ASSERT_TRUE(run_tool(dir.path(), "/bin/chmod", {"700", "."}));
    EXPECT_EQ(r.out, nl("Unable to lock the current folder, which every edit needs: this run may not read it, or "
                        "its file system locks nothing. Nothing was changed.\nerr = ERR_FAILURE\n"));
    EXPECT_EQ(r.err, expected_banner());
    EXPECT_EQ(r.code, 2);
    // No a.viv.bak and no temporary file may appear, so the refusal has to come before anything is
    // written.
    EXPECT_EQ(dir.files(), (std::vector<std::string>{"a.viv", "list.txt", "new.dat"}));
    EXPECT_TRUE(dir.read("a.viv") == original);
    // Where the user may read the folder, the same edit goes ahead.
    RunResult readable = run_korva_as_nobody(dir, c.args);
    EXPECT_EQ(readable.code, 0) << readable.out;
    EXPECT_TRUE(dir.exists("a.viv.bak"));
  }
#endif
}

// Bash runs a second korva whose output is the pipe the first one reads as its list. If the outer
// run held the folder's lock while reading, it would wait for the end of the list while the inner
// run waited for the lock.
TEST(EditTurns, a_list_written_by_another_edit_in_the_folder_does_not_deadlock) {
#ifdef _WIN32
  GTEST_SKIP() << "process substitution needs a POSIX shell";
#else
  if (!fs::exists("/bin/bash")) GTEST_SKIP() << "needs bash for @<(...)";
  struct Case {
    const char* what;
    const char* command;  ///< $0 is korva
    std::string out;
  };
  // The inner run's standard error is dropped so that only one banner reaches r.err. Its standard
  // output goes into the list, so anything it printed there would be read as member names ahead of
  // the echoed one.
  const Case cases[] = {
      {"-a", "\"$0\" -a a.viv @<(\"$0\" -s -d b.viv x.dat 2>/dev/null; echo new.dat)", "Adding   'new.dat'\n"},
      {"-d", "\"$0\" -d a.viv @<(\"$0\" -s -d b.viv x.dat 2>/dev/null; echo a.fsh)",
       "Deleting 'a.fsh'\nDeleting a.fsh\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("a.viv", build_archive(Form::Plain, kMembers));
    dir.write("b.viv", build_archive(Form::Plain, {{"x.dat", "in b"}, {"y.dat", "stays in b"}}));
    dir.write("new.dat", "a new member");
    platform::ProcessOptions process;
    process.program = "/bin/bash";
    // With -c, bash takes the first argument after the command as $0, which hands over korva's
    // path without quoting it into the script.
    process.args = {"-c", c.command, korva_binary()};
    process.cwd = dir.str();
    // A deadlock shows as a run that must be stopped, not as a test that hangs.
    const auto began = std::chrono::steady_clock::now();
    process.kill_when = [began]() { return std::chrono::steady_clock::now() - began > std::chrono::seconds(60); };
    platform::ProcessResult r = platform::run_process(process);
    EXPECT_FALSE(r.killed) << "the two edits waited for each other";
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, expected_banner());
    EXPECT_EQ(r.exit_code, 0);
    // Shows that the inner edit really took place, not just that its list arrived.
    EXPECT_TRUE(dir.read("b.viv") == build_archive(Form::Plain, {{"y.dat", "stays in b"}}));
    std::vector<Member> expected = kMembers;
    // rfind from position 0 tests for a prefix. The "Adding" case expects a.fsh, b.dat, new.dat;
    // the other drops a.fsh and leaves b.dat alone.
    if (c.out.rfind("Adding", 0) == 0) {
      expected.push_back({"new.dat", "a new member"});
    } else {
      expected.erase(expected.begin());
    }
    EXPECT_TRUE(dir.read("a.viv") == build_archive(Form::Plain, expected));
  }
#endif
}

}  // namespace
}  // namespace korva::test
