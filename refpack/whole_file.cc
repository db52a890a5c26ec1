#include "refpack/whole_file.h"

#include <cstdio>
#include <functional>

#include "platform/platform.h"

namespace korva {

namespace {

/// Reads the file, converts its bytes and puts the result in the file's place.
/// The old content stays until the new file is complete on the disk: the new
/// bytes go to a fresh file in the same folder, which is then renamed over it.
ErrorCode convert_file(const std::string& path, const std::function<ErrorCode(DataBuffer&)>& convert) {
  // Through a link, the file it names is the one that is replaced; the link stays.
  const std::string real = platform::resolve_links(path);
  DataBuffer buffer;
  if (!read_whole_file(real, &buffer)) return ERR_READ;
  // Bytes already in the wanted form, or that the codec cannot take, are
  // written back as they are.
  (void)convert(buffer);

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

bool read_whole_file(const std::string& path, DataBuffer* buffer) {
  FILE* file = platform::open_file(path, "rb");
  if (file == nullptr) return false;
  uint64_t length = 0;
  const bool ok = platform::stream_length(file, &length) && length > 3 && length <= UINT32_MAX &&
                  buffer->load(file, 0, static_cast<uint32_t>(length)) == ERR_OK;
  std::fclose(file);
  return ok;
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

ErrorCode compress_file(const std::string& path, ConsoleLog* progress) {
  return convert_file(path, [progress](DataBuffer& buffer) { return buffer.compress(progress); });
}

ErrorCode uncompress_file(const std::string& path) {
  return convert_file(path, [](DataBuffer& buffer) { return buffer.uncompress(); });
}

}  // namespace korva
