#pragma once
// The stream's commands as every encoder writes them: the header, literal
// runs, the three copy forms and the stop. Shared so that the levels differ
// only in which copies they choose, never in how a choice is written.

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace korva::refpack_detail {

inline constexpr uint32_t kLongestCopy = 1028;
/// The farthest copy any level writes: one short of what the format can say,
/// as every decoder takes it.
inline constexpr uint32_t kFarthestCopy = 131071;
inline constexpr uint32_t kDotEvery = 0x4000;

inline uint8_t* write_header(uint8_t* op, uint32_t n) {
  *op++ = 0x10;
  *op++ = 0xFB;
  *op++ = static_cast<uint8_t>(n >> 16);
  *op++ = static_cast<uint8_t>(n >> 8);
  *op++ = static_cast<uint8_t>(n);
  return op;
}

/// Writes the pending literals (from `*start` up to `end`) as runs of 4 to 112
/// bytes, leaving fewer than 4 for the next command to carry.
inline uint8_t* flush_runs(uint8_t* op, const uint8_t* in, uint32_t* start, uint32_t end) {
  uint32_t pending = end - *start;
  while (pending >= 4) {
    const uint32_t run = std::min(pending / 4, 28u) * 4;
    *op++ = static_cast<uint8_t>(0xE0 + run / 4 - 1);
    std::memcpy(op, in + *start, run);
    op += run;
    *start += run;
    pending -= run;
  }
  return op;
}

/// A copy of `length` bytes from `distance` back in the first form that
/// holds it, carrying `count` (0 to 3) literals.
inline uint8_t* emit_copy(uint8_t* op, const uint8_t* literals, uint32_t count, uint32_t length, uint32_t distance) {
  const uint32_t d = distance - 1;
  if (length <= 10 && distance <= 1024) {
    *op++ = static_cast<uint8_t>(((d >> 8) << 5) | ((length - 3) << 2) | count);
    *op++ = static_cast<uint8_t>(d);
  } else if (length <= 67 && distance <= 16384) {
    *op++ = static_cast<uint8_t>(0x80 | (length - 4));
    *op++ = static_cast<uint8_t>((count << 6) | (d >> 8));
    *op++ = static_cast<uint8_t>(d);
  } else {
    *op++ = static_cast<uint8_t>(0xC0 | ((d >> 16) << 4) | (((length - 5) >> 8) << 2) | count);
    *op++ = static_cast<uint8_t>(d >> 8);
    *op++ = static_cast<uint8_t>(d);
    *op++ = static_cast<uint8_t>(length - 5);
  }
  for (uint32_t j = 0; j < count; ++j) *op++ = literals[j];
  return op;
}

/// The runs still pending and the stop command with the last 0 to 3 literals.
inline uint8_t* finish_stream(uint8_t* op, const uint8_t* in, uint32_t covered, uint32_t n) {
  op = flush_runs(op, in, &covered, n);
  const uint32_t rest = n - covered;
  *op++ = static_cast<uint8_t>(0xFC + rest);
  for (uint32_t j = 0; j < rest; ++j) *op++ = in[covered + j];
  return op;
}

/// The command bytes of the cheapest form for a copy, 0 where none holds it.
inline uint32_t copy_cost(uint32_t length, uint32_t distance) {
  if (length < 3 || length > kLongestCopy || distance == 0 || distance > kFarthestCopy) return 0;
  if (length <= 10 && distance <= 1024) return 2;
  if (length == 3) return 0;
  if (length <= 67 && distance <= 16384) return 3;
  if (length == 4) return 0;
  return 4;
}

}  // namespace korva::refpack_detail
