#include "archive/format.h"

#include <new>

#include "platform/platform.h"

namespace korva {

const char* variant_name(ArchiveVariant variant) {
  switch (variant) {
    case ArchiveVariant::Bigf: return "BIGF";
    case ArchiveVariant::Big4: return "BIG4";
    case ArchiveVariant::Bigh: return "BIGH";
    case ArchiveVariant::C0fb: return "C0FB";
  }
  return "BIGF";
}

bool variant_has_form(ArchiveVariant variant, ArchiveForm form) {
  if (variant == ArchiveVariant::Bigf) return true;
  if (variant == ArchiveVariant::C0fb) return form == ArchiveForm::Plain;
  return form != ArchiveForm::Bigviv;
}

int read_header(FILE* stream, Header* header) {
  uint32_t* const fields[4] = {&header->magic, &header->size_field, &header->nfiles, &header->dataoff};
  for (int i = 0; i < 4; ++i) {
    const uint32_t value = read_be32(stream);
    if (std::feof(stream)) return i;
    *fields[i] = value;
  }
  return 4;
}

bool write_header(FILE* stream, const Header& header) {
  write_be32(stream, header.magic);
  write_be32(stream, header.size_field);
  write_be32(stream, header.nfiles);
  write_be32(stream, header.dataoff);
  return std::ferror(stream) == 0;
}

FormReading detect_form(uint32_t size_field, uint32_t file_length, uint32_t nfiles) {
  FormReading reading;
  reading.vivsize = size_field;
  // Without members there is nothing to align, and nothing to tell the forms apart by.
  if (nfiles == 0 || size_field == file_length) return reading;
  if (size_field > file_length) {
    // Too large big-endian: a little-endian size, right or not.
    reading.form = ArchiveForm::Bigviv;
    reading.vivsize = swap32(size_field);
    reading.size_ok = reading.vivsize == file_length;
    return reading;
  }
  // A little-endian size can read smaller than the file when taken big-endian:
  // only a size that fits no other reading is the aligned form's.
  if (swap32(size_field) == file_length) {
    reading.form = ArchiveForm::Bigviv;
    reading.vivsize = file_length;
    return reading;
  }
  reading.form = ArchiveForm::Aligned;
  return reading;
}

uint32_t encode_size_field(ArchiveForm form, uint32_t file_length, uint32_t padding) {
  if (form == ArchiveForm::Bigviv) return swap32(file_length);
  return recorded_size(form, file_length, padding);
}

uint32_t recorded_size(ArchiveForm form, uint32_t file_length, uint32_t padding) {
  return form == ArchiveForm::Aligned ? file_length - padding : file_length;
}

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

int write_name(FILE* stream, std::string_view name) {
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
