// The decode through a window, a block of stream at a time, against the decode
// of a whole stream into a whole block: the same bytes, and the same verdict on
// how the stream ended, whatever the pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "korva/refpack.h"
#include "support/refpack_reference.h"

namespace korva {
namespace {

using test::Bytes;
using test::hex;

/// Decodes `stream` handed over `piece` bytes at a time, gathering the output.
RefpackResult decode_in_pieces(const Bytes& stream, size_t piece, Bytes* out, uint64_t max_size = UINT64_MAX,
                               size_t* largest_write = nullptr) {
  size_t at = 0;
  RefpackReader read = [&](uint8_t* to, size_t n) {
    // The decoder asks for at most what is left; a piece limit shows that
    // asking again for the rest works.
    size_t done = 0;
    while (done < n) {
      const size_t take = std::min({piece, n - done, stream.size() - at});
      if (take == 0) return false;
      std::memcpy(to + done, stream.data() + at, take);
      at += take;
      done += take;
    }
    return true;
  };
  out->clear();
  RefpackWriter write = [&](const uint8_t* bytes, size_t n) {
    out->insert(out->end(), bytes, bytes + n);
    if (largest_write != nullptr) *largest_write = std::max(*largest_write, n);
    return true;
  };
  return refpack_decode_stream(stream.size(), read, write, max_size);
}

Bytes wide_header(const Bytes& narrow) {
  // The same commands behind a four-byte size field.
  Bytes wide = {0x90, 0xFB, 0, narrow[2], narrow[3], narrow[4]};
  for (size_t i = 5; i < narrow.size(); ++i) wide.push_back(narrow[i]);
  return wide;
}

TEST(RefpackWindow, streams_of_every_kind_decode_as_a_whole_decode_does) {
  // Outputs that cross the window's block several times, and copies that
  // reach the full 131,072 bytes back across a block's edge.
  std::vector<Bytes> inputs = {
      test::text_like(5'000'000, 1),      test::repetitive(3'000'000, 2, 131'072),
      test::runs(4'500'000, 3),           test::random_bytes(2'300'000, 4),
      test::image_like(1'000'000, 5),     Bytes(6'000'000, 'z'),
      test::random_bytes(100, 6),         Bytes(),
  };
  for (size_t k = 0; k < inputs.size(); ++k) {
    const Bytes& input = inputs[k];
    std::vector<uint8_t> stream;
    // Past 16 MiB - 1 the narrow header cannot say the size; none of these is.
    ASSERT_TRUE(refpack_encode(input.data(), input.size(), &stream)) << k;
    for (const Bytes& s : {stream, wide_header(stream)}) {
      for (size_t piece : {size_t{1} << 30, size_t{4096}, size_t{7}}) {
        if (piece == 7 && s.size() > 200'000) continue;  // one small-piece run is enough for the long ones
        Bytes out;
        const RefpackResult r = decode_in_pieces(s, piece, &out);
        ASSERT_EQ(r.end, RefpackEnd::Complete) << k << " piece " << piece;
        EXPECT_EQ(r.declared, input.size()) << k;
        EXPECT_EQ(r.produced, input.size()) << k;
        EXPECT_EQ(r.used, s.size()) << k;
        EXPECT_TRUE(r.stopped) << k;
        ASSERT_TRUE(out == input) << k << " piece " << piece;
      }
      // The same from memory, and into a growing block.
      Bytes out;
      RefpackWriter gather = [&](const uint8_t* bytes, size_t n) {
        out.insert(out.end(), bytes, bytes + n);
        return true;
      };
      EXPECT_EQ(refpack_decode_stream(s.data(), s.size(), gather).end, RefpackEnd::Complete) << k;
      EXPECT_TRUE(out == input) << k;
      std::vector<uint8_t> whole;
      EXPECT_EQ(refpack_decode(s.data(), s.size(), &whole, UINT64_MAX).end, RefpackEnd::Complete) << k;
      EXPECT_TRUE(whole == input) << k;
    }
  }
}

TEST(RefpackWindow, the_output_comes_in_bounded_pieces_whatever_the_stream_declares) {
  // 10 FB, 16 MiB - 1 declared, one long copy of zeros after four literals,
  // then nothing: most of the output is the zero fill of a short stream.
  const Bytes stream = hex("90 FB 01 00 00 00 E0 00 00 00 00 FC");
  Bytes out;
  size_t largest = 0;
  const RefpackResult r = decode_in_pieces(stream, 1 << 20, &out, UINT64_MAX, &largest);
  EXPECT_EQ(r.end, RefpackEnd::Corrupt);  // declares more than 257 per byte
  const Bytes cut = hex("10 FB FF FF FF E0 61 62 63 64 FC");
  const RefpackResult s = decode_in_pieces(cut, 1 << 20, &out, UINT64_MAX, &largest);
  EXPECT_EQ(s.end, RefpackEnd::Short);
  EXPECT_EQ(s.declared, 16'777'215u);
  EXPECT_EQ(s.produced, 4u);
  ASSERT_EQ(out.size(), 16'777'215u);
  EXPECT_EQ(std::string(out.begin(), out.begin() + 4), "abcd");
  EXPECT_TRUE(std::all_of(out.begin() + 4, out.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_LE(largest, size_t{4} << 20);
}

struct EndCase {
  const char* what;
  const char* stream;
  RefpackEnd end;
  uint64_t produced;
  uint64_t used;
};

TEST(RefpackWindow, each_decode_tells_how_the_stream_ended) {
  const EndCase cases[] = {
      {"complete with a stop", "10 FB 00 00 04 E0 61 62 63 64 FC", RefpackEnd::Complete, 4, 11},
      {"complete without a stop", "10 FB 00 00 04 E0 61 62 63 64", RefpackEnd::Complete, 4, 10},
      {"stopped short", "10 FB 00 10 00 E0 41 42 43 44 FC", RefpackEnd::Short, 4, 11},
      {"bytes run out short", "10 FB 00 10 00 E0 41 42 43 44", RefpackEnd::Short, 4, 10},
      {"the header alone", "10 FB 00 10 00", RefpackEnd::Short, 0, 5},
      {"a stop inside the output keeps its bytes behind", "10 FB 00 00 03 FF 61 62 63 20 61 6E 64", RefpackEnd::Complete,
       3, 9},
      {"a copy from before the output", "10 FB 00 00 0A 19 05 61 FC", RefpackEnd::Corrupt, 1, 0},
      {"a copy past the declared size", "10 FB 00 00 05 19 00 61 FC", RefpackEnd::Corrupt, 0, 0},
      {"a run past the stream's end", "10 FB 00 00 08 E1 61 62", RefpackEnd::Corrupt, 0, 0},
      {"no whole header", "10 FB 00 00", RefpackEnd::Corrupt, 0, 0},
      {"a wide field that claims too much", "90 FB 00 00 10 00 FC", RefpackEnd::Corrupt, 0, 0},
  };
  for (const EndCase& c : cases) {
    const Bytes stream = hex(c.stream);
    for (size_t piece : {size_t{1}, size_t{1} << 20}) {
      Bytes out;
      const RefpackResult r = decode_in_pieces(stream, piece, &out);
      EXPECT_EQ(r.end, c.end) << c.what;
      if (c.end == RefpackEnd::Corrupt) continue;
      EXPECT_EQ(r.produced, c.produced) << c.what;
      EXPECT_EQ(r.used, c.used) << c.what;
      EXPECT_EQ(out.size(), r.declared) << c.what;
    }
    // The whole decodes agree.
    std::vector<uint8_t> whole = {0xEE};
    const RefpackResult w = refpack_decode(stream.data(), stream.size(), &whole, UINT64_MAX);
    EXPECT_EQ(w.end, c.end) << c.what;
    if (c.end == RefpackEnd::Corrupt) {
      EXPECT_EQ(whole, std::vector<uint8_t>{0xEE}) << c.what;
    }
    std::vector<uint8_t> old;
    EXPECT_EQ(refpack_decode(stream.data(), stream.size(), &old), c.end != RefpackEnd::Corrupt) << c.what;
  }
}

TEST(RefpackWindow, a_bound_refuses_a_larger_declaration_before_anything_is_made) {
  const Bytes stream = hex("90 FB FF FF FF FF FF");
  std::vector<uint8_t> out = {1, 2};
  const RefpackResult r = refpack_decode(stream.data(), stream.size(), &out, 1 << 20);
  EXPECT_EQ(r.end, RefpackEnd::Corrupt);  // 4 GiB from 1 byte of commands is no stream at all
  Bytes padded = stream;
  padded.resize(1 << 24, 0xFF);
  const RefpackResult big = refpack_decode(padded.data(), padded.size(), &out, 1 << 20);
  EXPECT_EQ(big.end, RefpackEnd::TooLarge);
  EXPECT_EQ(big.declared, 0xFFFFFFFFu);
  EXPECT_EQ(out, (std::vector<uint8_t>{1, 2}));
  const Bytes small = hex("10 FB 00 00 04 E0 61 62 63 64 FC");
  EXPECT_EQ(refpack_decode(small.data(), small.size(), &out, 3).end, RefpackEnd::TooLarge);
  EXPECT_EQ(refpack_decode(small.data(), small.size(), &out, 4).end, RefpackEnd::Complete);
  Bytes streamed;
  EXPECT_EQ(decode_in_pieces(padded, 1 << 20, &streamed, 1 << 20).end, RefpackEnd::TooLarge);
  EXPECT_TRUE(streamed.empty());
}

TEST(RefpackWindow, a_failed_read_or_write_ends_the_decode_as_such) {
  std::vector<uint8_t> stream;
  const Bytes input = test::text_like(3'000'000, 9);
  ASSERT_TRUE(refpack_encode(input.data(), input.size(), &stream));
  size_t reads = 0;
  RefpackReader failing_read = [&](uint8_t* to, size_t n) {
    if (++reads > 1) return false;
    std::memcpy(to, stream.data(), n);
    return true;
  };
  EXPECT_EQ(refpack_decode_stream(stream.size(), failing_read, nullptr).end, RefpackEnd::ReadFailed);
  RefpackWriter refusing = [](const uint8_t*, size_t) { return false; };
  EXPECT_EQ(refpack_decode_stream(stream.data(), stream.size(), refusing).end, RefpackEnd::WriteFailed);
}

struct WholeCase {
  const char* what;
  const char* bytes;
  bool whole;
};

TEST(RefpackWindow, only_bytes_that_are_all_stream_count_as_one) {
  const WholeCase cases[] = {
      {"a complete stream", "10 FB 00 00 04 E0 61 62 63 64 FC", true},
      {"a complete stream without a stop", "10 FB 00 00 04 E0 61 62 63 64", true},
      {"padding of zeros after the stop", "10 FB 00 00 04 E0 61 62 63 64 FC 00 00 00", true},
      {"a wide header", "90 FB 00 00 00 04 E0 61 62 63 64 FC", true},
      {"data behind a stop", "10 FB 00 00 03 FF 61 62 63 20 61 6E 64 20 74 68 65 20 72 65 73 74", false},
      {"a short stream", "10 FB 00 10 00 E0 41 42 43 44 FC", false},
      {"a corrupt stream", "10 FB 00 00 0A 19 05 61 FC", false},
      {"sixteen zeros behind the stop", "10 FB 00 00 01 FD 61 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
       false},
      {"a nonzero byte behind the stop", "10 FB 00 00 01 FD 61 00 01", false},
      {"not a stream at all", "12 FB 00 00 01 FD 61", false},
  };
  for (const WholeCase& c : cases) {
    const Bytes bytes = hex(c.bytes);
    EXPECT_EQ(refpack_is_whole_stream(bytes.data(), bytes.size()), c.whole) << c.what;
  }
}

}  // namespace
}  // namespace korva
