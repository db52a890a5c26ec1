#pragma once
// Knobs of the encoders, open to the tests and benchmarks: those of the
// greedy search do not change its output, so that each search path can be run
// on its own; those of the best level trade time for size.

#include <cstddef>
#include <cstdint>

namespace korva {

class ConsoleLog;

namespace refpack_detail {

/// How the encoder looks for the longest match. Every setting gives the same
/// matches; they differ only in speed.
struct SearchTuning {
  /// Walk the pair chain at every position instead of the hash chains.
  bool pair_chain_only = false;
  /// How many positions with other bytes (hash collisions) a walk of the
  /// four-byte chain may pass before that search falls back to the pair chain.
  unsigned stray_limit = 16;
};

size_t encode_tuned(const uint8_t* input, size_t size, uint8_t* out, size_t capacity, ConsoleLog* dots,
                    SearchTuning tuning);

/// How hard the best level looks.
struct BestTuning {
  /// Candidates visited per position on the four-byte chain.
  uint32_t chain = 32;
  /// A match this long is taken at once, without weighing the ones inside it.
  uint32_t nice = 64;
  /// Positions per parse: the path is settled at each chunk's end.
  uint32_t chunk = uint32_t{1} << 15;
  /// The greedy stream is written instead where it is not longer, so that the
  /// best level never loses to the standard one.
  bool keep_greedy_if_smaller = true;
};

/// The parse alone, into an area of at least size + size / 4 + 16 bytes
/// (input below 16 MiB); 0 without memory for its tables.
size_t encode_best_parse(const uint8_t* input, size_t size, uint8_t* out, ConsoleLog* dots, const BestTuning& tuning);
/// The best level as `refpack_encode_into` runs it.
size_t encode_best(const uint8_t* input, size_t size, uint8_t* out, size_t capacity, ConsoleLog* dots,
                   const BestTuning& tuning);
/// The fast level; `out` holds refpack_encode_bound(size) bytes, the input is below 16 MiB.
size_t encode_fast(const uint8_t* input, size_t size, uint8_t* out, ConsoleLog* dots);

}  // namespace refpack_detail
}  // namespace korva
