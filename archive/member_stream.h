#pragma once
// Members' bytes in large sequential pieces: reads of an archive through one
// window, and copies of any size through a buffer of bounded size; and what a
// member's first bytes tell of it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <cstdio>

#include "base/byte_block.h"
#include "refpack/refpack.h"

namespace korva {

/// The most that a copy or a read-ahead holds at once.
inline constexpr size_t kMemberChunk = size_t{1} << 20;

/// Reads byte ranges of one open file, mostly in order: each read that misses
/// the window fills it with the next `window` bytes from where it starts, and
/// a read as large as the window goes straight to its destination.
class RangeReader {
 public:
  explicit RangeReader(FILE* file, size_t window = kMemberChunk) : file_(file), capacity_(window) {}

  /// The file's length, asked once; false when it cannot be told.
  bool length(uint64_t* length);
  /// n bytes at `offset` into `out`; false when they cannot all be read.
  bool read(uint64_t offset, uint8_t* out, size_t n);

 private:
  FILE* file_;
  size_t capacity_;
  ByteBlock window_;
  uint64_t window_start_ = 0;
  size_t window_size_ = 0;
  bool length_known_ = false;
  bool length_ok_ = false;
  uint64_t length_ = 0;
};

/// A RefPack header is at most this long: all that is asked of a member's
/// first bytes.
inline constexpr size_t kMemberHeadBytes = kRefpackLongestHeader;

/// What a member's first bytes say of it: whether it is a RefPack stream, the
/// size the stream declares, and whether it is too long to be one.
struct MemberHead {
  size_t wanted = 0;           ///< the bytes asked for: the member's size, up to kMemberHeadBytes
  size_t have = 0;             ///< the bytes that could be read, up to `wanted`
  bool refpack = false;        ///< begins with a RefPack header
  bool declares_size = false;  ///< the bytes hold a whole RefPack header (only when `refpack`)
  size_t declared = 0;         ///< the size that header declares
  /// Bytes beyond the longest stream that could decode to the declared size:
  /// no stream at all, and handed on as stored.
  bool longer_than_any_stream = false;

  bool whole() const { return have == wanted; }
  /// A stream to decode rather than to copy.
  bool decodable() const { return refpack && !longer_than_any_stream; }
};

/// The one reading of a member's first `have` bytes (of `size` in all).
MemberHead member_head(const uint8_t* head, size_t have, uint64_t size);

/// Members' first bytes through one window of the file: members mostly lie in
/// order, so one read answers for many small ones instead of a seek and a
/// read for each. A member below 2 bytes costs no read at all.
class HeadProbe {
 public:
  /// `window`: the bytes read at once, at least kMemberHeadBytes; a lone
  /// question needs no more than that, a listing of many members far more.
  HeadProbe(FILE* file, size_t window);

  MemberHead probe(uint64_t offset, uint32_t size);

 private:
  FILE* file_;
  ByteBlock window_;
  size_t window_size_;
  uint64_t start_ = 0;
  size_t have_ = 0;
};

/// How a member's bytes were handed on.
enum class MemberRead { Ok, ReadFailed, NoMemory, WriteRefused };

/// The one way members' bytes leave the archive's file, for every caller:
/// through one window of it, as stored (whole or in pieces) or decoded to the
/// size their stream declares. A claim the file cannot hold is refused before
/// anything is allocated for it.
class MemberReader {
 public:
  /// `window`: the bytes read at once. One reader over many members in file
  /// order wants a large one; a reader of one member, its size.
  explicit MemberReader(FILE* file, size_t window = kMemberChunk) : source_(file, window) {}
  /// The window a reader of one member of `size` bytes wants.
  static size_t window_for(uint64_t size);

  /// Whether the file as it is now holds `size` bytes at `offset`; false
  /// too when its length cannot be told.
  bool holds(uint64_t offset, uint64_t size);
  /// What the member's first bytes say of it; `whole()` is false when they
  /// cannot be read.
  MemberHead head(uint64_t offset, uint64_t size);
  /// n stored bytes at `offset` into `out`.
  bool read(uint64_t offset, uint8_t* out, size_t n) { return source_.read(offset, out, n); }
  /// The stored bytes to `write` in pieces of at most kMemberChunk.
  MemberRead copy(uint64_t offset, uint64_t size, const RefpackWriter& write);
  /// The stream of `size` bytes at `offset` decoded through a window, its
  /// output handed to `write` as it comes (nowhere when empty: a check), so
  /// memory stays bounded whatever the stream declares.
  RefpackResult decode(uint64_t offset, uint64_t size, const RefpackWriter& write, uint64_t max_size = UINT64_MAX);

 private:
  RangeReader source_;
  ByteBlock piece_;
};

/// The window of a probe that runs over every member.
inline constexpr size_t kListingWindow = 16 * 1024;

/// The file's length as it is now; 0 when it cannot be opened.
uint64_t file_length_now(const std::string& path);

}  // namespace korva
