// Runs under a limit on address space: memory that cannot be had fails the
// file or member that needed it, with an error and the exit code, and never
// passes for bytes that were not worth compressing; many workers fit in little
// address space.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing.h"
#include "support/archive_builder.h"
#include "support/e2e.h"

namespace korva::test {
namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;

/// Why a limit on address space cannot be tried here; null when it can.
const char* why_no_limit() {
#if defined(_WIN32)
  return "a limit on address space is a POSIX resource limit";
#else
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVA_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(KORVA_TEST_ASAN)
  return "AddressSanitizer maps terabytes of shadow memory: no program starts under a limit on address space";
#else
  // A user-mode emulator (a 32-bit build on a host without a 32-bit mode)
  // may refuse such a limit to its guest, or keep it for itself: korva must
  // start within a fair one and must not within one far too small.
  auto starts_within = [](uint64_t limit) {
    TempDir dir;
    RunOptions options;
    options.address_space_limit = limit;
    const RunResult r = run_korva(dir, {"-h"}, options);
    return r.err == expected_banner() && r.code == 13;
  };
  static const bool limits_bite = starts_within(uint64_t{64} << 20) && !starts_within(uint64_t{1} << 20);
  return limits_bite ? nullptr
                     : "a limit on address space does not hold here as it does for a native program "
                       "(a user-mode emulator?)";
#endif
#endif
}

/// Bytes that compress, the same every run: runs of a few letters.
std::string compressible(size_t size, uint32_t seed) {
  std::string text;
  text.reserve(size + 256);
  uint32_t state = seed;
  while (text.size() < size) {
    state = state * 1664525u + 1013904223u;
    const std::string piece(1 + (state >> 28), static_cast<char>('a' + ((state >> 20) & 7)));
    text += piece;
    text += static_cast<char>('a' + ((state >> 12) & 7));
  }
  text.resize(size);
  return text;
}

RunOptions limited(const char* threads, uint64_t address_space) {
  RunOptions options = with_env({std::string("KORVA_THREADS=") + threads});
  options.address_space_limit = address_space;
  return options;
}

// A member or file of 16,000,000 bytes: korva starts and reads it within 34 MiB,
// but its stream needs as much again.
constexpr size_t kBig = 16000000;
constexpr uint64_t kTooLittle = 34 * kMiB;

TEST(Memory, what_cannot_be_compressed_for_want_of_memory_fails_and_changes_nothing) {
  if (const char* reason = why_no_limit()) GTEST_SKIP() << reason;
  const std::string big = compressible(kBig, 7);
  const std::string empty_archive = build_archive(Form::Plain, {});
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {"-c", {"-c", "big.fsh"}, "Compressing 'big.fsh' err = ERR_FAILURE\n\n"},
      {"-c of a list", {"-c", "@big.lst"}, "Compressing 'big.fsh'\nerr code = ERR_FAILURE\n"},
      {"+a", {"+a", "a.viv", "big.fsh"}, "Adding * 'big.fsh' \nerror: compress_data big.fsh\n"},
  };
  for (const auto& c : cases) {
    for (const char* threads : {"1", "4"}) {
      SCOPED_TRACE(std::string(c.what) + " with KORVA_THREADS=" + threads);
      TempDir dir;
      dir.write("big.fsh", big);
      dir.write("a.viv", empty_archive);
      dir.write("big.lst", "big.fsh\n");
      const RunResult r = run_korva(dir, c.args, limited(threads, kTooLittle));
      ASSERT_FALSE(r.killed);
      EXPECT_EQ(r.out, nl(c.out));
      EXPECT_EQ(r.err, expected_banner());
      EXPECT_EQ(r.code, 2);
      EXPECT_EQ(dir.files(), (std::vector<std::string>{"a.viv", "big.fsh", "big.lst"}));
      EXPECT_TRUE(dir.read("big.fsh") == big) << "the file is as it was";
      EXPECT_EQ(dir.read("a.viv"), empty_archive);
    }
  }
}

// A short stream that decodes to nearly 16 MB: four 'a', then copies of 1,028
// bytes from one byte back.
std::string long_run_stream(size_t copies, size_t* decoded) {
  *decoded = 4 + copies * 1028;
  std::string stream = {'\x10', '\xFB', static_cast<char>(*decoded >> 16), static_cast<char>(*decoded >> 8),
                        static_cast<char>(*decoded)};
  stream += std::string(
      "\xE0"
      "aaaa",
      5);
  for (size_t i = 0; i < copies; ++i) stream += std::string("\xCC\x00\x00\xFF", 4);
  stream += '\xFC';
  return stream;
}

