#pragma once
// Knobs of the encoder's search that do not change its output, open to the
// tests so that each search path can be run on its own.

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

}  // namespace refpack_detail
}  // namespace korva
