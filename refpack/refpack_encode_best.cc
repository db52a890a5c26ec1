// The best level: the cheapest stream for the matches found, chosen by
// dynamic programming over positions with the format's own command costs.
//
// A stream's length is the header, the stop, every copy's command bytes and
// every literal plus one byte per literal run. A copy's cost depends only on
// its length and on which of three distance classes it falls in (up to 1,024,
// 16,384, 131,071), so at each position the longest match of each class
// offers every copy worth having: any length up to it, at that class's price.
// The literals between two copies cost one byte each, and their runs one byte
// per 112 of the part that is a multiple of four (the rest rides with the next
// copy or the stop): the extra byte falls on the 4th, 116th, 228th... literal
// of a gap, which the parse prices by carrying the gap's length along each
// position's cheapest path.
//
// The parse runs over chunks of positions, each ending on a position its path
// reaches exactly; a match long enough that nothing could beat it is taken at
// once and ends the chunk there, which keeps repetitive data quick.
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "base/console_log.h"
#include "refpack/big_blocks.h"
#include "refpack/refpack.h"
#include "refpack/refpack_commands.h"
#include "refpack/refpack_internal.h"
#include "refpack/refpack_match.h"

namespace korva::refpack_detail {

namespace {

constexpr int kWindowBits = 17;  // the chain's slots cover every distance a copy may have
constexpr int kMinBits = 8;
constexpr int kHead3Bits = 15;
constexpr uint32_t kNearSlots = 2048;  // the three-byte chain only looks 1,024 back
constexpr uint32_t kNearSteps = 16;
constexpr uint32_t kInfinity = UINT32_MAX;
constexpr uint32_t kDistanceBits = 17;
constexpr uint32_t kClassReach[3] = {1024, 16384, kFarthestCopy};

/// The longest match found within each distance class, nearest first.
struct Classes {
  uint32_t length[3] = {0, 0, 0};
  uint32_t distance[3] = {0, 0, 0};
};

// Hash chains of the thread, kept between calls like the greedy encoder's:
// entries below `base` belong to earlier inputs.
class BestTables {
 public:
  BestTables() = default;
  ~BestTables() { std::free(block_); }
  BestTables(const BestTables&) = delete;
  BestTables& operator=(const BestTables&) = delete;

  /// Makes room for an input of n bytes parsed in chunks of `chunk`. The
  /// tables' shape follows n alone, whatever room is left from a larger
  /// input: their hashes decide which candidates a walk meets first, and a
  /// stream must not depend on what the thread encoded before.
  bool fit(uint32_t n, uint32_t chunk) {
    const int bits = std::clamp(static_cast<int>(std::bit_width(n)), kMinBits, kWindowBits);
    if (block_ != nullptr && bits <= bits_ && chunk <= chunk_) {
      shape(bits);
      return true;
    }
    std::free(block_);
    block_ = nullptr;
    bits_ = 0;
    chunk_ = 0;
    const int head3_bits = std::min(bits, kHead3Bits);
    const size_t tables = (size_t{2} << bits) + (size_t{1} << head3_bits) + kNearSlots;
    const size_t nodes = size_t{chunk} + 1;
    auto* block = static_cast<uint32_t*>(std::calloc(tables + 3 * nodes, sizeof(uint32_t)));
    if (block == nullptr) return false;
    block_ = block;
    head4 = block;
    prev4 = head4 + (size_t{1} << bits);
    head3 = prev4 + (size_t{1} << bits);
    prev3 = head3 + (size_t{1} << head3_bits);
    price = prev3 + kNearSlots;
    literals = price + nodes;
    step = literals + nodes;
    bits_ = bits;
    chunk_ = chunk;
    base = 1;
    shape(bits);
    return true;
  }

  /// The tables as an input of 2^bits bytes uses them.
  void shape(int bits) {
    const int head3_bits = std::min(bits, kHead3Bits);
    window_mask = (uint32_t{1} << bits) - 1;
    head4_shift = 32 - bits;
    head3_shift = 32 - head3_bits;
  }

