#include "refpack/data_buffer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "refpack/big_blocks.h"
#include "refpack/refpack.h"

namespace korva {

namespace {

// Blocks filled from files and copies keep this much room after the content.
constexpr size_t kSpare = 2048;

}  // namespace

void DataBuffer::release() {
  recycle_block(bytes, capacity_);
  bytes = nullptr;
  size = 0;
  capacity_ = 0;
}

void DataBuffer::adopt(uint8_t* block, size_t capacity, uint32_t n) {
  release();
  bytes = block;
  size = n;
  capacity_ = capacity;
}

void DataBuffer::take(uint8_t* block, uint32_t n) { adopt(block, 0, n); }

bool DataBuffer::reserve_block(size_t n) {
  release();
  size_t capacity = 0;
  uint8_t* block = obtain_block(n, &capacity);
  if (block == nullptr) return false;
  adopt(block, capacity, 0);
  return true;
}

Error DataBuffer::load(FILE* stream, uint64_t position, uint32_t n) {
  release();
  // A position past the end shows as a short read, like any other.
  const bool placed = stream != nullptr && platform::seek_to(stream, position);
  // Sizes come from archive directories: a claim the file cannot hold is a
  // short read before it can make us allocate gigabytes.
  uint64_t length = 0;
  if (placed && platform::stream_length(stream, &length) && (position > length || n > length - position)) {
    return Error::Read;
  }
  if (uint64_t{n} > uint64_t{SIZE_MAX} - kSpare || !reserve_block(size_t{n} + kSpare)) return Error::Failure;
  if (!placed || std::fread(bytes, 1, n, stream) != n) return Error::Read;
  size = n;
  return Error::Ok;
}

Error DataBuffer::assign(const uint8_t* data, uint32_t n) {
  // Copied before the old block goes, so that a buffer may be given its own bytes.
  size_t capacity = 0;
  uint8_t* block = uint64_t{n} <= uint64_t{SIZE_MAX} - kSpare ? obtain_block(size_t{n} + kSpare, &capacity) : nullptr;
  if (block != nullptr && n != 0) std::memcpy(block, data, n);
  if (block == nullptr) {
    release();
    return Error::Failure;
  }
  adopt(block, capacity, n);
  return Error::Ok;
}

Error DataBuffer::assign_from(const DataBuffer& other) {
  if (&other == this) return Error::Ok;
  release();
  if (other.bytes == nullptr || other.size == 0) return Error::Ok;
  return assign(other.bytes, other.size);
}

Error DataBuffer::write_to(FILE* stream) const {
  if (bytes == nullptr) return Error::Failure;
  if (size == 0) return Error::Ok;
  if (stream == nullptr || std::fwrite(bytes, 1, size, stream) != size) return Error::Write;
  return Error::Ok;
}

Error DataBuffer::compress(ConsoleLog* progress, CompressionLevel level) {
  // Only bytes that are all one stream are left as they are: a file that
  // merely begins like one would lose the rest at its first decode.
  if (refpack_is_whole_stream(bytes, size)) return Error::Ok;
  // Refused before any block is sized for it, and before any progress dot.
  if (size > kRefpackMaxInput) return Error::Failure;
  const size_t bound = refpack_encode_bound(size);
  size_t capacity = 0;
  uint8_t* block = obtain_block(bound, &capacity);
  if (block == nullptr) return Error::Failure;
  const size_t length = refpack_encode_into(bytes, size, block, bound, progress, level);
  if (length == 0) {
    recycle_block(block, capacity);
    return Error::Failure;
  }
  if (capacity == 0) {
    // Give back the room that the worst case needed and this input did not
    // (a big block stays whole for the next file).
    if (auto* fitted = static_cast<uint8_t*>(std::realloc(block, length))) block = fitted;
  }
  adopt(block, capacity, static_cast<uint32_t>(length));
  return Error::Ok;
}

Error DataBuffer::uncompress(bool* no_memory) {
  if (no_memory) *no_memory = false;
  if (!is_refpack(bytes, size)) return Error::Ok;
  // The block grows with what the stream makes, so a header that lies
  // about the size costs no more than the stream's true output.
  uint8_t* block = nullptr;
  const RefpackResult decoded = refpack_decode_whole(bytes, size, &block, UINT32_MAX);
  if (block == nullptr) {
    if (no_memory) *no_memory = decoded.end == RefpackEnd::NoMemory;
    return Error::Failure;
  }
  adopt(block, 0, static_cast<uint32_t>(decoded.declared));
  return Error::Ok;
}

}  // namespace korva
