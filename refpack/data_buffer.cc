#include "refpack/data_buffer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "refpack/refpack.h"

namespace korva {

namespace {

// Blocks filled from files and copies keep this much room after the content.
constexpr size_t kSpare = 2048;

uint8_t* allocate_with_spare(uint64_t n) {
  if (n > SIZE_MAX - kSpare) return nullptr;
  return static_cast<uint8_t*>(std::malloc(static_cast<size_t>(n) + kSpare));
}


}  // namespace

void DataBuffer::release() {
  std::free(bytes);
  bytes = nullptr;
  size = 0;
}

void DataBuffer::take(uint8_t* block, uint32_t n) {
  release();
  bytes = block;
  size = n;
}

ErrorCode DataBuffer::load(FILE* stream, uint64_t position, uint32_t n) {
  release();
  // A position past the end shows as a short read, like any other.
  const bool placed = stream != nullptr && platform::seek_to(stream, position);
  // Sizes come from archive directories: a claim the file cannot hold is a
  // short read before it can make us allocate gigabytes.
  uint64_t length = 0;
  if (placed && platform::stream_length(stream, &length) && (position > length || n > length - position)) {
    return ERR_READ;
  }
  uint8_t* block = allocate_with_spare(n);
  if (block == nullptr) return ERR_FAILURE;
  bytes = block;
  if (!placed || std::fread(block, 1, n, stream) != n) return ERR_READ;
  size = n;
  return ERR_OK;
}

ErrorCode DataBuffer::assign(const uint8_t* data, uint32_t n) {
  // Copied before the old block goes, so that a buffer may be given its own bytes.
  uint8_t* block = allocate_with_spare(n);
  if (block != nullptr && n != 0) std::memcpy(block, data, n);
  release();
  if (block == nullptr) return ERR_FAILURE;
  bytes = block;
  size = n;
  return ERR_OK;
}

ErrorCode DataBuffer::assign_from(const DataBuffer& other) {
  if (&other == this) return ERR_OK;
  release();
  if (other.bytes == nullptr || other.size == 0) return ERR_OK;
  return assign(other.bytes, other.size);
}

ErrorCode DataBuffer::write_to(FILE* stream) const {
  if (bytes == nullptr) return ERR_FAILURE;
  if (size == 0) return ERR_OK;
  if (stream == nullptr || std::fwrite(bytes, 1, size, stream) != size) return ERR_WRITE;
  return ERR_OK;
}

ErrorCode DataBuffer::compress(ConsoleLog* progress) {
  if (is_refpack(bytes, size)) return ERR_OK;
  // Refused before any block is sized for it, and before any progress dot.
  if (size > kRefpackMaxInput) return ERR_FAILURE;
  const size_t capacity = refpack_encode_bound(size);
  auto* block = static_cast<uint8_t*>(std::malloc(capacity));
  if (block == nullptr) return ERR_FAILURE;
  const size_t length = refpack_encode_into(bytes, size, block, capacity, progress);
  if (length == 0) {
    std::free(block);
    return ERR_FAILURE;
  }
  // Give back the room that the worst case needed and this input did not.
  if (auto* fitted = static_cast<uint8_t*>(std::realloc(block, length))) block = fitted;
  take(block, static_cast<uint32_t>(length));
  return ERR_OK;
}

ErrorCode DataBuffer::uncompress() {
  if (!is_refpack(bytes, size)) return ERR_OK;
  size_t declared = 0;
  if (!refpack_declared_size(bytes, size, &declared)) return ERR_FAILURE;
  auto* block = static_cast<uint8_t*>(std::malloc(declared != 0 ? declared : 1));
  if (block == nullptr) return ERR_FAILURE;
  if (!refpack_decode_into(bytes, size, block, declared)) {
    std::free(block);
    return ERR_FAILURE;
  }
  take(block, static_cast<uint32_t>(declared));
  return ERR_OK;
}

}  // namespace korva