  /// Forgets every earlier input, in the whole room allocated.
  void clear_heads() {
    std::fill_n(head4, size_t{1} << bits_, 0u);
    std::fill_n(head3, size_t{1} << std::min(bits_, kHead3Bits), 0u);
    std::fill_n(prev4, size_t{1} << bits_, 0u);
    std::fill_n(prev3, kNearSlots, 0u);
    base = 1;
  }

  uint32_t* head4 = nullptr;
  uint32_t* prev4 = nullptr;
  uint32_t* head3 = nullptr;
  uint32_t* prev3 = nullptr;
  // Per position of a chunk: the cheapest cost found to reach it, the
  // literals pending on that path, and its last step (0: a literal; else the
  // copy's length above its distance).
  uint32_t* price = nullptr;
  uint32_t* literals = nullptr;
  uint32_t* step = nullptr;
  uint32_t window_mask = 0;
  int head4_shift = 32;
  int head3_shift = 32;
  uint32_t base = 1;

 private:
  uint32_t* block_ = nullptr;
  int bits_ = 0;
  uint32_t chunk_ = 0;
};

class Parser {
 public:
  Parser(BestTables& t, const uint8_t* in, uint32_t n, const BestTuning& tuning)
      : t_(t), in_(in), n_(n), base_(t.base), tuning_(tuning) {}

  void insert(uint32_t i) {
    if (i + 3 > n_) return;
    uint32_t& h3 = t_.head3[(load24(in_ + i) * 2654435761u) >> t_.head3_shift];
    t_.prev3[i & (kNearSlots - 1)] = h3;
    h3 = base_ + i;
    if (i + 4 > n_) return;
    uint32_t& h4 = t_.head4[(load32(in_ + i) * 2246822519u) >> t_.head4_shift];
    t_.prev4[i & t_.window_mask] = h4;
    h4 = base_ + i;
  }

  /// The longest matches at i (inserted already) by distance class. Walking
  /// nearest first, every candidate so far lies in the current one's class
  /// or a nearer one, so the best length overall is also its class's best.
  Classes find(uint32_t i) const {
    Classes c;
    const uint32_t limit = std::min(kLongestCopy, n_ - i);
    const uint8_t* cur = in_ + i;
    uint32_t best = 0;
    if (limit >= 4) {
      const uint32_t here = load32(cur);
      uint32_t v = t_.prev4[i & t_.window_mask];
      for (uint32_t steps = 0; v >= base_ && steps < tuning_.chain; ++steps) {
        const uint32_t q = v - base_;
        const uint32_t d = i - q;
        if (d > kFarthestCopy) break;
        v = t_.prev4[q & t_.window_mask];
        const uint8_t* cand = in_ + q;
        if (load32(cand) != here || cand[best] != cur[best]) continue;
        const uint32_t k = match_length(cur, cand, 4, limit);
        if (k <= best) continue;
        best = k;
        for (int cls = 0; cls < 3; ++cls) {
          if (d <= kClassReach[cls]) {
            c.length[cls] = k;
            c.distance[cls] = d;
          }
        }
        if (k == limit) break;
      }
    }
    // A copy of 3 bytes exists only in the nearest class.
    if (c.length[0] < 3 && limit >= 3) {
      const uint32_t here = load24(cur);
      uint32_t v = t_.prev3[i & (kNearSlots - 1)];
      for (uint32_t steps = 0; v >= base_ && steps < kNearSteps; ++steps) {
        const uint32_t q = v - base_;
        const uint32_t d = i - q;
        if (d > 1024) break;
        v = t_.prev3[q & (kNearSlots - 1)];
        if (load24(in_ + q) != here) continue;
        const uint32_t k = match_length(cur, in_ + q, 3, limit);
        for (int cls = 0; cls < 3; ++cls) {
          if (k > c.length[cls]) {
            c.length[cls] = k;
            c.distance[cls] = d;
          }
        }
        break;
      }
    }
    return c;
  }

