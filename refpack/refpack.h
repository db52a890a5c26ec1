#pragma once
// The RefPack codec: a library that takes bytes and returns bytes. The only
// console contact is the encoder's progress dots, through the sink it is given.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korva {

class ConsoleLog;

/// True when the block holds at least two bytes, (byte 0 & 0xFE) is 0x10 and byte 1 is 0xFB.
bool is_refpack(const uint8_t* data, size_t size);

/// Decodes a stream into exactly its declared size (bytes the stream never
/// writes are zero). False for a corrupt stream: one that would read past its
/// end, write past the declared size, or copy from before the output's start.
/// Does not test the two header bytes; callers run `is_refpack` first.
bool refpack_decode(const uint8_t* stream, size_t size, std::vector<uint8_t>* out);

/// Greedy encoder; the output is fixed byte for byte by the format's rules.
/// Prints one "." through `dots` (when not null) at every 16,384-byte block.
/// False for inputs of 16 MiB or more (the header cannot hold their size),
/// before any dot is printed.
bool refpack_encode(const uint8_t* input, size_t size, std::vector<uint8_t>* out, ConsoleLog* dots);

/// The largest input the encoder takes.
inline constexpr size_t kRefpackMaxInput = (size_t{1} << 24) - 1;

// The same codec over caller-owned blocks, so that a buffer can take the result
// over without a second copy.

/// The size a stream's header declares; false when the stream is shorter than
/// its header (5 bytes, or 8 when bit 0 of byte 0 is set).
bool refpack_declared_size(const uint8_t* stream, size_t size, size_t* declared);

/// Decodes into `out`, which must be exactly the declared size long. False for
/// a corrupt stream or a size that differs; `out` then holds no useful bytes.
bool refpack_decode_into(const uint8_t* stream, size_t size, uint8_t* out, size_t out_size);

/// The longest stream the encoder writes for n input bytes: header, stop
/// command and one run byte per 112 literals, n + 6 + ceil(n / 112).
inline constexpr size_t refpack_encode_bound(size_t n) { return n + 6 + (n + 111) / 112; }

/// Encodes into `out`, which holds at least `refpack_encode_bound(size)` bytes.
/// The stream's length, or 0 on failure (input too long, area too small).
size_t refpack_encode_into(const uint8_t* input, size_t size, uint8_t* out, size_t capacity, ConsoleLog* dots);

}  // namespace korva
