// Streams whose size fields are four bytes wide (the 0x80 bit of the first
// byte: 90 FB, and 91 FB with a second field), as other encoders write them
// for 16 MiB and more: recognised, sized and decoded wherever a stream is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "korva/archive.h"
#include "korva/refpack.h"
#include "refpack/refpack.h"
#include "support/e2e.h"
#include "support/file_conversion.h"
#include "support/refpack_reference.h"

namespace korva {
namespace {

using test::Bytes;
using test::hex;

/// The same commands behind the wide header: 90 FB and the size in four
/// bytes, or 91 FB with a second four-byte field after it.
Bytes widened(const Bytes& narrow, bool second_field = false, uint32_t declared_override = 0) {
  const size_t narrow_header = (narrow[0] & 1) ? 8 : 5;
  const uint32_t declared =
      declared_override != 0 ? declared_override : (uint32_t{narrow[2]} << 16) | (uint32_t{narrow[3]} << 8) | narrow[4];
  Bytes wide = {static_cast<uint8_t>(second_field ? 0x91 : 0x90),
                0xFB,
                static_cast<uint8_t>(declared >> 24),
                static_cast<uint8_t>(declared >> 16),
                static_cast<uint8_t>(declared >> 8),
                static_cast<uint8_t>(declared)};
  if (second_field) {
    for (uint8_t b : {0xAA, 0xBB, 0xCC, 0xDD}) wide.push_back(b);
  }
  wide.insert(wide.end(), narrow.begin() + static_cast<std::ptrdiff_t>(narrow_header), narrow.end());
  return wide;
}

Bytes encode(const Bytes& in) {
  std::vector<uint8_t> out;
  EXPECT_TRUE(refpack_encode(in.data(), in.size(), &out));
  return out;
}

/// A stream of exactly n bytes 'r' past the 24-bit limit: one literal, then
/// copies of 1,028 at distance 1, the last one shorter, with a wide header.
Bytes long_run_stream(uint32_t n) {
  Bytes s = {0x90,
             0xFB,
             static_cast<uint8_t>(n >> 24),
             static_cast<uint8_t>(n >> 16),
             static_cast<uint8_t>(n >> 8),
             static_cast<uint8_t>(n)};
  uint32_t left = n - 1;
  bool first = true;
  while (left > 0) {
    const uint32_t length = left >= 1028 ? 1028 : left >= 5 ? left : 0;
    if (length == 0) break;
    const uint32_t l5 = length - 5;
    s.push_back(static_cast<uint8_t>(0xC0 | ((l5 >> 8) << 2) | (first ? 1 : 0)));
    s.push_back(0);
    s.push_back(0);
    s.push_back(static_cast<uint8_t>(l5));
    if (first) s.push_back('r');
    first = false;
    left -= length;
  }
  s.push_back(static_cast<uint8_t>(0xFC + left));
  for (uint32_t j = 0; j < left; ++j) s.push_back('r');
  return s;
}

TEST(RefpackWideHeader, decodes_exactly_as_the_narrow_header_does) {
  const Bytes inputs[] = {Bytes{}, test::bytes_of("abc"), test::bytes_of("hello hello hello world"),
                          test::text_like(100000, 1), test::runs(50000, 2)};
  for (const Bytes& in : inputs) {
    const Bytes narrow = encode(in);
    for (bool second : {false, true}) {
      const Bytes wide = widened(narrow, second);
      ASSERT_TRUE(is_refpack(wide.data(), wide.size()));
      size_t declared = 0;
      ASSERT_TRUE(refpack_declared_size(wide.data(), wide.size(), &declared));
      EXPECT_EQ(declared, in.size());
      std::vector<uint8_t> out;
      ASSERT_TRUE(refpack_decode(wide.data(), wide.size(), &out)) << in.size() << " " << second;
      EXPECT_TRUE(out == in);
      EXPECT_TRUE(test::reference_decode(wide.data(), wide.size()) == in);
    }
  }
}

TEST(RefpackWideHeader, a_stream_past_16_mib_decodes_to_its_declared_size) {
  const uint32_t n = (uint32_t{1} << 24) + 4321;
  const Bytes s = long_run_stream(n);
  std::vector<uint8_t> out;
  ASSERT_TRUE(refpack_decode(s.data(), s.size(), &out));
  ASSERT_EQ(out.size(), n);
  EXPECT_EQ(std::count(out.begin(), out.end(), 'r'), static_cast<std::ptrdiff_t>(n));
  const auto plain = test::reference_decode(s.data(), s.size());
  ASSERT_TRUE(plain.has_value());
  EXPECT_TRUE(*plain == out);
}

TEST(RefpackWideHeader, cut_short_or_impossible_headers_are_refused) {
  struct Case {
    const char* what;
    const char* stream;
  };
  const Case cases[] = {
      {"the size field cut short", "90 FB 00 00 03"},
      {"the second field cut short", "91 FB 00 00 00 03 00 00 00"},
      {"more declared than 257 per stream byte", "90 FB 00 00 06 07 CD 00 00 FF 72 FC"},
      {"4 GiB from a few bytes", "90 FB FF FF FF FF FC"},
      {"a copy from before the start", "90 FB 00 00 00 05 00 00 FC"},
  };
  for (const Case& c : cases) {
    const Bytes s = hex(c.stream);
    std::vector<uint8_t> out = {7};
    EXPECT_FALSE(refpack_decode(s.data(), s.size(), &out)) << c.what;
    EXPECT_EQ(out, Bytes{7}) << c.what;
    EXPECT_FALSE(test::reference_decode(s.data(), s.size()).has_value()) << c.what;
  }
  // The declared size itself is still told from the header alone.
  const Bytes s = hex("90 FB FF FF FF FF FC");
  size_t declared = 0;
  if (sizeof(size_t) > 4) {
    ASSERT_TRUE(refpack_declared_size(s.data(), s.size(), &declared));
    EXPECT_EQ(declared, 0xFFFFFFFFu);
  }
  // Up to 257 per byte after the header is taken; the rest is cleared, as
  // for any stream that ends early.
  const Bytes most = hex("90 FB 00 00 06 06 CD 00 00 FF 72 FC");
  std::vector<uint8_t> out;
  ASSERT_TRUE(refpack_decode(most.data(), most.size(), &out));
  ASSERT_EQ(out.size(), 1542u);
  EXPECT_EQ(std::count(out.begin(), out.begin() + 1029, 'r'), 1029);
  EXPECT_EQ(std::count(out.begin() + 1029, out.end(), 0), 1542 - 1029);
}

TEST(RefpackWideHeader, the_archive_lists_reads_and_extracts_such_a_member) {
  test::TempDir dir;
  const Bytes content = test::text_like(70000, 3);
  const Bytes wide = widened(encode(content));
  const std::string path = (dir / "w.viv").string();
  {
    Archive archive;
    ASSERT_EQ(archive.create(path), Error::Ok);
    ASSERT_EQ(archive.add("wide.txt", wide, Storage::Compressed), Error::Ok);
    ASSERT_EQ(archive.save(), Error::Ok);
  }
  Archive archive;
  ASSERT_EQ(archive.open(path), Error::Ok);
  const std::vector<ArchiveMember> members = archive.members();
  ASSERT_EQ(members.size(), 1u);
  // Already a stream: stored as it is, not compressed again.
  EXPECT_EQ(members[0].size, wide.size());
  EXPECT_TRUE(members[0].compressed);
  EXPECT_EQ(members[0].decoded_size, content.size());
  std::vector<uint8_t> decoded;
  ASSERT_EQ(archive.read_member(0, &decoded, true), Error::Ok);
  EXPECT_TRUE(decoded == content);
  ASSERT_EQ(archive.extract("*", (dir / "out").string()), Error::Ok);
  const std::string extracted = dir.read("out/wide.txt");
  EXPECT_TRUE(Bytes(extracted.begin(), extracted.end()) == content);
}

TEST(RefpackWideHeader, a_loose_file_is_uncompressed_and_never_compressed_again) {
  test::TempDir dir;
  const Bytes content = test::text_like(50000, 4);
  const Bytes wide = widened(encode(content), true);
  dir.write("w.bin", std::string(wide.begin(), wide.end()));
  ASSERT_EQ(test::compress_in_place((dir / "w.bin").string()), Error::Ok);
  EXPECT_EQ(dir.read("w.bin"), std::string(wide.begin(), wide.end()));
  ASSERT_EQ(test::uncompress_in_place((dir / "w.bin").string()), Error::Ok);
  EXPECT_EQ(dir.read("w.bin"), std::string(content.begin(), content.end()));
}

}  // namespace
}  // namespace korva
