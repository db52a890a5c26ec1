#pragma once
// RefPack compression for other programs: the header test, the decoder and the
// encoder. Bytes in, bytes out; the encoder's progress dots go to the log it is
// given, and nowhere without one.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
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

/// The level's name: "standard", "best", "fast".
KORVA_API const char* level_name(CompressionLevel level);
/// The level of that name, in any case; none for any other text.
KORVA_API std::optional<CompressionLevel> parse_level(std::string_view name);

/// True when the block holds at least two bytes, (byte 0 & 0x7E) is 0x10 and
/// byte 1 is 0xFB: 10 FB and 11 FB, and 90 FB and 91 FB, whose size fields
/// are four bytes wide (other encoders write those for 16 MiB and more).
KORVA_API bool is_refpack(const uint8_t* data, size_t size);

/// Decodes a stream into exactly its declared size (bytes the stream never
/// writes are zero, and a short stream is not told from a complete one: the
/// overload with a bound tells them apart). False for a corrupt stream: one that would read past its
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

/// How a decode ended.
enum class RefpackEnd {
  /// The stream made exactly the size it declares.
  Complete,
  /// Its bytes ran out, or it stopped, before that: the output still has the
  /// declared size, and what the stream never wrote is zeros.
  Short,
  /// It is no stream that can be decoded: its bytes hold no whole header, a
  /// command would read past its end, write past the declared size or copy
  /// from before the output's start, or (with four-byte size fields) it
  /// declares more than its bytes could ever make.
  Corrupt,
  /// It declares more than the caller's bound: nothing was decoded or allocated.
  TooLarge,
  /// Memory for the output or the window could not be had.
  NoMemory,
  /// The stream's bytes could not be read (`refpack_decode_stream`).
  ReadFailed,
  /// The destination refused the output (`refpack_decode_stream`).
  WriteFailed,
};

/// What a decode made of a stream.
struct RefpackResult {
  RefpackEnd end = RefpackEnd::Corrupt;
  uint64_t declared = 0;  ///< the size the header declares (0 without a whole header)
  uint64_t produced = 0;  ///< the bytes the stream's commands made, without the zeros of a short stream
  uint64_t used = 0;      ///< the stream's bytes that its commands took, header included
  bool stopped = false;   ///< it ended with a stop command (what follows that is not part of it)
  /// Decoded whole, or short and zero-filled: either way the output has the declared size.
  bool decoded() const { return end == RefpackEnd::Complete || end == RefpackEnd::Short; }
};

/// The next n bytes of a stream, in order; false when they cannot be read.
using RefpackReader = std::function<bool(uint8_t* to, size_t n)>;
/// The next n bytes of the output; false stops the decode (`WriteFailed`).
using RefpackWriter = std::function<bool(const uint8_t* bytes, size_t n)>;

/// Decodes a stream of `size` bytes that `read` gives a block at a time,
/// through a window: the copies reach at most 131,072 bytes back, so memory
/// stays a few MB whatever the stream declares. The output goes to `write`
/// (nowhere when it is empty: a check) in order and in large pieces, the
/// zeros of a short stream included; a decode that ends `Corrupt` may have
/// written part of it first. A stream that declares more than `max_size` is
/// `TooLarge` before a byte is read past its header.
KORVA_API RefpackResult refpack_decode_stream(uint64_t size, const RefpackReader& read, const RefpackWriter& write,
                                              uint64_t max_size = UINT64_MAX);
/// The same for a stream in memory.
KORVA_API RefpackResult refpack_decode_stream(const uint8_t* stream, size_t size, const RefpackWriter& write,
                                              uint64_t max_size = UINT64_MAX);

/// Decodes a whole stream into `out` (left as it was unless `decoded()`),
/// telling a complete stream from a short one. The output's memory grows as
/// the stream makes it, never on the header's word alone; a stream that
/// declares more than `max_size` is `TooLarge`, and nothing is allocated.
KORVA_API RefpackResult refpack_decode(const uint8_t* stream, size_t size, std::vector<uint8_t>* out,
                                       uint64_t max_size);

/// The same into `out`, which must be exactly the declared size long (else `Corrupt`).
KORVA_API RefpackResult refpack_decode_to(const uint8_t* stream, size_t size, uint8_t* out, size_t out_size,
                                          uint64_t max_size);

/// True when the bytes are one whole stream: they decode to exactly the size
/// they declare, and every byte is part of the stream but for fewer than 16
/// zero bytes of padding behind a stop command. Bytes that merely begin like
/// a stream are not: stored as they are, a decode would lose the rest.
KORVA_API bool refpack_is_whole_stream(const uint8_t* data, size_t size);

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
