/*
 * Checks the RefPack decoder against outputs worked out by hand and against a second, plain
 * decoder, reference_decode. Streams are written as hex text, assembled from commands, or made by
 * the encoder and then damaged. They go through refpack_decode, which fills a vector, and in
 * several tests also through refpack_decode_to, which needs an area of exactly the size that the
 * header declares. Both decoders must agree on whether a stream is sound and on the bytes it
 * gives, and a failed refpack_decode must leave the caller's vector as it was.
 */
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

#include "korva/refpack.h"
#include "refpack/refpack.h"
#include "support/refpack_reference.h"

namespace korva {
namespace {

using test::Bytes;
using test::bytes_of;
using test::hex;

std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// The output is a std::string and not a C string because it may hold zero bytes, as the case with
// three unwritten bytes at its end does.
struct DecodeCase {
  const char* what;
  const char* stream;
  std::string output;
};

// In the first case 0A declares ten bytes. Command 19 is binary 0001 1001: the low two bits give
// one literal, the next three give 6, plus 3 makes a length of 9, and the byte 00 after it means
// distance 1. So 'a' is written once and then copied nine times, each copy reading the byte just
// written.
TEST(RefpackDecode, decodes_each_stream_to_exactly_its_output) {
  const DecodeCase cases[] = {
      {"short copy at distance 1 repeats the last byte", "10 FB 00 00 0A 19 00 61 FC", std::string(10, 'a')},
      {"medium copy at distance 1", "10 FB 00 00 32 AD 40 00 61 FC", std::string(50, 'a')},
      {"long copy at distance 3 repeats a pattern", "10 FB 00 00 78 C3 00 02 70 61 62 63 FC", repeat("abc", 40)},
      {"stop command carrying three literals", "10 FB 00 00 03 FF 61 62 63", "abc"},
      {"8-byte header skips its three extra bytes", "11 FB 00 00 03 AA BB CC FF 61 62 63", "abc"},
      {"8-byte header before a long copy", "11 FB 00 00 78 00 00 00 C3 00 02 70 61 62 63 FC", repeat("abc", 40)},
      {"empty output", "10 FB 00 00 00 FC", ""},
      {"empty output without a stop", "10 FB 00 00 00", ""},
      {"stop at a full output needs none of its literals", "10 FB 00 00 04 E0 61 62 63 64 FF", "abcd"},
      {"stop at a full output ignores literals that are there", "10 FB 00 00 04 E0 61 62 63 64 FF 65 66 67", "abcd"},
      {"stream without stop ends with its bytes", "10 FB 00 00 04 E0 61 62 63 64", "abcd"},
      {"unwritten output bytes are zero", "10 FB 00 00 07 E0 61 62 63 64 FC", std::string("abcd\0\0\0", 7)},
      {"bytes after the stop are not read", "10 FB 00 00 01 FD 61 00 01 02", "a"},
  };
  for (const DecodeCase& c : cases) {
    const Bytes stream = hex(c.stream);
    std::vector<uint8_t> out;
    ASSERT_TRUE(refpack_decode(stream.data(), stream.size(), &out)) << c.what;
    EXPECT_EQ(std::string(out.begin(), out.end()), c.output) << c.what;
    // The plain decoder is held to the same hand-written outputs, which gives its verdict weight
    // in the random tests below, where no expected output is written down.
    const auto reference = test::reference_decode(stream.data(), stream.size());
    ASSERT_TRUE(reference.has_value()) << c.what;
    EXPECT_EQ(*reference, out) << c.what;
    // Into the caller's memory: the size its header tells, then the same bytes
    // over whatever was there; any other size is refused.
    size_t decoded = 0;
    ASSERT_TRUE(refpack_decoded_size(stream.data(), stream.size(), &decoded)) << c.what;
    ASSERT_EQ(decoded, c.output.size()) << c.what;
    // One byte more than the output needs, filled with a value that must survive: a write past the
    // declared size would change it.
    std::vector<uint8_t> mine(decoded + 1, 0xEE);
    ASSERT_TRUE(refpack_decode_to(stream.data(), stream.size(), mine.data(), decoded)) << c.what;
    EXPECT_EQ(std::string(mine.begin(), mine.begin() + static_cast<ptrdiff_t>(decoded)), c.output) << c.what;
    EXPECT_EQ(mine.back(), 0xEE) << c.what;
    // The memory really is decoded + 1 bytes long, so the refusal comes from the size not matching
    // the header and not from a lack of room.
    EXPECT_FALSE(refpack_decode_to(stream.data(), stream.size(), mine.data(), decoded + 1)) << c.what;
  }
  // Four bytes are one too few for the short header, so there is no complete size to tell.
  size_t decoded = 0;
  EXPECT_FALSE(refpack_decoded_size(hex("10 FB 00 00").data(), 4, &decoded));
}

/// A stream that writes `data` as literal runs, then the given commands.
Bytes literal_stream(const Bytes& data, size_t declared, const Bytes& tail) {
  // The declared size is stored in three bytes, highest first, so it has to stay below 16 MiB; the
  // casts would drop higher bits without a word.
  Bytes s = {0x10, 0xFB, static_cast<uint8_t>(declared >> 16), static_cast<uint8_t>(declared >> 8),
             static_cast<uint8_t>(declared)};
  size_t at = 0;
  while (data.size() - at >= 4) {
    // A run command carries a multiple of four bytes, at most 28 * 4 = 112. The command byte is E0
    // plus the number of fours less one: 4 bytes give E0, 112 bytes give FB. FC to FF are stop
    // commands, so a longer run would be read as a stop.
    const size_t run = std::min<size_t>((data.size() - at) / 4, 28) * 4;
    s.push_back(static_cast<uint8_t>(0xE0 + run / 4 - 1));
    s.insert(s.end(), data.begin() + static_cast<ptrdiff_t>(at), data.begin() + static_cast<ptrdiff_t>(at + run));
    at += run;
  }
  // If the data is no multiple of four, the loop ends with one to three bytes unwritten, and this
  // reports it to the calling test.
  EXPECT_EQ(at, data.size()) << "literal_stream takes whole runs only";
  s.insert(s.end(), tail.begin(), tail.end());
  return s;
}

// The literals before each copy are exactly as many as its distance, so the copy starts at output
// byte 0. A decoder that lost the top bit of a distance would copy from a later place, and one
// that read it one too large would refuse the stream.
TEST(RefpackDecode, copies_at_the_largest_distance_of_each_form_reach_the_first_byte) {
  struct Reach {
    const char* what;
    size_t before;  // literal bytes written before the copy
    Bytes command;
    size_t length;
  };
  const Reach cases[] = {
      // D - 1 = 1023: bits 9-8 in byte 0, length 3.
      {"short copy, distance 1024", 1024, hex("60 FF"), 3},
      // Medium: length 4, D - 1 = 16383.
      {"medium copy, distance 16384", 16384, hex("80 3F FF"), 4},
      // Long: bit 4 of byte 0 is bit 16 of D - 1 = 131071, length 5.
      {"long copy, distance 131072", 131072, hex("D0 FF FF 00"), 5},
  };
  for (const Reach& c : cases) {
    // The counts 1024, 16384 and 131072 are multiples of four, as literal_stream needs.
    const Bytes data = test::random_bytes(c.before, 7);
    Bytes tail = c.command;
    tail.push_back(0xFC);
    const Bytes stream = literal_stream(data, c.before + c.length, tail);
    std::vector<uint8_t> out;
    ASSERT_TRUE(refpack_decode(stream.data(), stream.size(), &out)) << c.what;
    // None of the three commands carries literals, so the output is the data followed by its own
    // first bytes.
    Bytes expected = data;
    expected.insert(expected.end(), data.begin(), data.begin() + static_cast<ptrdiff_t>(c.length));
    EXPECT_EQ(out, expected) << c.what;
  }
}

// A count of at most 112 fits one run, so each of the 28 possible run commands is decoded by
// itself. The count is also the seed, which gives each length its own bytes.
TEST(RefpackDecode, literal_runs_of_every_length_copy_their_bytes) {
  for (int count = 4; count <= 112; count += 4) {
    const Bytes data = test::random_bytes(static_cast<size_t>(count), static_cast<uint32_t>(count));
    for (size_t extra : {size_t{0}, size_t{200}}) {
      // Extra declared bytes leave room after the run, so both copy paths run.
      Bytes stream = literal_stream(data, data.size() + extra, hex("FC"));
      std::vector<uint8_t> out;
      ASSERT_TRUE(refpack_decode(stream.data(), stream.size(), &out)) << count;
      Bytes expected = data;
      // The output has the full declared size even when the commands write less; the part not
      // reached is zero.
      expected.resize(data.size() + extra, 0);
      EXPECT_EQ(out, expected) << count << " + " << extra;
    }
  }
}

TEST(RefpackDecode, back_references_of_every_short_distance_repeat_their_pattern) {
  // Seven literals, then a long copy of 200 bytes at each distance 1 to 7, then
  // the same copy with room behind it for wide writes.
  const Bytes start = hex("61 62 63 64 65 66 67");
  for (unsigned distance = 1; distance <= 7; ++distance) {
    // No room, a little, and enough for the decoder's wide-copy path.
    for (size_t room : {size_t{0}, size_t{64}, size_t{2000}}) {
      // The length is stored less 5, here 195 or C3, and its two high bits, which go into the
      // command byte, are zero. At distance 7 the copy starts at the very first literal.
      const unsigned d = distance - 1, length = 200;
      const size_t declared = 7 + length + room;
      // abcd as a run; a long copy carrying efg; stop.
      Bytes stream = {0x10,
                      0xFB,
                      static_cast<uint8_t>(declared >> 16),
                      static_cast<uint8_t>(declared >> 8),
                      static_cast<uint8_t>(declared),
                      0xE0,
                      0x61,
                      0x62,
                      0x63,
                      0x64,
                      static_cast<uint8_t>(0xC0 | (((length - 5) >> 8) << 2) | 3),
                      0x00,
                      static_cast<uint8_t>(d),
                      static_cast<uint8_t>(length - 5),
                      0x65,
                      0x66,
                      0x67,
                      0xFC};
      std::vector<uint8_t> out;
      ASSERT_TRUE(refpack_decode(stream.data(), stream.size(), &out)) << distance;
      Bytes expected = start;
      // Built one byte at a time, since the source of the copy runs into bytes that the copy
      // itself has written. At distance 3 the output goes on as efgefg, at distance 1 as a row of
      // g. Copying 200 bytes as one block would read places not yet written.
      for (unsigned j = 0; j < length; ++j) expected.push_back(expected[expected.size() - distance]);
      expected.resize(expected.size() + room, 0);
      EXPECT_EQ(out, expected) << "distance " << distance << " room " << room;
    }
  }
}

// In the accepted cases the first byte is 10, 11, 90 or 91, so its lowest and highest bits may be
// set or clear, while 12, 13, 92 and D0 show other bits that may not change. The second byte has
// to be FB, and FB 10 shows that the order counts.
TEST(RefpackDecode, header_test_looks_at_the_first_two_bytes_only) {
  struct HeaderCase {
    const char* bytes;
    bool refpack;
  };
  const HeaderCase cases[] = {
      {"10 FB", true},
      {"11 FB", true},
      {"10 FB 00 00 05", true},
      {"11 FB FF FF FF 00", true},
      {"12 FB", false},
      {"10 FA", false},
      {"00 FB", false},
      {"13 FB", false},
      {"90 FB", true},
      {"91 FB", true},
      {"92 FB", false},
      {"D0 FB", false},
      {"90 FA", false},
      {"10", false},
      {"", false},
      {"FB 10", false},
  };
  for (const HeaderCase& c : cases) {
    const Bytes b = hex(c.bytes);
    EXPECT_EQ(is_refpack(b.data(), b.size()), c.refpack) << c.bytes;
  }
  EXPECT_FALSE(is_refpack(nullptr, 0));
  // The length claims two bytes but there is no memory behind it, so the pointer has to be tested
  // before it is read.
  EXPECT_FALSE(is_refpack(nullptr, 2));
}

/// Streams that must not decode. Those whose fault is a copy from before the
/// output's start stay corrupt when the stream and the output go on past it.
struct CorruptCase {
  const char* what;
  const char* stream;
  bool copies_before_the_output;
};
// Several cases miss by a single byte. In 01 01 61 the command writes one literal and then copies
// from distance 2, which is one byte before the output. In 80 00 04 the distance is 5 with four
// bytes written. A new entry that copies from before the output needs its flag set, since the
// padded test below relies on it.
constexpr CorruptCase kCorruptCases[] = {
    {"empty", "", false},
    {"shorter than the 5-byte header", "10 FB 00 00", false},
    {"shorter than the 8-byte header", "11 FB 00 00 03 AA BB", false},
    {"short copy without its second byte", "10 FB 00 00 08 E0 61 62 63 64 00", false},
    {"medium copy without its third byte", "10 FB 00 00 08 E0 61 62 63 64 80 00", false},
    {"long copy without its fourth byte", "10 FB 00 00 10 E0 61 62 63 64 C0 00 00", false},
    {"copy whose literals run past the end", "10 FB 00 00 08 03 00 61", false},
    {"medium copy whose literals run past the end", "10 FB 00 00 08 80 C0 00 61 62", false},
    {"literal run past the end", "10 FB 00 00 08 E1 61 62 63 64", false},
    {"stop whose literals run past the end", "10 FB 00 00 03 FF 61", false},
    {"back-reference with nothing written yet", "10 FB 00 00 03 00 00 FC", true},
    {"back-reference one byte before the output", "10 FB 00 00 05 01 01 61 FC", true},
    {"short back-reference two bytes before the output", "10 FB 00 00 05 01 02 61 FC", true},
    {"medium back-reference before the output", "10 FB 00 00 08 E0 61 62 63 64 80 00 04 FC", true},
    {"long back-reference before the output", "10 FB 00 00 09 E0 61 62 63 64 C0 00 04 00 FC", true},
    {"literal run past the declared size", "10 FB 00 00 03 E0 61 62 63 64 FC", false},
    {"copy past the declared size", "10 FB 00 00 05 E0 61 62 63 64 00 00 FC", false},
    {"copy literals past the declared size", "10 FB 00 00 01 03 00 61 62 63 FC", false},
    {"stop literals past the declared size", "10 FB 00 00 02 FF 61 62 63", false},
    {"anything at all into an empty output", "10 FB 00 00 00 E0 61 62 63 64", false},
};

TEST(RefpackDecode, corrupt_streams_fail_and_leave_the_output_alone) {
  for (const CorruptCase& c : kCorruptCases) {
    const Bytes stream = hex(c.stream);
    // Filled beforehand, so that clearing, resizing or partly writing the vector before the fault
    // is found would be noticed.
    std::vector<uint8_t> out = {1, 2, 3};
    EXPECT_FALSE(refpack_decode(stream.data(), stream.size(), &out)) << c.what;
    EXPECT_EQ(out, Bytes({1, 2, 3})) << c.what;
    EXPECT_FALSE(test::reference_decode(stream.data(), stream.size()).has_value()) << c.what;
    size_t declared = 0;
    // Streams too short for their header have no declared size and skip this part. For the others
    // the size matches, so a refusal has to come from the commands.
    if (refpack_declared_size(stream.data(), stream.size(), &declared)) {
      // The extra byte keeps the area from being empty when the declared size is 0, so data()
      // points at real memory.
      Bytes area(declared + 1);
      EXPECT_FALSE(refpack_decode_to(stream.data(), stream.size(), area.data(), declared)) << c.what;
    }
  }
}

// The decoder runs a faster loop while at least 128 stream bytes and 1,088
// output bytes are left, and the streams above are too short to reach it. Each
// runs again with its declared size 2,000 bytes larger and 256 bytes behind
// it, through the public calls, and must be judged as the plain decoder judges
// it: a back-reference before the output still fails, now inside that loop.
TEST(RefpackDecode, corrupt_streams_padded_to_reach_the_fast_loop_fail_there_too) {
  constexpr uint32_t kMoreOutput = 2000;
  constexpr size_t kMoreStream = 256;
  for (const CorruptCase& c : kCorruptCases) {
    SCOPED_TRACE(c.what);
    Bytes stream = hex(c.stream);
    // This passes over the empty stream, the one of four bytes and the one with the 8-byte header.
    // The rest have their size in bytes 2 to 4.
    if (stream.size() < 5 || stream[0] != 0x10) continue;  // no three-byte size field to make larger
    // A declared size of 8, for example, becomes 2008, or 00 07 D8 in the three bytes.
    const uint32_t declared = (uint32_t{stream[2]} << 16 | uint32_t{stream[3]} << 8 | stream[4]) + kMoreOutput;
    stream[2] = static_cast<uint8_t>(declared >> 16);
    stream[3] = static_cast<uint8_t>(declared >> 8);
    stream[4] = static_cast<uint8_t>(declared);
    // Literal runs of 112 bytes (E0 + 27): commands that decode, whatever
    // went before them, should the stream get past its fault.
    for (size_t i = 0; i < kMoreStream; i += 113) {
      stream.push_back(0xFB);
      stream.insert(stream.end(), 112, 0x5A);
    }
    // Some streams are no longer corrupt once padded. "Copy past the declared size" writes four
    // literals and three copied bytes, which now fit into 2005, and then stops. The plain decoder
    // therefore decides what to expect, except for copies from before the output, which no padding
    // can mend.
    const std::optional<Bytes> expected = test::reference_decode(stream.data(), stream.size());
    if (c.copies_before_the_output) {
      EXPECT_FALSE(expected.has_value());
    }

    std::vector<uint8_t> out = {1, 2, 3};
    const bool decoded = refpack_decode(stream.data(), stream.size(), &out);
    EXPECT_EQ(decoded, expected.has_value());
    if (expected && decoded) {
      EXPECT_TRUE(out == *expected);
    }
    if (!decoded) {
      EXPECT_EQ(out, Bytes({1, 2, 3}));
    }

    size_t size = 0;
    ASSERT_TRUE(refpack_decoded_size(stream.data(), stream.size(), &size));
    EXPECT_EQ(size, declared);
    Bytes area(size);
    // Decoding into an area has to reach the same verdict as decoding into a vector.
    EXPECT_EQ(refpack_decode_to(stream.data(), stream.size(), area.data(), area.size()), expected.has_value());
    if (expected) {
      EXPECT_TRUE(area == *expected);
    }
  }
}

// An area that is too large is refused just like one that is too small. The accepted call writes
// three bytes and leaves the fourth, EE, alone.
TEST(RefpackDecode, decoding_into_an_area_needs_exactly_the_declared_size) {
  const Bytes stream = hex("10 FB 00 00 03 FF 61 62 63");
  Bytes area(4, 0xEE);
  EXPECT_FALSE(refpack_decode_to(stream.data(), stream.size(), area.data(), 2));
  EXPECT_FALSE(refpack_decode_to(stream.data(), stream.size(), area.data(), 4));
  ASSERT_TRUE(refpack_decode_to(stream.data(), stream.size(), area.data(), 3));
  EXPECT_EQ(area, hex("61 62 63 EE"));
  size_t declared = 0;
  EXPECT_TRUE(refpack_declared_size(stream.data(), stream.size(), &declared));
  EXPECT_EQ(declared, 3u);
  // Only the 8-byte header, with no command after it: the declared size is read from the header
  // without looking at the rest of the stream.
  const Bytes big = hex("11 FB 12 34 56 00 00 00");
  EXPECT_TRUE(refpack_declared_size(big.data(), big.size(), &declared));
  EXPECT_EQ(declared, 0x123456u);
}

TEST(RefpackDecode, agrees_with_the_plain_decoder_on_streams_of_random_commands) {
  // Sound streams of every command form with random literal counts, lengths
  // and distances (distance 1 to 20 half of the time, to cover the overlapping
  // copies), some declaring room to spare after their output.
  std::mt19937 rng(77);
  auto pick = [&](uint32_t low, uint32_t high) { return std::uniform_int_distribution<uint32_t>(low, high)(rng); };
  for (int round = 0; round < 300; ++round) {
    Bytes body;
    size_t produced = 0;
    const int commands = static_cast<int>(pick(1, 300));
    for (int c = 0; c < commands; ++c) {
      // With nothing written yet a copy that brings no literals would have no source, so the first
      // command is always a literal run.
      const uint32_t form = produced == 0 ? 3 : pick(0, 3);
      if (form == 3) {
        const uint32_t count = pick(1, 28) * 4;
        body.push_back(static_cast<uint8_t>(0xE0 + count / 4 - 1));
        for (uint32_t j = 0; j < count; ++j) body.push_back(static_cast<uint8_t>(rng()));
        produced += count;
        continue;
      }
      const uint32_t lit = pick(0, 3);
      const uint32_t limit = form == 0 ? 1024u : form == 1 ? 16384u : 131072u;
      // A command's literals are written before its copy starts, so the distance may reach back
      // over them too. The limit is the largest distance the form can store.
      const auto reach = static_cast<uint32_t>(std::min<size_t>(produced + lit, limit));
      const uint32_t distance = pick(0, 1) ? pick(1, std::min(reach, 20u)) : pick(1, reach);
      const uint32_t d = distance - 1;
      uint32_t length;
      if (form == 0) {
        length = pick(3, 10);
        // At their largest, d = 1023, length 10 and three literals, the fields give 7F, so the top
        // bit stays clear and marks the short form.
        body.push_back(static_cast<uint8_t>(((d >> 8) << 5) | ((length - 3) << 2) | lit));
        body.push_back(static_cast<uint8_t>(d));
      } else if (form == 1) {
        length = pick(4, 67);
        body.push_back(static_cast<uint8_t>(0x80 | (length - 4)));
        body.push_back(static_cast<uint8_t>((lit << 6) | (d >> 8)));
        body.push_back(static_cast<uint8_t>(d));
      } else {
        length = pick(5, 1028);
        // The largest values, d = 131071, length 1028 and three literals, give DF, just below E0
        // where literal runs begin. The ranges passed to pick() keep each form inside its own span
        // of command bytes; a wider range would turn one command into another.
        body.push_back(static_cast<uint8_t>(0xC0 | ((d >> 16) << 4) | (((length - 5) >> 8) << 2) | lit));
        body.push_back(static_cast<uint8_t>(d >> 8));
        body.push_back(static_cast<uint8_t>(d));
        body.push_back(static_cast<uint8_t>(length - 5));
      }
      for (uint32_t j = 0; j < lit; ++j) body.push_back(static_cast<uint8_t>(rng()));
      produced += lit + length;
    }
    // 300 commands of at most 1031 bytes each, plus 3000 spare, stay far below what the three size
    // bytes can hold.
    const size_t declared = produced + (round % 3 == 0 ? pick(0, 3000) : 0);
    Bytes stream = {0x10, 0xFB, static_cast<uint8_t>(declared >> 16), static_cast<uint8_t>(declared >> 8),
                    static_cast<uint8_t>(declared)};
    stream.insert(stream.end(), body.begin(), body.end());
    // Odd rounds have no stop command, and there the stream simply ends with its last byte.
    if (round % 2 == 0) stream.push_back(0xFC);
    std::vector<uint8_t> out;
    ASSERT_TRUE(refpack_decode(stream.data(), stream.size(), &out)) << "round " << round;
    const auto reference = test::reference_decode(stream.data(), stream.size());
    ASSERT_TRUE(reference.has_value()) << "round " << round;
    ASSERT_EQ(out, *reference) << "round " << round;
  }
}

TEST(RefpackDecode, agrees_with_the_plain_decoder_on_damaged_streams) {
  // Valid streams of several shapes, then damaged: bytes changed, cut short,
  // or the declared size altered. Both decoders must agree on success and
  // output, whatever the damage.
  std::mt19937 rng(20240611);
  const Bytes sources[] = {test::text_like(3000, 1),       test::image_like(4096, 2),  test::runs(5000, 3, 400),
                           test::repetitive(6000, 4, 100), test::random_bytes(700, 5), test::random_bytes(3000, 6, 3)};
  int failures = 0, successes = 0;
  for (const Bytes& source : sources) {
    std::vector<uint8_t> clean;
    ASSERT_TRUE(refpack_encode(source.data(), source.size(), &clean, nullptr));
    for (int round = 0; round < 400; ++round) {
      Bytes s = clean;
      // The four kinds of damage take turns, 100 rounds each per source. The first and last index
      // from 5 on, so the header stays intact and the fault lies among the commands. The first may
      // happen to write the value that was there already, while the last always changes one bit.
      switch (round % 4) {
        case 0:
          for (int k = 0; k < 3; ++k) s[5 + rng() % (s.size() - 5)] = static_cast<uint8_t>(rng());
          break;
        case 1:
          // The new length lies between 5 and one less than the old, so the header is kept and at
          // least one byte is lost.
          s.resize(5 + rng() % (s.size() - 5));
          break;
        case 2:  // a declared size below 64 KiB, keeping the plain decoder quick
          s[2] = 0;
          s[3 + rng() % 2] = static_cast<uint8_t>(rng());
          break;
        default:
          s[5 + rng() % (s.size() - 5)] ^= static_cast<uint8_t>(1u << (rng() % 8));
          break;
      }
      std::vector<uint8_t> out;
      const bool ok = refpack_decode(s.data(), s.size(), &out);
      const auto reference = test::reference_decode(s.data(), s.size());
      // Which streams survive the damage is not known beforehand, so agreement is the whole test,
      // and the output is compared only when both accept the stream.
      ASSERT_EQ(ok, reference.has_value()) << "round " << round;
      if (ok) {
        ASSERT_EQ(out, *reference) << "round " << round;
        ++successes;
      } else {
        ++failures;
      }
    }
  }
  // The damage must have produced both kinds of stream for the comparison to mean much.
  EXPECT_GT(failures, 100);
  // Out of 2400 damaged streams; with too few of either kind the loop could pass while hardly
  // comparing any outputs or any refusals.
  EXPECT_GT(successes, 100);
}

}  // namespace
}  // namespace korva
