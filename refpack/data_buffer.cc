#include "refpack/data_buffer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/console_log.h"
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

/// Empties the buffer; a block it does not own is let go, never freed.
void forget(DataBuffer* buffer) {
  buffer->release();
  buffer->bytes = nullptr;
  buffer->size = 0;
  buffer->owns = true;
}

using Conversion = ErrorCode (DataBuffer::*)();

/// Reads the file, converts its bytes and puts the result in the file's place.
/// The old content stays until the new file is complete on the disk: the new
/// bytes go to a fresh file in the same folder, which is then renamed over it.
ErrorCode convert_file(const std::string& path, Conversion convert) {
  // Through a link, the file it names is the one that is replaced; the link stays.
  const std::string real = platform::resolve_links(path);
  DataBuffer buffer;
  if (!read_whole_file(real, &buffer)) return ERR_READ;
  // Bytes already in the wanted form, or that the codec cannot take, are
  // written back as they are.
  (void)(buffer.*convert)();

  // A file that could not be written in place is not replaced either.
  FILE* probe = platform::open_file(real, "r+b");
  if (probe == nullptr) return ERR_OPEN;
  std::fclose(probe);

  std::string temp;
  FILE* out = nullptr;
  {
    const platform::InterruptsDeferred deferred;
    out = platform::create_temp_beside(real, &temp);
    if (out) platform::remove_on_interrupt(temp);
  }
  if (out == nullptr) return ERR_OPEN;
  bool ok = buffer.write_to(out) == ERR_OK;
  ok = ok && platform::copy_owner_and_mode(real, temp);
  ok = ok && platform::flush_to_disk(out);
  ok = (std::fclose(out) == 0) && ok;
  ok = ok && platform::rename_replace(temp, real) == platform::RenameResult::Ok;
  if (!ok) platform::remove_file(temp);
  platform::keep_on_interrupt(temp);
  return ok ? ERR_OK : ERR_WRITE;
}

}  // namespace

void DataBuffer::release() {
  if (!owns) return;
  std::free(bytes);
  bytes = nullptr;
  size = 0;
}

void DataBuffer::take(uint8_t* block, uint32_t n) {
  forget(this);
  bytes = block;
  size = n;
}

ErrorCode DataBuffer::load(FILE* stream, uint64_t position, uint32_t n) {
  forget(this);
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
  forget(this);
  if (block == nullptr) return ERR_FAILURE;
  bytes = block;
  size = n;
  return ERR_OK;
}

ErrorCode DataBuffer::assign_from(const DataBuffer& other) {
  if (&other == this) return ERR_OK;
  forget(this);
  if (other.bytes == nullptr || other.size == 0) return ERR_OK;
  return assign(other.bytes, other.size);
}

ErrorCode DataBuffer::write_to(FILE* stream) const {
  if (bytes == nullptr) return ERR_FAILURE;
  if (size == 0) return ERR_OK;
  if (stream == nullptr || std::fwrite(bytes, 1, size, stream) != size) return ERR_WRITE;
  return ERR_OK;
}

ErrorCode DataBuffer::compress() {
  if (is_refpack(bytes, size)) return ERR_OK;
  // Refused before any block is sized for it, and before any progress dot.
  if (size > kRefpackMaxInput) return ERR_FAILURE;
  const size_t capacity = refpack_encode_bound(size);
  auto* block = static_cast<uint8_t*>(std::malloc(capacity));
  if (block == nullptr) return ERR_FAILURE;
  const size_t length = refpack_encode_into(bytes, size, block, capacity, &console());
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

bool read_whole_file(const std::string& path, DataBuffer* buffer) {
  FILE* file = platform::open_file(path, "rb");
  if (file == nullptr) return false;
  uint64_t length = 0;
  bool ok = platform::stream_length(file, &length) && length > 3 && length <= UINT32_MAX;
  uint8_t* block = ok ? allocate_with_spare(length) : nullptr;
  ok = ok && block != nullptr && std::fread(block, 1, static_cast<size_t>(length), file) == length;
  std::fclose(file);
  if (!ok) {
    std::free(block);
    return false;
  }
  buffer->take(block, static_cast<uint32_t>(length));
  return true;
}

ErrorCode write_whole_file(const std::string& path, const uint8_t* data, uint32_t n) {
  // Opening the path itself would write through a link, or into every name of
  // a hard-linked file: a new file takes the path's place instead.
  std::string temp;
  FILE* file = nullptr;
  {
    const platform::InterruptsDeferred deferred;
    file = platform::create_new_beside(path, &temp);
    if (file) platform::remove_on_interrupt(temp);
  }
  if (file == nullptr) return ERR_OPEN;
  const size_t written = n != 0 ? std::fwrite(data, 1, n, file) : 0;
  const bool closed = std::fclose(file) == 0;
  const bool ok =
      written == n && closed && platform::rename_replace(temp, path) == platform::RenameResult::Ok;
  if (!ok) platform::remove_file(temp);
  platform::keep_on_interrupt(temp);
  return ok ? ERR_OK : ERR_WRITE;
}

ErrorCode compress_file(const std::string& path) { return convert_file(path, &DataBuffer::compress); }

ErrorCode uncompress_file(const std::string& path) { return convert_file(path, &DataBuffer::uncompress); }

}  // namespace korva
