#include <algorithm>
#include <bit>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/named.h"
#include "base/console_log.h"
#include "platform/platform.h"
#include "refpack/big_blocks.h"
#include "refpack/refpack.h"
#include "refpack/refpack_commands.h"
#include "refpack/refpack_internal.h"
#include "refpack/refpack_match.h"

namespace korva {

namespace refpack_detail {

namespace {

constexpr int kWindowBits = 17;
constexpr uint32_t kWindow = uint32_t{1} << kWindowBits;  // a candidate this far back or farther ends the search
constexpr int kMinSlotBits = 8;
constexpr uint32_t kMaxCandidates = 50;
constexpr uint32_t kPrefetchAhead = 12;  // positions
constexpr int kTripleBits = 16;
constexpr int kQuadBits = 17;

// The search is greedy over the 50 nearest earlier positions with the same two
// bytes; the longest match wins, the nearest among equals. Most of those
// candidates cannot matter, and the search avoids visiting them:
//
// - A copy of 4 bytes or more needs a candidate that shares the first four
//   bytes. The search walks a chain over (hashed) four-byte prefixes, and tells
//   whether a position on it is among the 50 nearest of its pair by the running
//   count of that pair: the difference of two counts is the number of
//   positions with the pair between them.
// - Only when no such candidate exists can a copy of 3 bytes win, and then only
//   the nearest position with the same three bytes, and only within 1,024
//   bytes. The latest position with the same three-byte hash is that one,
//   unless a hash collision hides it.
//
// Collisions in either hash send the search to the pair chain itself, which is
// the rule as stated, so that no position costs more than a bounded walk.
//
// Positions are stored as `base + position`. A value below `base` was left by
// an earlier input and means "none", so the tables live on between calls and
// are cleared only when `base` runs out: clearing them for every input would
// cost more than encoding a small member. Slot values are used only for
// positions of this input inside the window.
struct PairEntry {
  uint32_t head;   // the latest position with the pair
  uint32_t count;  // never cleared: only differences within one input are used
};

// The two latest positions with a four-byte hash.
struct QuadHead {
  uint32_t latest;
  uint32_t second;
};

// What a walk reads at each step, side by side. Each position links to the
// two before it on its chain, so that a walk has two loads in flight at once.
struct Slot {
  uint32_t quad_prev;   // the previous position with the same four-byte hash
  uint32_t quad_prev2;  // and the one before that
  uint32_t rank;        // the pair's count when the position was inserted
  uint32_t pair_prev;   // the previous position with the pair (for the fallback)
};

// The tables of one thread, sized for the largest input it has encoded so far:
// a small input touches little memory, and a large one fills each table.
class Tables {
 public:
  Tables() = default;
  ~Tables() { std::free(block_); }
  Tables(const Tables&) = delete;
  Tables& operator=(const Tables&) = delete;

  /// Makes room for an input of n bytes (at most kRefpackMaxInput). False
  /// without memory; the tables are then empty.
  bool fit(uint32_t n) {
    const int bits = std::clamp(static_cast<int>(std::bit_width(n > 1 ? n - 1 : 1u)), kMinSlotBits, kWindowBits);
    if (block_ != nullptr && bits <= slot_bits_) return true;
    std::free(block_);
    block_ = nullptr;
    slot_bits_ = 0;
    // Hash widths grow with the window: collisions only cost time, and a
    // small input's heads then fit in a few pages.
    const int quad_bits = std::min(bits, kQuadBits);
    const int triple_bits = std::min(bits, kTripleBits);
    const size_t pairs_bytes = sizeof(PairEntry) << 16;
    const size_t triple_bytes = sizeof(uint32_t) << triple_bits;
    const size_t quad_bytes = sizeof(QuadHead) << quad_bits;
    const size_t slot_bytes = sizeof(Slot) << bits;
    const size_t total = pairs_bytes + triple_bytes + quad_bytes + slot_bytes;
    uint8_t* block;
    if (total >= platform::kHugePage) {
      // Every page of tables this big is touched: fewer, larger pages fault less.
      const size_t rounded = (total + platform::kHugePage - 1) & ~(platform::kHugePage - 1);
      block = static_cast<uint8_t*>(platform::allocate_big_block(rounded));
      if (block != nullptr) std::memset(block, 0, total);
    } else {
      // Fresh zeroed pages come untouched: only the pairs an input holds cost.
      block = static_cast<uint8_t*>(std::calloc(total, 1));
    }
    if (block == nullptr) return false;
    block_ = block;
    pairs = reinterpret_cast<PairEntry*>(block);
    slots = reinterpret_cast<Slot*>(block + pairs_bytes);
    quad_head = reinterpret_cast<QuadHead*>(block + pairs_bytes + slot_bytes);
    triple_head = reinterpret_cast<uint32_t*>(block + pairs_bytes + slot_bytes + quad_bytes);
    slot_bits_ = bits;
    slot_mask = (uint32_t{1} << bits) - 1;
    quad_shift = 32 - quad_bits;
    triple_shift = 32 - triple_bits;
    quad_count = size_t{1} << quad_bits;
    triple_count = size_t{1} << triple_bits;
    base = 1;
    return true;
  }

