// Edits that must not lose data: runs in one folder taking turns, owners and
// modes kept, archives reached through links, interrupts and readers that go
// away.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "korva/archive.h"
#include "platform/platform.h"
#include "platform/testing.h"
#include "support/archive_builder.h"
#include "support/e2e.h"
#include "support/refpack_reference.h"

namespace korva::test {
namespace {

namespace fs = std::filesystem;

// The names sort in the same order as they are stored, and the texts differ, so a member that got
// another one's bytes is noticed.
const std::vector<Member> kMembers = {{"a.fsh", "first member"}, {"b.dat", "second member"}, {"c.txt", "third"}};

/// Member names and bytes of an archive, read with the library; empty and a
/// failure when it does not open.
std::map<std::string, std::string> members_of(const fs::path& archive) {
  Archive viv;
  std::map<std::string, std::string> found;
  EXPECT_EQ(viv.open(archive.string()), Error::Ok) << archive;
  const std::vector<ArchiveMember> list = viv.members();
  for (size_t i = 0; i < list.size(); ++i) {
    std::vector<uint8_t> bytes;
    EXPECT_EQ(viv.read_member(i, &bytes), Error::Ok);
    // The map holds one entry for a name, so a second member of the same name would silently
    // replace the first. The check has to come before the assignment.
    EXPECT_EQ(found.count(list[i].name), 0u) << "member " << list[i].name << " twice";
    found[list[i].name] = std::string(bytes.begin(), bytes.end());
  }
  return found;
}

// ---- runs in one folder take turns ----------------------------------------------------

/// One loop of edits on one archive: adds its own members, deletes some of
/// them again and converts the archive between forms. It keeps the model of
/// what each command that exited 0 must have left.
struct EditLoop {
  std::string archive;
  std::string tag;  ///< prefix of this loop's member names
  // This is the model: member name to bytes. It changes only after a command has exited with 0, so
  // it can be compared with the archive once the loops have ended.
  std::map<std::string, std::string> expected;
  // Failed commands are collected here, and the test reports them after both loops are done.
  std::vector<std::string> failures;

