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

/// How hard the encoder works for a smaller stream. Every level writes only
/// the format's commands, which any decoder reads back exactly.
enum class CompressionLevel {
  /// The greedy rule: the longest of the 50 nearest candidates, the nearest
  /// on ties. Its bytes are fixed; every call without a level uses it.
  Standard,
  /// The shortest stream the encoder can find (never longer than Standard's),
  /// several times slower.
  Best,
  /// Several times faster than Standard, its streams a few percent longer.
  Fast,
};

/// True when the block holds at least two bytes, (byte 0 & 0x7E) is 0x10 and
/// byte 1 is 0xFB: 10 FB and 11 FB, and 90 FB and 91 FB, whose size fields
/// are four bytes wide (other encoders write those for 16 MiB and more).
KORVA_API bool is_refpack(const uint8_t* data, size_t size);

/// Decodes a stream into exactly its declared size (bytes the stream never
/// writes are zero). False for a corrupt stream: one that would read past its
/// end, write past the declared size, or copy from before the output's start,
/// and one with four-byte size fields that declares more than its bytes could
/// ever produce. Does not test the two header bytes; run `is_refpack` first.
KORVA_API bool refpack_decode(const uint8_t* stream, size_t size, std::vector<uint8_t>* out);

/// The size a stream decodes to, as its header declares it; false for bytes
/// that hold no whole header, or (with four-byte size fields) declare more
/// than their bytes could ever produce. With `refpack_decode_to`, a caller
/// decodes into memory of its own, with no copy.
KORVA_API bool refpack_decoded_size(const uint8_t* stream, size_t size, size_t* decoded);

/// Decodes into `out`, which must be exactly the size `refpack_decoded_size`
/// tells (bytes the stream never writes are zero). False as for
/// `refpack_decode`, and for another size; `out` then holds no useful bytes.
KORVA_API bool refpack_decode_to(const uint8_t* stream, size_t size, uint8_t* out, size_t out_size);

/// Greedy encoder; the output is fixed byte for byte by the format's rules.
/// Prints one "." through `dots` (when not null) at every 16,384-byte block.
/// False for inputs of 16 MiB or more (the header cannot hold their size),
/// before any dot is printed.
KORVA_API bool refpack_encode(const uint8_t* input, size_t size, std::vector<uint8_t>* out, ConsoleLog* dots = nullptr);

/// The same at a level; `CompressionLevel::Standard` writes exactly what the
/// call above writes. The dots follow the same rule at every level.
KORVA_API bool refpack_encode(const uint8_t* input, size_t size, std::vector<uint8_t>* out, CompressionLevel level,
                              ConsoleLog* dots = nullptr);

/// The largest input the encoder takes.
inline constexpr size_t kRefpackMaxInput = (size_t{1} << 24) - 1;

}  // namespace korva
