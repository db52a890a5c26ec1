#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "base/console_log.h"
#include "refpack/refpack.h"
#include "refpack/refpack_internal.h"
#include "support/refpack_reference.h"

namespace korva {
namespace {

using test::Bytes;
using test::bytes_of;
using test::hex;

Bytes encode(const Bytes& in) {
  std::vector<uint8_t> out;
  EXPECT_TRUE(refpack_encode(in.data(), in.size(), &out, nullptr));
  return out;
}

Bytes decode(const Bytes& stream) {
  std::vector<uint8_t> out;
  EXPECT_TRUE(refpack_decode(stream.data(), stream.size(), &out));
  return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct Copy {
  size_t at;  // output position where the copy starts
  size_t length;
  size_t distance;
};

/// The back-references of a well-formed stream, in order.
std::vector<Copy> copies_in(const Bytes& s) {
  std::vector<Copy> copies;
  size_t p = 5, o = 0;
  while (p < s.size()) {
    const unsigned d = s[p];
    if (d >= 0xFC) break;
    if (d >= 0xE0) {
      const size_t run = ((d & 0x1F) + 1) * 4;
      p += 1 + run;
      o += run;
      continue;
    }
    size_t lit, length, distance;
    if (d < 0x80) {
      lit = d & 3, length = ((d >> 2) & 7) + 3, distance = ((d & 0x60) << 3) + s[p + 1] + 1, p += 2;
    } else if (d < 0xC0) {
      lit = s[p + 1] >> 6, length = (d & 0x3F) + 4, distance = ((s[p + 1] & 0x3F) << 8) + s[p + 2] + 1, p += 3;
    } else {
      lit = d & 3, length = ((d >> 2) & 3) * 256 + s[p + 3] + 5;
      distance = ((d & 0x10) << 12) + (s[p + 1] << 8) + s[p + 2] + 1, p += 4;
    }
    p += lit;
    o += lit;
    copies.push_back({o, length, distance});
    o += length;
  }
  return copies;
}

/// The stream of an input that holds no copy: literal runs and a stop.
Bytes all_literals(const Bytes& in) {
  const size_t n = in.size();
  Bytes s = {0x10, 0xFB, static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
  size_t a = 0;
  while (n - a >= 4) {
    const size_t run = std::min<size_t>((n - a) / 4, 28) * 4;
    s.push_back(static_cast<uint8_t>(0xE0 + run / 4 - 1));
    s.insert(s.end(), in.begin() + static_cast<ptrdiff_t>(a), in.begin() + static_cast<ptrdiff_t>(a + run));
    a += run;
  }
  s.push_back(static_cast<uint8_t>(0xFC + n - a));
  s.insert(s.end(), in.begin() + static_cast<ptrdiff_t>(a), in.end());
  return s;
}

struct ExampleCase {
  const char* what;
  Bytes input;
  const char* stream;
};

TEST(RefpackEncode, writes_each_example_byte_for_byte) {
  const ExampleCase cases[] = {
      {"empty input", {}, "10 FB 00 00 00 FC"},
      {"one byte", bytes_of("a"), "10 FB 00 00 01 FD 61"},
      {"three bytes ride on the stop", bytes_of("abc"), "10 FB 00 00 03 FF 61 62 63"},
      {"four bytes make a run", bytes_of("abcd"), "10 FB 00 00 04 E0 61 62 63 64 FC"},
      {"short copy carrying three literals", bytes_of("abcabcabcabc"), "10 FB 00 00 0C 1B 02 61 62 63 FC"},
      {"length 12 needs a medium copy", bytes_of("abcdabcdabcdabcd"), "10 FB 00 00 10 E0 61 62 63 64 88 00 03 FC"},
      {"words repeated", bytes_of("hello hello hello world"),
       "10 FB 00 00 17 E0 68 65 6C 6C 88 80 05 6F 20 E0 77 6F 72 6C FD 64"},
      {"5,000 zero bytes", Bytes(5000, 0),
       "10 FB 00 13 88 CD 00 00 FF 00 CC 00 00 FF CC 00 00 FF CC 00 00 FF CC 00 00 72 FC"},
      // A run of 2,057: one literal, then two copies of the longest length.
      {"a run longer than 1,028 splits into full copies", Bytes(2057, 'a'),
       "10 FB 00 08 09 CD 00 00 FF 61 CC 00 00 FF FC"},
      // The third abc has two earlier ones of equal length 3: the one 4 back wins.
      {"nearest candidate wins on equal length", bytes_of("abc1abc2abc3"),
       "10 FB 00 00 0C E0 61 62 63 31 00 03 01 03 32 FD 33"},
      // The last abcd: abcY 4 back gives 3, abcd 9 back gives 4 and wins.
      {"a farther candidate wins when strictly longer", bytes_of("abcdXabcYabcd"),
       "10 FB 00 00 0D E0 61 62 63 64 01 04 58 05 08 59 FC"},
      // The run reaches the last byte: the copy is cut there, the stop carries nothing.
      {"a copy ends at the input's end", bytes_of("xyzzzzzzzz"), "10 FB 00 00 0A 13 00 78 79 7A FC"},
  };
  for (const ExampleCase& c : cases) {
    const Bytes expected = hex(c.stream);
    EXPECT_EQ(encode(c.input), expected) << c.what;
    EXPECT_EQ(test::reference_encode(c.input.data(), c.input.size()).value(), expected) << c.what;
    EXPECT_EQ(decode(expected), c.input) << c.what;
  }
}

struct BoundaryCase {
  const char* what;
  size_t lead;          // bytes before the first occurrence (sets the literal count)
  size_t repeat;        // length of the repeated bytes
  size_t distance;      // from the first occurrence to the second
  const char* command;  // with its literal count; "" when the repeat must stay literal
};

// Inputs built so that exactly one stretch repeats: lead bytes 0xFF, the
// repeated bytes 0xFA, 0xFB, ..., filler in which no three bytes repeat and
// which uses no value above 0xF9, then the repeated bytes again at the end.
Bytes boundary_input(const BoundaryCase& c) {
  Bytes probe;
  for (size_t j = 0; j < c.repeat; ++j) probe.push_back(static_cast<uint8_t>(0xFA + j));
  return concat({Bytes(c.lead, 0xFF), probe, test::distinct_triples(c.distance - c.repeat), probe});
}

TEST(RefpackEncode, copies_appear_exactly_up_to_each_distance_limit) {
  const BoundaryCase cases[] = {
      {"3 bytes at distance 1,024: short copy with D - 1 = 1,023", 0, 3, 1024, "60 FF"},
      {"the same with two literals carried", 2, 3, 1024, "62 FF"},
      {"3 bytes at distance 1,025 stay literal", 0, 3, 1025, ""},
      {"4 bytes at distance 1,024: still a short copy", 0, 4, 1024, "64 FF"},
      {"4 bytes at distance 1,025: a medium copy", 3, 4, 1025, "80 04 00"},
      {"4 bytes at distance 16,384: medium copy with D - 1 = 16,383", 1, 4, 16384, "80 7F FF"},
      {"4 bytes at distance 16,385 stay literal", 0, 4, 16385, ""},
      {"5 bytes at distance 16,385: a long copy", 3, 5, 16385, "C0 40 00 00"},
      {"5 bytes at distance 131,071: long copy with bit 16 set", 0, 5, 131071, "D3 FF FE 00"},
      {"5 bytes at distance 131,072 are not found", 0, 5, 131072, ""},
      {"5 bytes at distance 131,073 are not found", 0, 5, 131073, ""},
  };
  for (const BoundaryCase& c : cases) {
    const Bytes in = boundary_input(c);
    Bytes expected;
    const std::string command = c.command;
    if (command.empty()) {
      expected = all_literals(in);
    } else {
      // Everything before the second occurrence as runs; what is left of it
      // (0 to 3 bytes) travels with the copy, which reaches the end.
      const size_t at = c.lead + c.distance;
      const Bytes before(in.begin(), in.begin() + static_cast<ptrdiff_t>(at - at % 4));
      expected = all_literals(before);
      expected.pop_back();  // its empty stop
      expected[2] = static_cast<uint8_t>(in.size() >> 16);
      expected[3] = static_cast<uint8_t>(in.size() >> 8);
      expected[4] = static_cast<uint8_t>(in.size());
      expected =
          concat({expected, hex(c.command),
                  Bytes(in.begin() + static_cast<ptrdiff_t>(at - at % 4), in.begin() + static_cast<ptrdiff_t>(at)),
                  hex("FC")});
    }
    EXPECT_EQ(encode(in), expected) << c.what;
    EXPECT_EQ(test::reference_encode(in.data(), in.size()).value(), expected) << c.what;
    EXPECT_EQ(decode(expected), in) << c.what;
  }
}

TEST(RefpackEncode, filler_of_boundary_inputs_repeats_no_three_bytes) {
  const Bytes filler = test::distinct_triples(140000);
  ASSERT_EQ(filler.size(), 140000u);
  std::vector<bool> seen(1u << 24);
  for (size_t i = 0; i + 2 < filler.size(); ++i) {
    const uint32_t key = (uint32_t{filler[i]} << 16) | (uint32_t{filler[i + 1]} << 8) | filler[i + 2];
    ASSERT_FALSE(seen[key]) << "at " << i;
    ASSERT_LT(filler[i], 0xFA);
    seen[key] = true;
  }
}

TEST(RefpackEncode, prints_one_dot_per_started_block_of_16384_bytes) {
  struct DotCase {
    size_t size;
    size_t dots;
  };
  const DotCase cases[] = {{0, 0},     {1, 1},     {3, 1},     {16383, 1}, {16384, 1},
                           {16385, 2}, {32768, 2}, {32769, 3}, {100000, 7}};
  for (const DotCase& c : cases) {
    const Bytes in = test::text_like(c.size, 3);
    std::string printed;
    ConsoleLog log([&printed](std::string_view text) { printed.append(text); });
    std::vector<uint8_t> out;
    ASSERT_TRUE(refpack_encode(in.data(), in.size(), &out, &log)) << c.size;
    EXPECT_EQ(printed, std::string(c.dots, '.')) << c.size;
    int reference_dots = 0;
    (void)test::reference_encode(in.data(), in.size(), &reference_dots);
    EXPECT_EQ(static_cast<size_t>(reference_dots), c.dots) << c.size;
  }
}

TEST(RefpackEncode, refuses_16_mib_before_printing_anything) {
  const Bytes in(size_t{1} << 24, 'x');
  std::string printed;
  ConsoleLog log([&printed](std::string_view text) { printed.append(text); });
  std::vector<uint8_t> out = {9, 9};
  EXPECT_FALSE(refpack_encode(in.data(), in.size(), &out, &log));
  EXPECT_EQ(printed, "");
  EXPECT_EQ(out, Bytes({9, 9}));
  Bytes area(refpack_encode_bound(in.size()));
  EXPECT_EQ(refpack_encode_into(in.data(), in.size(), area.data(), area.size(), &log), 0u);
  EXPECT_EQ(printed, "");
}

TEST(RefpackEncode, the_worst_case_area_does_not_wrap_near_the_largest_size) {
  // A member's size can be up to 4 GiB - 1: on a 32-bit build that, plus the
  // encoder's extra bytes, passes SIZE_MAX. A bound that wrapped round would
  // make a few bytes look like room enough.
  constexpr bool narrow = SIZE_MAX == 0xFFFFFFFFu;
  const struct {
    uint64_t n, bound;
  } cases[] = {
      {0, 6},
      {1, 8},
      {112, 119},
      {113, 121},
      {kRefpackMaxInput, kRefpackMaxInput + 6 + 149797},
      {0xFFFFFF00u, narrow ? uint64_t{SIZE_MAX} : uint64_t{0xFFFFFF00u} + 6 + 38347920},
      {0xFFFFFFFFu, narrow ? uint64_t{SIZE_MAX} : uint64_t{0xFFFFFFFFu} + 6 + 38347923},
      {SIZE_MAX - 6, SIZE_MAX},
      {SIZE_MAX, SIZE_MAX},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refpack_encode_bound(static_cast<size_t>(c.n)), static_cast<size_t>(c.bound)) << c.n;
  }
}

TEST(RefpackEncode, incompressible_input_fills_the_worst_case_area_exactly) {
  for (size_t n : {size_t{1120}, size_t{1124}, size_t{11200}, size_t{100000}}) {
    const Bytes in = test::distinct_triples(n);
    Bytes area(refpack_encode_bound(n) + 8, 0xEE);
    const size_t length = refpack_encode_into(in.data(), n, area.data(), refpack_encode_bound(n), nullptr);
    EXPECT_EQ(length, refpack_encode_bound(n)) << n;
    EXPECT_EQ(Bytes(area.begin(), area.begin() + static_cast<ptrdiff_t>(length)), all_literals(in)) << n;
    EXPECT_EQ(Bytes(area.end() - 8, area.end()), Bytes(8, 0xEE)) << "wrote past the area for " << n;
    EXPECT_EQ(refpack_encode_into(in.data(), n, area.data(), refpack_encode_bound(n) - 1, nullptr), 0u) << n;
  }
}

TEST(RefpackEncode, examines_only_the_50_nearest_positions_with_the_pair) {
  // "ab" and a 40-byte tail, then `between` further "ab" pairs each followed by
  // the tail's first byte and a byte found nowhere else (so that no copy runs
  // on into the next "ab"), then "ab" and the tail again. The first occurrence
  // is candidate between + 1 for the last one.
  const Bytes tail = test::random_bytes(40, 11, 64);  // values below 64, unlike the separators
  for (size_t between : {size_t{47}, size_t{48}, size_t{49}, size_t{50}, size_t{51}}) {
    Bytes in = concat({bytes_of("ab"), tail});
    for (size_t k = 0; k < between; ++k) {
      in = concat({in, bytes_of("ab"), Bytes{tail[0], static_cast<uint8_t>(0x80 + k)}});
    }
    const size_t last = in.size();
    in = concat({in, bytes_of("ab"), tail});
    const Bytes stream = encode(in);
    EXPECT_EQ(stream, test::reference_encode(in.data(), in.size()).value()) << between;
    EXPECT_EQ(decode(stream), in);
    bool long_copy = false;
    for (const Copy& c : copies_in(stream)) long_copy |= c.at == last && c.length == 42 && c.distance == last;
    EXPECT_EQ(long_copy, between < 50) << between << " pairs between";
  }
}

// The shapes of data that the search must handle identically to the plain
// greedy rule: dense pair repeats (small alphabets) that keep the 50-candidate
// limit busy, repeats right at the window's edge, runs, text, pixels, samples.
std::vector<std::pair<std::string, Bytes>> search_shapes() {
  std::vector<std::pair<std::string, Bytes>> shapes;
  for (size_t n : {size_t{5}, size_t{64}, size_t{3000}, size_t{70000}}) {
    const auto seed = static_cast<uint32_t>(n);
    shapes.emplace_back("random " + std::to_string(n), test::random_bytes(n, seed));
    shapes.emplace_back("two symbols " + std::to_string(n), test::random_bytes(n, seed + 1, 2));
    shapes.emplace_back("three symbols " + std::to_string(n), test::random_bytes(n, seed + 2, 3));
    shapes.emplace_back("sixteen symbols " + std::to_string(n), test::random_bytes(n, seed + 3, 16));
    shapes.emplace_back("text " + std::to_string(n), test::text_like(n, seed + 4));
    shapes.emplace_back("image " + std::to_string(n), test::image_like(n, seed + 5));
    shapes.emplace_back("audio " + std::to_string(n), test::audio_like(n, seed + 6));
    shapes.emplace_back("runs " + std::to_string(n), test::runs(n, seed + 7, 1500));
    shapes.emplace_back("repeated block " + std::to_string(n), test::repetitive(n, seed + 8, 300));
  }
  for (size_t block : {size_t{131070}, size_t{131071}, size_t{131072}, size_t{131073}}) {
    shapes.emplace_back("block repeated at " + std::to_string(block), test::repetitive(300000, 9, block));
  }
  // Small-alphabet data repeated across the window edge: long matches just
  // inside and just outside it, among many candidates.
  const Bytes dense = test::random_bytes(131071, 12, 4);
  shapes.emplace_back("dense data across the window edge", concat({dense, Bytes{0xFF}, dense, dense}));
  shapes.emplace_back("long text", test::text_like(400000, 13));
  return shapes;
}

TEST(RefpackEncode, every_search_gives_the_plain_greedy_stream) {
  using refpack_detail::SearchTuning;
  const SearchTuning tunings[] = {SearchTuning{}, SearchTuning{true, 16}, SearchTuning{false, 0},
                                  SearchTuning{false, 1}, SearchTuning{false, 1u << 30}};
  for (const auto& [name, in] : search_shapes()) {
    const Bytes expected = test::reference_encode(in.data(), in.size()).value();
    for (const SearchTuning& tuning : tunings) {
      Bytes area(refpack_encode_bound(in.size()));
      const size_t length =
          refpack_detail::encode_tuned(in.data(), in.size(), area.data(), area.size(), nullptr, tuning);
      area.resize(length);
      ASSERT_EQ(area, expected) << name << " (pair chain only " << tuning.pair_chain_only << ", stray limit "
                                << tuning.stray_limit << ")";
    }
    EXPECT_EQ(decode(expected), in) << name;
  }
}

TEST(RefpackEncode, many_small_inputs_in_a_row_match_the_plain_greedy_stream) {
  // The encoder's tables outlive a call; what one input leaves in them must
  // never show in the next.
  const Bytes text = test::text_like(200000, 21);
  for (size_t start = 0, n = 1; start + n <= text.size(); start += n, n = n * 3 % 997 + 1) {
    const uint8_t* in = text.data() + start;
    ASSERT_EQ(encode(Bytes(in, in + n)), test::reference_encode(in, n).value()) << start << " + " << n;
  }
}

TEST(RefpackEncode, inputs_that_grow_and_shrink_on_one_thread_match_the_plain_greedy_stream) {
  // A new thread starts without tables: each larger input makes them grow, a
  // smaller one works in the larger tables, and none may leave a trace in the next.
  const size_t sizes[] = {5, 300, 256, 257, 70000, 1000, 131073, 3000, 600000, 40, 131072, 65536};
  std::vector<std::string> differences;
  std::thread worker([&] {
    uint32_t seed = 40;
    for (size_t n : sizes) {
      Bytes in = test::text_like(n, ++seed);
      // Repeats from far back as well, across the window's edge.
      for (size_t j = 140000; j < n; ++j) in[j] = in[j - 131070 + (j % 7)];
      const Bytes expected = test::reference_encode(in.data(), in.size()).value();
      std::vector<uint8_t> out;
      if (!refpack_encode(in.data(), in.size(), &out, nullptr) || out != expected) {
        differences.push_back(std::to_string(n));
      }
    }
  });
  worker.join();
  EXPECT_TRUE(differences.empty()) << "sizes that differ: " << ::testing::PrintToString(differences);
}

TEST(RefpackEncode, round_trips_data_of_many_shapes_and_sizes) {
  const size_t sizes[] = {0, 1, 2, 3, 4, 5, 7, 100, 1027, 1028, 1029, 16383, 16384, 16385, 131072, 131075, 500000};
  using Make = Bytes (*)(size_t, uint32_t);
  const std::pair<const char*, Make> shapes[] = {
      {"text", test::text_like},
      {"image", test::image_like},
      {"audio", test::audio_like},
      {"random", [](size_t n, uint32_t s) { return test::random_bytes(n, s); }},
      {"repetitive", [](size_t n, uint32_t s) { return test::repetitive(n, s); }},
      {"runs", [](size_t n, uint32_t s) { return test::runs(n, s); }},
      {"zeros", [](size_t n, uint32_t) { return Bytes(n, 0); }},
  };
  for (const auto& [name, make] : shapes) {
    for (size_t n : sizes) {
      const Bytes in = make(n, static_cast<uint32_t>(n + 1));
      const Bytes stream = encode(in);
      ASSERT_GE(stream.size(), 6u);
      EXPECT_EQ((size_t{stream[2]} << 16) | (size_t{stream[3]} << 8) | stream[4], n) << name << " " << n;
      EXPECT_LE(stream.size(), refpack_encode_bound(n)) << name << " " << n;
      ASSERT_EQ(decode(stream), in) << name << " " << n;
    }
  }
}

TEST(RefpackEncode, round_trips_the_largest_input_with_1024_dots) {
  // Just under 16 MiB: text, pixels and noise in turn.
  Bytes in;
  in.reserve(kRefpackMaxInput);
  for (uint32_t part = 0; in.size() < kRefpackMaxInput; ++part) {
    const Bytes piece = part % 3 == 0   ? test::text_like(1 << 20, part)
                        : part % 3 == 1 ? test::image_like(1 << 20, part)
                                        : test::random_bytes(1 << 20, part);
    in.insert(in.end(), piece.begin(),
              piece.begin() + static_cast<ptrdiff_t>(std::min(piece.size(), kRefpackMaxInput - in.size())));
  }
  ASSERT_EQ(in.size(), kRefpackMaxInput);
  std::string printed;
  ConsoleLog log([&printed](std::string_view text) { printed.append(text); });
  std::vector<uint8_t> stream;
  ASSERT_TRUE(refpack_encode(in.data(), in.size(), &stream, &log));
  EXPECT_EQ(printed, std::string(1024, '.'));
  EXPECT_EQ(stream[2], 0xFF);
  EXPECT_EQ(stream[3], 0xFF);
  EXPECT_EQ(stream[4], 0xFF);
  EXPECT_EQ(decode(stream), in);
}

}  // namespace
}  // namespace korva
