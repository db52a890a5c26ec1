#pragma once
// Reads archive bytes back in the test itself: the header, the directory and
// which of the three forms a reader takes them for. Written from the format's
// rules alone, so that the writer under test cannot lend it a mistake.

#include <cstdint>
#include <string>
#include <vector>

#include "support/archive_builder.h"

namespace korva::test {

inline uint32_t get_be32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
  return v;
}

inline uint32_t byte_reversed(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

/// The two-byte header test of a RefPack stream.
inline bool is_refpack_bytes(const std::string& bytes) {
  return bytes.size() >= 2 && (static_cast<uint8_t>(bytes[0]) & 0x7E) == 0x10 && static_cast<uint8_t>(bytes[1]) == 0xFB;
}

struct RecordLayout {
  size_t at = 0;  ///< where the record starts in the file
  uint32_t offset = 0;
  uint32_t size = 0;
  std::string name;
};

struct ArchiveLayout {
  bool valid = false;  ///< header and every record are complete
  uint32_t size_field = 0;
  uint32_t nfiles = 0;
  uint32_t dataoff = 0;
  size_t directory_end = 0;  ///< just behind the last record's NUL
  std::vector<RecordLayout> records;
};

/// Header and directory of a well-formed archive (no checks beyond completeness).
inline ArchiveLayout parse_archive(const std::string& bytes) {
  ArchiveLayout layout;
  if (bytes.size() < 16 || bytes.compare(0, 4, "BIGF") != 0) return layout;
  layout.size_field = get_be32(bytes, 4);
  layout.nfiles = get_be32(bytes, 8);
  layout.dataoff = get_be32(bytes, 12);
  size_t at = 16;
  for (uint32_t i = 0; i < layout.nfiles; ++i) {
    RecordLayout r;
    r.at = at;
    if (at + 8 > bytes.size()) return layout;
    r.offset = get_be32(bytes, at);
    r.size = get_be32(bytes, at + 4);
    const size_t nul = bytes.find('\0', at + 8);
    if (nul == std::string::npos) return layout;
    r.name = bytes.substr(at + 8, nul - at - 8);
    at = nul + 1;
    layout.records.push_back(r);
  }
  layout.directory_end = at;
  layout.valid = true;
  return layout;
}

/// The form a reader takes the bytes for: no members is plain; a size field equal
/// to the length is plain; a larger one is BIGVIV; a smaller one is BIGVIV when
/// its bytes reversed give the length, and aligned otherwise.
inline Form detected_form(const std::string& bytes) {
  const ArchiveLayout layout = parse_archive(bytes);
  const uint32_t length = static_cast<uint32_t>(bytes.size());
  // An empty archive laid out as BIGVIV (its length little-endian, the L222
  // record up to the data offset) keeps that form; any other is plain.
  if (layout.nfiles == 0) {
    const bool bigviv = bytes.size() >= 24 && layout.size_field != length && byte_reversed(layout.size_field) == length &&
                        layout.dataoff == 24 && bytes.compare(16, 8, std::string("L222\0\0\0\2", 8)) == 0;
    return bigviv ? Form::Bigviv : Form::Plain;
  }
  if (layout.size_field == length) return Form::Plain;
  if (layout.size_field > length) return Form::Bigviv;
  return byte_reversed(layout.size_field) == length ? Form::Bigviv : Form::Aligned;
}

inline const char* form_name(Form form) {
  switch (form) {
    case Form::Plain:
      return "plain";
    case Form::Aligned:
      return "aligned";
    case Form::Bigviv:
      return "BIGVIV";
  }
  return "?";
}

}  // namespace korva::test
