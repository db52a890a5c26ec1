#pragma once
// Blocks for whole members and files, kept for reuse within a thread: memory
// touched for the first time costs a page fault per page, far more than the
// codec spends on the same bytes, so a run that converts file after file pays
// for its big blocks once. Blocks of several MB are backed by huge pages where
// the platform offers them.

#include <cstddef>
#include <cstdint>

namespace korva {

/// Blocks from this size on are big: kept for reuse and, where possible,
/// backed by huge pages.
inline constexpr size_t kBigBlock = size_t{1} << 20;

/// A block of at least n bytes, its content undefined; `*capacity` is set to
/// what it holds (0 for a block that is not big). Null without memory. Either
/// kind may be given to std::free, or back through `recycle_block`.
uint8_t* obtain_block(size_t n, size_t* capacity);

/// Takes back a block from `obtain_block` with its capacity: a big one is kept
/// for the thread's next request (a few at most), any other is freed.
void recycle_block(uint8_t* block, size_t capacity);

/// A new block for a `ByteBlock` (a BlockSource): `*n` rounded up to whole
/// huge pages where that fits, backed by them where the platform can. Null
/// without memory. Goes to std::free.
void* huge_page_block(size_t* n);

}  // namespace korva
