#pragma once
#include <cstdint>

namespace korva {

/// Result of every operation that can fail: 0 is success, 1..16 are the named codes.
/// -1 is also a result (a member name that fits nothing), but not a named code.
using ErrorCode = int32_t;

enum : ErrorCode {
  ERR_OK = 0,
  ERR_TRUE = 1,
  ERR_FAILURE = 2,
  ERR_OPEN = 3,
  ERR_READ = 4,
  ERR_VIV = 5,
  ERR_NFILES = 6,
  ERR_DOFF = 7,
  ERR_FILE_DOFF = 8,
  ERR_FILE_SIZE = 9,
  ERR_FILE_NAME = 10,
  ERR_BOUNDS = 11,
  ERR_WRITE = 12,
  ERR_HELP = 13,
  ERR_SIZE = 14,
  ERR_FORMAT = 15,
  ERR_LAST = 16,
};

/// The result of an extraction whose name fits no member.
inline constexpr int32_t NOT_FOUND = -1;

}  // namespace korva
