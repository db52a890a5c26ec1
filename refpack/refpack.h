#pragma once
// The RefPack codec's inner interface: the public one (korva/refpack.h) and the
// same codec over caller-owned blocks.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "base/byte_block.h"
#include "korva/refpack.h"

namespace korva {

// The same codec over caller-owned blocks, so that a buffer can take the result
// over without a second copy.

/// The longest header a stream has: four-byte size fields, the second one
/// present.
inline constexpr size_t kRefpackLongestHeader = 10;

/// The header's length by its first byte: the 0x80 bit makes the size fields
/// four bytes wide instead of three, and bit 0 adds a second field, skipped.
inline constexpr size_t refpack_header_length(uint8_t first) {
  const size_t field = (first & 0x80) ? 4 : 3;
  return 2 + field * ((first & 1) ? 2 : 1);
}

/// The size a stream's header declares, read from its first bytes alone (the
/// field right behind the two header bytes): false when they hold no whole
/// header. Says nothing of whether the rest could make that much; the size a
/// whole stream decodes to is `refpack_decoded_size`.
bool refpack_declared_size(const uint8_t* stream, size_t size, size_t* declared);

/// The longest stream that can decode to `declared` bytes, with room for
/// padding that a writer may leave after the stop command. Each literal costs
/// at most 1 1/4 bytes (a run of four and its command byte), a copy less than
/// it makes, the header 8 (10 with four-byte size fields) and the stop
/// command 4. Bytes beyond this cannot be part of the stream: a member longer
/// than this is no stream, and is not read whole to find that out.
inline constexpr uint64_t refpack_longest_stream(uint64_t declared, bool wide_sizes = false) {
  return (wide_sizes ? 10 : 8) + declared + (declared + 3) / 4 + 4 + 4096;
}

/// True when `size` bytes that begin with `head` (their first `head_size`)
/// declare a size whose longest stream is shorter than they are.
inline bool refpack_longer_than_any_stream(const uint8_t* head, size_t head_size, uint64_t size) {
  size_t declared = 0;
  return refpack_declared_size(head, head_size, &declared) &&
         size > refpack_longest_stream(declared, (head[0] & 0x80) != 0);
}

/// Decodes a whole stream held in memory to exactly the size it declares: the
/// one decode behind every reader of a member's or a file's bytes. A short
/// stream's missing bytes come as zeros (`Short`); one that declares more than
/// `max_size` is `TooLarge` before anything is allocated; `NoMemory` when the
/// window or the output's memory could not be had. Two places for the output:
///
/// Handed to `write` in order, through a window of a few MB whatever the
/// stream declares (nowhere when `write` is empty: a check). `window`, when
/// given, is that window, kept for the next call so that its pages are
/// touched once; a decode that ends `Corrupt` may have written part first.
RefpackResult refpack_decode_whole(const uint8_t* stream, size_t size, const RefpackWriter& write,
                                   uint64_t max_size = UINT64_MAX, ByteBlock* window = nullptr);
/// Kept whole in a block of the declared size, for std::free, set in `*block`
/// only when `decoded()`. Its memory grows as the stream makes output, never on
/// the header's word alone.
RefpackResult refpack_decode_whole(const uint8_t* stream, size_t size, uint8_t** block, uint64_t max_size);

/// A decode's writer into an open file: false when the file takes fewer bytes.
inline RefpackWriter writer_into(FILE* file) {
  return [file](const uint8_t* bytes, size_t n) { return std::fwrite(bytes, 1, n, file) == n; };
}

/// Zero bytes behind a stop command, fewer than this, are a writer's padding.
inline constexpr uint64_t kStreamPadding = 16;

/// The longest stream the encoder writes for n input bytes: header, stop
/// command and one run byte per 112 literals, n + 6 + ceil(n / 112). SIZE_MAX
/// where that does not fit a size_t (a member of nearly 4 GiB on a 32-bit
/// build): a sum that wrapped round would pass a small area as large enough.
inline constexpr size_t refpack_encode_bound(size_t n) {
  const size_t extra = 6 + n / 112 + (n % 112 != 0 ? 1 : 0);
  return n > SIZE_MAX - extra ? SIZE_MAX : n + extra;
}

/// Encodes into `out`, which holds at least `refpack_encode_bound(size)` bytes.
/// The stream's length, or 0 on failure (input too long, area too small, no
/// memory for the encoder's tables).
size_t refpack_encode_into(const uint8_t* input, size_t size, uint8_t* out, size_t capacity, ConsoleLog* dots,
                           CompressionLevel level = CompressionLevel::Standard);

}  // namespace korva
