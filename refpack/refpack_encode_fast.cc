// The fast level: one candidate per position from a table of four-byte
// hashes, the last distance tried first, and ever longer steps through bytes
// that find nothing. Its streams follow the format as the others do; it only
// looks at far fewer places.
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "base/console_log.h"
#include "refpack/refpack.h"
#include "refpack/refpack_commands.h"
#include "refpack/refpack_internal.h"
#include "refpack/refpack_match.h"

namespace korva::refpack_detail {

namespace {

constexpr int kMaxHashBits = 16;
constexpr int kMinHashBits = 10;
// After this many positions without a copy, each step is one byte longer, up
// to a limit: compressible bytes after a long incompressible stretch are still
// found within a few dozen positions.
constexpr int kSkipShift = 6;
constexpr uint32_t kLongestStep = 31;

// The thread's table, kept between calls; entries below `base` belong to
// earlier inputs and read as empty, so a small input clears nothing. The
// hash width follows the input alone (`bits`), whatever room a larger input
// left (`room_bits`): it decides which candidate a position meets, and a
// stream must not depend on what the thread encoded before.
struct FastTable {
  ~FastTable() { std::free(heads); }
  uint32_t* heads = nullptr;
  int bits = 0;
  int room_bits = 0;
  uint32_t base = 1;

  bool fit(uint32_t n) {
    bits = std::clamp(static_cast<int>(std::bit_width(n)), kMinHashBits, kMaxHashBits);
    if (heads != nullptr && bits <= room_bits) return true;
    std::free(heads);
    heads = static_cast<uint32_t*>(std::calloc(size_t{1} << bits, sizeof(uint32_t)));
    room_bits = heads != nullptr ? bits : 0;
    base = 1;
    return heads != nullptr;
  }
};

}  // namespace

size_t encode_fast(const uint8_t* in, size_t size, uint8_t* out, ConsoleLog* dots) {
  const uint32_t n = static_cast<uint32_t>(size);
  thread_local FastTable table;
  if (!table.fit(n)) return 0;
  if (table.base > UINT32_MAX - n - 1) {
    std::fill_n(table.heads, size_t{1} << table.room_bits, 0u);
    table.base = 1;
  }
  uint32_t* const heads = table.heads;
  const uint32_t base = table.base;
  const int shift = 32 - table.bits;
  auto slot = [&](uint32_t at) -> uint32_t& { return heads[(load32(in + at) * 2654435761u) >> shift]; };

  uint8_t* op = write_header(out, n);
  uint32_t covered = 0;
  uint32_t next_dot = 0;
  uint32_t last_distance = 0;
  uint32_t i = 0;
  // A copy needs four bytes to hash; the last three stay for the stop.
  const uint32_t searchable = n >= 4 ? n - 3 : 0;
  while (i < searchable) {
    while (dots != nullptr && next_dot <= i) {
      dots->output(".");
      next_dot += kDotEvery;
    }
    const uint32_t limit = std::min(kLongestCopy, n - i);
    const uint32_t here = load32(in + i);
    uint32_t length = 0, distance = 0;
    if (last_distance != 0 && last_distance <= i && load32(in + i - last_distance) == here) {
      length = match_length(in + i, in + i - last_distance, 4, limit);
      distance = last_distance;
    }
    uint32_t& head = slot(i);
    const uint32_t candidate = head;
    head = base + i;
    if (length < limit && candidate >= base) {
      const uint32_t q = candidate - base;
      const uint32_t d = i - q;
      if (d <= kFarthestCopy && d != distance && load32(in + q) == here) {
        const uint32_t k = match_length(in + i, in + q, 4, limit);
        if (k > length) {
          length = k;
          distance = d;
        }
      }
    }
    // A 4-byte copy farther than the medium form reaches costs as much as its bytes.
    if (length < 4 || (length == 4 && distance > 16384)) {
      i += 1 + std::min((i - covered) >> kSkipShift, kLongestStep);
      continue;
    }
    op = flush_runs(op, in, &covered, i);
    op = emit_copy(op, in + covered, i - covered, length, distance);
    last_distance = distance;
    covered = i + length;
    // The copy's last positions go in the table: what follows often repeats
    // what came after them.
    for (uint32_t at = std::max(i + 1, covered - 2); at < covered && at < searchable; ++at) slot(at) = base + at;
    i = covered;
  }
  while (dots != nullptr && next_dot < n) {
    dots->output(".");
    next_dot += kDotEvery;
  }
  op = finish_stream(op, in, covered, n);
  table.base += n;
  return static_cast<size_t>(op - out);
}

}  // namespace korva::refpack_detail