TEST(Memory, a_member_that_cannot_be_decoded_for_want_of_memory_fails_and_is_not_written) {
  if (const char* reason = why_no_limit()) GTEST_SKIP() << reason;
  // What a stream decodes to never has to fit (it goes to the file through a
  // window), but the stream itself is read whole: one of 12 MB of literal
  // runs does not fit beside korva in 16 MiB.
  const size_t runs = 110'000;
  const size_t decoded = runs * 112;
  std::string stream = {'\x10', '\xFB', static_cast<char>(decoded >> 16), static_cast<char>(decoded >> 8),
                        static_cast<char>(decoded)};
  std::string expected;
  for (size_t i = 0; i < runs; ++i) {
    const std::string run(112, static_cast<char>('a' + i % 26));
    stream += '\xFB';
    stream += run;
    expected += run;
  }
  stream += '\xFC';
  TempDir dir;
  dir.write("a.viv", build_archive(Form::Plain, {{"big", stream}, {"small", "fine"}}));
  RunResult r = run_korva(dir, {"-E", "a.viv", "*"}, limited("1", 16 * kMiB));
  ASSERT_FALSE(r.killed);
  EXPECT_EQ(r.out, nl("Extracting * '*'\nerror: not enough memory for 'big'\nsmall\nerr = ERR_FAILURE\n"));
  EXPECT_EQ(r.err, expected_banner() + nl("Not written 'big': not enough memory\n"));
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"a.viv", "small"}));
  // The same limit copies it as stored, a piece at a time, and without one it decodes whole.
  r = run_korva(dir, {"-e", "a.viv", "big"}, limited("1", 16 * kMiB));
  EXPECT_EQ(r.code, 0) << "-e under the limit: " << r.out << r.err;
  EXPECT_TRUE(dir.read("big") == stream) << "-e under the limit";
  r = run_korva(dir, {"-E", "a.viv", "big"});
  EXPECT_EQ(r.code, 0) << "-E without a limit: " << r.out << r.err;
  EXPECT_TRUE(dir.read("big") == expected);
}

// What a stream declares decides nothing of the memory taken: under a limit
// far below the output, each command that decodes writes it whole through a
// window, and a header that lies is told, never trusted.
TEST(Memory, streams_decode_whole_in_memory_far_below_what_they_make) {
  if (const char* reason = why_no_limit()) GTEST_SKIP() << reason;
  size_t decoded = 0;
  const std::string stream = long_run_stream(15560, &decoded);  // 62 KB that make 16 MB
  // A four-byte size field that declares 257 bytes for each of its 256 KiB,
  // and a stop command at once: 64 MiB of zeros, from nothing.
  const uint32_t lie = 257 * 256 * 1024;
  std::string lying = {'\x90', '\xFB', static_cast<char>(lie >> 24), static_cast<char>(lie >> 16),
                       static_cast<char>(lie >> 8), static_cast<char>(lie), '\xFC'};
  lying.resize(256 * 1024 + 6, '\0');
  TempDir dir;
  dir.write("a.viv", build_archive(Form::Plain, {{"big", stream}, {"lie", lying}}));
  dir.write("big.fsh", stream);
  struct Step {
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  const std::string short_text = "Stops short 'lie': its RefPack stream makes 0 of the 67371008 bytes it declares; "
                                 "the last 67371008 are written as zeros\n";
  const Step steps[] = {
      {{"-s", "--test", "a.viv"}, 15,
       "korva: a.viv: member 1 'lie': its RefPack stream stops short: it makes 0 of the 67371008 bytes it declares\n"},
      {{"-s", "-E", "a.viv", "*"}, 0, short_text},
      {{"-s", "-u", "big.fsh"}, 0, ""},
      {{"-s", "--stdout", "-E", "a.viv", "lie"}, 0, short_text},
  };
  for (const Step& step : steps) {
    const RunResult r = run_korva(dir, step.args, limited("2", 24 * kMiB));
    ASSERT_FALSE(r.killed) << step.args[1];
    EXPECT_EQ(r.code, step.code) << step.args[1];
    EXPECT_EQ(r.err, expected_banner() + nl(step.err)) << step.args[1];
    if (step.args[1] == "--stdout") {
      EXPECT_EQ(r.out.size(), lie) << "the whole declared size, zeros";
      EXPECT_EQ(r.out.find_first_not_of('\0'), std::string::npos);
    }
  }
  EXPECT_TRUE(dir.read("big") == std::string(decoded, 'a'));
  EXPECT_TRUE(dir.read("big.fsh") == std::string(decoded, 'a'));
  const std::string zeros = dir.read("lie");
  EXPECT_EQ(zeros.size(), lie);
  EXPECT_EQ(zeros.find_first_not_of('\0'), std::string::npos);
}

// A stored member goes to standard output a piece at a time: one larger than
// the whole limit still goes out whole.
TEST(Memory, stdout_copies_a_member_larger_than_the_limit) {
  if (const char* reason = why_no_limit()) GTEST_SKIP() << reason;
  std::string member(40 * kMiB, '\0');
  for (size_t i = 0; i < member.size(); i += 4096) member[i] = static_cast<char>(i / 4096);
  TempDir dir;
  dir.write("a.viv", build_archive(Form::Plain, {{"data.bin", member}}));
  for (const char* word : {"-e", "-E"}) {
    const RunResult r = run_korva(dir, {"-s", "--stdout", word, "a.viv", "data.bin"}, limited("1", 24 * kMiB));
    ASSERT_FALSE(r.killed) << word;
    EXPECT_EQ(r.code, 0) << word;
    EXPECT_EQ(r.err, expected_banner()) << word;
    EXPECT_TRUE(r.out == member) << word;
  }
}

// An add list from a pipe is read whole before the folder is locked; an
// endless one that does not fit fails the batch before any line runs.
TEST(Memory, a_pipe_list_that_does_not_fit_in_memory_fails_before_any_line_runs) {
  if (const char* reason = why_no_limit()) GTEST_SKIP() << reason;
  TempDir dir;
  const std::string original = build_archive(Form::Plain, {{"m", "member"}});
  dir.write("a.viv", original);
  dir.write("x.dat", "loose");
  platform::ProcessOptions process;
  process.program = "/bin/sh";
  process.args = {"-c", "yes x.dat | exec \"$0\" -a a.viv @/dev/stdin", korva_binary()};
  process.cwd = dir.str();
  process.address_space_limit = 24 * kMiB;
  const platform::ProcessResult r = platform::run_process(process);
  EXPECT_EQ(r.out, nl("error: not enough memory for the list\nerr code = ERR_FAILURE\n"));
  // As for any list line that fails, the exit code is the command's closing
  // rewrite's, which adds nothing and keeps every member.
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(dir.read("a.viv") == original);
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"a.viv", "a.viv.bak", "x.dat"}));
}

