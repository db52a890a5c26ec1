#pragma once
// Every rule of a BIGF archive on disk: the header, the three forms and how a
// reader tells them apart, the size field, the padding and the L222 record,
// and the big-endian fields and NUL-terminated names they are made of.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "korva/archive.h"

namespace korva {

inline constexpr uint32_t kBigfMagic = 0x42494746;  // "BIGF"
inline constexpr uint32_t kHeaderSize = 16;
/// A directory record is an offset and a size (4 bytes each), then the name and its NUL.
inline constexpr uint32_t kRecordFixedSize = 8;
/// The aligned and BIGVIV forms start the data and every member at a multiple of this.
inline constexpr uint32_t kAlignment = 16;
/// The record that the BIGVIV form puts behind the directory.
inline constexpr unsigned char kL222Record[8] = {'L', '2', '2', '2', 0, 0, 0, 2};
inline constexpr uint32_t kL222Size = sizeof kL222Record;
/// Offsets and sizes are 32 bits: an archive ends below 4 GiB.
inline constexpr uint64_t kMaxArchiveSize = 0xFFFFFFFFull;

/// Whether an archive of this variant may have this form.
bool variant_has_form(ArchiveVariant variant, ArchiveForm form);

/// Members and the data offset sit at multiples of 16.
inline bool is_aligned(ArchiveForm form) { return form != ArchiveForm::Plain; }
/// The L222 record follows the directory, and the size field is little-endian.
inline bool has_l222(ArchiveForm form) { return form == ArchiveForm::Bigviv; }

/// The four header fields, as stored (the size field not yet interpreted).
struct Header {
  uint32_t magic = kBigfMagic;
  uint32_t size_field = 0;
  uint32_t nfiles = 0;
  uint32_t dataoff = 0;
};

/// Reads the header; the result is how many of its four fields were there in
/// full (4 for a whole header), the rest being left as they were.
int read_header(FILE* stream, Header* header);
/// Writes the 16 header bytes; false when they could not all be written.
bool write_header(FILE* stream, const Header& header);

/// What the size field, read against the file's length and member count, says.
struct FormReading {
  ArchiveForm form = ArchiveForm::Plain;
  uint32_t vivsize = 0;  ///< the archive size that the field encodes
  bool size_ok = true;   ///< false: a BIGVIV size that is not the file's length
};

/// The form of an archive from its size field, its file length and its member
/// count. The field equal to the length is the plain form; one that only reads
/// as the length little-endian, or that is larger than the file, is BIGVIV; any
/// other smaller one is the aligned form, whose size leaves the padding out.
FormReading detect_form(uint32_t size_field, uint32_t file_length, uint32_t nfiles);

/// The size field that a writer stores for an archive of `file_length` bytes of
/// which `padding` are padding (header and members).
uint32_t encode_size_field(ArchiveForm form, uint32_t file_length, uint32_t padding);
/// The size the archive object records for such a file (what detect_form gives back).
uint32_t recorded_size(ArchiveForm form, uint32_t file_length, uint32_t padding);

/// Four bytes, the first the most significant. A read past the end sets the
/// stream's end-of-file indicator, which the caller tests.
uint32_t read_be32(FILE* stream);
/// Writes four bytes, most significant first; returns 4 (failures show in ferror).
int write_be32(FILE* stream, uint32_t value);
/// Reads up to a NUL or the end of the file; the bytes read so far are the name.
/// False only when memory runs out.
bool read_name(FILE* stream, std::string* name);
/// The name and its NUL: name length + 1, or -1 when a byte cannot be written.
int write_name(FILE* stream, std::string_view name);
/// Reverses the order of the four bytes.
uint32_t swap32(uint32_t value);
/// The length of an open stream (its position is kept); 0 for none.
uint64_t stream_size(FILE* stream);
/// The length of a named file; 0 when it cannot be opened.
uint64_t file_size(const std::string& path);
/// The file name of a path: after its last "\", or without any "\" after its
/// last "/", or else the whole path.
std::string base_name_of(const std::string& path);

/// Zero bytes up to the next multiple of 16 (none when already there).
inline uint32_t padding_to_16(uint64_t position) {
  return static_cast<uint32_t>((kAlignment - (position & (kAlignment - 1))) & (kAlignment - 1));
}

}  // namespace korva
