#pragma once
// An owned byte block that holds one member's or one file's bytes while they
// move between archive, codec and files, and the whole-file operations.

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/error_code.h"

namespace korva {

class DataBuffer {
 public:
  DataBuffer() = default;
  ~DataBuffer() { release(); }
  DataBuffer(const DataBuffer&) = delete;
  DataBuffer& operator=(const DataBuffer&) = delete;

  uint8_t* bytes = nullptr;  ///< the content, or null
  uint32_t size = 0;         ///< content length
  bool owns = true;          ///< the buffer frees `bytes`

  /// Frees an owned block and empties the buffer.
  void release();
  /// Reads n bytes at `position` of the stream. ERR_FAILURE without memory,
  /// ERR_READ when fewer bytes arrive (the buffer then holds no content).
  ErrorCode load(FILE* stream, uint64_t position, uint32_t n);
  /// A copy of n bytes. ERR_FAILURE without memory.
  ErrorCode assign(const uint8_t* data, uint32_t n);
  /// A copy of another buffer's content (empty when it has none).
  ErrorCode assign_from(const DataBuffer& other);
  /// Writes the content at the stream's position. ERR_FAILURE without a block,
  /// ERR_WRITE when not all was written.
  ErrorCode write_to(FILE* stream) const;
  /// Replaces the content by its RefPack stream, unless it already is one.
  /// ERR_FAILURE when the encoder fails; the content then stays.
  ErrorCode compress();
  /// Replaces a RefPack stream by what it decodes to; other content stays.
  /// ERR_FAILURE when decoding fails; the stream then stays.
  ErrorCode uncompress();
  /// Takes over a block allocated with std::malloc.
  void take(uint8_t* block, uint32_t n);
};

/// Reads a whole file into `buffer`. False when it cannot be opened, is 3 bytes
/// or shorter, is 4 GiB or longer, or cannot be read whole.
bool read_whole_file(const std::string& path, DataBuffer* buffer);

/// Writes n bytes to a new file that then replaces whatever is at the path (a
/// link there is replaced, never followed): 0, ERR_OPEN when the new file cannot
/// be made, ERR_WRITE when it cannot be written or renamed (it is removed then).
ErrorCode write_whole_file(const std::string& path, const uint8_t* data, uint32_t n);

/// Compress or uncompress a loose file in place. The old content is never lost:
/// the new content goes to a new file beside the real one (links are followed),
/// flushed, given the original's permissions, and renamed over it.
/// 0, ERR_OPEN, ERR_READ or ERR_WRITE.
ErrorCode compress_file(const std::string& path);
ErrorCode uncompress_file(const std::string& path);

}  // namespace korva
