#pragma once
// RefPack compression for other programs: the header test, the decoder and the
// encoder. Bytes in, bytes out; the encoder's progress dots go to the log it is
// given, and nowhere without one.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "korva/api.h"

namespace korva {

class ConsoleLog;

/// True when the block holds at least two bytes, (byte 0 & 0xFE) is 0x10 and byte 1 is 0xFB.
KORVA_API bool is_refpack(const uint8_t* data, size_t size);

/// Decodes a stream into exactly its declared size (bytes the stream never
/// writes are zero). False for a corrupt stream: one that would read past its
/// end, write past the declared size, or copy from before the output's start.
/// Does not test the two header bytes; run `is_refpack` first.
KORVA_API bool refpack_decode(const uint8_t* stream, size_t size, std::vector<uint8_t>* out);

/// Greedy encoder; the output is fixed byte for byte by the format's rules.
/// Prints one "." through `dots` (when not null) at every 16,384-byte block.
/// False for inputs of 16 MiB or more (the header cannot hold their size),
/// before any dot is printed.
KORVA_API bool refpack_encode(const uint8_t* input, size_t size, std::vector<uint8_t>* out, ConsoleLog* dots = nullptr);

/// The largest input the encoder takes.
inline constexpr size_t kRefpackMaxInput = (size_t{1} << 24) - 1;

}  // namespace korva
