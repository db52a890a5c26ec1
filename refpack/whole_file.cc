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
Error convert_file(const std::string& path, const std::function<Error(DataBuffer&)>& convert) {
  const std::string real = conversion_target(path);
  DataBuffer buffer;
  const Error read = read_file_into(real, &buffer, platform::PathForm::Listed);
  if (read != Error::Ok) return read;
  if (convert(buffer) == Error::Failure) return Error::Failure;
  return replace_file_content(real, buffer.bytes, buffer.size);
}

}  // namespace

std::string conversion_target(const std::string& path, platform::PathForm form) {
  // Through a link, the file it names is the one that is replaced; the link stays.
  return platform::resolve_links(path, form);
}

Error replace_file_content(const std::string& real, const uint8_t* data, size_t n) {
  // A file that could not be written in place is not replaced either.
  FILE* probe = platform::open_file(real, "r+b", platform::PathForm::Listed);
  if (probe == nullptr) return Error::Open;
  std::fclose(probe);
  return write_file_content(real, data, n);
}

Error write_file_content(const std::string& real, const uint8_t* data, size_t n) {
  platform::FileReplacement out;
  if (!out.create_beside(real, platform::NewFileMode::OfTarget, true, platform::PathForm::Listed)) return Error::Open;
  // The whole content goes in one write, not split by a stream's buffer.
  std::setvbuf(out.stream(), nullptr, _IONBF, 0);
  bool ok = data != nullptr && (n == 0 || std::fwrite(data, 1, n, out.stream()) == n);
  ok = out.finish() && ok;
  ok = ok && out.commit() == platform::RenameResult::Ok;
  if (!ok) out.abandon();
  return ok ? Error::Ok : Error::Write;
}

Error write_file_decoded(const std::string& real, const uint8_t* stream, size_t n, RefpackResult* result) {
  platform::FileReplacement out;
  if (!out.create_beside(real, platform::NewFileMode::OfTarget, true, platform::PathForm::Listed)) return Error::Open;
  // The decode hands on blocks of megabytes: a stream's buffer would only split them.
  std::setvbuf(out.stream(), nullptr, _IONBF, 0);
  FILE* file = out.stream();
  *result = refpack_decode_whole(stream, n, writer_into(file));
  if (!result->decoded()) {
    out.abandon();
    if (result->end == RefpackEnd::NoMemory) return Error::Failure;
    return result->end == RefpackEnd::WriteFailed ? Error::Write : Error::Ok;
  }
  bool ok = out.finish();
  ok = ok && out.commit() == platform::RenameResult::Ok;
  if (!ok) out.abandon();
  return ok ? Error::Ok : Error::Write;
}

Error read_file_into(const std::string& path, ByteBlock* block, uint32_t* size) {
  bool writable = false;
  return read_file_into(path, false, block, size, &writable);
}

Error read_file_into(const std::string& path, bool regular, ByteBlock* block, uint32_t* size, bool* writable,
                     platform::PathForm form) {
  platform::InputFile file;
  // Only a regular file is opened for writing: an open alone may set a device going.
  if (!file.open(path, regular, form)) return Error::Read;
  *writable = file.writable();
  const uint64_t length = file.length();
  if (length <= 3 || length > UINT32_MAX) return Error::Read;
  if (!block->reserve(static_cast<size_t>(length))) return Error::Failure;
  if (!file.read(block->data(), static_cast<size_t>(length))) return Error::Read;
  *size = static_cast<uint32_t>(length);
  return Error::Ok;
}

bool read_whole_file(const std::string& path, ByteBlock* block, uint32_t* size) {
  return read_file_into(path, block, size) == Error::Ok;
}

Error read_file_into(const std::string& path, DataBuffer* buffer, platform::PathForm form) {
  FILE* file = platform::open_file(path, "rb", form);
  if (file == nullptr) return Error::Read;
  uint64_t length = 0;
  Error e = platform::stream_length(file, &length) && length > 3 && length <= UINT32_MAX ? Error::Ok : Error::Read;
  if (e == Error::Ok) e = buffer->load(file, 0, static_cast<uint32_t>(length));
  std::fclose(file);
  return e;
}

bool read_whole_file(const std::string& path, DataBuffer* buffer) { return read_file_into(path, buffer) == Error::Ok; }

Error compress_file(const std::string& path, ConsoleLog* progress, CompressionLevel level) {
  return convert_file(path, [progress, level](DataBuffer& buffer) -> Error {
    // Bytes already compressed, or too long for a stream, are written back as they are.
    if (refpack_is_whole_stream(buffer.bytes, buffer.size) || buffer.size > kRefpackMaxInput) return Error::Ok;
    return buffer.compress(progress, level);
  });
}

Error uncompress_file(const std::string& path) { return uncompress_file(path, nullptr); }

Error uncompress_file(const std::string& path, RefpackResult* result) {
  RefpackResult ignored;
  if (result == nullptr) result = &ignored;
  *result = RefpackResult{};
  const std::string real = conversion_target(path);
  DataBuffer buffer;
  const Error read = read_file_into(real, &buffer, platform::PathForm::Listed);
  if (read != Error::Ok) return read;
  // Bytes that are no stream, or a corrupt one, are written back as they are;
  // a stream is decoded straight into the new file, in bounded memory.
  if (is_refpack(buffer.bytes, buffer.size)) {
    FILE* probe = platform::open_file(real, "r+b", platform::PathForm::Listed);
    if (probe == nullptr) return Error::Open;
    std::fclose(probe);
    const Error e = write_file_decoded(real, buffer.bytes, buffer.size, result);
    if (e != Error::Ok || result->decoded()) return e;
  }
  return replace_file_content(real, buffer.bytes, buffer.size);
}

}  // namespace korva
