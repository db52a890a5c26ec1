#pragma once
// An owned byte block that holds one member's bytes while the archive reads
// it whole, decoded or as stored.

#include <cstdint>
#include <cstdio>
#include <string>

#include "korva/errors.h"
#include "korva/refpack.h"

namespace korva {

class DataBuffer {
 public:
  DataBuffer() = default;
  ~DataBuffer() { release(); }
  DataBuffer(const DataBuffer&) = delete;
  DataBuffer& operator=(const DataBuffer&) = delete;

  uint8_t* bytes = nullptr;  ///< the content, or null
  uint32_t size = 0;         ///< content length

  /// Frees the block and empties the buffer.
  void release();
  /// Reads n bytes at `position` of the stream. ERR_FAILURE without memory,
  /// ERR_READ when fewer bytes arrive (the buffer then holds no content).
  Error load(FILE* stream, uint64_t position, uint32_t n);
  /// Replaces a RefPack stream by what it decodes to; other content stays.
  /// ERR_FAILURE when decoding fails; the stream then stays, and `no_memory`
  /// (when given) tells whether it was for want of memory rather than a
  /// corrupt stream.
  Error uncompress(bool* no_memory = nullptr);

 private:
  /// Replaces the block by one of at least n bytes (content undefined).
  bool reserve_block(size_t n);
  /// Puts a block of the given capacity in place of the current one.
  void adopt(uint8_t* block, size_t capacity, uint32_t n);

  /// What the block holds when it came from the big-block cache; 0 otherwise.
  size_t capacity_ = 0;
};

}  // namespace korva
