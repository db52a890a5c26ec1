/*
 * Holds the table of archive variants and the code that turns header and record fields into bytes
 * and back. A reader passes a file's first bytes to detect, hands the row it gets to parse_header,
 * and then interprets the raw size field with detect_form or read_length_field, depending on the
 * row's size rule. A writer goes the other way: size_field_for works out the field, then
 * encode_header and encode_record lay the bytes down. The table is constant and the functions keep
 * no state between calls, so the row passed along is what ties the steps together.
 */
#include "archive/format.h"

#include <cstring>

#include "base/ascii.h"
#include "base/named.h"

#include "platform/platform.h"

namespace korva {

namespace {

// The enumerator's value is the bit position, so values must stay below 8 to fit the byte that
// VariantRow::forms holds.
constexpr uint8_t form_bit(ArchiveForm form) { return static_cast<uint8_t>(1u << static_cast<unsigned>(form)); }
constexpr uint8_t kAllForms = form_bit(ArchiveForm::Plain) | form_bit(ArchiveForm::Aligned) |
                              form_bit(ArchiveForm::Bigviv);
constexpr uint8_t kUnaligned = form_bit(ArchiveForm::Plain);
constexpr uint8_t kPlainOrAligned = form_bit(ArchiveForm::Plain) | form_bit(ArchiveForm::Aligned);

// One row per variant, in the order of its fields in VariantRow.
// clang-format off
constexpr VariantRow kVariants[] = {
//   variant               name    magic                  magic  header  field  count     size rule             LE when  data    keeps    forms            max size           max count
//                                                        bytes  bytes   width  width at                        new      offset  trailer
    {ArchiveVariant::Bigf, "BIGF", {'B', 'I', 'G', 'F'},  4,     16,     4,     4,    8,  SizeRule::BigfForms,  false,   true,   false,   kAllForms,       kMaxArchiveSize,   0xFFFFFFFFull},
    {ArchiveVariant::Big4, "BIG4", {'B', 'I', 'G', '4'},  4,     16,     4,     4,    8,  SizeRule::FileLength, true,    true,   true,    kPlainOrAligned, kMaxArchiveSize,   0xFFFFFFFFull},
    {ArchiveVariant::Bigh, "BIGH", {'B', 'I', 'G', 'H'},  4,     16,     4,     4,    8,  SizeRule::FileLength, false,   true,   true,    kPlainOrAligned, kMaxArchiveSize,   0xFFFFFFFFull},
    {ArchiveVariant::C0fb, "C0FB", {0xC0, 0xFB, 0, 0},    2,     6,      3,     2,    4,  SizeRule::None,       false,   false,  false,   kUnaligned,      uint64_t{1} << 24, 0xFFFFull},
};
// clang-format on

}  // namespace

const char* variant_name(ArchiveVariant variant) { return variant_row(variant).name; }

// A value without a row gets the first one, BIGF, so the reference is valid for any argument.
const VariantRow& variant_row(ArchiveVariant variant) {
  for (const VariantRow& row : kVariants) {
    if (row.variant == variant) return row;
  }
  return kVariants[0];
}

const VariantRow* detect(const unsigned char* first, size_t n, uint64_t file_length) {
  for (const VariantRow& row : kVariants) {
    if (n >= row.magic_size && std::memcmp(first, row.magic, row.magic_size) == 0) {
      // A matching magic ends the search even when the file is too long: a C0FB file of 16777217
      // bytes, one over its limit, gives null.
      return file_length <= row.max_size ? &row : nullptr;
    }
  }
  return nullptr;
}

bool variant_has_form(ArchiveVariant variant, ArchiveForm form) {
  return (variant_row(variant).forms & form_bit(form)) != 0;
}

std::vector<ArchiveVariant> archive_variants() {
  std::vector<ArchiveVariant> all;
  for (const VariantRow& row : kVariants) all.push_back(row.variant);
  return all;
}

namespace {

// Listing, naming and parsing of forms all go through this table, so a new form needs a row here
// as well as a bit in the masks above.
constexpr Named<ArchiveForm> kForms[] = {
    {ArchiveForm::Plain, "plain"}, {ArchiveForm::Aligned, "aligned"}, {ArchiveForm::Bigviv, "bigviv"}};

}  // namespace

std::optional<ArchiveVariant> parse_variant(std::string_view name) {
  for (const VariantRow& row : kVariants) {
    if (equal_ignoring_ascii_case(name, row.name)) return row.variant;
  }
  return std::nullopt;
}

std::vector<ArchiveForm> archive_forms() {
  std::vector<ArchiveForm> all;
  for (const Named<ArchiveForm>& row : kForms) all.push_back(row.value);
  return all;
}

const char* form_name(ArchiveForm form) { return name_in(kForms, form); }

std::optional<ArchiveForm> parse_form(std::string_view name) { return value_named(kForms, name); }

// Fields are stored as they are reached, so after a cut those before the named one are already
// filled in and the rest keep their old values. With 10 bytes of a BIGF header, size_field is set
// and the result is Count.
HeaderCut parse_header(const VariantRow& row, const unsigned char* bytes, size_t n, HeaderFields* fields) {
  if (row.size_rule == SizeRule::None) {
    // The two bytes behind the magic stand where the others keep the size.
    if (n < 4) return HeaderCut::Size;
    fields->flags = static_cast<uint16_t>(read_field(bytes + 2, 2));
  } else {
    if (n < 8) return HeaderCut::Size;
    fields->size_field = read_field(bytes + 4, 4);
  }
  // The count ends at byte 12 in the BIG rows (8 + 4) and at byte 6 in C0FB (4 + 2).
  if (n < size_t{row.count_at} + row.count_width) return HeaderCut::Count;
  fields->count = read_field(bytes + row.count_at, row.count_width);
  if (row.has_data_offset) {
    if (n < 16) return HeaderCut::DataOffset;
    fields->data_offset = read_field(bytes + 12, 4);
  }
  return HeaderCut::None;
}

namespace {

// Writes the most significant byte first, the mirror of read_field. Bits above the width are
// dropped: 0x01020304 in 3 bytes becomes 02 03 04, so callers keep values within the field.
void put_field(unsigned char* out, uint32_t value, unsigned width) {
  for (unsigned i = 0; i < width; ++i) out[i] = static_cast<unsigned char>(value >> (8 * (width - 1 - i)));
}

}  // namespace

// Uses the same offsets as parse_header, so the two must change together. The buffer needs room
// for the row's header_size bytes.
size_t encode_header(const VariantRow& row, const HeaderFields& fields, unsigned char* out) {
  std::memset(out, 0, row.header_size);
  std::memcpy(out, row.magic, row.magic_size);
  if (row.size_rule == SizeRule::None) {
    put_field(out + 2, fields.flags, 2);
  } else {
    put_field(out + 4, fields.size_field, 4);
  }
  put_field(out + row.count_at, fields.count, row.count_width);
  if (row.has_data_offset) put_field(out + 12, fields.data_offset, 4);
  return row.header_size;
}

// Writes 6 bytes for C0FB and 8 for the other rows; the name and its NUL are not written here.
size_t encode_record(const VariantRow& row, uint32_t offset, uint32_t size, unsigned char* out) {
  put_field(out, offset, row.field_width);
  put_field(out + row.field_width, size, row.field_width);
  return size_t{2} * row.field_width;
}

SizeReading read_length_field(const VariantRow& row, uint32_t size_field, uint64_t file_length) {
  // Writers differ in the field's byte order: the one that reads as the
  // file's length is the file's.
  SizeReading reading;
  reading.size = size_field;
  if (size_field == file_length) return reading;
  reading.little_endian = true;
  reading.size = swap32(size_field);
  if (reading.size == file_length) return reading;
  // Neither order gives the length, so the row's default decides which value is reported:
  // little-endian for BIG4, big-endian for BIGH.
  reading.little_endian = row.size_little_endian_default;
  reading.size = reading.little_endian ? swap32(size_field) : size_field;
  reading.size_ok = false;
  return reading;
}

// For a file of 0x1000 bytes with members, a field of 0x1000 is plain, 0x00100000 is BIGVIV
// because it swaps to 0x1000, and 0x0FF0 is aligned with 16 bytes of padding.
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

// The member count is not looked at, so the caller has to know it is zero. The length test comes
// before memcmp, so behind_header is read only when exactly the record's 8 bytes are there.
bool is_empty_bigviv(uint32_t size_field, uint64_t file_length, const unsigned char* behind_header, size_t n) {
  return size_field != file_length && swap32(size_field) == file_length && n == kL222Size &&
         std::memcmp(behind_header, kL222Record, kL222Size) == 0;
}

uint32_t encode_size_field(ArchiveForm form, uint32_t file_length, uint32_t padding) {
  // encode_header writes big-endian, so swapping first puts the bytes in the file little-endian:
  // 0x1000 becomes 0x00100000, stored as 00 10 00 00.
  if (form == ArchiveForm::Bigviv) return swap32(file_length);
  return recorded_size(form, file_length, padding);
}

// Padding must not exceed the length, or the subtraction wraps. An aligned file of 4096 bytes with
// 48 of padding records 4048; with no padding it records the full length, which detect_form reads
// as plain.
uint32_t recorded_size(ArchiveForm form, uint32_t file_length, uint32_t padding) {
  return form == ArchiveForm::Aligned ? file_length - padding : file_length;
}

uint32_t size_field_for(const VariantRow& row, ArchiveForm form, bool little_endian, uint32_t file_length,
                        uint32_t padding) {
  if (row.size_rule == SizeRule::BigfForms) return encode_size_field(form, file_length, padding);
  // Form and padding play no part here. A row with SizeRule::None also gets a value, which
  // encode_header ignores because it writes the flags instead.
  return little_endian ? swap32(file_length) : file_length;
}

// Swapping twice gives the value back, so the same function serves reading and writing.
uint32_t swap32(uint32_t v) { return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24); }

// Zero also stands for a length that could not be read, so callers cannot tell that from an empty
// file.
uint64_t stream_size(FILE* stream) {
  uint64_t length = 0;
  if (!stream || !platform::stream_length(stream, &length)) return 0;
  return length;
}

}  // namespace korva
