#include <algorithm>
#include <bit>
#include <climits>
#include <iterator>
#include <cstring>
#include <memory>
#include <new>

#include "base/console_log.h"
#include "refpack/refpack.h"
#include "refpack/refpack_internal.h"

namespace korva {

namespace refpack_detail {

namespace {

constexpr uint32_t kWindow = 0x20000;  // a candidate this far back or farther ends the search
constexpr uint32_t kSlotMask = kWindow - 1;
constexpr uint32_t kMaxCandidates = 50;
constexpr uint32_t kLongestCopy = 1028;
constexpr uint32_t kDotEvery = 0x4000;
constexpr int kTripleBits = 16;

// The search is greedy over the 50 nearest earlier positions with the same two
// bytes. Only those that also share the third byte can give a copy, so the
// search walks a second chain over (hashed) three-byte prefixes instead, and
// tells whether such a position is among the 50 nearest of its pair by the
// running count of that pair: the difference of two counts is the number of
// positions with the pair between them. Walks that meet many hash collisions
// fall back to the pair chain, so no position costs more than a bounded walk.
//
// Positions are stored as `base + position`. A value below `base` was left by
// an earlier input and means "none", so the tables live on between calls and
// are cleared only when `base` runs out: clearing them for every input would
// cost more than encoding a small member. The window arrays are read only at
// slots that this input has written.
struct Tables {
  uint32_t base = 1;
  uint32_t pair_head[65536] = {};
  // Never cleared: only differences of counts taken within one input are used.
  uint32_t pair_count[65536] = {};
  uint32_t triple_head[1u << kTripleBits] = {};
  uint32_t pair_prev[kWindow];
  uint32_t pair_rank[kWindow];
  uint32_t triple_prev[kWindow];
};

Tables* thread_tables() {
  thread_local std::unique_ptr<Tables> tables;
  if (!tables) tables.reset(new (std::nothrow) Tables);
  return tables.get();
}

inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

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

inline uint32_t triple_hash(const uint8_t* p) {
  const uint32_t v = uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16);
  return (v * 2654435761u) >> (32 - kTripleBits);
}

struct Match {
  uint32_t length = 0;
  uint32_t distance = 0;
};

class Encoder {
 public:
  Encoder(Tables* t, const uint8_t* in, uint32_t n, SearchTuning tuning)
      : t_(t), in_(in), n_(n), base_(t->base), tuning_(tuning) {}

  /// Positions that have a third byte after their pair; only they can start
  /// a copy or be the source of one.
  void insert(uint32_t i) {
    const uint32_t slot = i & kSlotMask;
    const uint32_t pair = (uint32_t{in_[i]} << 8) | in_[i + 1];
    t_->pair_prev[slot] = t_->pair_head[pair];
    t_->pair_head[pair] = base_ + i;
    t_->pair_rank[slot] = t_->pair_count[pair]++;
    const uint32_t h = triple_hash(in_ + i);
    t_->triple_prev[slot] = t_->triple_head[h];
    t_->triple_head[h] = base_ + i;
  }

  Match search(uint32_t i) const {
    if (tuning_.pair_chain_only) return search_pairs(i);
    const uint8_t* cur = in_ + i;
    const uint32_t limit = std::min(kLongestCopy, n_ - i);
    const uint32_t slot = i & kSlotMask;
    const uint32_t rank = t_->pair_rank[slot];
    Match best;
    unsigned strays = 0;
    for (uint32_t v = t_->triple_prev[slot]; v >= base_;) {
      const uint32_t q = v - base_;
      const uint32_t distance = i - q;
      if (distance >= kWindow) break;
      const uint8_t* cand = in_ + q;
      const uint32_t qslot = q & kSlotMask;
      v = t_->triple_prev[qslot];
      if (cand[0] != cur[0] || cand[1] != cur[1]) {
        if (++strays > tuning_.stray_limit) return search_pairs(i);
        continue;
      }
      // Same pair: the chain is in position order, so once one is past the
      // 50 nearest, so is every later one.
      if (rank - t_->pair_rank[qslot] > kMaxCandidates) break;
      // Only a candidate that agrees at the current best length can beat it.
      if (cand[2] != cur[2] || cand[best.length] != cur[best.length]) continue;
      const uint32_t k = match_length(cur, cand, 3, limit);
      if (k > best.length) {
        best = {k, distance};
        if (k == limit) break;
      }
    }
    return best;
  }

  /// The search as the rule states it: the 50 nearest positions with the pair.
  Match search_pairs(uint32_t i) const {
    const uint8_t* cur = in_ + i;
    const uint32_t limit = std::min(kLongestCopy, n_ - i);
    Match best;
    uint32_t v = t_->pair_prev[i & kSlotMask];
    for (uint32_t seen = 0; seen < kMaxCandidates && v >= base_; ++seen) {
      const uint32_t q = v - base_;
      const uint32_t distance = i - q;
      if (distance >= kWindow) break;
      const uint8_t* cand = in_ + q;
      v = t_->pair_prev[q & kSlotMask];
      if (cand[best.length] != cur[best.length]) continue;
      const uint32_t k = match_length(cur, cand, 2, limit);
      if (k > best.length) {
        best = {k, distance};
        if (k == limit) break;
      }
    }
    return best;
  }

