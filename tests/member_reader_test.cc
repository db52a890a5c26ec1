// The one reader of members' bytes: ranges read whole or in pieces through its
// window, claims the file cannot hold refused, streams decoded to their
// declared size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "archive/member_stream.h"
#include "platform/platform.h"
#include "refpack/refpack.h"
#include "support/e2e.h"
#include "support/refpack_reference.h"

namespace korva {
namespace {

using test::Bytes;
using test::hex;
using test::TempDir;

// Built from the iterator range, so zero bytes in a stream are kept.
std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

/// An open file holding `bytes`, closed with the object.
class FileHolding {
 public:
  // The bytes are written in full before the file is opened for reading. A failed open leaves
  // file_ null without a word, so each test asserts get() before it makes a reader.
  FileHolding(const TempDir& dir, const std::string& bytes) {
    dir.write("members.bin", bytes);
    file_ = platform::open_file((dir / "members.bin").string(), "rb");
  }
  // fclose must not be given null. Each test declares its TempDir first, so the file is closed
  // before the TempDir is destroyed.
  ~FileHolding() {
    if (file_ != nullptr) std::fclose(file_);
  }
  FileHolding(const FileHolding&) = delete;
  FileHolding& operator=(const FileHolding&) = delete;
  FILE* get() const { return file_; }

