// The three compression levels: every stream they write follows the format
// and decodes exactly (with the product's decoder and the plain one), the
// standard level is the greedy stream, the best level never loses to it, and
// the level reaches every call that compresses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "base/console_log.h"
#include "base/ordered_pool.h"
#include "korva/archive.h"
#include "korva/refpack.h"
#include "refpack/refpack.h"
#include "refpack/refpack_internal.h"
#include "support/captured_log.h"
#include "support/e2e.h"
#include "support/file_conversion.h"
#include "support/refpack_reference.h"

namespace korva {
namespace {

using test::Bytes;
using test::bytes_of;

constexpr CompressionLevel kLevels[] = {CompressionLevel::Standard, CompressionLevel::Best, CompressionLevel::Fast};

Bytes encode(const Bytes& in, CompressionLevel level) {
  std::vector<uint8_t> out;
  EXPECT_TRUE(refpack_encode(in.data(), in.size(), &out, level)) << level_name(level);
  return out;
}

/// What is wrong with a stream as the format allows an encoder to write it
/// (empty when nothing): the 5-byte header with the input's size, only the
/// documented commands, no copy longer than 1,028 or farther than 131,071,
/// no copy from before the start, and exactly one stop, as the last command.
std::string format_fault(const Bytes& s, size_t n) {
  if (s.size() < 6 || s[0] != 0x10 || s[1] != 0xFB) return "header";
  if (((size_t{s[2]} << 16) | (size_t{s[3]} << 8) | s[4]) != n) return "declared size";
  size_t p = 5, o = 0;
  while (p < s.size()) {
    const unsigned d = s[p];
    if (d >= 0xFC) {
      if (p + 1 + (d & 3) != s.size()) return "bytes after the stop, or a stop cut short";
      return o + (d & 3) == n ? "" : "the stop leaves the output short";
    }
    if (d >= 0xE0) {
      const size_t run = ((d & 0x1F) + 1) * 4;
      p += 1 + run;
      o += run;
      continue;
    }
    size_t lit, length, distance, command;
    // A copy is followed at least by the stop.
    const size_t form = d < 0x80 ? 2 : d < 0xC0 ? 3 : 4;
    if (p + form >= s.size()) return "copy cut short";
    if (d < 0x80) {
      command = 2, lit = d & 3, length = ((d >> 2) & 7) + 3, distance = ((d & 0x60) << 3) + s[p + 1] + 1;
    } else if (d < 0xC0) {
      command = 3, lit = s[p + 1] >> 6, length = (d & 0x3F) + 4, distance = ((s[p + 1] & 0x3F) << 8) + s[p + 2] + 1;
    } else {
      command = 4, lit = d & 3, length = ((d >> 2) & 3) * 256 + s[p + 3] + 5;
      distance = ((d & 0x10) << 12) + (s[p + 1] << 8) + s[p + 2] + 1;
    }
    p += command + lit;
    o += lit;
    if (length > 1028 || distance > 131071) return "copy beyond the limits";
    if (distance > o) return "copy from before the start";
    o += length;
  }
  return "no stop";
}

/// Random bytes with no 3-byte string twice (values below 250), so that the
/// only copies are the ones a case puts in.
Bytes plain_filler(size_t n, size_t skip = 0) {
  Bytes all = test::distinct_triples(n + skip);
  return Bytes(all.begin() + static_cast<std::ptrdiff_t>(skip), all.end());
}

/// Filler, then `length` bytes of it again from `distance` back, then filler.
Bytes one_repeat(size_t length, size_t distance) {
  Bytes in = plain_filler(distance + 200);
  const size_t from = in.size() - distance;
  for (size_t j = 0; j < length; ++j) in.push_back(in[from + j]);
  const Bytes tail = plain_filler(100, distance + 300);
  in.insert(in.end(), tail.begin(), tail.end());
  return in;
}

/// A random block of `period` bytes, repeated until n bytes.
Bytes periodic(size_t period, size_t n) {
  const Bytes block = test::random_bytes(period, static_cast<uint32_t>(period));
  Bytes in(n);
  for (size_t j = 0; j < n; ++j) in[j] = block[j % period];
  return in;
}

struct Input {
  std::string what;
  Bytes bytes;
};

std::vector<Input> inputs() {
  std::vector<Input> cases = {
      {"empty", {}},
      {"1 byte", bytes_of("a")},
      {"2 bytes", bytes_of("ab")},
      {"3 bytes", bytes_of("abc")},
      {"4 bytes", bytes_of("abcd")},
      {"4 equal bytes", Bytes(4, 'z')},
      {"abc repeated", bytes_of("abcabcabcabc")},
      {"words", bytes_of("hello hello hello world")},
      {"5,000 zeros", Bytes(5000, 0)},
      {"2,057 equal bytes", Bytes(2057, 'a')},
      {"runs", test::runs(200000, 3)},
      {"short runs", test::runs(50000, 4, 12)},
      {"random 1 KB", test::random_bytes(1000, 5)},
      {"random 300 KB", test::random_bytes(300000, 6)},
      {"random of 4 values", test::random_bytes(60000, 7, 4)},
      {"text", test::text_like(400000, 8)},
      {"image", test::image_like(300000, 9)},
      {"audio", test::audio_like(300000, 10)},
      {"repetitive", test::repetitive(300000, 11)},
      {"no repeat at all", plain_filler(70000)},
  };
  for (size_t period : {1023, 1024, 1025, 16383, 16384, 16385, 131070, 131071, 131072}) {
    cases.push_back({"period " + std::to_string(period), periodic(period, 2 * period + 3000)});
  }
  for (size_t length : {3, 4, 5, 9, 10, 11, 66, 67, 68, 1027, 1028, 1029, 3000}) {
    for (size_t distance : {7, 1024, 1025, 16384, 16385, 131071, 131072}) {
      if (length > distance && distance > 7) continue;
      cases.push_back(
          {"repeat of " + std::to_string(length) + " at " + std::to_string(distance), one_repeat(length, distance)});
    }
  }
  return cases;
}

TEST(RefpackLevels, every_level_writes_the_format_and_decodes_exactly) {
  for (const Input& c : inputs()) {
    for (CompressionLevel level : kLevels) {
      const Bytes stream = encode(c.bytes, level);
      const std::string what = c.what + " at the " + level_name(level) + " level";
      EXPECT_LE(stream.size(), refpack_encode_bound(c.bytes.size())) << what;
      EXPECT_EQ(format_fault(stream, c.bytes.size()), "") << what;
      std::vector<uint8_t> back;
      ASSERT_TRUE(refpack_decode(stream.data(), stream.size(), &back)) << what;
      EXPECT_TRUE(back == c.bytes) << what;
      const auto plain = test::reference_decode(stream.data(), stream.size());
      ASSERT_TRUE(plain.has_value()) << what;
      EXPECT_TRUE(*plain == c.bytes) << what;
    }
  }
}

TEST(RefpackLevels, standard_is_the_greedy_stream_and_the_call_without_a_level) {
  for (const Input& c : inputs()) {
    std::vector<uint8_t> plain_call;
    ASSERT_TRUE(refpack_encode(c.bytes.data(), c.bytes.size(), &plain_call));
    EXPECT_EQ(encode(c.bytes, CompressionLevel::Standard), plain_call) << c.what;
    EXPECT_EQ(test::reference_encode(c.bytes.data(), c.bytes.size()).value(), plain_call) << c.what;
  }
}

TEST(RefpackLevels, best_is_never_longer_than_standard_and_shorter_where_choices_exist) {
  for (const Input& c : inputs()) {
    const size_t standard = encode(c.bytes, CompressionLevel::Standard).size();
    EXPECT_LE(encode(c.bytes, CompressionLevel::Best).size(), standard) << c.what;
  }
  // The parse on its own, without falling back to the greedy stream, on data
  // of the shapes that archives hold: it must win by itself, clearly where the
  // greedy rule leaves room.
  struct Shape {
    const char* what;
    Bytes bytes;
    double at_most;  // of the standard stream's length
  };
  const Shape shapes[] = {
      {"text", test::text_like(400000, 21), 0.97},
      {"image", test::image_like(400000, 22), 1.0},
      {"audio", test::audio_like(400000, 23), 1.0},
      {"repetitive", test::repetitive(400000, 24), 1.0},
      {"runs", test::runs(400000, 25), 1.0},
      {"random", test::random_bytes(200000, 26), 1.0},
      {"short runs", test::runs(100000, 27, 12), 0.99},
  };
  refpack_detail::BestTuning alone;
  alone.keep_greedy_if_smaller = false;
  for (const Shape& s : shapes) {
    const size_t n = s.bytes.size();
    const size_t standard = encode(s.bytes, CompressionLevel::Standard).size();
    Bytes area(n + n / 4 + 16);
    const size_t parsed = refpack_detail::encode_best_parse(s.bytes.data(), n, area.data(), nullptr, alone);
    ASSERT_NE(parsed, 0u) << s.what;
    area.resize(parsed);
    EXPECT_EQ(format_fault(area, n), "") << s.what;
    EXPECT_TRUE(test::reference_decode(area.data(), area.size()) == s.bytes) << s.what;
    EXPECT_LE(static_cast<double>(parsed), s.at_most * static_cast<double>(standard))
        << s.what << ": " << parsed << " against " << standard;
  }
}

TEST(RefpackLevels, fast_stays_close_to_standard_on_compressible_data) {
  const Input cases[] = {{"text", test::text_like(400000, 31)},
                         {"image", test::image_like(400000, 32)},
                         {"repetitive", test::repetitive(400000, 33)},
                         {"runs", test::runs(400000, 34)}};
  for (const Input& c : cases) {
    const size_t standard = encode(c.bytes, CompressionLevel::Standard).size();
    const size_t fast = encode(c.bytes, CompressionLevel::Fast).size();
    // On the benchmark corpus the fast level writes about 1.07 times the
    // standard bytes; these small inputs of few distinct words cost it more.
    EXPECT_LE(static_cast<double>(fast), 1.25 * static_cast<double>(standard)) << c.what;
  }
}

TEST(RefpackLevels, every_level_prints_one_dot_per_started_block_of_16384_bytes) {
  const Bytes text = test::text_like(50000, 41);
  for (CompressionLevel level : kLevels) {
    for (size_t n : {size_t{0}, size_t{1}, size_t{16384}, size_t{16385}, size_t{50000}}) {
      test::CapturedLog captured;
      std::vector<uint8_t> out;
      ASSERT_TRUE(refpack_encode(text.data(), n, &out, level, &captured.log));
      EXPECT_EQ(captured.text, std::string((n + 16383) / 16384, '.')) << level_name(level) << " " << n;
    }
  }
}

TEST(RefpackLevels, every_level_refuses_16_mib_before_printing_anything) {
  const Bytes big(kRefpackMaxInput + 1, 'x');
  for (CompressionLevel level : kLevels) {
    test::CapturedLog captured;
    std::vector<uint8_t> out = {1, 2, 3};
    EXPECT_FALSE(refpack_encode(big.data(), big.size(), &out, level, &captured.log)) << level_name(level);
    EXPECT_EQ(captured.text, "") << level_name(level);
    EXPECT_EQ(out, (Bytes{1, 2, 3})) << level_name(level);
  }
}

TEST(RefpackLevels, a_stream_does_not_depend_on_what_the_thread_encoded_before) {
  // The tables live on between calls, sized for the largest input so far: a
  // small input after a large one must neither see the large one's positions
  // nor be hashed differently than on a thread of its own.
  const size_t sizes[] = {300000, 10, 70000, 5, 300000, 1000, 0, 131072 + 5000, 64, 40000};
  uint32_t seed = 50;
  for (CompressionLevel level : kLevels) {
    for (size_t n : sizes) {
      const Bytes in = test::text_like(n, seed++);
      const Bytes stream = encode(in, level);
      EXPECT_TRUE(test::reference_decode(stream.data(), stream.size()) == in) << level_name(level) << " " << n;
      Bytes fresh;
      std::thread([&] { fresh = encode(in, level); }).join();
      EXPECT_EQ(stream, fresh) << level_name(level) << " " << n;
    }
  }
}

TEST(RefpackLevels, the_largest_input_round_trips_at_the_best_and_fast_levels) {
  Bytes in = test::text_like(kRefpackMaxInput, 61);
  // A stretch of runs and random bytes, so that every path of the parse is taken.
  const Bytes noise = test::random_bytes(300000, 62);
  std::copy(noise.begin(), noise.end(), in.begin() + 5000000);
  std::fill(in.begin() + 9000000, in.begin() + 9500000, 'q');
  for (CompressionLevel level : {CompressionLevel::Best, CompressionLevel::Fast}) {
    test::CapturedLog captured;
    std::vector<uint8_t> stream;
    ASSERT_TRUE(refpack_encode(in.data(), in.size(), &stream, level, &captured.log)) << level_name(level);
    EXPECT_EQ(captured.text.size(), 1024u) << level_name(level);
    std::vector<uint8_t> back;
    ASSERT_TRUE(refpack_decode(stream.data(), stream.size(), &back));
    EXPECT_TRUE(back == in) << level_name(level);
  }
}

TEST(RefpackLevels, a_loose_file_is_compressed_at_the_level_given) {
  const Bytes text = test::text_like(200000, 71);
  test::TempDir dir;
  for (CompressionLevel level : kLevels) {
    dir.write("loose.bin", std::string(text.begin(), text.end()));
    ASSERT_EQ(test::compress_in_place((dir / "loose.bin").string(), nullptr, level), Error::Ok);
    const std::string written = dir.read("loose.bin");
    EXPECT_TRUE(Bytes(written.begin(), written.end()) == encode(text, level)) << level_name(level);
  }
  // Without a level, the standard stream, as before.
  dir.write("loose.bin", std::string(text.begin(), text.end()));
  ASSERT_EQ(test::compress_in_place((dir / "loose.bin").string()), Error::Ok);
  const std::string written = dir.read("loose.bin");
  EXPECT_TRUE(Bytes(written.begin(), written.end()) == encode(text, CompressionLevel::Standard));
}

/// The members of a saved archive, decoded, and their stored bytes.
struct Saved {
  std::vector<Bytes> stored;
  std::vector<Bytes> decoded;
};

Saved read_back(const std::string& path) {
  Saved saved;
  Archive archive;
  EXPECT_EQ(archive.open(path), Error::Ok);
  for (size_t i = 0; i < archive.member_count(); ++i) {
    std::vector<uint8_t> stored, decoded;
    EXPECT_EQ(archive.read_member(i, &stored), Error::Ok);
    EXPECT_EQ(archive.read_member(i, &decoded, true), Error::Ok);
    saved.stored.push_back(stored);
    saved.decoded.push_back(decoded);
  }
  return saved;
}

TEST(RefpackLevels, an_archive_compresses_each_member_at_its_own_level) {
  test::TempDir dir;
  const Bytes text = test::text_like(150000, 81);
  dir.write("loose.txt", std::string(text.begin(), text.end()));
  const std::string loose = (dir / "loose.txt").string();
  const std::string path = (dir / "a.viv").string();
  {
    Archive archive;
    ASSERT_EQ(archive.create(path), Error::Ok);
    EXPECT_EQ(archive.compression_level(), CompressionLevel::Standard);
    ASSERT_EQ(archive.add("standard", text, Storage::Compressed), Error::Ok);
    ASSERT_EQ(archive.add("best", text, Storage::Compressed, CompressionLevel::Best), Error::Ok);
    ASSERT_EQ(archive.add_file("fast", loose, Storage::Compressed, CompressionLevel::Fast), Error::Ok);
    // The archive's level reaches the calls that name none, from then on.
    archive.set_compression_level(CompressionLevel::Best);
    EXPECT_EQ(archive.compression_level(), CompressionLevel::Best);
    ASSERT_EQ(archive.append_file("best from the archive", loose, Storage::Compressed), Error::Ok);
    ASSERT_EQ(archive.add("stored", text, Storage::Stored), Error::Ok);
    ASSERT_EQ(archive.add("stored at a level", text, Storage::Stored, CompressionLevel::Fast), Error::Ok);
    ASSERT_EQ(archive.save(), Error::Ok);
  }
  const Saved saved = read_back(path);
  ASSERT_EQ(saved.stored.size(), 6u);
  EXPECT_EQ(saved.stored[0], encode(text, CompressionLevel::Standard));
  EXPECT_EQ(saved.stored[1], encode(text, CompressionLevel::Best));
  EXPECT_EQ(saved.stored[2], encode(text, CompressionLevel::Fast));
  EXPECT_EQ(saved.stored[3], encode(text, CompressionLevel::Best));
  EXPECT_EQ(saved.stored[4], text);
  EXPECT_EQ(saved.stored[5], text);
  EXPECT_LT(saved.stored[1].size(), saved.stored[0].size());
  for (const Bytes& d : saved.decoded) EXPECT_TRUE(d == text);

  // Replacing a member at a level.
  {
    Archive archive;
    ASSERT_EQ(archive.open(path), Error::Ok);
    ASSERT_EQ(archive.replace_file(0, loose, Storage::Compressed, CompressionLevel::Fast), Error::Ok);
    ASSERT_EQ(archive.save(), Error::Ok);
  }
  EXPECT_EQ(read_back(path).stored[0], encode(text, CompressionLevel::Fast));
}

TEST(RefpackLevels, an_archive_at_the_best_level_is_the_same_on_one_thread_and_on_several) {
  test::TempDir dir;
  std::vector<Bytes> contents;
  for (uint32_t j = 0; j < 6; ++j) contents.push_back(test::text_like(40000 + 9000 * j, 90 + j));
  std::vector<std::string> archives;
  struct Run {
    unsigned threads;
    const char* name;
  };
  for (const Run run : {Run{1, "t1.viv"}, Run{4, "t4.viv"}}) {
    set_worker_threads(run.threads);
    const std::string name = run.name;
    const std::string path = (dir / name).string();
    Archive archive;
    archive.set_compression_level(CompressionLevel::Best);
    ASSERT_EQ(archive.create(path), Error::Ok);
    for (size_t j = 0; j < contents.size(); ++j) {
      // Built by appending: GCC 12 misreads "m" + std::to_string(j) as an overlapping copy.
      std::string name = "m";
      name.append(std::to_string(j));
      ASSERT_EQ(archive.add(name, contents[j], Storage::Compressed), Error::Ok);
    }
    ASSERT_EQ(archive.save(), Error::Ok);
    archives.push_back(dir.read(name));
  }
  set_worker_threads(0);
  EXPECT_EQ(archives[0], archives[1]);
  const Saved saved = read_back((dir / "t1.viv").string());
  for (size_t j = 0; j < contents.size(); ++j) {
    EXPECT_EQ(saved.stored[j], encode(contents[j], CompressionLevel::Best));
    EXPECT_TRUE(saved.decoded[j] == contents[j]);
  }
}

}  // namespace
}  // namespace korva
