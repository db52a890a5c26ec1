#include "korva/errors.h"

#include <array>
#include <cstddef>

namespace korva {

namespace {

struct Described {
  Error code;
  const char* name;
  const char* message;
};

// One row for each enumerator of Error, in the order error_codes gives them.
// 16 has no row: it only ever marked the end of the range, and no operation
// returns it, so it is as unknown as any other number.
constexpr Described kCodes[] = {
    {Error::Ok, "ERR_OK", "success"},
    {Error::True, "ERR_TRUE", "yes"},
    {Error::Failure, "ERR_FAILURE", "no archive is open, memory ran out, or the temporary file could not be made"},
    {Error::Open, "ERR_OPEN", "the file could not be opened"},
    {Error::Read, "ERR_READ", "the file or member could not be read whole"},
    {Error::Viv, "ERR_VIV", "not an archive of a known variant, its size field is wrong, or a form its variant lacks"},
    {Error::Nfiles, "ERR_NFILES", "the archive's header is cut short before its member count"},
    {Error::Doff, "ERR_DOFF", "the archive's header is cut short before its data offset"},
    {Error::FileDoff, "ERR_FILE_DOFF", "a directory record is cut short before its offset"},
    {Error::FileSize, "ERR_FILE_SIZE", "a directory record is cut short before its size"},
    {Error::FileName, "ERR_FILE_NAME", "nothing fits the name or mask"},
    {Error::Bounds, "ERR_BOUNDS", "an index outside the archive's table"},
    {Error::Write, "ERR_WRITE", "a write, create or rename failed, or a member was not written"},
    {Error::Help, "ERR_HELP", "the usage text was shown"},
    {Error::Size, "ERR_SIZE", "a size outside what the format holds"},
    {Error::Format, "ERR_FORMAT", "not a RefPack stream, or a corrupt one"},
    {Error::Cancelled, "ERR_CANCELLED", "cancelled: nothing was changed"},
    {Error::Exists, "ERR_EXISTS", "a file that must be new exists already"},
    {Error::NotFound, "", "the name fits no member"},
};

// The codes alone, made from the table so that the two cannot differ, and kept
// for the whole run: a caller holds on to the pointer.
constexpr std::array<Error, std::size(kCodes)> kCodeList = [] {
  std::array<Error, std::size(kCodes)> codes{};
  for (size_t i = 0; i < codes.size(); ++i) codes[i] = kCodes[i].code;
  return codes;
}();

const Described* find(Error code) {
  for (const Described& d : kCodes) {
    if (d.code == code) return &d;
  }
  return nullptr;
}

}  // namespace

const char* error_name(Error code) {
  const Described* d = find(code);
  // A name that fits no member is no failure of the archive: it has no constant.
  return d && d->name[0] ? d->name : "UNKNOWN_ERROR";
}

const char* error_message(Error code) {
  const Described* d = find(code);
  return d ? d->message : "unknown error";
}

const Error* error_codes(size_t* count) {
  if (count) *count = kCodeList.size();
  return kCodeList.data();
}

}  // namespace korva