  /// Forgets every earlier input at once.
  void clear_heads() {
    for (size_t j = 0; j < 65536; ++j) pairs[j].head = 0;
    std::fill_n(triple_head, triple_count, 0u);
    std::fill_n(quad_head, quad_count, QuadHead{0, 0});
    base = 1;
  }

  uint32_t base = 1;
  uint32_t slot_mask = 0;
  int quad_shift = 32;
  int triple_shift = 32;
  size_t quad_count = 0;
  size_t triple_count = 0;
  PairEntry* pairs = nullptr;  // by the pair's two bytes
  Slot* slots = nullptr;       // by position, modulo their number
  QuadHead* quad_head = nullptr;
  uint32_t* triple_head = nullptr;

 private:
  uint8_t* block_ = nullptr;
  int slot_bits_ = 0;
};

Tables* thread_tables(uint32_t n) {
  thread_local Tables tables;
  return tables.fit(n) ? &tables : nullptr;
}

struct Match {
  uint32_t length = 0;
  uint32_t distance = 0;
};

class Encoder {
 public:
  // The tables' addresses are copied in: the output is written through byte
  // pointers, which may alias anything, and fields read through the thread's
  // tables object would be loaded again after every such store.
  Encoder(const Tables* t, const uint8_t* in, uint32_t n, SearchTuning tuning)
      : pairs_(t->pairs),
        slots_(t->slots),
        quad_head_(t->quad_head),
        triple_head_(t->triple_head),
        slot_mask_(t->slot_mask),
        quad_shift_(t->quad_shift),
        triple_shift_(t->triple_shift),
        in_(in),
        n_(n),
        base_(t->base),
        tuning_(tuning) {}

  /// Enters position i, which has at least a third byte after its pair (only
  /// such positions can start a copy or be the source of one). Returns the
  /// latest earlier position with the same three-byte hash.
  uint32_t insert(uint32_t i) {
    PairEntry& pair = pairs_[(uint32_t{in_[i]} << 8) | in_[i + 1]];
    Slot& slot = slots_[i & slot_mask_];
    slot.pair_prev = pair.head;
    slot.rank = pair.count++;
    pair.head = base_ + i;
    if (i + 4 <= n_) {
      QuadHead& quad = quad_head_[quad_hash(load32(in_ + i))];
      slot.quad_prev = quad.latest;
      slot.quad_prev2 = quad.second;
      quad.second = quad.latest;
      quad.latest = base_ + i;
    }
    uint32_t& head3 = triple_head_[triple_hash(load24(in_ + i))];
    const uint32_t near = head3;
    head3 = base_ + i;
    return near;
  }

  /// Asks for the four-byte head that position i will read. On data with
  /// many distinct four-byte strings it is rarely in the cache, and a search
  /// cannot start before it arrives; asked for a few positions early, it
  /// mostly has. (The other tables are small enough not to gain from this.)
  void prefetch(uint32_t i) const {
#if defined(__GNUC__)
    if (i + 4 <= n_) __builtin_prefetch(&quad_head_[quad_hash(load32(in_ + i))]);
#else
    (void)i;
#endif
  }

