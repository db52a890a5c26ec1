#include "refpack/whole_file.h"

#include <cstdio>
#include <functional>

#include "platform/file_replacement.h"
#include "platform/platform.h"
#include "refpack/refpack.h"

namespace korva {

namespace {

/// Reads the file, converts its bytes and puts the result in the file's place.
/// The old content stays until the new file is complete on the disk: the new
/// bytes go to a fresh file in the same folder, which is then renamed over it.
/// `convert` says ERR_FAILURE only when memory ran out: the file then stays
/// untouched, as a conversion that could not run is no answer about its bytes.
ErrorCode convert_file(const std::string& path, const std::function<ErrorCode(DataBuffer&)>& convert) {
  const std::string real = conversion_target(path);
  DataBuffer buffer;
  const ErrorCode read = read_file_into(real, &buffer);
  if (read != ERR_OK) return read;
  if (convert(buffer) == ERR_FAILURE) return ERR_FAILURE;
  return replace_file_content(real, buffer.bytes, buffer.size);
}

}  // namespace

std::string conversion_target(const std::string& path) {
  // Through a link, the file it names is the one that is replaced; the link stays.
  return platform::resolve_links(path);
}

ErrorCode replace_file_content(const std::string& real, const uint8_t* data, size_t n) {
  // A file that could not be written in place is not replaced either.
  FILE* probe = platform::open_file(real, "r+b");
  if (probe == nullptr) return ERR_OPEN;
  std::fclose(probe);
  return write_file_content(real, data, n);
}

ErrorCode write_file_content(const std::string& real, const uint8_t* data, size_t n) {
  platform::FileReplacement out;
  if (!out.create_beside(real, platform::NewFileMode::OfTarget)) return ERR_OPEN;
  // The whole content goes in one write, not split by a stream's buffer.
  std::setvbuf(out.stream(), nullptr, _IONBF, 0);
  bool ok = data != nullptr && (n == 0 || std::fwrite(data, 1, n, out.stream()) == n);
  ok = out.finish() && ok;
  ok = ok && out.commit() == platform::RenameResult::Ok;
  if (!ok) out.abandon();
  return ok ? ERR_OK : ERR_WRITE;
}

ErrorCode read_file_into(const std::string& path, ByteBlock* block, uint32_t* size) {
  bool writable = false;
  return read_file_into(path, false, block, size, &writable);
}

ErrorCode read_file_into(const std::string& path, bool regular, ByteBlock* block, uint32_t* size, bool* writable) {
  platform::InputFile file;
  // Only a regular file is opened for writing: an open alone may set a device going.
  if (!file.open(path, regular)) return ERR_READ;
  *writable = file.writable();
  const uint64_t length = file.length();
  if (length <= 3 || length > UINT32_MAX) return ERR_READ;
  if (!block->reserve(static_cast<size_t>(length))) return ERR_FAILURE;
  if (!file.read(block->data(), static_cast<size_t>(length))) return ERR_READ;
  *size = static_cast<uint32_t>(length);
  return ERR_OK;
}

bool read_whole_file(const std::string& path, ByteBlock* block, uint32_t* size) {
  return read_file_into(path, block, size) == ERR_OK;
}

ErrorCode read_file_into(const std::string& path, DataBuffer* buffer) {
  FILE* file = platform::open_file(path, "rb");
  if (file == nullptr) return ERR_READ;
  uint64_t length = 0;
  ErrorCode e = platform::stream_length(file, &length) && length > 3 && length <= UINT32_MAX ? ERR_OK : ERR_READ;
  if (e == ERR_OK) e = buffer->load(file, 0, static_cast<uint32_t>(length));
  std::fclose(file);
  return e;
}

bool read_whole_file(const std::string& path, DataBuffer* buffer) { return read_file_into(path, buffer) == ERR_OK; }

ErrorCode compress_file(const std::string& path, ConsoleLog* progress) {
  return convert_file(path, [progress](DataBuffer& buffer) -> ErrorCode {
    // Bytes already compressed, or too long for a stream, are written back as they are.
    if (is_refpack(buffer.bytes, buffer.size) || buffer.size > kRefpackMaxInput) return ERR_OK;
    return buffer.compress(progress);
  });
}

ErrorCode uncompress_file(const std::string& path) {
  return convert_file(path, [](DataBuffer& buffer) -> ErrorCode {
    // A corrupt stream is written back as it is.
    bool no_memory = false;
    return buffer.uncompress(&no_memory) != ERR_OK && no_memory ? ERR_FAILURE : ERR_OK;
  });
}

}  // namespace korva
