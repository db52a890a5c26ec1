// Work shared among threads: the ordered pool itself, and the commands that
// compress many members or files, whose every output must be the same bytes
// whatever KORVA_THREADS says.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <stdexcept>
#include <thread>

#include "base/byte_block.h"
#include "base/ordered_pool.h"
#include "platform/testing.h"
#include "support/archive_builder.h"
#include "support/e2e.h"
#include "support/refpack_reference.h"

namespace korva::test {
namespace {

// ---- the pool ---------------------------------------------------------------------

TEST(OrderedPool, delivers_in_submission_order_whatever_order_the_work_ends_in) {
  for (unsigned threads : {1u, 2u, 4u}) {
    SCOPED_TRACE(threads);
    // Declared outside the pool's scope, so that both vectors outlive the jobs that refer to them.
    std::vector<int> delivered;
    std::vector<int> results(40, -1);
    {
      OrderedPool pool(threads, 2);
      for (int i = 0; i < 40; ++i) {
        pool.submit(
            [&results, i] {
              // Early jobs take longest, so that later ones finish first.
              std::this_thread::sleep_for(std::chrono::microseconds((40 - i) * 50));
              // Each job writes its own slot of a vector that never grows here, so the workers
              // need no lock. Job 0 sleeps 2000 microseconds and job 39 only 50.
              results[i] = i * i;
            },
            [&delivered, &results, i] {
              EXPECT_EQ(results[i], i * i) << "delivered before its work was done";
              delivered.push_back(i);
            });
        // With one thread nothing may be left waiting after submit; with more, the second
        // constructor argument sets the limit per thread, so four threads may hold 8 jobs.
        EXPECT_LE(pool.pending(), threads > 1 ? threads * 2u : 0u);
      }
      pool.deliver_all();
    }
    ASSERT_EQ(delivered.size(), 40u);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(delivered[i], i);
  }
}

TEST(OrderedPool, one_thread_works_and_delivers_inside_submit_on_the_callers_thread) {
  OrderedPool pool(1);
  EXPECT_FALSE(pool.threaded());
  const std::thread::id caller = std::this_thread::get_id();
  std::thread::id worked_on;
  bool delivered = false;
  // There is no deliver_all: the checks below hold only if submit itself ran both functions before
  // it returned.
  pool.submit([&] { worked_on = std::this_thread::get_id(); }, [&] { delivered = true; });
  EXPECT_EQ(worked_on, caller);
  EXPECT_TRUE(delivered);
  EXPECT_EQ(pool.pending(), 0u);
}

TEST(OrderedPool, more_threads_work_elsewhere_and_deliver_on_the_callers_thread) {
  OrderedPool pool(3);
  EXPECT_TRUE(pool.threaded());
  EXPECT_EQ(pool.threads(), 3u);
  const std::thread::id caller = std::this_thread::get_id();
  // worked_on starts as the caller's id and delivered_on as the id of no thread, so each check
  // fails if its function never ran.
  std::thread::id worked_on = caller, delivered_on;
  pool.submit([&] { worked_on = std::this_thread::get_id(); }, [&] { delivered_on = std::this_thread::get_id(); });
  pool.deliver_all();
  EXPECT_NE(worked_on, caller);
  EXPECT_EQ(delivered_on, caller);
}

TEST(OrderedPool, a_failing_job_throws_at_its_delivery_and_the_others_are_unaffected) {
  for (unsigned threads : {1u, 2u}) {
    SCOPED_TRACE(threads);
    OrderedPool pool(threads, 8);
    std::vector<int> delivered;
    int thrown = 0;
    // With one thread the delivery, and so the throw, happens inside submit.
    for (int i = 0; i < 3; ++i) {
      // The throw can come out of submit or out of deliver_all, so both places catch it and count
      // into the same total.
      try {
        pool.submit(
            [i] {
              if (i == 1) throw std::runtime_error("job 1");
            },
            [&delivered, i] { delivered.push_back(i); });
      } catch (const std::runtime_error&) {
        ++thrown;
        // Job 0 is through and job 2 is not: the exception comes at job 1's turn in the order.
        EXPECT_EQ(delivered, std::vector<int>{0});
      }
    }
    // An exception ends deliver_all with job 2 still waiting, so it is called again until one call
    // returns normally.
    for (;;) {
      try {
        pool.deliver_all();
        break;
      } catch (const std::runtime_error&) {
        ++thrown;
        EXPECT_EQ(delivered, std::vector<int>{0});
      }
    }
    EXPECT_EQ(thrown, 1);
    // The delivery function of the failed job is never called, so 1 is missing.
    EXPECT_EQ(delivered, (std::vector<int>{0, 2}));
  }
}

TEST(OrderedPool, jobs_without_work_keep_their_place) {
  OrderedPool pool(2, 4);
  std::vector<int> delivered;
  std::atomic<bool> slow_done{false};
  pool.submit(
      [&] {
        // The delay leaves the second job, which has no work to wait for, ready first.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        slow_done = true;
      },
      [&] { delivered.push_back(0); });
  pool.submit(nullptr, [&] {
    EXPECT_TRUE(slow_done.load());
    delivered.push_back(1);
  });
  pool.deliver_all();
  EXPECT_EQ(delivered, (std::vector<int>{0, 1}));
}

TEST(WorkerThreads, the_setting_is_a_whole_number_from_one_up) {
  // A count of 0 stands for text that is refused. "064" is read as decimal, not octal; 64 is the
  // highest number taken here; 99999999999999999999 is past what 64 bits hold and must be refused
  // as well.
  const struct {
    const char* text;
    unsigned count;
  } cases[] = {{"1", 1}, {"8", 8}, {"064", 64}, {"65", 0}, {"99999", 0}, {"99999999999999999999", 0},
               {"0", 0}, {"", 0},  {"-1", 0},   {"2x", 0}, {" 2", 0},    {"two", 0}};
  for (const auto& c : cases) EXPECT_EQ(parse_worker_threads(c.text), c.count) << "'" << c.text << "'";
  EXPECT_EQ(parse_worker_threads(nullptr), 0u);
  set_worker_threads(3);
  EXPECT_EQ(worker_threads(), 3u);
  set_worker_threads(0);
  EXPECT_GE(worker_threads(), 1u);
}

TEST(BlockRecycler, a_block_given_back_serves_the_next_member_that_fits) {
  BlockRecycler blocks(1 << 20);
  ByteBlock first = blocks.take(1000);
  ASSERT_GE(first.capacity(), 1000u);
  // The address is kept only to compare: the same one coming back shows that the memory was reused
  // and not allocated anew.
  const uint8_t* where = first.data();
  blocks.give_back(std::move(first));
  ByteBlock again = blocks.take(900);
  EXPECT_EQ(again.data(), where);
  // A larger request grows an idle block instead of keeping both.
  blocks.give_back(std::move(again));
  ByteBlock larger = blocks.take(200000);
  EXPECT_GE(larger.capacity(), 200000u);
  EXPECT_EQ(blocks.take(0).capacity(), 0u);
  // Bytes of a length not known yet take the largest idle block.
  ByteBlock small_one = blocks.take(100);
  const uint8_t* large_at = larger.data();
  blocks.give_back(std::move(small_one));
  blocks.give_back(std::move(larger));
  // Two blocks are idle now. The first take_largest must return the large one and the second the
  // small one, which is dropped and not given back; the third then finds none and returns an empty
  // block.
  ByteBlock largest = blocks.take_largest();
  EXPECT_EQ(largest.data(), large_at);
  EXPECT_GE(blocks.take_largest().capacity(), 100u);
  EXPECT_EQ(blocks.take_largest().capacity(), 0u);
  larger = std::move(largest);
  // Past the limit, blocks given back are let go.
  BlockRecycler small(100);
  small.give_back(std::move(larger));
  ByteBlock fresh = small.take(10);
  EXPECT_GE(fresh.capacity(), 10u);
  EXPECT_LT(fresh.capacity(), 200000u);
}

// ---- commands -----------------------------------------------------------------------

// Built by appending: GCC 12 misreads "text" + std::to_string(i) as an overlapping copy.
std::string named(const char* prefix, int i, const char* suffix = "") {
  std::string s = prefix;
  s.append(std::to_string(i)).append(suffix);
  return s;
}

/// Text that compresses, different for each seed.
std::string words(size_t n, uint32_t seed) {
  static const char* const kWords[] = {"member ", "archive ", "stream ", "window ", "table ", "copy ", "literal "};
  // The standard fixes the output of mt19937 for a seed, and no distribution is used, whose
  // results differ between libraries. The same n and seed thus give the same text each time, which
  // the tests use to work out expected bytes without keeping the input.
  std::mt19937 rng(seed);
  std::string out;
  while (out.size() < n) {
    out += kWords[rng() % 7];
    if (rng() % 5 == 0) out += std::to_string(rng() % 1000);
  }
  out.resize(n);
  return out;
}

std::string noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

// Encodes with the reference encoder, so that expected bytes do not come from the code under test.
// The text must be shorter than 16 MiB (1 << 24 bytes): from there on reference_encode returns no
// value to take the stream from.
std::string stream_of(const std::string& plain) {
  auto s = reference_encode(reinterpret_cast<const uint8_t*>(plain.data()), plain.size());
  return std::string(s->begin(), s->end());
}

struct Outcome {
  RunResult run;
  std::vector<std::pair<std::string, std::string>> files;  // every file and its bytes
};

using Fill = std::function<void(const TempDir&)>;

/// The bytes of the file `name` that a run left; a test fails where it left none.
std::string left_file(const Outcome& outcome, const std::string& name) {
  for (const auto& [file, bytes] : outcome.files) {
    if (file == name) return bytes;
  }
  ADD_FAILURE() << "the run left no " << name;
  return std::string();
}

Outcome run_with_threads(const char* threads, const Fill& setup, const std::vector<std::string>& args,
                         uint64_t file_size_limit) {
  // Each run gets its own directory, filled anew, so no run sees files another one changed. The
  // files are read before dir goes out of scope and removes them.
  TempDir dir;
  setup(dir);
  Outcome o;
  RunOptions options = with_env({std::string("KORVA_THREADS=") + threads});
  options.file_size_limit = file_size_limit;
  o.run = run_korva(dir, args, options);
  for (const std::string& f : dir.files()) o.files.push_back({f, dir.read(f)});
  return o;
}

/// The same command with one thread and with several: the same bytes
/// everywhere. The single-threaded run is checked on its own by the caller.
Outcome expect_same_with_any_thread_count(const Fill& setup, const std::vector<std::string>& args,
                                          uint64_t file_size_limit = 0) {
  Outcome one = run_with_threads("1", setup, args, file_size_limit);
  for (const char* threads : {"2", "3", "8"}) {
    SCOPED_TRACE(std::string("KORVA_THREADS=") + threads);
    Outcome many = run_with_threads(threads, setup, args, file_size_limit);
    EXPECT_EQ(many.run.out, one.run.out);
    EXPECT_EQ(many.run.err, one.run.err);
    EXPECT_EQ(many.run.code, one.run.code);
    EXPECT_EQ(many.files.size(), one.files.size());
    if (many.files.size() != one.files.size()) continue;
    for (size_t i = 0; i < one.files.size(); ++i) {
      // files() sorts its names, so the same index means the same file in both runs.
      EXPECT_EQ(many.files[i].first, one.files[i].first);
      // EXPECT_TRUE with == keeps whole binary files out of the failure message.
      EXPECT_TRUE(many.files[i].second == one.files[i].second) << one.files[i].first << " differs";
    }
  }
  return one;
}

// One dot for each block of 16384 bytes begun: none for 0 bytes, 1 for 16384, 2 for 16385. The
// reference encoder counts the same way.
std::string dots(size_t n) { return std::string((n + 16383) / 16384, '.'); }

TEST(Threads, adding_many_files_gives_the_same_archive_and_progress_with_any_thread_count) {
  // Sizes across the dot blocks; one file is noise, one is a stream already.
  std::vector<Member> loose;
  for (uint32_t i = 0; i < 14; ++i) {
    // The term with i % 3 makes sizes go up and down, so that a later file can be done before an
    // earlier one: f2 has 98100 bytes and f3 27100.
    const size_t n = 100 + i * 9000 + (i % 3) * 40000;
    loose.push_back({named("f", i, ".txt"), i == 5 ? noise(n, i) : words(n, i)});
  }
  loose.push_back({"packed.bin", stream_of(words(50000, 99))});
  const std::vector<Member> old_members = {{"old.fsh", words(3000, 7)}, {"f3.txt", "replaced below"}};
  const Fill setup = [&](const TempDir& dir) {
    dir.write("a.viv", build_archive(Form::Aligned, old_members));
    for (const Member& m : loose) dir.write(m.name, m.data);
  };
  std::vector<std::string> args = {"+a", "a.viv"};
  for (const Member& m : loose) args.push_back(m.name);
  const Outcome one = expect_same_with_any_thread_count(setup, args);

  // The single-threaded run, from the documented rules.
  std::string out;
  // old.fsh stays as stored, not compressed. The slot for f3.txt is held open in second place,
  // since a replaced member does not move to the end.
  std::vector<Member> expected = {old_members[0], {"f3.txt", ""}};
  for (const Member& m : loose) {
    out += "Adding * '" + m.name + "' ";
    if (m.name == "f3.txt") out += "- replacing";
    out += "\n";
    const bool is_stream = m.name == "packed.bin";
    const std::string stored = is_stream ? m.data : stream_of(m.data);
    if (m.name == "f3.txt") {
      expected[1].data = stored;
    } else {
      expected.push_back({m.name, stored});
    }
  }
  // Progress comes in member order: the replaced member keeps its place.
  std::string progress = dots(loose[3].data.size());
  for (const Member& m : loose) {
    if (m.name != "f3.txt" && m.name != "packed.bin") progress += dots(m.data.size());
  }
  EXPECT_EQ(one.run.out, nl(out + progress));
  EXPECT_EQ(one.run.code, 0);
  EXPECT_TRUE(left_file(one, "a.viv") == build_archive(Form::Aligned, expected));
}

TEST(Threads, a_file_that_fails_to_load_is_told_after_the_members_before_it_and_nothing_after) {
  const Fill setup = [](const TempDir& dir) {
    dir.write("a.viv", build_archive(Form::Plain, {{"x", "xxxx"}}));
    for (int i = 0; i < 6; ++i) {
      if (i != 3) dir.write(named("f", i), words(30000 + i * 1000, i));
    }
    // Writing f3/inside makes f3 a folder, so the name is there but cannot be loaded.
    dir.write("f3/inside", "a folder, with no bytes of its own to read");
  };
  const std::vector<std::string> args = {"+a", "a.viv", "f0", "f1", "f2", "f3", "f4", "f5"};
  const Outcome one = expect_same_with_any_thread_count(setup, args);
  std::string expected;
  for (int i = 0; i < 6; ++i) expected += named("Adding * 'f", i, "' \n");
  // Each of the three sizes makes 2 dots, so 6 come before the error. f4 and f5 may be compressed
  // already on other threads, but nothing of that may show.
  expected += dots(30000) + dots(31000) + dots(32000) + "error: load_data f3\n";
  EXPECT_EQ(one.run.out, nl(expected));
  EXPECT_EQ(one.run.code, 4);
  EXPECT_EQ(left_file(one, "a.viv"), build_archive(Form::Plain, {{"x", "xxxx"}}));
  for (const auto& [name, bytes] : one.files) {
    EXPECT_NE(name, "tmp.viv");
    EXPECT_NE(name, "a.viv.bak");
  }
}

TEST(Threads, a_member_that_cannot_be_written_ends_the_output_with_any_thread_count) {
#ifdef _WIN32
  GTEST_SKIP() << "a file-size limit for a child process: Windows has none";
#endif
  std::vector<Member> members;
  for (int i = 0; i < 5; ++i) members.push_back({named("f", i), stream_of(words(60000, i))});
  // tmp.viv can grow only to a few bytes into the fourth member.
  const std::string full = build_archive(Form::Plain, members);
  // Reads the offset of the fourth member from the archive's own directory. After 16 bytes of
  // header, each entry takes 11: two four-byte numbers and "f0" with its closing zero; the fourth
  // thus starts at byte 49. The offset comes first, high byte first, and the cast to uint8_t keeps
  // a char above 127 from spreading its sign bit over the result.
  const uint32_t fourth = static_cast<uint32_t>(static_cast<uint8_t>(full[16 + 3 * 11])) << 24 |
                          static_cast<uint32_t>(static_cast<uint8_t>(full[16 + 3 * 11 + 1])) << 16 |
                          static_cast<uint32_t>(static_cast<uint8_t>(full[16 + 3 * 11 + 2])) << 8 |
                          static_cast<uint32_t>(static_cast<uint8_t>(full[16 + 3 * 11 + 3]));
  const Fill setup = [](const TempDir& dir) {
    dir.write("a.viv", build_archive(Form::Plain, {}));
    for (int i = 0; i < 5; ++i) dir.write(named("f", i), words(60000, i));
  };
  // The limit lets three members in whole and 10 bytes of the fourth, so the write of that one
  // must fail.
  const Outcome one =
      expect_same_with_any_thread_count(setup, {"+a", "a.viv", "f0", "f1", "f2", "f3", "f4"}, fourth + 10);
  std::string expected;
  for (int i = 0; i < 5; ++i) expected += named("Adding * 'f", i, "' \n");
  // The progress of the members up to the one that failed, and nothing after.
  expected += dots(60000) + dots(60000) + dots(60000) + dots(60000) + "error: write_data 3\n";
  EXPECT_EQ(one.run.out, nl(expected));
  EXPECT_EQ(one.run.code, 12);
  EXPECT_EQ(left_file(one, "a.viv"), build_archive(Form::Plain, {}));
  for (const auto& [name, bytes] : one.files) {
    EXPECT_NE(name, "tmp.viv");
  }
}

TEST(Threads, compressing_and_uncompressing_many_files_gives_the_same_files_and_lines) {
  const Fill setup = [](const TempDir& dir) {
    for (int i = 0; i < 9; ++i) dir.write(named("f", i, ".txt"), words(5000 + i * 12000, i));
    dir.write("f4.txt", "abc");               // too short: ERR_READ
    dir.write("f6.txt", stream_of("plain"));  // already a stream: written back as it is
  };
  // The same file twice, by two spellings: the second run sees the first's stream.
  const std::vector<std::string> args = {"-c", "f*.txt", "./f2.txt"};
  const Outcome one = expect_same_with_any_thread_count(setup, args);
  std::string expected;
  for (int i = 0; i < 9; ++i) {
    expected += named("Compressing 'f", i, ".txt' ");
    // The error line ends itself, and the line end added below for every file leaves an empty line
    // after it.
    if (i == 4) {
      expected += "err = ERR_READ\n";
    } else if (i != 6) {
      expected += dots(5000 + i * 12000);
    }
    expected += "\n";
  }
  // No dots: by its turn the file is a stream. Both names mean one file, so the second conversion
  // must wait for the first; run side by side they could both read the plain text.
  expected += "Compressing './f2.txt' \n";
  EXPECT_EQ(one.run.out, nl(expected));
  for (const auto& [name, bytes] : one.files) {
    if (name == "f2.txt") {
      EXPECT_TRUE(bytes == stream_of(words(5000 + 2 * 12000, 2)));
    }
  }

  const Fill packed = [&](const TempDir& dir) {
    for (int i = 0; i < 9; ++i) dir.write(named("f", i, ".txt"), stream_of(words(3000 + i * 7000, i)));
    dir.write("f5.txt", "not a stream");
  };
  const Outcome back = expect_same_with_any_thread_count(packed, {"-u", "f*.txt"});
  EXPECT_EQ(back.run.code, 0);
  for (const auto& [name, bytes] : back.files) {
    // The digit in the name gives back the size and seed that the file was made with, so there can
    // be at most ten files.
    const int i = name[1] - '0';
    EXPECT_TRUE(bytes == (i == 5 ? std::string("not a stream") : words(3000 + i * 7000, i))) << name;
  }
}

TEST(Threads, compressing_and_uncompressing_from_a_list_gives_the_same_files_and_lines) {
  const Fill setup = [](const TempDir& dir) {
    for (int i = 0; i < 7; ++i) dir.write(named("f", i, ".txt"), words(4000 + i * 15000, i));
    dir.write("f3.txt", "abc");  // too short: passed over without a word
    // The same file twice, by two spellings, and a line that names nothing.
    dir.write("files.lst", "f0.txt\nf1.txt\nf2.txt\nf3.txt\nf4.txt\n./f1.txt\nmissing.txt\nf5.txt\nf6.txt\n");
  };
  const Outcome one = expect_same_with_any_thread_count(setup, {"-c", "@files.lst"});
  EXPECT_EQ(one.run.code, 0);
  std::string expected;
  for (const char* name :
       {"f0.txt", "f1.txt", "f2.txt", "f3.txt", "f4.txt", "./f1.txt", "missing.txt", "f5.txt", "f6.txt"}) {
    expected += std::string("Compressing '") + name + "'\n";
    // This is -1 for the two names that make no dots: "./f1.txt", a stream by then, and
    // "missing.txt", which is not there. Both are announced all the same.
    const int i = name[0] == 'f' ? name[1] - '0' : -1;
    if (i >= 0 && i != 3) expected += dots(4000 + i * 15000);
  }
  EXPECT_EQ(one.run.out, nl(expected));
  for (const auto& [name, bytes] : one.files) {
    if (name.size() == 6 && name[0] == 'f' && name != "f3.txt") {
      const int i = name[1] - '0';
      // f1.txt was compressed once, then written back as the stream it had become.
      EXPECT_TRUE(bytes == stream_of(words(4000 + i * 15000, i))) << name;
    }
  }

  const Fill packed = [&](const TempDir& dir) {
    for (int i = 0; i < 7; ++i) dir.write(named("f", i, ".txt"), stream_of(words(3000 + i * 9000, i)));
    dir.write("f2.txt", "not a stream");
    dir.write("files.lst", "f0.txt\nf1.txt\nf2.txt\nf3.txt\nf4.txt\nf5.txt\nf6.txt\n");
  };
  const Outcome back = expect_same_with_any_thread_count(packed, {"-u", "@files.lst"});
  EXPECT_EQ(back.run.code, 0);
  for (const auto& [name, bytes] : back.files) {
    if (name == "files.lst") continue;
    const int i = name[1] - '0';
    EXPECT_TRUE(bytes == (i == 2 ? std::string("not a stream") : words(3000 + i * 9000, i))) << name;
  }
}

TEST(Threads, a_list_from_a_pipe_converts_as_the_same_list_from_a_file) {
#ifdef _WIN32
  GTEST_SKIP() << "the pipe is made by a POSIX shell";
#else
  const Fill setup = [](const TempDir& dir) {
    for (int i = 0; i < 6; ++i) dir.write(named("f", i, ".txt"), words(3000 + i * 20000, 40 + i));
  };
  const std::string names = "f0.txt\nf1.txt\nf2.txt\nnone.txt\nf3.txt\nf4.txt\nf5.txt\n";
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(std::string("KORVA_THREADS=") + threads);
    TempDir from_file;
    setup(from_file);
    from_file.write("files.lst", names);
    const RunResult listed =
        run_korva(from_file, {"-c", "@files.lst"}, with_env({std::string("KORVA_THREADS=") + threads}));
    // Without these two checks a pair of runs that both did nothing would pass as equal.
    ASSERT_EQ(listed.code, 0);
    ASSERT_NE(listed.out.find("Compressing 'f5.txt'"), std::string::npos);

    TempDir from_pipe;
    setup(from_pipe);
    platform::ProcessOptions process;
    process.program = "/bin/sh";
    std::string format;  // the list as printf writes it
    // A line end goes in as backslash and n, for printf to turn back. The names hold no quote or
    // percent sign, which the shell or printf would take for its own.
    for (char c : names) format += c == '\n' ? std::string("\\n") : std::string(1, c);
    // sh -c binds the argument after the script to $0, so the program's path needs no quoting
    // inside it. A pipeline ends with the status of its last command, so the exit code checked
    // below is korva's.
    process.args = {"-c", "printf '" + format + "' | exec \"$0\" -c @/dev/stdin", korva_binary()};
    process.cwd = from_pipe.str();
    process.env = {std::string("KORVA_THREADS=") + threads};
    const platform::ProcessResult piped = platform::run_process(process);
    EXPECT_EQ(piped.exit_code, 0);
    EXPECT_EQ(piped.out, listed.out);
    for (int i = 0; i < 6; ++i) {
      const std::string name = named("f", i, ".txt");
      EXPECT_TRUE(from_pipe.read(name) == from_file.read(name)) << name;
      EXPECT_TRUE(from_pipe.read(name) == stream_of(words(3000 + i * 20000, 40 + i))) << name;
    }
  }
#endif
}

TEST(Threads, members_larger_than_a_copy_piece_are_copied_whole_in_every_form) {
  // Several pieces of the copy buffer, and an odd length.
  const std::string big = noise((size_t{3} << 20) + 12345, 5);
  const std::vector<Member> members = {{"small", "0123456789"}, {"big.bin", big}, {"tail", words(70000, 3)}};
  for (const char* threads : {"1", "8"}) {
    SCOPED_TRACE(threads);
    TempDir dir;
    dir.write("a.viv", build_archive(Form::Plain, members));
    dir.write("loose.bin", big);
    const RunOptions env = with_env({std::string("KORVA_THREADS=") + threads});
    // Each command works on the archive the one before it left, so a failure here ends the test.
    ASSERT_EQ(run_korva(dir, {"+v", "a.viv"}, env).code, 0);
    EXPECT_TRUE(dir.read("a.viv") == build_archive(Form::Aligned, members));
    ASSERT_EQ(run_korva(dir, {"-V", "a.viv"}, env).code, 0);
    EXPECT_TRUE(dir.read("a.viv") == build_archive(Form::Bigviv, members));
    // Stored as it is, and compressed where it fits the encoder.
    RunResult r = run_korva(dir, {"-a", "a.viv", "loose.bin"}, env);
    EXPECT_EQ(r.out, nl("Adding 'loose.bin' \n"));
    std::vector<Member> grown = members;
    grown.push_back({"loose.bin", big});
    EXPECT_TRUE(dir.read("a.viv") == build_archive(Form::Bigviv, grown));
    // Extracted as stored, and -E leaves what is no stream as it is.
    r = run_korva(dir, {"-e", "a.viv", "big.bin"}, env);
    EXPECT_EQ(r.out, nl("Extracting   'big.bin'\nbig.bin\n"));
    EXPECT_TRUE(dir.read("big.bin") == big);
    // Removed so that the next run has to write the file itself; the copy from -e would pass the
    // check below.
    std::filesystem::remove(dir / "big.bin");
    r = run_korva(dir, {"-E", "a.viv", "big.bin"}, env);
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(dir.read("big.bin") == big);
  }
}

TEST(Threads, a_member_that_lies_past_the_end_is_unreadable_before_anything_is_written) {
  std::string archive = build_archive(Form::Plain, {{"a", "aaaa"}, {"b", std::string(5000, 'b')}});
  archive.resize(archive.size() - 100);  // b's last bytes are gone
  // The size in the header is set to the shortened length, so that the only thing wrong is b,
  // whose entry still claims 5000 bytes.
  set_be32(&archive, 4, static_cast<uint32_t>(archive.size()));
  for (const char* threads : {"1", "8"}) {
    TempDir dir;
    dir.write("a.viv", archive);
    const RunOptions env = with_env({std::string("KORVA_THREADS=") + threads});
    RunResult r = run_korva(dir, {"-e", "a.viv", "b"}, env);
    EXPECT_EQ(r.out, nl("Extracting   'b'\nerror: unable to read 'b'\nerr = ERR_READ\n"));
    // The member is refused before its output file is made, so no empty or partial b is left.
    EXPECT_FALSE(dir.exists("b"));
    r = run_korva(dir, {"-V", "a.viv"}, env);
    // Members are counted from 0 here, so b is number 1.
    EXPECT_EQ(r.out, nl("error: load_data 1\nerr = ERR_READ\n"));
    EXPECT_EQ(dir.read("a.viv"), archive);
    EXPECT_FALSE(dir.exists("tmp.viv"));
  }
}

}  // namespace
}  // namespace korva::test
