#pragma once
// The RefPack codec's inner interface: the public one (korva/refpack.h) and the
// same codec over caller-owned blocks.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "korva/refpack.h"

namespace korva {

// The same codec over caller-owned blocks, so that a buffer can take the result
// over without a second copy.

/// The size a stream's header declares; false when the stream is shorter than
/// its header (5 bytes, or 8 when bit 0 of byte 0 is set).
bool refpack_declared_size(const uint8_t* stream, size_t size, size_t* declared);

/// The longest stream that can decode to `declared` bytes, with room for
/// padding that a writer may leave after the stop command. Each literal costs
/// at most 1 1/4 bytes (a run of four and its command byte), a copy less than
/// it makes, the header 8 and the stop command 4. Bytes beyond this cannot be
/// part of the stream: a member longer than this is no stream, and is not
/// read whole to find that out.
inline constexpr uint64_t refpack_longest_stream(uint64_t declared) {
  return 8 + declared + (declared + 3) / 4 + 4 + 4096;
}

/// True when `size` bytes that begin with `head` (their first `head_size`)
/// declare a size whose longest stream is shorter than they are.
inline bool refpack_longer_than_any_stream(const uint8_t* head, size_t head_size, uint64_t size) {
  size_t declared = 0;
  return refpack_declared_size(head, head_size, &declared) && size > refpack_longest_stream(declared);
}

/// Decodes into `out`, which must be exactly the declared size long. False for
/// a corrupt stream or a size that differs; `out` then holds no useful bytes.
bool refpack_decode_into(const uint8_t* stream, size_t size, uint8_t* out, size_t out_size);

/// The longest stream the encoder writes for n input bytes: header, stop
/// command and one run byte per 112 literals, n + 6 + ceil(n / 112). SIZE_MAX
/// where that does not fit a size_t (a member of nearly 4 GiB on a 32-bit
/// build): a sum that wrapped round would pass a small area as large enough.
inline constexpr size_t refpack_encode_bound(size_t n) {
  const size_t extra = 6 + n / 112 + (n % 112 != 0 ? 1 : 0);
  return n > SIZE_MAX - extra ? SIZE_MAX : n + extra;
}

/// Encodes into `out`, which holds at least `refpack_encode_bound(size)` bytes.
/// The stream's length, or 0 on failure (input too long, area too small).
size_t refpack_encode_into(const uint8_t* input, size_t size, uint8_t* out, size_t capacity, ConsoleLog* dots);

}  // namespace korva
