#include "refpack/whole_file.h"

#include <cstdio>

#include "platform/file_replacement.h"
#include "platform/platform.h"
#include "refpack/refpack.h"

namespace korva {

std::string conversion_target(const std::string& path, platform::PathForm form) {
  // Through a link, the file it names is the one that is replaced; the link stays.
  return platform::resolve_links(path, form);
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

}  // namespace korva