  /// `near` is what `insert` returned for i.
  Match search(uint32_t i, uint32_t near) const {
    if (tuning_.pair_chain_only) return search_pairs(i, kWindow);
    const uint8_t* cur = in_ + i;
    const uint32_t limit = std::min(kLongestCopy, n_ - i);
    const uint32_t rank = slots_[i & slot_mask_].rank;
    Match best;
    if (limit >= 4) {
      const uint32_t prefix = load32(cur);
      unsigned strays = 0;
      enum Step { Next, Stop, Fallback };
      auto visit = [&](uint32_t q, uint32_t q_rank) {
        const uint8_t* cand = in_ + q;
        if (load32(cand) != prefix) return ++strays > tuning_.stray_limit ? Fallback : Next;
        // The chain is in position order, so once one is past the 50
        // nearest of the pair, so is every later one.
        if (rank - q_rank > kMaxCandidates) return Stop;
        // Only a candidate that agrees at the current best length can beat it.
        if (cand[best.length] != cur[best.length]) return Next;
        const uint32_t k = match_length(cur, cand, 4, limit);
        if (k > best.length) {
          best = {k, i - q};
          if (k == limit) return Stop;
        }
        return Next;
      };
      const Slot& own = slots_[i & slot_mask_];
      uint32_t a = own.quad_prev, b = own.quad_prev2;
      while (a >= base_ && i - (a - base_) < kWindow) {
        // b is the position before a on the chain; both slots load together.
        const Slot& sa = slots_[(a - base_) & slot_mask_];
        const Slot& sb = slots_[(b - base_) & slot_mask_];
        Step step = visit(a - base_, sa.rank);
        if (step == Next && b >= base_ && i - (b - base_) < kWindow) {
          step = visit(b - base_, sb.rank);
        } else if (step == Next) {
          break;
        }
        if (step == Fallback) return search_pairs(i, kWindow);
        if (step == Stop) break;
        a = sb.quad_prev;
        b = sb.quad_prev2;
      }
      if (best.length != 0) return best;
    }
    // No candidate shares four bytes: the nearest that shares three decides.
    if (near < base_) return best;
    const uint32_t q = near - base_;
    if (i - q > 1024) return best;
    if (load24(in_ + q) != load24(cur)) return search_pairs(i, 1024);
    if (rank - slots_[q & slot_mask_].rank > kMaxCandidates) return best;
    return {3, i - q};
  }