 private:
  BestTables& t_;
  const uint8_t* in_;
  uint32_t n_;
  uint32_t base_;
  BestTuning tuning_;
};

struct Chosen {
  uint32_t at, length, distance;
};

/// Where a parse stands between chunks: the stream written so far and how
/// much of the input lies behind it.
struct ParseState {
  uint8_t* op;
  uint32_t covered = 0;   // the first byte no command has taken yet
  uint32_t inserted = 0;  // positions below this are in the chains
  uint32_t next_dot = 0;
};

/// Where a chunk's pricing stopped: at its end, or at a match long enough to
/// be taken at once (`forced_length` not 0), which the next chunk follows.
struct ChunkStop {
  uint32_t at;
  uint32_t forced_length = 0;
  uint32_t forced_distance = 0;
};

/// One dot for every block begun up to position `i`, included.
inline void dots_through(ConsoleLog* dots, uint32_t* next_dot, uint32_t i) {
  while (dots != nullptr && *next_dot <= i) {
    dots->output(".");
    *next_dot += kDotEvery;
  }
}

/// Offers the copies of every length from 3 to `longest` at chunk position
/// `k`, reached at `here`. The classes' distances grow with their lengths,
/// and a nearer copy never costs more: each length is cheapest from the
/// nearest class that reaches it.
inline void price_copies(BestTables& t, uint32_t k, uint32_t here, const Classes& c, uint32_t longest) {
  uint32_t* const price = t.price;
  uint32_t* const literals = t.literals;
  uint32_t* const step = t.step;
  int cls = 0;
  for (uint32_t length = 3; length <= longest; ++length) {
    while (c.length[cls] < length) ++cls;
    const uint32_t distance = c.distance[cls];
    const uint32_t cost = copy_cost(length, distance);
    if (cost == 0) continue;
    const uint32_t p = here + cost;
    const uint32_t to = k + length;
    // On a tie the copy wins: no literals left pending.
    if (p < price[to] || (p == price[to] && literals[to] != 0)) {
      price[to] = p;
      literals[to] = 0;
      step[to] = (length << kDistanceBits) | distance;
    }
  }
}

/// The cheapest way to reach each position of the chunk [s, end), from the
/// stream as it stands at s: a literal or any copy the chains offer.
ChunkStop price_chunk(BestTables& t, Parser& parser, ParseState& st, uint32_t s, uint32_t end, uint32_t n,
                      ConsoleLog* dots, const BestTuning& tuning) {
  uint32_t* const price = t.price;
  uint32_t* const literals = t.literals;
  uint32_t* const step = t.step;
  price[0] = 0;
  literals[0] = s - st.covered;
  step[0] = 0;
  std::fill_n(price + 1, end - s, kInfinity);
  for (uint32_t i = s; i < end; ++i) {
    dots_through(dots, &st.next_dot, i);
    const uint32_t k = i - s;
    if (i >= st.inserted) {
      parser.insert(i);
      st.inserted = i + 1;
    }
    const uint32_t here = price[k];
    {
      const uint32_t count = literals[k] + 1;
      const uint32_t p = here + 1 + (count % 112 == 4 ? 1 : 0);
      if (p < price[k + 1]) {
        price[k + 1] = p;
        literals[k + 1] = count;
        step[k + 1] = 0;
      }
    }
    if (n - i < 3) continue;
    const Classes c = parser.find(i);
    if (c.length[2] < 3) continue;
    if (c.length[2] >= tuning.nice) return ChunkStop{i, c.length[2], c.distance[2]};
    price_copies(t, k, here, c, std::min(c.length[2], end - i));
  }
  return ChunkStop{end};
}

/// Writes the chunk's cheapest path from `s` to where its pricing stopped,
/// then the copy taken at once, if any. The position the next chunk starts at.
uint32_t write_chunk(const BestTables& t, Parser& parser, const uint8_t* in, ParseState& st,
                     std::vector<Chosen>& chosen, uint32_t s, const ChunkStop& stop) {
  // The path is found backwards from its end, and written in order.
  chosen.clear();
  for (uint32_t k = stop.at - s; k > 0;) {
    const uint32_t taken = t.step[k];
    if (taken == 0) {
      --k;
      continue;
    }
    const uint32_t length = taken >> kDistanceBits;
    k -= length;
    chosen.push_back({s + k, length, taken & ((1u << kDistanceBits) - 1)});
  }
  for (auto it = chosen.rbegin(); it != chosen.rend(); ++it) {
    st.op = flush_runs(st.op, in, &st.covered, it->at);
    st.op = emit_copy(st.op, in + st.covered, it->at - st.covered, it->length, it->distance);
    st.covered = it->at + it->length;
  }
  if (stop.forced_length == 0) return stop.at;
  st.op = flush_runs(st.op, in, &st.covered, stop.at);
  st.op = emit_copy(st.op, in + st.covered, stop.at - st.covered, stop.forced_length, stop.forced_distance);
  st.covered = stop.at + stop.forced_length;
  for (uint32_t i = st.inserted; i < st.covered; ++i) parser.insert(i);
  st.inserted = std::max(st.inserted, st.covered);
  return st.covered;
}

}  // namespace

size_t encode_best_parse(const uint8_t* in, size_t size, uint8_t* out, ConsoleLog* dots, const BestTuning& tuning) {
  const uint32_t n = static_cast<uint32_t>(size);
  const uint32_t chunk = std::max<uint32_t>(std::min(n, tuning.chunk), 1);
  thread_local BestTables tables;
  if (!tables.fit(n, chunk)) return 0;
  if (tables.base > UINT32_MAX - n - 1) tables.clear_heads();
  Parser parser(tables, in, n, tuning);
  std::vector<Chosen> chosen;
  try {
    chosen.reserve(chunk / 3 + 1);
  } catch (const std::bad_alloc&) {
    return 0;
  }

  ParseState st{write_header(out, n)};
  for (uint32_t s = 0; s < n;) {
    const uint32_t end = std::min(n - s, chunk) + s;
    const ChunkStop stop = price_chunk(tables, parser, st, s, end, n, dots, tuning);
    s = write_chunk(tables, parser, in, st, chosen, s, stop);
  }
  while (dots != nullptr && st.next_dot < n) {
    dots->output(".");
    st.next_dot += kDotEvery;
  }
  st.op = finish_stream(st.op, in, st.covered, n);
  tables.base += n;
  return static_cast<size_t>(st.op - out);
}

size_t encode_best(const uint8_t* in, size_t size, uint8_t* out, size_t capacity, ConsoleLog* dots,
                   const BestTuning& tuning) {
  // A parse never writes more than a literal byte and a quarter per input
  // byte; the greedy stream, kept when it is not longer, needs only `capacity`.
  const size_t room = size + size / 4 + 16;
  size_t block_capacity = 0;
  uint8_t* area = obtain_block(room, &block_capacity);
  const size_t parsed = area != nullptr ? encode_best_parse(in, size, area, dots, tuning) : 0;
  // Without memory for the parse, the greedy stream is the answer, dots and all.
  const size_t greedy = parsed == 0 || tuning.keep_greedy_if_smaller
                            ? encode_tuned(in, size, out, capacity, parsed == 0 ? dots : nullptr, {})
                            : 0;
  size_t length = greedy;
  if (parsed != 0 && (greedy == 0 || parsed < greedy)) {
    if (parsed <= capacity) {
      std::memcpy(out, area, parsed);
      length = parsed;
    }
  }
  recycle_block(area, block_capacity);
  return length;
}

}  // namespace korva::refpack_detail
