/*
 * Hands out reusable byte buffers: a block grows by freeing its memory and allocating anew, and a
 * recycler lends idle blocks and takes them back under a byte limit. The running idle total must
 * equal the capacities in the idle list, so each take subtracts what give_back added.
 */
#include "base/byte_block.h"

#include <new>
#include <utility>

namespace korva {

bool ByteBlock::reserve(size_t n) {
  if (n <= capacity_ && data_) return true;
  // Rounded up so that slightly larger members reuse the block.
  constexpr size_t kGrain = size_t{1} << 16;
  // For example, 70000 bytes become 131072; near SIZE_MAX the rounding would overflow, so n stays
  // as it is.
  size_t want = n > SIZE_MAX - kGrain ? n : (n + kGrain - 1) / kGrain * kGrain;
  // Freed before allocating, so both blocks never coexist; a failure leaves the block empty with
  // capacity 0.
  data_.reset();
  capacity_ = 0;
  uint8_t* fresh = nullptr;
  if (source_ != nullptr && want >= kSourcedBlock) {
    size_t got = want;
    fresh = static_cast<uint8_t*>(source_(&got));
    if (fresh != nullptr) want = got;
  }
  // Also the fallback when the source yields null. malloc(0) may return null, which would pass for
  // failure.
  if (fresh == nullptr) fresh = static_cast<uint8_t*>(std::malloc(want == 0 ? 1 : want));
  if (fresh == nullptr) return false;
  data_.reset(fresh);
  capacity_ = want;
  return true;
}

ByteBlock BlockRecycler::take(size_t n) {
  if (n == 0) return ByteBlock(source_);
  size_t best = idle_.size();
  for (size_t i = 0; i < idle_.size(); ++i) {
    if (idle_[i].capacity() >= n && (best == idle_.size() || idle_[i].capacity() < idle_[best].capacity())) best = i;
  }
  ByteBlock block(source_);
  if (best == idle_.size() && !idle_.empty()) {
    // None is large enough: the largest grows, so that idle memory does not pile up.
    best = 0;
    for (size_t i = 1; i < idle_.size(); ++i) {
      if (idle_[i].capacity() > idle_[best].capacity()) best = i;
    }
  }
  if (best < idle_.size()) {
    block = std::move(idle_[best]);
    // Subtracted before reserve below can change the capacity.
    idle_bytes_ -= block.capacity();
    idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(best));
  }
  if (!block.reserve(n)) return ByteBlock(source_);
  return block;
}

ByteBlock BlockRecycler::take_largest() {
  if (idle_.empty()) return ByteBlock(source_);
  size_t best = 0;
  for (size_t i = 1; i < idle_.size(); ++i) {
    if (idle_[i].capacity() > idle_[best].capacity()) best = i;
  }
  ByteBlock block = std::move(idle_[best]);
  idle_bytes_ -= block.capacity();
  idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(best));
  return block;
}

void BlockRecycler::give_back(ByteBlock block) {
  if (block.capacity() == 0) return;
  if (idle_bytes_ + block.capacity() > keep_bytes_) return;  // freed here
  idle_bytes_ += block.capacity();
  idle_.push_back(std::move(block));
}

}  // namespace korva