/// The last line of a run's output (its error line, where it failed).
std::string last_line(const std::string& out) {
  const size_t end = out.size() > 1 ? out.rfind('\n', out.size() - 2) : std::string::npos;
  return end == std::string::npos ? out : out.substr(end + 1);
}

size_t first_difference(const std::string& a, const std::string& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return i;
}

TEST(Memory, sixty_four_workers_do_the_work_of_one_in_300_mib_of_address_space) {
  if (const char* reason = why_no_limit()) GTEST_SKIP() << reason;
  std::vector<std::pair<std::string, std::string>> loose;
  for (int i = 0; i < 10; ++i)
    loose.push_back({std::string("f").append(std::to_string(i)).append(".fsh"), compressible(1500000, 100 + i)});
  // Members small enough to be held while others are written.
  std::vector<Member> small;
  for (int i = 0; i < 200; ++i)
    small.push_back({std::string("m").append(std::to_string(i)), compressible(100000, 1000 + i)});
  const std::string small_archive = build_archive(Form::Plain, small);
  const std::string empty_archive = build_archive(Form::Plain, {});

  const struct {
    const char* what;
    std::vector<std::string> args;
  } cases[] = {
      {"-c", {"-c", "f*.fsh"}},
      {"+a", {"+a", "a.viv", "f*.fsh"}},
      {"-d", {"-d", "small.viv", "m1*"}},
  };
  auto run = [&](const std::vector<std::string>& args, const RunOptions& options) {
    TempDir dir;
    for (const auto& [name, bytes] : loose) dir.write(name, bytes);
    dir.write("a.viv", empty_archive);
    dir.write("small.viv", small_archive);
    const RunResult r = run_korva(dir, args, options);
    std::vector<std::pair<std::string, std::string>> files;
    for (const std::string& f : dir.files()) files.push_back({f, dir.read(f)});
    return std::make_pair(r, files);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto [alone, alone_files] = run(c.args, with_env({"KORVA_THREADS=1"}));
    ASSERT_EQ(alone.code, 0) << alone.out;
    const auto [many, many_files] = run(c.args, limited("64", 300 * kMiB));
    ASSERT_FALSE(many.killed);
    // What went wrong under the limit is told by the line that says so: the
    // output's last line and standard error, not a mile of progress dots.
    EXPECT_EQ(many.code, 0) << "under the limit the run ended with: " << last_line(many.out) << many.err;
    EXPECT_EQ(many.err, alone.err);
    EXPECT_EQ(many.out, alone.out) << "they part at byte " << first_difference(many.out, alone.out);
    std::vector<std::string> many_names, alone_names;
    for (const auto& [name, bytes] : many_files) many_names.push_back(name);
    for (const auto& [name, bytes] : alone_files) alone_names.push_back(name);
    ASSERT_EQ(many_names, alone_names);
    for (size_t i = 0; i < many_files.size(); ++i) {
      EXPECT_TRUE(many_files[i].second == alone_files[i].second) << many_files[i].first << " differs";
    }
  }
}

}  // namespace
}  // namespace korva::test
