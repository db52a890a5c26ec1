#pragma once
#include <cstdint>

#include "korva/errors.h"

namespace korva {

/// Result of every operation that can fail: 0 is success, 1..16 are the named
/// codes, the numbers of the public `Error`.
/// -1 is also a result (a member name that fits nothing), but not a named code.
using ErrorCode = int32_t;

enum : ErrorCode {
  ERR_OK = static_cast<ErrorCode>(Error::Ok),
  ERR_TRUE = static_cast<ErrorCode>(Error::True),
  ERR_FAILURE = static_cast<ErrorCode>(Error::Failure),
  ERR_OPEN = static_cast<ErrorCode>(Error::Open),
  ERR_READ = static_cast<ErrorCode>(Error::Read),
  ERR_VIV = static_cast<ErrorCode>(Error::Viv),
  ERR_NFILES = static_cast<ErrorCode>(Error::Nfiles),
  ERR_DOFF = static_cast<ErrorCode>(Error::Doff),
  ERR_FILE_DOFF = static_cast<ErrorCode>(Error::FileDoff),
  ERR_FILE_SIZE = static_cast<ErrorCode>(Error::FileSize),
  ERR_FILE_NAME = static_cast<ErrorCode>(Error::FileName),
  ERR_BOUNDS = static_cast<ErrorCode>(Error::Bounds),
  ERR_WRITE = static_cast<ErrorCode>(Error::Write),
  ERR_HELP = static_cast<ErrorCode>(Error::Help),
  ERR_SIZE = static_cast<ErrorCode>(Error::Size),
  ERR_FORMAT = static_cast<ErrorCode>(Error::Format),
  ERR_LAST = 16,
  ERR_CANCELLED = static_cast<ErrorCode>(Error::Cancelled),
};

/// The result of an extraction whose name fits no member.
inline constexpr int32_t NOT_FOUND = static_cast<int32_t>(Error::NotFound);

}  // namespace korva
