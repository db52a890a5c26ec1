#include "refpack/data_buffer.h"

#include <cstdint>
#include <cstdio>

#include "platform/platform.h"
#include "refpack/big_blocks.h"
#include "refpack/refpack.h"

namespace korva {

namespace {

// Blocks filled from files keep this much room after the content.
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
