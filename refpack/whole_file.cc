#include "refpack/whole_file.h"

#include <cstdio>
#include <functional>

#include "platform/platform.h"
#include "refpack/refpack.h"

namespace korva {

namespace {

/// Reads the file, converts its bytes and puts the result in the file's place.
/// The old content stays until the new file is complete on the disk: the new
/// bytes go to a fresh file in the same folder, which is then renamed over it.
/// `convert` says ERR_FAILURE only when memory ran out: the file then stays
/// untouched, as a conversion that could not run is no answer about its bytes.
Error convert_file(const std::string& path, const std::function<Error(DataBuffer&)>& convert) {
  const std::string real = conversion_target(path);
  DataBuffer buffer;
  const Error read = read_file_into(real, &buffer);
  if (read != Error::Ok) return read;
  if (convert(buffer) == Error::Failure) return Error::Failure;
  return replace_file_content(real, buffer.bytes, buffer.size);
}

}  // namespace

std::string conversion_target(const std::string& path) {
  // Through a link, the file it names is the one that is replaced; the link stays.
  return platform::resolve_links(path);
}

Error replace_file_content(const std::string& real, const uint8_t* data, size_t n) {
  // A file that could not be written in place is not replaced either.
  FILE* probe = platform::open_file(real, "r+b");
  if (probe == nullptr) return Error::Open;
  std::fclose(probe);

  std::string temp;
  FILE* out = platform::create_removed_on_interrupt(
      &temp, [&real](std::string* made) { return platform::create_temp_beside(real, made); });
  if (out == nullptr) return Error::Open;
  bool ok = data != nullptr && (n == 0 || std::fwrite(data, 1, n, out) == n);
  ok = ok && platform::copy_owner_and_mode(real, temp);
  ok = ok && platform::flush_to_disk(out);
  ok = (std::fclose(out) == 0) && ok;
  ok = ok && platform::rename_replace(temp, real) == platform::RenameResult::Ok;
  if (!ok) platform::remove_file(temp);
  platform::keep_on_interrupt(temp);
  return ok ? Error::Ok : Error::Write;
}

Error read_file_into(const std::string& path, ByteBlock* block, uint32_t* size) {
  FILE* file = platform::open_file(path, "rb");
  if (file == nullptr) return Error::Read;
  uint64_t length = 0;
  Error e = platform::stream_length(file, &length) && length > 3 && length <= UINT32_MAX ? Error::Ok : Error::Read;
  if (e == Error::Ok && !block->reserve(static_cast<size_t>(length))) e = Error::Failure;
  if (e == Error::Ok && std::fread(block->data(), 1, static_cast<size_t>(length), file) != length) e = Error::Read;
  std::fclose(file);
  if (e == Error::Ok) *size = static_cast<uint32_t>(length);
  return e;
}

bool read_whole_file(const std::string& path, ByteBlock* block, uint32_t* size) {
  return read_file_into(path, block, size) == Error::Ok;
}

Error read_file_into(const std::string& path, DataBuffer* buffer) {
  FILE* file = platform::open_file(path, "rb");
  if (file == nullptr) return Error::Read;
  uint64_t length = 0;
  Error e = platform::stream_length(file, &length) && length > 3 && length <= UINT32_MAX ? Error::Ok : Error::Read;
  if (e == Error::Ok) e = buffer->load(file, 0, static_cast<uint32_t>(length));
  std::fclose(file);
  return e;
}

bool read_whole_file(const std::string& path, DataBuffer* buffer) { return read_file_into(path, buffer) == Error::Ok; }

Error compress_file(const std::string& path, ConsoleLog* progress) {
  return convert_file(path, [progress](DataBuffer& buffer) -> Error {
    // Bytes already compressed, or too long for a stream, are written back as they are.
    if (is_refpack(buffer.bytes, buffer.size) || buffer.size > kRefpackMaxInput) return Error::Ok;
    return buffer.compress(progress);
  });
}

Error uncompress_file(const std::string& path) {
  return convert_file(path, [](DataBuffer& buffer) -> Error {
    // A corrupt stream is written back as it is.
    bool no_memory = false;
    return buffer.uncompress(&no_memory) != Error::Ok && no_memory ? Error::Failure : Error::Ok;
  });
}

}  // namespace korva