 private:
  FILE* file_ = nullptr;
};

/// What `copy` handed on, in pieces.
struct Collected {
  std::string bytes;
  size_t pieces = 0;
  // The returned writer holds `this`, so the Collected must outlive it and stay where it is. It
  // accepts whatever it is given and counts calls, not bytes.
  RefpackWriter writer() {
    return [this](const uint8_t* b, size_t n) {
      bytes.append(reinterpret_cast<const char*>(b), n);
      ++pieces;
      return true;
    };
  }
};

TEST(MemberReader, reads_ranges_at_any_position_through_windows_of_any_size) {
  TempDir dir;
  FileHolding file(dir, "0123456789");
  ASSERT_NE(file.get(), nullptr);
  struct Range {
    uint64_t offset;
    size_t n;
    const char* bytes;
  };
  // The offsets go back as well as forward, so the one reader per window must serve a range that
  // lies before the last one it read. {10, 0} starts exactly at the end of the file and is still a
  // valid, empty range.
  const Range ranges[] = {{3, 4, "3456"}, {0, 10, "0123456789"}, {9, 1, "9"}, {10, 0, ""}, {2, 3, "234"}};
  for (size_t window : {size_t{1}, size_t{4}, kMemberChunk}) {
    MemberReader reader(file.get(), window);
    for (const Range& r : ranges) {
      std::string out(r.n, '\0');
      EXPECT_TRUE(reader.read(r.offset, reinterpret_cast<uint8_t*>(out.data()), r.n)) << window << " " << r.offset;
      EXPECT_EQ(out, r.bytes) << window << " " << r.offset;
    }
  }
}

TEST(MemberReader, a_claim_the_file_cannot_hold_is_refused_and_reads_nothing) {
  TempDir dir;
  FileHolding file(dir, "0123456789");
  ASSERT_NE(file.get(), nullptr);
  struct Claim {
    uint64_t offset;
    uint64_t size;
    bool held;
  };
  // {8, 2} ends exactly at byte 10 and {8, 3} one past it. The last two rows catch sums that wrap:
  // 4 + 0xFFFFFFFF is 3 in 32 bits, and UINT64_MAX + 1 is 0 in 64, either of which would seem to
  // lie inside the file.
  const Claim claims[] = {{0, 10, true},  {10, 0, true},  {8, 2, true},          {8, 3, false},
                          {10, 1, false}, {1000, 4, false}, {0, 11, false}, {4, 0xFFFFFFFFu, false},
                          {UINT64_MAX, 1, false}};
  for (const Claim& c : claims) {
    MemberReader reader(file.get());
    EXPECT_EQ(reader.holds(c.offset, c.size), c.held) << c.offset << " " << c.size;
    // Only refused claims that fit in `out` are also read; the claim of 0xFFFFFFFF bytes is judged
    // by holds() alone.
    if (!c.held && c.size <= 64) {
      uint8_t out[64];
      EXPECT_FALSE(reader.read(c.offset, out, static_cast<size_t>(c.size))) << c.offset << " " << c.size;
    }
  }
  // Without a file even the empty range at 0 is refused, though an open file holds an empty range
  // at its very end.
  MemberReader no_file(nullptr);
  EXPECT_FALSE(no_file.holds(0, 0));
}

TEST(MemberReader, a_head_tells_streams_from_other_bytes_and_spends_no_read_below_two_bytes) {
  TempDir dir;
  // "ab", a stream of 10 'a', one byte, then a stream header cut by the end.
  const std::string bytes = "ab" + text(hex("10 FB 00 00 0A 19 00 61 FC")) + "z" + text(hex("10 FB"));
  FileHolding file(dir, bytes);
  ASSERT_NE(file.get(), nullptr);
  struct Head {
    uint64_t offset;
    uint64_t size;
    bool whole;
    bool decodable;
  };
  // The file is 14 bytes: "ab" at 0, the stream at 2 to 10, "z" at 11 and the cut header at 12.
  // {12, 2} is decodable because the two signature bytes are enough to tell, while {12, 5} would
  // end at 17 and so is not whole.
  const Head heads[] = {{0, 2, true, false},  {2, 9, true, true},   {11, 1, true, false},
                        {11, 0, true, false}, {12, 2, true, true}, {12, 5, false, false}};
  for (const Head& h : heads) {
    MemberReader reader(file.get(), MemberReader::window_for(h.size));
    const MemberHead head = reader.head(h.offset, h.size);
    EXPECT_EQ(head.whole(), h.whole) << h.offset << " " << h.size;
    EXPECT_EQ(head.decodable(), h.decodable) << h.offset << " " << h.size;
  }
}

TEST(MemberReader, a_copy_hands_on_the_stored_bytes_in_pieces_of_at_most_a_chunk) {
  TempDir dir;
  std::string bytes(kMemberChunk * 2 + 5, '\0');
  // i * 7 alone repeats every 256 bytes in a char; adding i / 251 breaks that period, so a piece
  // from a wrong offset is easier to catch.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  FileHolding file(dir, bytes);
  ASSERT_NE(file.get(), nullptr);
  MemberReader reader(file.get());
  Collected all;
  EXPECT_EQ(reader.copy(3, bytes.size() - 3, all.writer()), MemberRead::Ok);
  EXPECT_TRUE(all.bytes == bytes.substr(3));
  // From offset 3 there are 2 * kMemberChunk + 2 bytes left, so the pieces are two full chunks and
  // one of 2 bytes.
  EXPECT_EQ(all.pieces, 3u);
  Collected none;
  EXPECT_EQ(reader.copy(5, 0, none.writer()), MemberRead::Ok);
  EXPECT_EQ(none.pieces, 0u);
  Collected past;
  EXPECT_EQ(reader.copy(bytes.size() - 2, 3, past.writer()), MemberRead::ReadFailed);
  size_t offered = 0;
  // The refusal must end the copy at once: offering the piece again or going on would take the sum
  // past 100.
  EXPECT_EQ(reader.copy(0, 100, [&](const uint8_t*, size_t n) {
              offered += n;
              return false;
            }),
            MemberRead::WriteRefused);
  EXPECT_EQ(offered, 100u);
}

TEST(MemberReader, a_decode_gives_the_declared_size_or_says_why_not) {
  struct DecodeCase {
    const char* what;
    const char* stream;
    RefpackEnd end;
    std::string output;
  };
  // In the first stream 00 00 0A declares 10 bytes; 19 00 takes one literal, 'a', and copies 9
  // more from one byte back. The long header has three further bytes, AA BB CC, which leave the
  // output as it is. The corrupt stream opens with a copy when there is no output yet to copy
  // from.
  const DecodeCase cases[] = {
      {"a stream", "10 FB 00 00 0A 19 00 61 FC", RefpackEnd::Complete, std::string(10, 'a')},
      {"a stream with the long header", "11 FB 00 00 03 AA BB CC FF 61 62 63", RefpackEnd::Complete, "abc"},
      {"fewer bytes than declared are padded with zeros", "10 FB 00 00 06 E0 61 62 63 64", RefpackEnd::Short,
       std::string("abcd\0\0", 6)},
      {"an empty stream", "10 FB 00 00 00 FC", RefpackEnd::Complete, ""},
      {"a corrupt stream", "10 FB 00 00 03 00 00 FC", RefpackEnd::Corrupt, ""},
  };
  for (const DecodeCase& c : cases) {
    TempDir dir;
    // Behind some bytes, as a member lies in an archive.
    const std::string stream = text(hex(c.stream));
    // "head" is why the stream starts at 4. The short stream has no stop command, so a decoder
    // that ran past the given size would take the 't' of "tail" for its next command.
    FileHolding file(dir, "head" + stream + "tail");
    ASSERT_NE(file.get(), nullptr);
    MemberReader reader(file.get(), MemberReader::window_for(stream.size()));
    Collected out;
    const RefpackResult decoded = reader.decode(4, stream.size(), out.writer());
    EXPECT_EQ(decoded.end, c.end) << c.what;
    if (decoded.decoded()) {
      EXPECT_EQ(out.bytes, c.output) << c.what;
    }
    // A check: the same verdict with the output going nowhere.
    EXPECT_EQ(reader.decode(4, stream.size(), nullptr).end, c.end) << c.what;
  }
}

TEST(MemberReader, large_streams_decode_whole_through_the_window_and_a_lying_size_is_too_large) {
  const Bytes original = test::image_like(3u << 20, 8);
  std::vector<uint8_t> stream;
  ASSERT_TRUE(refpack_encode(original.data(), original.size(), &stream, nullptr));
  TempDir dir;
  std::string bytes = text(stream);
  bytes.insert(bytes.begin(), 'x');
  FileHolding file(dir, bytes);
  ASSERT_NE(file.get(), nullptr);
  MemberReader reader(file.get());
  Collected out;
  const RefpackResult decoded = reader.decode(1, stream.size(), out.writer());
  EXPECT_EQ(decoded.end, RefpackEnd::Complete);
  EXPECT_TRUE(out.bytes == text(original));
  // One byte less than the stream declares is already too little for the limit.
  EXPECT_EQ(reader.decode(1, stream.size(), nullptr, original.size() - 1).end, RefpackEnd::TooLarge);
  // Past the end of the file: the read fails, whatever was decoded before.
  EXPECT_EQ(reader.decode(1, stream.size() + 1, nullptr).end, RefpackEnd::ReadFailed);
}

}  // namespace
}  // namespace korva