  /// The search as the rule states it: the 50 nearest positions with the pair,
  /// here only those closer than `reach`.
  Match search_pairs(uint32_t i, uint32_t reach) const {
    const uint8_t* cur = in_ + i;
    const uint32_t limit = std::min(kLongestCopy, n_ - i);
    Match best;
    uint32_t v = slots_[i & slot_mask_].pair_prev;
    for (uint32_t seen = 0; seen < kMaxCandidates && v >= base_; ++seen) {
      const uint32_t q = v - base_;
      const uint32_t distance = i - q;
      if (distance >= kWindow || distance > reach) break;
      const uint8_t* cand = in_ + q;
      v = slots_[q & slot_mask_].pair_prev;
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
  uint32_t quad_hash(uint32_t v) const { return (v * 2246822519u) >> quad_shift_; }
  uint32_t triple_hash(uint32_t v) const { return (v * 2654435761u) >> triple_shift_; }

  PairEntry* pairs_;
  Slot* slots_;
  QuadHead* quad_head_;
  uint32_t* triple_head_;
  uint32_t slot_mask_;
  int quad_shift_;
  int triple_shift_;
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

}  // namespace

size_t encode_tuned(const uint8_t* input, size_t size, uint8_t* out, size_t capacity, ConsoleLog* dots,
                    SearchTuning tuning) {
  if (size > kRefpackMaxInput || out == nullptr || capacity < refpack_encode_bound(size)) return 0;
  if (input == nullptr && size != 0) return 0;
  const uint32_t n = static_cast<uint32_t>(size);
  Tables* t = thread_tables(n);
  if (t == nullptr) return 0;
  if (t->base > UINT32_MAX - n - 1) t->clear_heads();
  Encoder encoder(t, input, n, tuning);

  uint8_t* op = write_header(out, n);

  uint32_t covered = 0;  // the first byte that no command has taken yet
  // The last two positions have no third byte: they can neither start a copy
  // nor be the source of one, and stay literals unless a copy covers them.
  const uint32_t searchable = n >= 3 ? n - 2 : 0;
  uint32_t next = 0;  // the first position not entered yet
  for (uint32_t block = 0; block < n; block += kDotEvery) {
    if (dots) dots->output(".");
    const uint32_t block_end = std::min(n - block, kDotEvery) + block;
    for (uint32_t i = std::max(block, next); i < std::min(block_end, searchable); i = next) {
      encoder.prefetch(i + kPrefetchAhead);
      const uint32_t near = encoder.insert(i);
      next = i + 1;
      const Match m = encoder.search(i, near);
      if (!worth_a_copy(m)) continue;
      op = flush_runs(op, input, &covered, i);
      op = emit_copy(op, input + covered, i - covered, m.length, m.distance);
      covered = i + m.length;
      // The positions the copy covers are only entered, never searched: on
      // repetitive data that is nearly all of them, and a loop that does
      // nothing else takes them at a fraction of the cost. The dots are
      // unaffected: nothing else is printed while the encoder runs.
      const uint32_t inside = std::min(covered, searchable);
      for (; next < inside; ++next) {
        encoder.prefetch(next + kPrefetchAhead);
        encoder.insert(next);
      }
    }
  }

  op = finish_stream(op, input, covered, n);

  t->base += n;
  return static_cast<size_t>(op - out);
}

}  // namespace refpack_detail

size_t refpack_encode_into(const uint8_t* input, size_t size, uint8_t* out, size_t capacity, ConsoleLog* dots,
                           CompressionLevel level) {
  if (size > kRefpackMaxInput || out == nullptr || capacity < refpack_encode_bound(size)) return 0;
  if (input == nullptr && size != 0) return 0;
  switch (level) {
    case CompressionLevel::Best:
      return refpack_detail::encode_best(input, size, out, capacity, dots, refpack_detail::BestTuning{});
    case CompressionLevel::Fast:
      return refpack_detail::encode_fast(input, size, out, dots);
    case CompressionLevel::Standard:
      break;
  }
  return refpack_detail::encode_tuned(input, size, out, capacity, dots, refpack_detail::SearchTuning{});
}

bool refpack_encode(const uint8_t* input, size_t size, std::vector<uint8_t>* out, ConsoleLog* dots) {
  return refpack_encode(input, size, out, CompressionLevel::Standard, dots);
}

bool refpack_encode(const uint8_t* input, size_t size, std::vector<uint8_t>* out, CompressionLevel level,
                    ConsoleLog* dots) {
  if (size > kRefpackMaxInput) return false;
  // The worst case is written into a block that is neither cleared nor kept:
  // only the stream's own length is copied out.
  const size_t bound = refpack_encode_bound(size);
  size_t capacity = 0;
  uint8_t* area = obtain_block(bound, &capacity);
  if (area == nullptr) return false;
  const size_t length = refpack_encode_into(input, size, area, bound, dots, level);
  bool ok = length != 0;
  if (ok) {
    try {
      out->assign(area, area + length);
    } catch (const std::bad_alloc&) {
      ok = false;
    }
  }
  recycle_block(area, capacity);
  return ok;
}

namespace {

constexpr Named<CompressionLevel> kLevels[] = {
    {CompressionLevel::Standard, "standard"}, {CompressionLevel::Best, "best"}, {CompressionLevel::Fast, "fast"}};

}  // namespace

const char* level_name(CompressionLevel level) { return name_in(kLevels, level); }

std::optional<CompressionLevel> parse_level(std::string_view name) { return value_named(kLevels, name); }

}  // namespace korva
