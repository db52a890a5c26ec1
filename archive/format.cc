#include "archive/format.h"

#include <new>

#include "platform/platform.h"

namespace korva {

uint32_t read_be32(FILE* stream) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    int c = std::getc(stream);
    value = (value << 8) | static_cast<uint32_t>(c & 0xFF);
  }
  return value;
}

int write_be32(FILE* stream, uint32_t value) {
  const unsigned char out[4] = {static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
                                static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
  std::fwrite(out, 1, 4, stream);
  return 4;
}

bool read_name(FILE* stream, std::string* name) {
  name->clear();
  try {
    while (!std::feof(stream)) {
      int c = std::getc(stream);
      if (c == EOF || c == 0) break;
      name->push_back(static_cast<char>(c));
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

int write_name(FILE* stream, const std::string& name) {
  if (std::fwrite(name.data(), 1, name.size(), stream) != name.size()) return -1;
  if (std::fputc(0, stream) == EOF) return -1;
  return static_cast<int>(name.size() + 1);
}

uint32_t swap32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
}

uint64_t stream_size(FILE* stream) {
  uint64_t length = 0;
  if (!stream || !platform::stream_length(stream, &length)) return 0;
  return length;
}

uint64_t file_size(const std::string& path) {
  FILE* file = platform::open_file(path, "rb");
  if (!file) return 0;
  uint64_t length = stream_size(file);
  std::fclose(file);
  return length;
}

std::string base_name_of(const std::string& path) {
  size_t cut = path.rfind('\\');
  if (cut == std::string::npos) cut = path.rfind('/');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace korva