  // Rounds go in groups of four: two adds, one delete, one conversion. With 50 rounds and no
  // failure that makes 26 adds, 12 deletes and 12 conversions, which leaves 14 members of this
  // loop.
  void run(const TempDir& dir, int rounds) {
    // These are the names this loop has in the archive, oldest first. Deletions take the front
    // one, so they hit a member that several rebuilds, perhaps by the other loop, have had to
    // carry along.
    std::vector<std::string> live;
    for (int round = 0; round < rounds; ++round) {
      std::vector<std::string> args;
      std::string added, deleted;
      switch (round % 4) {
        case 0:
        case 1: {
          // The tag keeps the loops apart: x0.dat and y0.dat can lie in the same folder and in the
          // same archive without replacing each other.
          added = tag + std::to_string(round) + ".dat";
          const std::string bytes = "member " + added + " of round " + std::to_string(round);
          dir.write(added, bytes);
          args = {"-a", archive, added};
          break;
        }
        case 2:
          // The continue leaves the whole round, not just the switch, so no command runs. This
          // happens when earlier adds have failed and there is nothing to delete.
          if (live.empty()) continue;
          deleted = live.front();
          args = {"-d", archive, deleted};
          break;
        default:
          // Round 3 converts with +v, round 7 with -v, round 11 with +v again, so that edits meet
          // both forms.
          args = {round % 8 == 3 ? "+v" : "-v", archive};
          break;
      }
      RunResult r = run_korva(dir, args);
      std::string what = args[0] + " " + args[1] + (args.size() > 2 ? " " + args[2] : "");
      // A failed command leaves the model as it was. The edit is then expected to be absent from
      // the archive, and the failure itself is reported as well.
      if (r.code != 0) {
        failures.push_back(what + " exited " + std::to_string(r.code) + ": " + r.out);
        continue;
      }
      if (!added.empty()) {
        expected[added] = dir.read(added);
        live.push_back(added);
      }
      if (!deleted.empty()) {
        expected.erase(deleted);
        live.erase(live.begin());
      }
    }
  }
};

TEST(EditSafety, concurrent_edits_in_one_folder_keep_every_change_that_exited_0) {
  struct Case {
    const char* what;
    const char* first;
    const char* second;
  };
  const Case cases[] = {
      {"two archives", "A.viv", "B.viv"},
      {"one archive", "A.viv", "A.viv"},
  };
  constexpr int kRounds = 50;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    // The set turns the second case, where both names are A.viv, into a single archive to create
    // and check.
    std::set<std::string> archives = {c.first, c.second};
    for (const std::string& a : archives) dir.write(a, build_archive(Form::Plain, {}));
    EditLoop one{c.first, "x", {}, {}}, two{c.second, "y", {}, {}};
    // One loop runs in a second thread and one in this thread. Each writes only to its own
    // EditLoop, and the join comes before either is read, so no lock is needed here.
    std::thread other([&]() { two.run(dir, kRounds); });
    one.run(dir, kRounds);
    other.join();
    for (const std::string& f : one.failures) ADD_FAILURE() << "first loop: " << f;
    for (const std::string& f : two.failures) ADD_FAILURE() << "second loop: " << f;

    // The models are merged by archive. For one shared archive both loops fill the same inner map,
    // and their different tags keep them from overwriting each other's entries.
    std::map<std::string, std::map<std::string, std::string>> expected;
    for (const EditLoop* loop : {&one, &two}) {
      for (const auto& [name, bytes] : loop->expected) expected[loop->archive][name] = bytes;
    }
    for (const std::string& a : archives) {
      EXPECT_EQ(members_of(dir / a), expected[a]) << a;
    }
    EXPECT_FALSE(dir.exists("tmp.viv"));
  }
}

TEST(EditSafety, an_edit_waits_while_another_run_edits_in_the_same_folder) {
#ifdef _WIN32
  GTEST_SKIP() << "a child's standard error is watched as it comes on POSIX only";
#else
  TempDir dir;
  dir.write("a.viv", build_archive(Form::Plain, kMembers));
  dir.write("new.dat", "a new member");
  // The lock applies to the current directory, so this process must move into the test folder
  // first. It goes back at the end, before the folder is removed.
  const std::string home = platform::current_directory();
  ASSERT_TRUE(platform::change_directory(dir.str()));
  // This process plays the other run: it holds the folder as an edit does,
  // and lets go once the edit has said that it waits (or after a minute).
  ASSERT_TRUE(platform::lock_current_directory());
  // The mutex guards waiting_seen, done and r, which the edit's thread and this one share.
  std::mutex mutex;
  std::condition_variable said;
  bool waiting_seen = false;
  bool done = false;
  RunResult r;
  std::thread edit([&]() {
    RunOptions options;
    options.on_error_output = [&](const std::string& err) {
      if (err.find("Waiting for another korva run in this folder to finish...\n") == std::string::npos) return;
      const std::lock_guard<std::mutex> lock(mutex);
      waiting_seen = true;
      said.notify_all();
    };
    // The run happens without the mutex held, because the callback above takes the same mutex
    // while the run is going on.
    RunResult result = run_korva(dir, {"-a", "a.viv", "new.dat"}, options);
    const std::lock_guard<std::mutex> lock(mutex);
    r = result;
    done = true;
    said.notify_all();
  });
  bool finished_while_held = false;
  std::string while_held;
  {
    std::unique_lock<std::mutex> lock(mutex);
    // The wait also ends when the edit finishes, so an edit that ignores the lock fails the test
    // at once instead of after a minute. The predicate covers spurious wakeups and a notification
    // that came before the wait.
    said.wait_for(lock, std::chrono::seconds(60), [&] { return waiting_seen || done; });
    // Both values must be taken before the folder is released. Afterwards the edit may finish and
    // change the archive at any moment, and the checks below would prove nothing.
    finished_while_held = done;
    while_held = dir.read("a.viv");
  }
  // The folder has to be released before the join: the edit waits for the lock, so joining first
  // would block both for good.
  platform::unlock_current_directory();
  edit.join();
  ASSERT_TRUE(platform::change_directory(home));
  EXPECT_TRUE(waiting_seen) << "the edit never said that it waits";
  EXPECT_FALSE(finished_while_held) << "the edit did not wait for the folder";
  EXPECT_TRUE(while_held == build_archive(Form::Plain, kMembers));
  EXPECT_EQ(r.code, 0) << r.out;
  std::vector<Member> grown = kMembers;
  grown.push_back({"new.dat", "a new member"});
  EXPECT_TRUE(dir.read("a.viv") == build_archive(Form::Plain, grown));
#endif
}

// ---- owners and modes -------------------------------------------------------------------

#ifndef _WIN32
/// Runs a program (not korva) in `dir`; true when it exits 0. `out` receives
/// what it printed.
bool run_tool(const fs::path& dir, const std::string& program, const std::vector<std::string>& args,
              std::string* out = nullptr) {
  platform::ProcessOptions process;
  process.program = program;
  process.args = args;
  process.cwd = dir.string();
  platform::ProcessResult r = platform::run_process(process);
  // The output is handed over even when the program failed; the return value tells whether it can
  // be used.
  if (out) *out = r.out;
  return r.started && !r.killed && r.exit_code == 0;
}

/// "uid gid mode" of a file, mode in octal.
std::string owner_and_mode(const fs::path& file) {
  std::string out;
  // A failed stat gives an empty string. Two failures would compare as equal, so a caller that
  // compares before and after should first check that the value is not empty.
  if (!run_tool(file.parent_path(), "/usr/bin/stat", {"-c", "%u %g %a", file.string()}, &out)) return std::string();
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

/// Runs korva under a umask of the test's choice.
RunResult run_korva_with_umask(const TempDir& dir, const std::string& mask, const std::vector<std::string>& args) {
  platform::ProcessOptions process;
  process.program = "/bin/sh";
  // After the script, sh takes the next argument as $0 and the rest as "$@", so korva's path goes
  // first and its arguments pass through unsplit. The exec replaces the shell, so the exit code or
  // a fatal signal is korva's own.
  process.args = {"-c", "umask " + mask + " && exec \"$0\" \"$@\"", korva_binary()};
  process.args.insert(process.args.end(), args.begin(), args.end());
  process.cwd = dir.str();
  platform::ProcessResult r = platform::run_process(process);
  return {r.out, r.err, r.exit_code, r.killed};
}

bool can_give_files_away() {
  TempDir probe;
  probe.write("f", "x");
  // The owner is read back as well, so a chown that exits with 0 without changing anything does
  // not count. Calling rfind with position 0 tests for a prefix.
  return run_tool(probe.path(), "/bin/chown", {"1234:2345", "f"}) &&
         owner_and_mode(probe / "f").rfind("1234 2345 ", 0) == 0;
}
#endif

TEST(EditSafety, a_rebuilt_archive_keeps_the_owner_group_and_mode_of_the_one_it_replaces) {
#ifdef _WIN32
  GTEST_SKIP() << "owners and permission bits: Windows has neither in this form";
#else
  const bool as_root = can_give_files_away();
  struct Case {
    const char* what;
    const char* mode;
    const char* umask;
    bool give_away;     ///< owned by another user (needs root)
    bool other_device;  ///< the archive lies on /dev/shm, so tmp.viv is copied there
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"private archive, -a", "600", "022", false, false, {"-a", "ARCHIVE", "new.dat"}},
      {"group-readable, under umask 000, -d", "640", "000", false, false, {"-d", "ARCHIVE", "b.dat"}},
      {"read-only archive, +v", "444", "022", false, false, {"+v", "ARCHIVE"}},
      {"another user's archive edited by root, -V", "640", "022", true, false, {"-V", "ARCHIVE"}},
      {"private archive on another file system, -a", "600", "022", false, true, {"-a", "ARCHIVE", "new.dat"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only this case is left out without root; the others need no special rights and still run.
    if (c.give_away && !as_root) {
      std::cout << "[ skipped case ] " << c.what << ": needs root to give a file away\n";
      continue;
    }
    TempDir dir;
    fs::path folder = dir.path();
    std::unique_ptr<TempDir> remote_guard;
    if (c.other_device) {
      std::error_code ec;
      if (!fs::is_directory("/dev/shm", ec)) continue;
      // The folder takes the name of this test's temporary folder, so that parallel runs do not
      // meet in /dev/shm.
      folder = fs::path("/dev/shm") / ("korva-mode-" + dir.path().filename().string());
      fs::create_directories(folder);
    }
    const fs::path archive = folder / "a.viv";
    write_file(archive, build_archive(Form::Plain, kMembers));
    dir.write("new.dat", "a new member");
    if (c.give_away) {
      ASSERT_TRUE(run_tool(folder, "/bin/chown", {"1234:2345", "a.viv"}));
    }
    // The mode is set after the contents are written, since mode 444 would keep an ordinary user
    // from writing the file.
    ASSERT_TRUE(run_tool(folder, "/bin/chmod", {c.mode, "a.viv"}));
    const std::string before = owner_and_mode(archive);
    ASSERT_FALSE(before.empty());
    std::vector<std::string> args = c.args;
    // The full path replaces the ARCHIVE entry because the command runs in dir, while the archive
    // may lie in another folder on another file system.
    args[1] = archive.string();
    RunResult r = run_korva_with_umask(dir, c.umask, args);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(owner_and_mode(archive), before);
    // A command that did nothing would keep owner and mode too, so this check makes sure that the
    // file really was replaced.
    EXPECT_NE(read_file(archive), build_archive(Form::Plain, kMembers)) << "the archive was not rebuilt";
    EXPECT_FALSE(dir.exists("tmp.viv"));
    if (c.give_away) {
      EXPECT_EQ(before.substr(0, 10), "1234 2345 ");
    }
    if (c.other_device) fs::remove_all(folder);
  }
#endif
}

TEST(EditSafety, a_new_archive_and_a_library_write_get_0666_less_the_umask) {
#ifdef _WIN32
  GTEST_SKIP() << "permission bits and umasks: Windows has neither";
#else
  // Each pair is a umask and the mode that remains of 0666. For 027 the group loses its write bit
  // and others lose all bits, which gives 640.
  const std::pair<const char*, const char*> cases[] = {{"022", "644"}, {"077", "600"}, {"000", "666"}, {"027", "640"}};
  for (const auto& [mask, mode] : cases) {
    SCOPED_TRACE(mask);
    TempDir dir;
    RunResult r = run_korva_with_umask(dir, mask, {"-n", "new.viv"});
    EXPECT_EQ(r.code, 0);
    const std::string got = owner_and_mode(dir / "new.viv");
    EXPECT_EQ(got.substr(got.rfind(' ') + 1), mode);
  }
  // The library, in this process: the same mode as any file it would make.
  TempDir dir;
  dir.write("a.viv", build_archive(Form::Plain, kMembers));
  // This file shows what mode the process gives an ordinary new file, so the comparison holds
  // under whatever umask the tests are started with.
  dir.write("plain.txt", "made by this process");
  Archive viv;
  ASSERT_EQ(viv.open((dir / "a.viv").string()), Error::Ok);
  ASSERT_EQ(viv.write((dir / "b.viv").string(), ArchiveForm::Aligned), Error::Ok);
  const std::string plain = owner_and_mode(dir / "plain.txt");
  const std::string written = owner_and_mode(dir / "b.viv");
  // Both substrings start at the last space, so only the modes are compared, not the owners.
  EXPECT_EQ(written.substr(written.rfind(' ')), plain.substr(plain.rfind(' ')));
#endif
}

TEST(EditSafety, compress_and_uncompress_keep_owner_group_and_mode) {
#ifdef _WIN32
  GTEST_SKIP() << "owners and permission bits: Windows has neither in this form";
#else
  if (!can_give_files_away()) GTEST_SKIP() << "needs root to give a file away";
  TempDir dir;
  dir.write("f.fsh", std::string(5000, 'q') + "some text to compress");
  ASSERT_TRUE(run_tool(dir.path(), "/bin/chown", {"1234:2345", "f.fsh"}));
  ASSERT_TRUE(run_tool(dir.path(), "/bin/chmod", {"600", "f.fsh"}));
  const std::string before = owner_and_mode(dir / "f.fsh");
  ASSERT_EQ(before, "1234 2345 600");
  const std::string original = dir.read("f.fsh");
  // The order matters: -u works on what -c left. Owner and mode are checked after each step, and
  // the text must be back after both.
  for (const char* command : {"-c", "-u"}) {
    SCOPED_TRACE(command);
    RunResult r = run_korva(dir, {command, "f.fsh"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(owner_and_mode(dir / "f.fsh"), before);
  }
  EXPECT_EQ(dir.read("f.fsh"), original);
#endif
}

// ---- an archive reached through a link -----------------------------------------------

TEST(EditSafety, an_archive_reached_through_a_link_is_replaced_where_the_link_points) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links: neither std::filesystem on Windows nor Wine can make them";
#else
  const std::string original = build_archive(Form::Plain, kMembers);
  const std::vector<std::vector<std::string>> commands = {
      {"-a", "ARCHIVE", "new.dat"},
      {"+a", "ARCHIVE", "new.dat"},
      {"-d", "ARCHIVE", "b.dat"},
      {"-V", "ARCHIVE"},
      {"+v", "ARCHIVE"},
  };
  for (const std::vector<std::string>& command : commands) {
    SCOPED_TRACE(command[0]);
    // What the command makes of the real file named directly.
    TempDir reference;
    // The same command first runs on a real file named directly. Its output and its archive are
    // the expected result for the run through the link, so no expected text has to be written out
    // for each command.
    reference.write("real.viv", original);
    reference.write("new.dat", "a new member, long enough to compress: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
    std::vector<std::string> args = command;
    args[1] = "real.viv";
    RunResult direct = run_korva(reference, args);
    ASSERT_EQ(direct.code, 0) << direct.out;

    TempDir dir;
    dir.write("store/real.viv", original);
    dir.write("new.dat", reference.read("new.dat"));
    // The relative target counts from the folder of the link, so game.viv leads to store/real.viv.
    // An edit that renamed its result onto game.viv would replace the link and leave the real
    // archive old.
    fs::create_symlink("store/real.viv", dir / "game.viv");
    args[1] = "game.viv";
    RunResult r = run_korva(dir, args);
    EXPECT_EQ(r.out, direct.out);
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(fs::is_symlink(dir / "game.viv"));
    EXPECT_EQ(fs::read_symlink(dir / "game.viv"), fs::path("store/real.viv"));
    EXPECT_TRUE(dir.read("store/real.viv") == reference.read("real.viv"));
    // The backup belongs beside the real archive, as a file with the old bytes. A renamed link in
    // its place would point at the new archive and save nothing.
    EXPECT_FALSE(fs::is_symlink(dir / "store/real.viv.bak"));
    EXPECT_TRUE(dir.read("store/real.viv.bak") == original);
    EXPECT_FALSE(dir.exists("game.viv.bak"));
    EXPECT_FALSE(dir.exists("tmp.viv"));
  }
#endif
}

// ---- interrupts and readers that go away ---------------------------------------------

#ifndef _WIN32
bool has_temporary(const TempDir& dir) {
  for (const std::string& f : dir.files()) {
    // These are the two kinds of temporary name looked for: tmp.viv itself and names that contain
    // ".korva-".
    if (f == "tmp.viv" || f.find(".korva-") != std::string::npos) return true;
  }
  return false;
}
#endif

TEST(EditSafety, every_signal_that_ends_a_run_removes_its_own_temporary_files) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX signals: a console break cannot be sent to a test's child here";
#else
  // At 6 MiB the temporary file exists long enough for the test to see it and to send a signal in
  // time.
  const Bytes text = text_like(6u << 20, 7);
  const std::string big(text.begin(), text.end());
  const std::string original = build_archive(Form::Plain, kMembers);
  // An archive whose rewriting or extraction takes a while, and a large
  // compressed file to uncompress.
  const std::string large = build_archive(Form::Aligned, {{"m.bin", big}, {"c.txt", "third"}});
  std::string packed;
  {
    TempDir work;
    work.write("big.txt", big);
    ASSERT_EQ(run_korva(work, {"-c", "big.txt"}).code, 0);
    packed = work.read("big.txt");
    ASSERT_LT(packed.size(), big.size());
  }
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* changed;  ///< the file that the run replaces
  };
  const Case cases[] = {
      {"-c of a large file", {"-c", "big.txt"}, "big.txt"},
      {"-u of a large file", {"-u", "packed.txt"}, "packed.txt"},
      {"+a rebuild", {"+a", "a.viv", "big.txt"}, "a.viv"},
      {"-v rebuild", {"-v", "large.viv"}, "large.viv"},
      {"-e of a large member", {"-e", "large.viv", "m.bin"}, "m.bin"},
      {"-E of a large member", {"-E", "large.viv", "m.bin"}, "m.bin"},
  };
  // These files lie in the folder before each run. m.bin is not among them, so for the extraction
  // cases the old state is that the file does not exist.
  const std::map<std::string, std::string> before = {{"a.viv", original},
                                                     {"large.viv", large},
                                                     {"big.txt", big},
                                                     {"packed.txt", packed}};
  const std::pair<const char*, int> signals[] = {
      {"INT", SIGINT},   {"TERM", SIGTERM}, {"HUP", SIGHUP},   {"QUIT", SIGQUIT},     {"XCPU", SIGXCPU},
      {"ALRM", SIGALRM}, {"USR1", SIGUSR1}, {"USR2", SIGUSR2}, {"VTALRM", SIGVTALRM}, {"PROF", SIGPROF},
  };
  for (const Case& c : cases) {
    TempDir reference;
    for (const auto& [name, bytes] : before) reference.write(name, bytes);
    ASSERT_EQ(run_korva(reference, c.args).code, 0) << c.what;
    // An uninterrupted run supplies the finished version, which is the one other content that the
    // changed file may have after a signal.
    const std::string fresh = reference.read(c.changed);
    for (const auto& [name, number] : signals) {
      SCOPED_TRACE(std::string(c.what) + ", SIG" + name);
      // The signal is sent once the temporary file is seen, but a busy machine
      // may let the run go on first: it may rename the file into place, or
      // end, before the signal arrives. Those runs must still leave no
      // temporary file and only whole files; the point is tried again until a
      // signal finds the temporary file there.
      bool interrupted = false;
      for (int attempt = 0; attempt < 4 && !interrupted; ++attempt) {
        TempDir dir;
        for (const auto& [file, bytes] : before) dir.write(file, bytes);
        RunOptions options;
        options.stop_signal = number;
        options.kill_when = [&dir]() { return has_temporary(dir); };
        RunResult r = run_korva(dir, c.args, options);
        EXPECT_FALSE(has_temporary(dir));
        for (const auto& [file, bytes] : before) {
          // Files that the run does not replace must keep their bytes whether or not the signal
          // came in time.
          if (file != c.changed) {
            EXPECT_TRUE(dir.read(file) == bytes) << file << " changed";
          }
        }
        const auto old = before.find(c.changed);
        // For -c the old version is the original big.txt; for -e it is the absence of m.bin.
        // Anything that is neither this nor the finished version is a half-written file.
        const bool kept = old != before.end() ? dir.read(c.changed) == old->second : !dir.exists(c.changed);
        const bool landed = dir.exists(c.changed) && dir.read(c.changed) == fresh;
        EXPECT_TRUE(kept || landed) << c.changed << " holds neither version";
        for (const char* archive : {"a.viv", "large.viv"}) {
          // A backup may or may not exist, depending on when the signal came, but if it does it
          // must be the complete old archive.
          if (dir.exists(std::string(archive) + ".bak")) {
            EXPECT_TRUE(dir.read(std::string(archive) + ".bak") == before.at(archive));
          }
        }
        if (r.killed) {
          // A run ended by a signal is reported as 128 plus its number, so SIGTERM, 15, gives 143.
          // The process must end by the signal itself, not exit normally after cleaning up.
          EXPECT_EQ(r.code, 128 + number);
          // A signal that came after the new file was in place proves nothing about removing the
          // temporary one, so the attempt counts only if the old version is still there.
          interrupted = kept;
        } else {
          EXPECT_EQ(r.code, 0) << r.out;
          EXPECT_TRUE(landed);
        }
      }
      EXPECT_TRUE(interrupted) << "no signal came while the run's temporary file was there";
      // Six cases times ten signals, each with up to four attempts, take long, so the first
      // failing combination ends the test.
      if (HasFailure()) return;
    }
  }
#endif
}

TEST(EditSafety, an_interrupt_during_a_library_write_elsewhere_leaves_no_temporary_file) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX signals: a console break cannot be raised inside a death test here";
#else
  TempDir dir;
  std::vector<Member> members;
  // Several members give the write more than one progress call, so that the signal can come
  // between the first and the last.
  for (int i = 0; i < 4; ++i) {
    members.push_back({"m" + std::to_string(i), std::string(5000, static_cast<char>('a' + i))});
  }
  dir.write("a.viv", build_archive(Form::Plain, members));
  const std::string out = (dir / "copy.viv").string();
  // The signal comes while the new file is half written: its members are not
  // all there yet, and only the interrupt's own removal can take it away.
  EXPECT_EXIT(
      {
        platform::prepare_process();
        Archive archive;
        if (archive.open((dir / "a.viv").string()) != Error::Ok) std::_Exit(3);
        int calls = 0;
        archive.write(out, ArchiveForm::Aligned, [&calls](uint64_t, uint64_t) {
          // The handler runs inside raise, in the middle of the write. The exit codes 3 and 4
          // around this stand for an archive that did not open and a write that survived the
          // signal; neither counts as killed by SIGTERM.
          if (++calls == 2) std::raise(SIGTERM);
          return true;
        });
        std::_Exit(4);
      },
      ::testing::KilledBySignal(SIGTERM), "");
  // The death test's child has ended by now, and the folder is examined from this process, which
  // took no part in the write.
  EXPECT_FALSE(has_temporary(dir)) << "a new file of the interrupted write is still there";
  EXPECT_EQ(dir.files(), std::vector<std::string>{"a.viv"});
#endif
}

TEST(EditSafety, a_run_past_the_file_size_limit_fails_its_write_and_leaves_no_temporary_file) {
#ifdef _WIN32
  GTEST_SKIP() << "file-size limits (ulimit -f) are POSIX's";
#else
  // At 150000 bytes the text is larger than the limit of 100000 set below, so writing it whole
  // must fail. The same text serves as member, loose file and result of the uncompress case.
  const Bytes text = text_like(150000, 11);
  const std::string loose(text.begin(), text.end());
  const std::vector<Member> members = {{"m.bin", loose}, {"c.txt", "third"}};
  const std::string original = build_archive(Form::Aligned, members);
  std::string packed;
  {
    TempDir work;
    work.write("p.txt", loose);
    ASSERT_EQ(run_korva(work, {"-c", "p.txt"}).code, 0);
    packed = work.read("p.txt");
  }
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string out;
  };
  // The rebuilds fail at member 0, m.bin, which was in the archive from the start. That is why
  // even -d with a name that fits nothing ends in a write error: it rebuilds all the same.
  const Case cases[] = {
      {"+a", {"+a", "a.viv", "new.txt"}, "Adding * 'new.txt' \nerror: write_data 0\n"},
      {"-a", {"-a", "a.viv", "new.txt"}, "Adding 'new.txt' \nerror: write_data 0\n"},
      {"-v", {"-v", "a.viv"}, "error: write_data 0\nerr = ERR_WRITE\n"},
      {"-d of a missing name", {"-d", "a.viv", "none"}, "err = ERR_FILE_NAME\nerror: write_data 0\n"},
      {"-u", {"-u", "p.txt"}, "UnCompressing 'p.txt' err = ERR_WRITE\n\n"},
      {"-e", {"-e", "a.viv", "m.bin"}, "Extracting   'm.bin'\nerror: unable to write 'm.bin'\nerr = ERR_WRITE\n"},
      {"-E", {"-E", "a.viv", "m.bin"}, "Extracting * 'm.bin'\nerror: unable to write 'm.bin'\nerr = ERR_WRITE\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("a.viv", original);
    dir.write("new.txt", loose);
    dir.write("p.txt", packed);
    RunOptions limited;
    limited.file_size_limit = 100000;
    RunResult r = run_korva(dir, c.args, limited);
    // By default SIGXFSZ ends a process that writes past its limit. The run has to survive it, so
    // that the write returns an error that can be reported and cleaned up after.
    EXPECT_FALSE(r.killed) << "ended by SIGXFSZ";
    // The failed rebuild decides the exit code, 12 for ERR_WRITE, also for -d, where a name that
    // fits nothing would otherwise leave it at 0.
    EXPECT_EQ(r.code, 12);
    EXPECT_EQ(r.out, nl(c.out));
    // Extraction tells why the member is not there.
    const bool extraction = c.args[0] == "-e" || c.args[0] == "-E";
    EXPECT_EQ(r.err, expected_banner() +
                         (extraction ? nl("Not written 'm.bin': the file would be larger than allowed\n") : ""));
    EXPECT_FALSE(dir.exists("m.bin"));
    EXPECT_FALSE(has_temporary(dir));
    EXPECT_TRUE(dir.read("a.viv") == original);
    // The backup may appear only once the new archive is complete, so a failed write leaves none.
    EXPECT_FALSE(dir.exists("a.viv.bak"));
    EXPECT_TRUE(dir.read("p.txt") == packed);
  }
#endif
}

TEST(EditSafety, a_reader_that_goes_away_does_not_stop_the_command) {
#ifdef _WIN32
  GTEST_SKIP() << "broken-pipe signals are POSIX's; a write to a closed pipe simply fails on Windows";
#else
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int code;
  };
  // The expected codes are those of a run whose output is read: 255 is how the error -1 of a
  // missing name appears as a POSIX exit code.
  const Case cases[] = {
      {"+a with progress lines", {"+a", "g.viv", "f*.bin"}, 0},
      {"-s -a: only the banner is written", {"-s", "-a", "g.viv", "f*.bin"}, 0},
      {"-d", {"-d", "g.viv", "b.dat"}, 0},
      {"-l", {"-l", "g.viv"}, 0},
      {"-e of a missing name", {"-e", "g.viv", "none"}, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("g.viv", build_archive(Form::Plain, kMembers));
    // Forty files, f0.bin to f39.bin, give the add many progress lines, so it goes on writing long
    // after the reader has gone.
    for (int i = 0; i < 40; ++i) {
      std::string name = std::to_string(i);
      name.insert(0, 1, 'f');
      name += ".bin";
      dir.write(name, std::string(3000 + static_cast<size_t>(i), 'z'));
    }
    RunOptions options;
    options.reader_gone = true;
    RunResult r = run_korva(dir, c.args, options);
    // A write to a pipe without a reader raises SIGPIPE, which ends a process by default. In the
    // middle of an edit that would leave the archive unchanged or a temporary file behind.
    EXPECT_FALSE(r.killed);
    EXPECT_EQ(r.code, c.code);
    EXPECT_FALSE(dir.exists("tmp.viv"));
    const std::map<std::string, std::string> members = members_of(dir / "g.viv");
    // This looks at the last two arguments to find the adding rows, because one of them has -s in
    // front. They must end with 3 + 40 = 43 members; for -l, with two arguments, the index is 0
    // and still in range.
    if (c.args[c.args.size() - 2] == "g.viv" && c.args.back() == "f*.bin") {
      EXPECT_EQ(members.size(), kMembers.size() + 40);
    }
    if (c.args[0] == "-d") {
      EXPECT_EQ(members.count("b.dat"), 0u);
    }
  }
#endif
}

}  // namespace
}  // namespace korva::test