 private:
  Tables* t_;
  const uint8_t* in_;
  uint32_t n_;
  uint32_t base_;
  SearchTuning tuning_;
};

inline bool worth_a_copy(const Match& m) {
  if (m.length < 3) return false;
  if (m.length == 3) return m.distance <= 1024;
  if (m.length == 4) return m.distance <= 16384;
  return true;
}

/// Writes the pending literals (from `*start` up to `end`) as runs of 4 to 112
/// bytes, leaving fewer than 4 for the next command to carry.
inline uint8_t* flush_runs(uint8_t* op, const uint8_t* in, uint32_t* start, uint32_t end) {
  uint32_t pending = end - *start;
  while (pending >= 4) {
    const uint32_t run = std::min(pending / 4, 28u) * 4;
    *op++ = static_cast<uint8_t>(0xE0 + run / 4 - 1);
    std::memcpy(op, in + *start, run);
    op += run;
    *start += run;
    pending -= run;
  }
  return op;
}

inline uint8_t* emit_copy(uint8_t* op, const uint8_t* literals, uint32_t count, const Match& m) {
  const uint32_t d = m.distance - 1;
  const uint32_t len = m.length;
  if (len <= 10 && m.distance <= 1024) {
    *op++ = static_cast<uint8_t>(((d >> 8) << 5) | ((len - 3) << 2) | count);
    *op++ = static_cast<uint8_t>(d);
  } else if (len <= 67 && m.distance <= 16384) {
    *op++ = static_cast<uint8_t>(0x80 | (len - 4));
    *op++ = static_cast<uint8_t>((count << 6) | (d >> 8));
    *op++ = static_cast<uint8_t>(d);
  } else {
    *op++ = static_cast<uint8_t>(0xC0 | ((d >> 16) << 4) | (((len - 5) >> 8) << 2) | count);
    *op++ = static_cast<uint8_t>(d >> 8);
    *op++ = static_cast<uint8_t>(d);
    *op++ = static_cast<uint8_t>(len - 5);
  }
  for (uint32_t j = 0; j < count; ++j) *op++ = literals[j];
  return op;
}

}  // namespace

size_t encode_tuned(const uint8_t* input, size_t size, uint8_t* out, size_t capacity, ConsoleLog* dots,
                    SearchTuning tuning) {
  if (size > kRefpackMaxInput || out == nullptr || capacity < refpack_encode_bound(size)) return 0;
  if (input == nullptr && size != 0) return 0;
  Tables* t = thread_tables();
  if (t == nullptr) return 0;

  const uint32_t n = static_cast<uint32_t>(size);
  if (t->base > UINT32_MAX - n - 1) {
    std::fill(std::begin(t->pair_head), std::end(t->pair_head), 0u);
    std::fill(std::begin(t->triple_head), std::end(t->triple_head), 0u);
    t->base = 1;
  }
  Encoder encoder(t, input, n, tuning);

  uint8_t* op = out;
  *op++ = 0x10;
  *op++ = 0xFB;
  *op++ = static_cast<uint8_t>(n >> 16);
  *op++ = static_cast<uint8_t>(n >> 8);
  *op++ = static_cast<uint8_t>(n);

  uint32_t covered = 0;  // the first byte that no command has taken yet
  // The last two positions have no third byte: they can neither start a copy
  // nor be the source of one, and stay literals unless a copy covers them.
  const uint32_t searchable = n >= 3 ? n - 2 : 0;
  for (uint32_t block = 0; block < n; block += kDotEvery) {
    if (dots) dots->output(".");
    const uint32_t block_end = std::min(n - block, kDotEvery) + block;
    for (uint32_t i = block; i < std::min(block_end, searchable); ++i) {
      encoder.insert(i);
      if (i < covered) continue;
      const Match m = encoder.search(i);
      if (!worth_a_copy(m)) continue;
      op = flush_runs(op, input, &covered, i);
      op = emit_copy(op, input + covered, i - covered, m);
      covered = i + m.length;
    }
  }

  op = flush_runs(op, input, &covered, n);
  const uint32_t rest = n - covered;
  *op++ = static_cast<uint8_t>(0xFC + rest);
  for (uint32_t j = 0; j < rest; ++j) *op++ = input[covered + j];

  t->base += n;
  return static_cast<size_t>(op - out);
}

}  // namespace refpack_detail

size_t refpack_encode_into(const uint8_t* input, size_t size, uint8_t* out, size_t capacity, ConsoleLog* dots) {
  return refpack_detail::encode_tuned(input, size, out, capacity, dots, refpack_detail::SearchTuning{});
}

bool refpack_encode(const uint8_t* input, size_t size, std::vector<uint8_t>* out, ConsoleLog* dots) {
  if (size > kRefpackMaxInput) return false;
  std::vector<uint8_t> stream;
  try {
    stream.resize(refpack_encode_bound(size));
  } catch (const std::bad_alloc&) {
    return false;
  }
  const size_t length = refpack_encode_into(input, size, stream.data(), stream.size(), dots);
  if (length == 0) return false;
  stream.resize(length);
  out->swap(stream);
  return true;
}

}  // namespace korva
