#pragma once
// Every rule of a BIG archive on disk: the table of variants (magic, header,
// record widths, what the size field holds and in which byte order, what may
// stand between the directory and the data), the three BIGF forms and how a
// reader tells them apart, and the fields and names they are made of. A new
// variant is one row of the table in format.cc.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "korva/archive.h"

namespace korva {

/// What a variant's size field holds.
enum class SizeRule : uint8_t {
  BigfForms,   ///< the file length (big-endian), less the padding when aligned, little-endian in BIGVIV
  FileLength,  ///< the file length, in the byte order found (a new archive: the row's default)
  None,        ///< the header has no size field
};

/// One kind of archive. Every other fact follows from these.
struct VariantRow {
  ArchiveVariant variant;
  const char* name;  ///< as the listings and messages show it
  unsigned char magic[4];
  uint8_t magic_size;
  uint8_t header_size;
  /// Bytes of a record's offset and of its size, each big-endian.
  uint8_t field_width;
  /// Bytes of the header's member count (big-endian), and where it starts.
  uint8_t count_width, count_at;
  SizeRule size_rule;
  bool size_little_endian_default;  ///< the byte order a new archive's size field takes
  bool has_data_offset;             ///< a 32-bit field at 12: behind the directory and the trailer
  /// Bytes between the directory and the data offset are kept as found
  /// (a tag such as "L253", or zeros); else only the BIGF forms decide them.
  bool keeps_trailer;
  uint8_t forms;      ///< the forms it has, one bit per ArchiveForm
  uint64_t max_size;  ///< the longest file its fields can describe
  uint64_t max_count;
};

/// The row of a variant.
const VariantRow& variant_row(ArchiveVariant variant);
/// The row whose magic the first bytes of a file hold; null when none does
/// (or when the file is longer than that variant's fields can describe).
const VariantRow* detect(const unsigned char* first, size_t n, uint64_t file_length);

/// The header's fields as stored, before the size field is interpreted.
struct HeaderFields {
  uint32_t size_field = 0;  ///< read big-endian
  uint32_t count = 0;
  uint32_t data_offset = 0;
  uint16_t flags = 0;  ///< C0FB: the two bytes behind the magic
};

/// Which field the file ends in, when a header is cut short.
enum class HeaderCut { None, Size, Count, DataOffset };

/// Reads the header of `row` from the first `n` bytes of a file.
HeaderCut parse_header(const VariantRow& row, const unsigned char* bytes, size_t n, HeaderFields* fields);
/// The header's bytes; returns how many (the row's header size).
size_t encode_header(const VariantRow& row, const HeaderFields& fields, unsigned char* out);

/// One directory record.
struct Record {
  uint32_t offset = 0;
  uint32_t size = 0;
  const char* name = nullptr;
  size_t name_size = 0;
};

/// How far parse_directory got.
enum class DirectoryCut { None, Offset, Size, NeedMore };

/// Reads records from `bytes[*pos, have)` until `*parsed` reaches `count`,
/// telling `each` of every record. A name runs to its NUL, or, when `at_end`,
/// to the end of the bytes. Stops with NeedMore when a record runs past
/// `have` and more bytes may come: `*pos` is then where that record begins.
template <class Each>
DirectoryCut parse_directory(const VariantRow& row, const char* bytes, size_t have, bool at_end, uint32_t count,
                             size_t* pos, uint32_t* parsed, Each&& each);

/// The bytes of a record's offset and size fields.
size_t encode_record(const VariantRow& row, uint32_t offset, uint32_t size, unsigned char* out);
/// A record's length on disk: its fields, the name and its NUL.
inline uint64_t record_size(const VariantRow& row, size_t name_size) {
  return uint64_t{2} * row.field_width + name_size + 1;
}
/// Reads a big-endian field of `width` bytes.
inline uint32_t read_field(const unsigned char* p, unsigned width) {
  uint32_t value = 0;
  for (unsigned i = 0; i < width; ++i) value = (value << 8) | p[i];
  return value;
}

/// What the size field of a variant whose field is the file length says.
struct SizeReading {
  bool little_endian = false;
  uint32_t size = 0;
  bool size_ok = true;
};
SizeReading read_length_field(const VariantRow& row, uint32_t size_field, uint64_t file_length);

/// The form of a BIG4 or BIGH archive, whose size field does not tell it:
/// aligned when every member, and the file's end, sit at multiples of 16.
template <class Members, class OffsetOf>
ArchiveForm detect_alignment(const Members& members, OffsetOf offset_of, uint64_t file_length);

/// The aligned and BIGVIV forms start the data and every member at a multiple of this.
inline constexpr uint32_t kAlignment = 16;
/// What a new C0FB archive holds behind its magic: the bytes known files hold.
inline constexpr uint16_t kC0fbFlags = 0x0080;
/// The record that the BIGVIV form puts behind the directory.
inline constexpr unsigned char kL222Record[8] = {'L', '2', '2', '2', 0, 0, 0, 2};
inline constexpr uint32_t kL222Size = sizeof kL222Record;
/// Offsets and sizes are 32 bits: an archive ends below 4 GiB.
inline constexpr uint64_t kMaxArchiveSize = 0xFFFFFFFFull;

/// Members and the data offset sit at multiples of 16.
inline bool is_aligned(ArchiveForm form) { return form != ArchiveForm::Plain; }
/// The L222 record follows the directory, and the size field is little-endian.
inline bool has_l222(ArchiveForm form) { return form == ArchiveForm::Bigviv; }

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

/// Whether a BIGF archive without members is laid out in the BIGVIV form: its
/// size field is its length little-endian and `behind_header`, the bytes from
/// the header's end up to the data offset, are the L222 record. The size field
/// alone cannot tell an empty archive's form; with this such a file keeps the
/// form it was made in when it is read back.
bool is_empty_bigviv(uint32_t size_field, uint64_t file_length, const unsigned char* behind_header, size_t n);

/// The size field that a writer stores for an archive of `file_length` bytes of
/// which `padding` are padding (header and members).
uint32_t encode_size_field(ArchiveForm form, uint32_t file_length, uint32_t padding);
/// The size the archive object records for such a file (what detect_form gives back).
uint32_t recorded_size(ArchiveForm form, uint32_t file_length, uint32_t padding);

/// The size field of a file of `file_length` bytes, `padding` of them padding,
/// as encode_header takes it: the BIGF forms decide it; another variant holds
/// the length in the byte order it keeps.
uint32_t size_field_for(const VariantRow& row, ArchiveForm form, bool little_endian, uint32_t file_length,
                        uint32_t padding);

/// Reverses the order of the four bytes.
uint32_t swap32(uint32_t value);
/// The length of an open stream (its position is kept); 0 for none.
uint64_t stream_size(FILE* stream);

/// Zero bytes up to the next multiple of 16 (none when already there).
inline uint32_t padding_to_16(uint64_t position) {
  return static_cast<uint32_t>((kAlignment - (position & (kAlignment - 1))) & (kAlignment - 1));
}

// ---- templates -----------------------------------------------------------------

template <class Each>
DirectoryCut parse_directory(const VariantRow& row, const char* bytes, size_t have, bool at_end, uint32_t count,
                             size_t* pos, uint32_t* parsed, Each&& each) {
  const size_t width = row.field_width;
  while (*parsed < count) {
    const size_t at = *pos;
    if (have - at < 2 * width) {
      if (!at_end) return DirectoryCut::NeedMore;
      return have - at < width ? DirectoryCut::Offset : DirectoryCut::Size;
    }
    const auto* fields = reinterpret_cast<const unsigned char*>(bytes + at);
    Record record;
    record.offset = read_field(fields, static_cast<unsigned>(width));
    record.size = read_field(fields + width, static_cast<unsigned>(width));
    record.name = bytes + at + 2 * width;
    const size_t name_room = have - at - 2 * width;
    const void* nul = std::memchr(record.name, 0, name_room);
    if (!nul && !at_end) return DirectoryCut::NeedMore;
    record.name_size = nul ? static_cast<size_t>(static_cast<const char*>(nul) - record.name) : name_room;
    each(record);
    *pos = nul ? at + 2 * width + record.name_size + 1 : have;
    ++*parsed;
  }
  return DirectoryCut::None;
}

template <class Members, class OffsetOf>
ArchiveForm detect_alignment(const Members& members, OffsetOf offset_of, uint64_t file_length) {
  bool any = false;
  for (const auto& member : members) {
    if (offset_of(member) % kAlignment != 0) return ArchiveForm::Plain;
    any = true;
  }
  return any && file_length % kAlignment == 0 ? ArchiveForm::Aligned : ArchiveForm::Plain;
}

}  // namespace korva
