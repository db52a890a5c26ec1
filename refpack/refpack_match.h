#pragma once
// The byte loads and the match measure that every level's search is built
// on: one definition, so that the levels can differ only in which candidates
// they look at.

#include <bit>
#include <cstdint>
#include <cstring>

namespace korva::refpack_detail {

inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

inline uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline uint32_t load24(const uint8_t* p) { return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16); }

/// The index of the first byte that differs in two 8-byte loads whose XOR is `x` (not 0).
inline uint32_t first_difference(uint64_t x) {
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<uint32_t>(std::countr_zero(x)) >> 3;
  } else {
    return static_cast<uint32_t>(std::countl_zero(x)) >> 3;
  }
}

/// Length of the common prefix of a and b from k on, at most `limit`; both
/// hold at least `limit` bytes.
inline uint32_t match_length(const uint8_t* a, const uint8_t* b, uint32_t k, uint32_t limit) {
  while (k + 8 <= limit) {
    const uint64_t x = load64(a + k) ^ load64(b + k);
    if (x != 0) return k + first_difference(x);
    k += 8;
  }
  while (k < limit && a[k] == b[k]) ++k;
  return k;
}

}  // namespace korva::refpack_detail
