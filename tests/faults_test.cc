// What is left on disk when a rebuild or a loose-file conversion is cut short:
// by a file-size limit at every byte boundary of the file being written, by a
// kill at many points of a long rebuild, by a read-only or full folder, by an
// archive that vanishes while it is rebuilt, and by a loose file that is the
// rebuild's own tmp.viv. Whatever happens, every file is either exactly as it
// was or exactly its complete new version, and the exit code says which.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "korva/archive.h"
#include "platform/platform.h"
#include "platform/testing.h"
#include "support/archive_builder.h"
#include "support/archive_layout.h"
#include "support/e2e.h"
#include "support/refpack_reference.h"

namespace korva::test {
namespace {

namespace fs = std::filesystem;

using Files = std::map<std::string, std::string>;

/// Every regular file below `root`, by relative path with "/".
Files snapshot(const fs::path& root) {
  Files files;
  for (auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files[fs::relative(entry.path(), root).generic_string()] = read_file(entry.path());
  }
  return files;
}

std::optional<std::string> version(const Files& files, const std::string& path) {
  auto found = files.find(path);
  if (found == files.end()) return std::nullopt;
  return found->second;
}

/// Each file of `now` (and each one missing from it) is as in `before` or as in
/// `after`; `scratch` names files that may hold anything (tmp.viv after a failure).
void expect_old_or_new(const Files& before, const Files& after, const Files& now, const std::set<std::string>& scratch,
                       const std::string& what) {
  std::set<std::string> paths;
  for (const Files* files : {&before, &after, &now}) {
    for (const auto& [path, bytes] : *files) paths.insert(path);
  }
  for (const std::string& path : paths) {
    if (scratch.count(path)) continue;
    const auto is = version(now, path);
    const bool old_one = is == version(before, path);
    const bool new_one = is == version(after, path);
    EXPECT_TRUE(old_one || new_one) << what << ": '" << path << "' is "
                                    << (is ? std::to_string(is->size()) + " bytes" : std::string("missing"))
                                    << ", neither as before nor its new version";
  }
}

std::string lcg_bytes(size_t n, uint32_t seed) {
  std::string out(n, '\0');
  uint32_t x = seed;
  for (char& c : out) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

std::string text(size_t n, uint32_t seed) {
  const std::vector<uint8_t> bytes = text_like(n, seed);
  return std::string(bytes.begin(), bytes.end());
}

bool limits_apply() {
  // An empty archive takes 16 bytes: with room for 8, -n must fail.
  TempDir probe;
  RunOptions limited;
  limited.file_size_limit = 8;
  return run_korva(probe, {"-n", "p.viv"}, limited).code != 0;
}

bool has_write_error(const std::string& out) {
  for (const char* text : {"error: write tmp.viv\n", "error: write_data ", "L222 record write error"}) {
    if (out.find(nl(text)) != std::string::npos) return true;
  }
  return false;
}

// ---- the file-size limit across every boundary of a rebuild ---------------------------

const std::vector<Member> kMembers = {{"alpha.fsh", text(37, 1)}, {"b.dat", lcg_bytes(1000, 2)}, {"c", "ccccc"}};

struct SweepCase {
  const char* what;
  Form form;
  std::vector<Member> members;
  Files loose;  ///< files beside the archive, and a backup when one is wanted
  std::vector<std::string> args;
};

/// Every file-size limit at which the rebuild's output changes what it can hold:
/// around the header, each directory record, the L222 record, the header
/// padding, each member's start, middle and end, each member's padding, the
/// last byte, and one byte beyond.
std::set<uint64_t> rebuild_limits(const std::string& archive) {
  const ArchiveLayout a = parse_archive(archive);
  std::set<uint64_t> points = {16, a.directory_end, a.dataoff, archive.size()};
  if (detected_form(archive) == Form::Bigviv) points.insert(a.directory_end + 8);
  for (const RecordLayout& r : a.records) {
    points.insert(r.at);
    points.insert(r.at + 8);
    points.insert(r.offset);
    points.insert(r.offset + r.size / 2);
    points.insert(r.offset + r.size);
  }
  if (!a.records.empty()) points.insert(a.records.front().offset);
  std::set<uint64_t> limits;
  for (uint64_t p : points) {
    if (p > 1) limits.insert(p - 1);
    limits.insert(p);
  }
  limits.insert(archive.size() + 1);
  return limits;
}

void sweep(const SweepCase& c) {
  SCOPED_TRACE(c.what);
  auto set_up = [&c](const TempDir& dir) {
    dir.write("a.viv", build_archive(c.form, c.members));
    for (const auto& [path, bytes] : c.loose) dir.write(path, bytes);
  };
  TempDir reference;
  set_up(reference);
  ASSERT_EQ(detected_form(reference.read("a.viv")), c.form);
  const Files before = snapshot(reference.path());
  RunResult done = run_korva(reference, c.args);
  ASSERT_EQ(done.code, 0) << done.out;
  const Files after = snapshot(reference.path());
  ASSERT_FALSE(after.count("tmp.viv"));
  const std::string& fresh = after.at("a.viv");
  ASSERT_NE(fresh, before.at("a.viv"));

  for (uint64_t limit : rebuild_limits(fresh)) {
    const std::string what = std::string(c.what) + " with room for " + std::to_string(limit) + " of " +
                             std::to_string(fresh.size()) + " bytes";
    TempDir dir;
    set_up(dir);
    RunOptions limited;
    limited.file_size_limit = limit;
    RunResult r = run_korva(dir, c.args, limited);
    const Files now = snapshot(dir.path());
    expect_old_or_new(before, after, now, {"tmp.viv"}, what);
    const bool landed = version(now, "a.viv") == fresh;
    if (landed) {
      EXPECT_EQ(version(now, "a.viv.bak"), version(after, "a.viv.bak"))
          << what << ": the new archive without its backup";
    } else {
      EXPECT_NE(r.code, 0) << what << ": the new archive did not land, yet the exit code is 0";
    }
    if (limit >= fresh.size()) {
      EXPECT_TRUE(landed) << what;
      EXPECT_EQ(r.code, 0) << what << "\n" << r.out;
      EXPECT_FALSE(dir.exists("tmp.viv")) << what;
    } else {
      EXPECT_FALSE(landed) << what;
      EXPECT_EQ(r.code, 12) << what << "\n" << r.out;
      EXPECT_TRUE(has_write_error(r.out)) << what << "\n" << r.out;
    }
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(Faults, a_size_limit_at_any_boundary_of_a_rebuild_leaves_the_old_archive_or_lands_the_new) {
  if (!limits_apply()) GTEST_SKIP() << "this platform sets no file-size limit on a child process";
  const std::string big = lcg_bytes(1300000, 7);
  const std::vector<SweepCase> cases = {
      {"-a on a plain archive", Form::Plain, kMembers, {{"new.bin", lcg_bytes(333, 3)}}, {"-a", "a.viv", "new.bin"}},
      {"-a on an aligned archive",
       Form::Aligned,
       kMembers,
       {{"new.bin", lcg_bytes(333, 3)}},
       {"-a", "a.viv", "new.bin"}},
      {"-a on a BIGVIV archive", Form::Bigviv, kMembers, {{"new.bin", lcg_bytes(333, 3)}}, {"-a", "a.viv", "new.bin"}},
      {"+a compressing into an aligned archive",
       Form::Aligned,
       kMembers,
       {{"words.txt", text(40000, 4)}},
       {"+a", "a.viv", "words.txt"}},
      {"-V from plain", Form::Plain, kMembers, {}, {"-V", "a.viv"}},
      {"+v from BIGVIV", Form::Bigviv, kMembers, {}, {"+v", "a.viv"}},
      {"-v from aligned", Form::Aligned, kMembers, {}, {"-v", "a.viv"}},
      {"-d on BIGVIV with a backup present",
       Form::Bigviv,
       kMembers,
       {{"a.viv.bak", build_archive(Form::Plain, {{"old", "older"}})}},
       {"-d", "a.viv", "b.dat"}},
      {"a list add, rebuilt by the list and by the command",
       Form::Plain,
       kMembers,
       {{"new.bin", lcg_bytes(333, 3)}, {"list.txt", "new.bin\n"}},
       {"-a", "a.viv", "@list.txt"}},
      {"a member larger than the write buffer",
       Form::Plain,
       {{"big.bin", big}, {"small.txt", text(21, 5)}},
       {{"tail.dat", lcg_bytes(70, 6)}},
       {"-a", "a.viv", "tail.dat"}},
  };
  for (const SweepCase& c : cases) {
    sweep(c);
    if (HasFailure()) return;
  }
}

/// -c and -u of one file: with too little room the file stays as it was, the
/// command fails, and no temporary file is left beside it.
TEST(Faults, a_size_limit_leaves_a_compressed_or_uncompressed_file_old_or_new) {
  if (!limits_apply()) GTEST_SKIP() << "this platform sets no file-size limit on a child process";
  const std::string plain = text(50000, 9);
  TempDir reference;
  reference.write("x.txt", plain);
  ASSERT_EQ(run_korva(reference, {"-c", "x.txt"}).code, 0);
  const std::string stream = reference.read("x.txt");
  ASSERT_TRUE(is_refpack_bytes(stream));
  ASSERT_LT(stream.size(), plain.size());

  struct Case {
    const char* word;
    std::string from, to;
  };
  for (const Case& c : {Case{"-c", plain, stream}, Case{"-u", stream, plain}}) {
    std::set<uint64_t> limits = {1,
                                 c.to.size() / 2,
                                 c.to.size() - 1,
                                 c.to.size(),
                                 c.to.size() + 1,
                                 c.from.size() - 1,
                                 c.from.size(),
                                 c.from.size() + 1};
    for (uint64_t limit : limits) {
      const std::string what = std::string(c.word) + " with room for " + std::to_string(limit) + " of " +
                               std::to_string(c.to.size()) + " bytes";
      TempDir dir;
      dir.write("x.txt", c.from);
      dir.write("other.txt", "other file");
      RunOptions limited;
      limited.file_size_limit = limit;
      RunResult r = run_korva(dir, {c.word, "x.txt"}, limited);
      const std::string now = dir.read("x.txt");
      EXPECT_TRUE(now == c.from || now == c.to) << what << ": the file is neither old nor new";
      if (limit >= c.to.size()) {
        EXPECT_EQ(now, c.to) << what;
        EXPECT_EQ(r.code, 0) << what << "\n" << r.out;
      } else {
        EXPECT_EQ(now, c.from) << what;
        EXPECT_EQ(r.code, 12) << what << "\n" << r.out;
        EXPECT_NE(r.out.find(nl("err = ERR_WRITE\n")), std::string::npos) << what << "\n" << r.out;
      }
      EXPECT_EQ(dir.files(), (std::vector<std::string>{"other.txt", "x.txt"})) << what;
      EXPECT_EQ(dir.read("other.txt"), "other file");
    }
  }
}

/// Several files, or a list: each file is old or new on its own; the command's
/// result is the last file's, and a list's is 0 whatever its files gave.
TEST(Faults, a_size_limit_between_two_files_lands_one_and_keeps_the_other) {
  if (!limits_apply()) GTEST_SKIP() << "this platform sets no file-size limit on a child process";
  const std::string small = text(20000, 13), large = lcg_bytes(30000, 14);
  TempDir reference;
  reference.write("small.txt", small);
  reference.write("large.bin", large);
  ASSERT_EQ(run_korva(reference, {"-c", "small.txt", "large.bin"}).code, 0);
  const std::string small_new = reference.read("small.txt"), large_new = reference.read("large.bin");
  ASSERT_LT(small_new.size(), large_new.size());
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int code;
  };
  const Case cases[] = {
      {"the one that cannot be written comes last", {"-c", "small.txt", "large.bin"}, 12},
      {"the one that cannot be written comes first", {"-c", "large.bin", "small.txt"}, 0},
      {"from a list", {"-c", "@list.txt"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("small.txt", small);
    dir.write("large.bin", large);
    dir.write("list.txt", "large.bin\nsmall.txt\n");
    RunOptions limited;
    limited.file_size_limit = small_new.size();
    RunResult r = run_korva(dir, c.args, limited);
    EXPECT_EQ(r.code, c.code) << r.out;
    EXPECT_TRUE(dir.read("small.txt") == small_new);
    EXPECT_TRUE(dir.read("large.bin") == large);
    EXPECT_EQ(dir.files(), (std::vector<std::string>{"large.bin", "list.txt", "small.txt"}));
  }
}

// ---- kills ---------------------------------------------------------------------------

uint64_t size_of(const fs::path& path) {
  std::error_code ec;
  const uint64_t size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

bool present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

struct KillPoint {
  std::string what;
  uint64_t tmp_size = 0;      ///< kill once tmp.viv holds this many bytes
  bool after_rename = false;  ///< kill once tmp.viv has come and gone
  bool with_backup = false;
};

void expect_lists_as(const TempDir& dir, const std::vector<Member>& members, const std::string& what) {
  std::string names;
  for (const Member& m : members) names += m.name + "\n";
  RunResult quick = run_korva(dir, {"-L", "a.viv"});
  EXPECT_EQ(quick.out, nl(names)) << what;
  EXPECT_EQ(quick.code, 0) << what;
  RunResult detail = run_korva(dir, {"-l", "a.viv"});
  EXPECT_EQ(detail.code, 0) << what << "\n" << detail.out;
}

TEST(Faults, a_kill_at_any_point_of_a_long_rebuild_leaves_an_archive_that_opens_as_old_or_new) {
  std::vector<Member> members;
  for (int i = 0; i < 6; ++i) {
    std::string name = "m";
    name += std::to_string(i);
    members.push_back({name, lcg_bytes((7u << 18) + 13u * static_cast<unsigned>(i), 100u + static_cast<unsigned>(i))});
  }
  const std::string old_archive = build_archive(Form::Plain, members);
  const std::string new_archive = build_archive(Form::Aligned, members);
  const std::string older = build_archive(Form::Plain, {{"older", "bytes"}});
  std::vector<KillPoint> points = {{"as soon as tmp.viv exists", 0}};
  for (uint64_t mib : {1, 2, 4, 6, 8, 10}) points.push_back({"tmp.viv at " + std::to_string(mib) + " MiB", mib << 20});
  points.push_back({"tmp.viv complete", new_archive.size()});
  points.push_back({"just after tmp.viv is gone", 0, true});
  points.push_back({"tmp.viv at 6 MiB, with a backup", 6u << 20, false, true});
  points.push_back({"just after tmp.viv is gone, with a backup", 0, true, true});

  // One run, killed at the point; true when the kill came before the run ended.
  auto run_to = [&](const KillPoint& point) {
    TempDir dir;
    dir.write("a.viv", old_archive);
    if (point.with_backup) dir.write("a.viv.bak", older);
    const fs::path tmp = dir / "tmp.viv";
    bool seen = false;
    RunOptions kill;
    kill.kill_when = [&]() {
      const bool there = present(tmp);
      if (point.after_rename) {
        seen = seen || there;
        return seen && !there;
      }
      return there && size_of(tmp) >= point.tmp_size;
    };
    RunResult r = run_korva(dir, {"+v", "a.viv"}, kill);
    const std::string now = dir.read("a.viv");
    const bool is_old = now == old_archive, is_new = now == new_archive;
    EXPECT_TRUE(is_old || is_new) << "the archive holds " << now.size() << " bytes of neither version";
    if (point.after_rename) {
      EXPECT_TRUE(is_new);
    }
    expect_lists_as(dir, members, point.what);
    if (point.with_backup) {
      EXPECT_EQ(dir.read("a.viv.bak"), older);
    } else if (present(dir / "a.viv.bak") || is_new) {
      EXPECT_EQ(dir.read("a.viv.bak"), old_archive);
    }
    // A tmp.viv that a killed run left belongs to no running KORVA: the next
    // edit refuses to touch it and says so, and completes once it is moved away.
    if (present(tmp)) {
      const std::string left = dir.read("tmp.viv");
      const std::string before = dir.read("a.viv");
      RunResult refused = run_korva(dir, {"+v", "a.viv"});
      EXPECT_EQ(refused.out, nl("Unable to open tmp file\nerr = ERR_FAILURE\n"));
      // Complete once the header is written, which comes last.
      EXPECT_EQ(refused.err, expected_banner() + nl(left == new_archive ? kTmpInTheWay : kIncompleteTmpInTheWay));
      EXPECT_EQ(refused.code, 2);
      EXPECT_TRUE(dir.read("tmp.viv") == left);
      EXPECT_TRUE(dir.read("a.viv") == before);
      fs::remove(tmp);
    }
    RunResult again = run_korva(dir, {"+v", "a.viv"});
    EXPECT_EQ(again.code, 0) << again.out;
    EXPECT_TRUE(dir.read("a.viv") == new_archive);
    EXPECT_FALSE(dir.exists("tmp.viv"));
    return r.killed;
  };

  for (const KillPoint& point : points) {
    SCOPED_TRACE(point.what);
    // Once tmp.viv is complete the run may end before the kill comes. Before
    // that, only a machine so busy that the test missed the moment lets it
    // finish: the point is then tried again.
    const bool must_kill = !point.after_rename && point.tmp_size < new_archive.size();
    bool killed = run_to(point);
    for (int retry = 0; must_kill && !killed && retry < 3 && !HasFailure(); ++retry) killed = run_to(point);
    if (must_kill) {
      EXPECT_TRUE(killed) << "the run always ended before the kill";
    }
    if (HasFailure()) return;
  }
}

TEST(Faults, a_kill_while_a_member_is_compressed_leaves_the_old_archive) {
  TempDir dir;
  const std::string original = build_archive(Form::Aligned, kMembers);
  dir.write("a.viv", original);
  dir.write("words.txt", text(3u << 20, 11));
  const fs::path tmp = dir / "tmp.viv";
  RunOptions kill;
  kill.kill_when = [&]() { return present(tmp); };
  RunResult r = run_korva(dir, {"+a", "a.viv", "words.txt"}, kill);
  EXPECT_TRUE(r.killed);
  EXPECT_EQ(dir.read("a.viv"), original);
  EXPECT_FALSE(dir.exists("a.viv.bak"));
  expect_lists_as(dir, kMembers, "killed while compressing");
}

// ---- folders that cannot be written and disks that are full ---------------------------

/// A small tmpfs mounted for one test (root only); unmounted when it goes.
class TmpfsMount {
 public:
  TmpfsMount(const fs::path& where, const std::string& size) : where_(where) {
    fs::create_directories(where);
#ifdef _WIN32
    // Under Wine, /bin/mount would be the host's own: never reach for it.
    (void)size;
    why_ = "a tmpfs mount: Windows has none";
    return;
#endif
    platform::ProcessOptions mount;
    mount.program = "/bin/mount";
    mount.args = {"-t", "tmpfs", "-o", "size=" + size + ",mode=0777", "korva-test", where.string()};
    platform::ProcessResult r = platform::run_process(mount);
    mounted_ = r.started && r.exit_code == 0 && !r.killed;
    if (!mounted_) why_ = "a tmpfs cannot be mounted here (" + (r.started ? r.err : std::string("no /bin/mount")) + ")";
  }
  ~TmpfsMount() {
    if (!mounted_) return;
    platform::ProcessOptions umount;
    umount.program = "/bin/umount";
    umount.args = {where_.string()};
    if (platform::run_process(umount).exit_code != 0) {
      umount.args = {"-l", where_.string()};
      platform::run_process(umount);
    }
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

  bool remount_read_only() {
    platform::ProcessOptions mount;
    mount.program = "/bin/mount";
    mount.args = {"-o", "remount,ro", where_.string()};
    return platform::run_process(mount).exit_code == 0;
  }

 private:
  fs::path where_;
  bool mounted_ = false;
  std::string why_;
};

/// A folder that nothing can be written into: by its permission bits, or, for a
/// user whom those do not bind (root), as a read-only tmpfs.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(const fs::path& where) : where_(where) {
    fs::create_directories(where);
    if (!permission_bits_bind(where)) {
      mount_ = std::make_unique<TmpfsMount>(where, "1m");
      if (!mount_->mounted()) {
        why_ = "permission bits do not bind this user (root) and " + mount_->why();
        mount_.reset();
      }
    }
  }
  ~ReadOnlyFolder() {
    std::error_code ec;
    if (!mount_) fs::permissions(where_, fs::perms::owner_all, fs::perm_options::add, ec);
  }

  bool usable() const { return why_.empty(); }
  const std::string& why() const { return why_; }

  /// Makes the folder read-only once the test has put its files there.
  bool seal() {
    if (mount_) return mount_->remount_read_only();
    std::error_code ec;
    fs::permissions(where_, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace, ec);
    return !ec;
  }

 private:
  static bool permission_bits_bind(const fs::path& scratch_parent) {
    const fs::path probe = scratch_parent / "probe";
    fs::create_directories(probe);
    fs::permissions(probe, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
    { std::ofstream(probe / "x") << "x"; }
    const bool binds = !fs::exists(probe / "x");
    fs::permissions(probe, fs::perms::owner_all, fs::perm_options::replace);
    fs::remove_all(probe);
    return binds;
  }

  fs::path where_;
  std::unique_ptr<TmpfsMount> mount_;
  std::string why_;
};

TEST(Faults, an_archive_in_a_read_only_folder_keeps_its_place_and_the_new_one_stays_in_tmp_viv) {
  const std::string original = build_archive(Form::Plain, kMembers);
  const std::string fresh = build_archive(Form::Aligned, kMembers);
  const std::string older = build_archive(Form::Plain, {{"older", "bytes"}});
  struct Case {
    const char* what;
    bool with_backup;
    std::string out;
  };
  const Case cases[] = {
      {"no backup yet: the backup cannot be made", false,
       "Backup 'ro/a.viv' -> 'ro/a.viv.bak' failed.\nerr = ERR_WRITE\n"},
      {"a backup present: tmp.viv cannot take the archive's place", true,
       "Rename 'tmp.viv' -> 'ro/a.viv' failed.\nerr = ERR_WRITE\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ReadOnlyFolder ro(dir / "ro");
    if (!ro.usable()) GTEST_SKIP() << ro.why();
    dir.write("ro/a.viv", original);
    if (c.with_backup) dir.write("ro/a.viv.bak", older);
    ASSERT_TRUE(ro.seal());
    RunResult r = run_korva(dir, {"+v", "ro/a.viv"});
    EXPECT_EQ(r.out, nl(c.out));
    EXPECT_EQ(r.code, 12);
    EXPECT_EQ(dir.read("ro/a.viv"), original);
    EXPECT_EQ(dir.exists("ro/a.viv.bak"), c.with_backup);
    if (c.with_backup) {
      EXPECT_EQ(dir.read("ro/a.viv.bak"), older);
    }
    EXPECT_TRUE(dir.read("tmp.viv") == fresh) << "tmp.viv must hold the complete new archive";
    std::vector<std::string> left;
    for (auto& e : fs::directory_iterator(dir / "ro")) left.push_back(e.path().filename().string());
    EXPECT_EQ(left.size(), c.with_backup ? 2u : 1u) << "nothing else may appear beside the archive";
  }
}

TEST(Faults, a_read_only_current_directory_stops_the_rebuild_before_anything_changes) {
  TempDir dir;
  ReadOnlyFolder ro(dir / "cwd");
  if (!ro.usable()) GTEST_SKIP() << ro.why();
  const std::string original = build_archive(Form::Plain, kMembers);
  dir.write("a.viv", original);
  dir.write("cwd/tmp.viv", "a stale tmp.viv");
  dir.write("cwd/x.txt", text(5000, 12));
  ASSERT_TRUE(ro.seal());
  const std::string archive = (dir / "a.viv").string();
  RunResult r = run_korva_in(dir / "cwd", {"+v", archive});
  EXPECT_EQ(r.out, nl("Unable to open tmp file\nerr = ERR_FAILURE\n"));
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(dir.read("a.viv"), original);
  EXPECT_FALSE(dir.exists("a.viv.bak"));
  EXPECT_EQ(dir.read("cwd/tmp.viv"), "a stale tmp.viv");
  // A loose file there cannot be rewritten either, and stays as it was.
  r = run_korva_in(dir / "cwd", {"-c", "x.txt"});
  EXPECT_EQ(r.out, nl("Compressing 'x.txt' .err = ERR_OPEN\n\n"));
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(dir.read("cwd/x.txt"), text(5000, 12));
}

TEST(Faults, a_full_disk_fails_the_rebuild_and_compression_without_losing_anything) {
  TempDir dir;
  TmpfsMount disk(dir / "disk", "1m");
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  const fs::path cwd = dir / "disk";
  const std::vector<Member> members = {{"big.bin", lcg_bytes(600000, 21)}, {"small.txt", text(3000, 22)}};
  const std::string original = build_archive(Form::Plain, members);
  write_file(cwd / "a.viv", original);

  // tmp.viv does not fit beside the archive.
  RunResult r = run_korva_in(cwd, {"+v", "a.viv"});
  EXPECT_EQ(r.code, 12) << r.out;
  EXPECT_TRUE(has_write_error(r.out)) << r.out;
  EXPECT_EQ(read_file(cwd / "a.viv"), original);
  EXPECT_FALSE(present(cwd / "a.viv.bak"));

  // Once the new archive is small enough, the same disk takes it.
  r = run_korva_in(cwd, {"-d", "a.viv", "big.bin"});
  EXPECT_EQ(r.out, nl("Deleting big.bin\n"));
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(read_file(cwd / "a.viv") == build_archive(Form::Plain, {members[1]}));
  EXPECT_TRUE(read_file(cwd / "a.viv.bak") == original);

  // A loose file whose compressed copy finds no room stays as it was.
  const std::string words = text(200000, 23);
  write_file(cwd / "words.txt", words);
  {
    std::ofstream filler(cwd / "filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }
  r = run_korva_in(cwd, {"-c", "words.txt"});
  EXPECT_EQ(r.code, 12) << r.out;
  EXPECT_TRUE(read_file(cwd / "words.txt") == words);
  for (auto& e : fs::directory_iterator(cwd)) {
    EXPECT_NE(e.path().filename().string().rfind(".korva", 0), 0u) << "a temporary file was left: " << e.path();
  }
}

TEST(Faults, an_archive_on_a_full_disk_elsewhere_stays_and_the_new_one_waits_in_tmp_viv) {
  TempDir dir;
  TmpfsMount disk(dir / "disk", "1m");
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  const std::vector<Member> members = {{"big.bin", lcg_bytes(600000, 31)}, {"small.txt", text(3000, 32)}};
  const std::string original = build_archive(Form::Plain, members);
  const fs::path archive = dir / "disk" / "a.viv";
  write_file(archive, original);
  // tmp.viv is written in the current directory; only the copy beside the archive fails.
  RunResult r = run_korva(dir, {"+v", archive.string()});
  EXPECT_EQ(r.out, nl("Rename 'tmp.viv' -> '" + archive.string() + "' failed.\nerr = ERR_WRITE\n"));
  EXPECT_EQ(r.code, 12);
  EXPECT_TRUE(read_file(archive) == original);
  EXPECT_TRUE(dir.read("tmp.viv") == build_archive(Form::Aligned, members));
  std::vector<std::string> left;
  for (auto& e : fs::directory_iterator(dir / "disk")) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  // The backup is a second name of the old archive: it took no room.
  EXPECT_EQ(left, (std::vector<std::string>{"a.viv", "a.viv.bak"}));
  EXPECT_TRUE(read_file(dir / "disk" / "a.viv.bak") == original);
}

// ---- an archive that vanishes, a loose file that is tmp.viv -----------------------------

TEST(Faults, an_archive_that_vanishes_during_its_rebuild_leaves_the_new_one_in_tmp_viv) {
  const std::string original = build_archive(Form::Plain, kMembers);
  const std::string words = text(1u << 20, 41);
  // The new archive as the same command writes it when nothing interferes.
  TempDir reference;
  reference.write("a.viv", original);
  reference.write("words.txt", words);
  ASSERT_EQ(run_korva(reference, {"+a", "a.viv", "words.txt"}).code, 0);
  const std::string fresh = reference.read("a.viv");

  struct Case {
    const char* what;
    const char* archive;  ///< as the command names it
    const char* removed;  ///< what disappears once tmp.viv exists
  };
  const Case cases[] = {
      {"the archive is deleted", "a.viv", "a.viv"},
      {"the link through which it was named is removed", "link.viv", "link.viv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("store/a.viv", original);
    dir.write("words.txt", words);
    if (std::string(c.archive) == "a.viv") {
      fs::rename(dir / "store/a.viv", dir / "a.viv");
    } else {
      std::error_code ec;
      fs::create_symlink("store/a.viv", dir / "link.viv", ec);
      if (ec) GTEST_SKIP() << "symbolic links cannot be made here: " << ec.message();
    }
    const fs::path tmp = dir / "tmp.viv";
    bool tried = false;
    bool removed = false;
    RunOptions hook;
    // Not a kill: the hook removes the archive as soon as its rebuild has begun.
    // Once only: where an open file cannot be removed (Windows), a later try
    // would land after korva has let go of it, at some other point of the rebuild.
    hook.kill_when = [&]() {
      std::error_code ec;
      if (!tried && present(tmp)) {
        tried = true;
        removed = fs::remove(dir / c.removed, ec);
      }
      return false;
    };
    RunResult r = run_korva(dir, {"+a", c.archive, "words.txt"}, hook);
    ASSERT_TRUE(tried) << "the rebuild ended before the test saw tmp.viv";
    if (!removed) GTEST_SKIP() << "a file that is open cannot be removed on this system";
    if (std::string(c.archive) == "link.viv") {
      // The link was followed before tmp.viv was made: the file it named takes
      // the new archive, whatever happens to the link meanwhile.
      EXPECT_EQ(r.out, nl("Adding * 'words.txt' \n" + std::string(64, '.')));
      EXPECT_EQ(r.code, 0);
      EXPECT_TRUE(dir.read("store/a.viv") == fresh);
      EXPECT_EQ(dir.read("store/a.viv.bak"), original);
      EXPECT_FALSE(present(tmp));
      continue;
    }
    EXPECT_EQ(r.out, nl("Adding * 'words.txt' \n" + std::string(64, '.') + "Backup '" + c.archive + "' -> '" +
                        c.archive + ".bak' failed.\n"));
    EXPECT_EQ(r.code, 12);
    EXPECT_TRUE(dir.read("tmp.viv") == fresh) << "tmp.viv must hold the complete new archive";
    EXPECT_FALSE(present(dir / c.archive));
    EXPECT_FALSE(present(dir / (std::string(c.archive) + ".bak")));
    if (present(dir / "store/a.viv")) {
      EXPECT_EQ(dir.read("store/a.viv"), original);
    }
    EXPECT_EQ(dir.read("words.txt"), words);
  }
}

// The command line reads every name before it takes the folder's lock and
// adds the files, so nothing can come between its adding a file and its
// rebuild reading it but a race. The library can: a file is added, changed,
// and then the archive saved, the same rebuild reading it, with the workers
// of every thread count.
TEST(Faults, a_loose_file_that_shrinks_before_the_rebuild_reads_it_or_goes_gives_its_new_bytes_or_a_clear_error) {
  const std::string original = build_archive(Form::Plain, kMembers);
  const std::string words = text(1u << 20, 61);
  struct Case {
    const char* what;
    std::string shrunk;
    bool removed;
  };
  const Case cases[] = {
      {"the member holds what is there when it is read", "ten bytes!", false},
      {"however short that is", "ab", false},
      {"gone: the rebuild stops before anything changes", "", true},
  };
  // Adds both files, lets `change` act, then saves with a backup.
  auto add_change_save = [&](const TempDir& dir, const std::function<void()>& change) {
    Archive archive;
    EXPECT_EQ(archive.open((dir / "a.viv").string()), Error::Ok);
    EXPECT_EQ(archive.add_file("words.txt", (dir / "words.txt").string(), Storage::Compressed), Error::Ok);
    EXPECT_EQ(archive.add_file("small.dat", (dir / "small.dat").string(), Storage::Compressed), Error::Ok);
    change();
    return archive.save(true);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("a.viv", original);
    dir.write("words.txt", words);
    dir.write("small.dat", text(5000, 62));
    const Error e = add_change_save(dir, [&] {
      if (c.removed) {
        fs::remove(dir / "small.dat");
      } else {
        write_file(dir / "small.dat", c.shrunk);
      }
    });
    if (!c.removed) {
      // As if the file had held those bytes from the start.
      TempDir reference;
      reference.write("a.viv", original);
      reference.write("words.txt", words);
      reference.write("small.dat", c.shrunk);
      ASSERT_EQ(add_change_save(reference, [] {}), Error::Ok);
      EXPECT_EQ(e, Error::Ok);
      EXPECT_TRUE(dir.read("a.viv") == reference.read("a.viv"));
      EXPECT_EQ(dir.read("a.viv.bak"), original);
      EXPECT_EQ(dir.read("small.dat"), c.shrunk);
    } else {
      EXPECT_EQ(e, Error::Read);
      EXPECT_EQ(dir.read("a.viv"), original);
      EXPECT_FALSE(dir.exists("a.viv.bak"));
    }
    EXPECT_EQ(dir.files().size(), c.removed ? 2u : 4u) << "no temporary file is left";
  }
}

TEST(Faults, a_loose_file_that_is_tmp_viv_is_refused_before_anything_is_written) {
  // The rebuild writes tmp.viv anew before it reads the loose files: adding
  // tmp.viv itself would store a half-written copy of the new archive and lose
  // the file. A large member makes sure that part of it would reach the disk.
  const std::vector<Member> members = {{"big.bin", lcg_bytes(1500000, 51)}, {"c", "cccc"}};
  const std::string original = build_archive(Form::Plain, members);
  struct Case {
    const char* what;
    std::string added;
    bool hard_link;
  };
  const Case cases[] = {
      {"by its name", "tmp.viv", false},
      {"by another path", "./tmp.viv", false},
      {"through a second name of the same file", "mine.dat", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("a.viv", original);
    dir.write("tmp.viv", "the user's own file called tmp.viv");
    if (c.hard_link) fs::create_hard_link(dir / "tmp.viv", dir / c.added);
    RunResult r = run_korva(dir, {"-a", "a.viv", c.added});
    EXPECT_EQ(r.out, nl("Adding '" + c.added + "' \nUnable to open tmp file\n"));
    EXPECT_EQ(r.err, expected_banner() + nl(kIncompleteTmpInTheWay));
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(dir.read("tmp.viv"), "the user's own file called tmp.viv");
    EXPECT_TRUE(dir.read("a.viv") == original);
    EXPECT_FALSE(dir.exists("a.viv.bak"));
  }
  // A stale tmp.viv stops any edit, not only one that adds it: it may be the
  // only copy of an archive that an earlier run could not put in place.
  TempDir dir;
  dir.write("a.viv", original);
  dir.write("tmp.viv", "stale");
  dir.write("new.dat", "new member");
  RunResult r = run_korva(dir, {"-a", "a.viv", "new.dat"});
  EXPECT_EQ(r.out, nl("Adding 'new.dat' \nUnable to open tmp file\n"));
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(dir.read("tmp.viv"), "stale");
  EXPECT_TRUE(dir.read("a.viv") == original);
  // Once it is moved away, the same command completes.
  fs::remove(dir / "tmp.viv");
  r = run_korva(dir, {"-a", "a.viv", "new.dat"});
  EXPECT_EQ(r.code, 0);
  std::vector<Member> grown = members;
  grown.push_back({"new.dat", "new member"});
  EXPECT_TRUE(dir.read("a.viv") == build_archive(Form::Plain, grown));
  EXPECT_FALSE(dir.exists("tmp.viv"));
}

TEST(Faults, the_command_rebuilds_a_failed_list_from_where_the_members_lie_in_the_archive) {
  // The list's own rebuild fails at its second file (a folder, which has no
  // bytes to read); the command
  // then rebuilds the same table once more and must read the archive's members
  // where they lie in it, not where the failed attempt had put them.
  TempDir dir;
  const std::string original = build_archive(Form::Plain, kMembers);
  dir.write("a.viv", original);
  dir.write("new.dat", "a new member");
  dir.write("short.dat/inside", "a folder by the name");
  dir.write("list.txt", "new.dat\nshort.dat\n");
  RunResult r = run_korva(dir, {"-a", "a.viv", "@list.txt"});
  EXPECT_EQ(r.out,
            nl("Adding   'new.dat'\nAdding   'short.dat'\nerror: load_data short.dat\nerror: load_data short.dat\n"));
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(dir.read("a.viv"), original);
  EXPECT_FALSE(dir.exists("a.viv.bak"));
}

}  // namespace
}  // namespace korva::test
