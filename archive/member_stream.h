#pragma once
// Members' bytes in large sequential pieces: reads of an archive through one
// window, and copies of any size through a buffer of bounded size.

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "base/byte_block.h"

namespace korva {

/// The most that a copy or a read-ahead holds at once.
inline constexpr size_t kMemberChunk = size_t{1} << 20;

/// Reads byte ranges of one open file, mostly in order: each read that misses
/// the window fills it with the next kMemberChunk bytes from where it starts.
class RangeReader {
 public:
  explicit RangeReader(FILE* file) : file_(file) {}

  /// The file's length, asked once; false when it cannot be told.
  bool length(uint64_t* length);
  /// n bytes at `offset` into `out`; false when they cannot all be read.
  bool read(uint64_t offset, uint8_t* out, size_t n);

 private:
  FILE* file_;
  ByteBlock window_;
  uint64_t window_start_ = 0;
  size_t window_size_ = 0;
  bool length_known_ = false;
  bool length_ok_ = false;
  uint64_t length_ = 0;
};

}  // namespace korva
